; The child of ottwrpar: binds spsmp100 through its key field, says C1
; there and waits until its parent has put another key into it.
.object
.var spsmp100.code string 8 extern fixed ddname
.function main
.externs spsmp100.code
        LINE 1 "chi"
        PUSH spsmp100.code
        PUSHS "C1"
        MOVE
loop:   PUSHINT 50
        JSR_P suspend 1
        PUSH spsmp100.code
        JSR strip$ 1
        PUSHS "C1"
        br.cbeq @loop
        PUSHS " "
        PUSHS "child: the key field now reads"
        PUSH spsmp100.code
        JSR strip$ 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
