; Writes 300 numbered lines into the run-time log ("lines: 1" to
; "lines: 300"), one tlx.mesg$ every 10 ms. Two run times running it on
; one log file at once show whether every line stays whole.
.object
.var i long extern
.function main
.externs i
        LINE 1 "main"
        PUSH i
        PUSHINT 1
        MOVE
loop:   LINE 2 "main"
        PUSHS " "
        PUSHS "lines:"
        PUSH i
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSHINT 10
        JSR_P suspend 1
        X_INCR i
        PUSH i
        PUSHINT 300
        br.cble @loop
        JSR_0P abort
.end
