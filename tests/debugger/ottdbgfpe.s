; A division by zero in a called function named main: the run time reports
; where it happened, dumps the process (its variables and its stack) and
; goes on without it.
.object names
.var n long extern
.var zero long extern
.var text string 12 extern
.function start
.externs n zero text
        LINE 1 "ottdbgfpe"
        PUSH text
        PUSHS "divide"
        MOVE
        PUSH n
        PUSHINT 7
        MOVE
        call.p main
        PUSHS "fpe: not reached"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
.function main
.externs n zero
        LINE 10 "ottdbgfpe"
        TXY_DIV n zero
        RET
.end
