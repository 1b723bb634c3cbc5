; Logs its argument count and every argument, argv$(0) (its own name) to
; argv$(argc), which is past the last one and empty.
.object
.var i long extern
.var n long extern
.function main
.externs i n
        LINE 1 "main"
        PUSH n
        JSR_0 argc
        MOVE
        PUSHS " "
        PUSHS "args: argc"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH i
        PUSHINT 0
        MOVE
loop:   LINE 2 "main"
        PUSHS "|"
        PUSHS "args: argv"
        PUSH i
        PUSH i
        JSR argv$ 1
        PUSHS "end"
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        X_INCR i
        PUSH i
        PUSH n
        br.cble @loop
        JSR_0P abort
.end
