; Writes 20000 lines to the run-time log, then ends: the log of a full disk.
.object
.var i long extern
.function main
.externs i
        PUSH i
        PUSHINT 1
        MOVE
loop:   PUSHS " "
        PUSHS "flood line"
        PUSH i
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        X_INCR i
        PUSH i
        PUSHINT 20000
        br.cble @loop
        JSR_0P abort
.end
