; The debug sample's partner: logs a tick every 100 ms while the sample
; runs, also while the debugger holds it, and ends when its parent has
; ended (or kills it). It has no LINE instructions, so the debugger never
; stops it.
.object
.var n long
.var parent long extern
.function main
.locals n
.externs parent
tick:   PUSHINT 100
        JSR_P suspend 1
        PUSH parent
        JSR get.pgrp 1
        PUSHINT 0
        br.cblt @gone
        X_INCR n
        PUSHS " "
        PUSHS "sample: tick"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        br.bra @tick
gone:   JSR_0P abort
.end
