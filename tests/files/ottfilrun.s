; Program start: the parent starts itself as a logger, then waits for
; sh -c in mode 1; the logger writes its line while the parent sleeps.
.object
.var role string 20 extern
.var rc long extern
.function main
.externs role rc
        LINE 1 "main"
        PUSH role
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH role
        PUSHS "logger"
        br.cbeq @logger
        PUSHS "ottfilrun"
        PUSHS "logger"
        JSR_P activate 2
        PUSH rc
        PUSHS "sh"
        PUSHS "-c \"sleep 0.5; exit 3\""
        PUSHINT 1
        JSR run.prog 3
        MOVE
        PUSHS " "
        PUSHS "run: exit status"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSHS "sh"
        PUSHS "-c \"exit 255\""
        PUSHINT 1
        JSR run.prog 3
        MOVE
        PUSHS " "
        PUSHS "run: exit status"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
logger: LINE 2 "main"
        PUSHINT 100
        JSR_P suspend 1
        PUSHS "logger: the parent is waiting"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
