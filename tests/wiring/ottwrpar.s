; The session spsmp1001m000, whose main table is spsmp100: it starts the
; child ottwrchi, which binds spsmp100 but has no main table of its own,
; waits until the child's key field says C1, takes it with get.ref.var,
; then puts its own P2 into the child with put.ref.var and waits for the
; child's end.
.object
.var spsmp100.code string 8 extern fixed ddname
.var child long extern
.var rc long extern
.var seen string 8 extern
.var said string 80 extern
.function main
.externs spsmp100.code child rc seen said
        LINE 1 "par"
        PUSH spsmp100.code
        PUSHS "P0"
        MOVE
        PUSH child
        PUSHS "ottwrchi"
        JSR activate 1
        MOVE
ready:  PUSHINT 50
        JSR_P suspend 1
        PUSH rc
        PUSH child
        PUSHS "spsmp100.code"
        PUSH seen
        JSR get.var 3
        MOVE
        PUSH seen
        JSR strip$ 1
        PUSHS "C1"
        br.cbne @ready
        PUSH rc
        PUSH child
        JSR get.ref.var 1
        MOVE
        PUSHS " "
        PUSHS "parent: get.ref.var gives"
        PUSH rc
        PUSHS "and the key field reads"
        PUSH spsmp100.code
        JSR strip$ 1
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH spsmp100.code
        PUSHS "P2"
        MOVE
        PUSH rc
        PUSH child
        PUSHS "code"
        JSR put.ref.var 2
        MOVE
        PUSHS " "
        PUSHS "parent: put.ref.var gives"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH said
        PUSH child
        JSR wait 1
        MOVE
        PUSHS "parent: the child has ended"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
