; The monitor commands from inside: with a partner process waiting for a
; bucket, toggle.cpu 5 logs the process list; toggle.cpu 2 with kdm_debug
; and 2 turns on the database client's protocol trace, which the next read
; shows on the standard error output. Then the partner is let go.
.object
.include ../../samples/progs/spsmp100.inc
.var pid long extern
.var reply string 100 extern
.var from long extern
.function main
.externs pid reply from
        LINE 1 "monitor"
.include ../../samples/progs/spsmp100_create.inc ; the table, unless it exists
        PUSH pid
        PUSHS "ospsmpecho"
        JSR activate 1
        MOVE
        PUSHINT 0                 ; the partner runs up to its wait
        JSR_P suspend 1
        PUSHINT 5
        JSR_P toggle.cpu 1
        LINE 2 "monitor"
        PUSHINT 2
        PUSHS "kdm_debug"
        PUSHS "2"
        JSR_P toggle.cpu 3
        PUSH spsmp100.code
        PUSHS "M1"
        MOVE
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS "monitor: traced read done"
        JSR_P tlx.mesg$ 1
        LINE 3 "monitor"
        PUSH pid
        PUSHS "bye"
        JSR_P send.bucket 2
        PUSH reply
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        PUSH reply
        PUSH from
        JSR wait 1
        MOVE
        PUSHS "monitor: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
