; Without arguments: inserts the row Z1 and reads it back before any
; commit. With an argument: only looks for Z1. Each step is logged before
; it is made and with its result after.
.object
.include ../../samples/progs/spsmp100.inc
.function main
        LINE 1 "crash"
.include ../../samples/progs/spsmp100_create.inc ; the table, unless it exists
        PUSH spsmp100.code
        PUSHS "Z1"
        MOVE
        JSR_0 argc                ; the object's name is the first
        PUSHINT 1
        br.cbgt @look
        LINE 2 "crash"
        PUSH spsmp100.name
        PUSHS "never committed"
        MOVE
        PUSHS "crash: inserting Z1"
        JSR_P tlx.mesg$ 1
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSHS " "
        PUSHS "crash: insert gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
look:   LINE 3 "crash"
        PUSHS "crash: reading Z1"
        JSR_P tlx.mesg$ 1
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS " "
        PUSHS "crash: read Z1 gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
