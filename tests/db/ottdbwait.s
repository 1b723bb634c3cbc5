; Inserts row L1 into spsmp100 with error.bypass set and logs what the
; insert gives and how long it took ("wait: insert gives 0",
; "wait: took 512 ms"); commits when it gave 0.
.object
.include ../../samples/progs/spsmp100.inc
.var r long extern
.var t long extern
.function main
.externs r t
.externs tspsmp100 spsmp100.code spsmp100.name error.bypass e
        LINE 1 "wait"
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH spsmp100.code
        PUSHS "L1"
        MOVE
        PUSH spsmp100.name
        PUSHS "from the waiter"
        MOVE
        PUSH t
        JSR_0 mtime
        MOVE
        PUSH r
        PUSH tspsmp100
        JSR db.insert 1
        MOVE
        PUSH t
        JSR_0 mtime
        PUSH t
        SUB
        MOVE
        PUSHS " "
        PUSHS "wait: insert gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "wait: took"
        PUSH t
        PUSHS "ms"
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSHINT 0
        br.cbne @fin
        JSR_0P commit.transaction
fin:    JSR_0P abort
.end
