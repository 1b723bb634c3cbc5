; Draws a window with a text and then computes for ever, never waiting for
; a key: what it drew must still reach the screen, and the terminal's
; chord or a signal to dsrv must still end it.
.object
.var w long
.var n long
.function main
.locals w n
        PUSH w
        PUSHINT 5
        PUSHINT 40
        PUSHINT 3
        PUSHINT 5
        JSR new.window 4
        MOVE
        PUSHINT 1
        PUSHINT 1
        PUSHINT 40
        PUSHINT 5
        PUSHINT 0
        JSR_P box 5
        PUSHINT 3
        PUSHINT 3
        JSR cp$ 2
        PUSHS "drawn, now computing"
        JSR_P "#output" 2
spin:   X_INCR n
        br.bra @spin
.end
