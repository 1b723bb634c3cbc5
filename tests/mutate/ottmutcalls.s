; Calls with parameters: a long by value and a string by reference, and a
; result back.
.object
.var n long extern
.var text string 40 extern
.var a long
.var b long
.var t string 40
.function main
.externs n text
        LINE 1 "main"
        PUSH text
        PUSHS "start"
        MOVE
        PUSH n
        PUSHINT 6
        PUSHINT 7
        call times 2
        MOVE
        PUSH text
        call.p mark 1
        PUSHS " "
        PUSHS "mutate:"
        PUSH text
        PUSH n
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
.function times long
.params a b
        TXY_MUL a b
        RET
.end
.function mark
.params &t
        PUSH t
        PUSHS "marked"
        MOVE
        RET
.end
