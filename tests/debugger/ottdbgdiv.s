; A division by zero under the debugger: the source pttdbgdiv (installed
; beside the test's objects) has three statements; line 2 divides by a
; variable that is 0.
.object
.var n long extern
.var zero long extern
.function main
.externs n zero
        LINE 1 "pttdbgdiv"        ; n := 7
        PUSH n
        PUSHINT 7
        MOVE
        LINE 2 "pttdbgdiv"        ; n := n / zero
        PUSH n
        TXY_DIV n zero
        MOVE
        LINE 3 "pttdbgdiv"        ; log "div: not reached"
        PUSHS "div: not reached"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
