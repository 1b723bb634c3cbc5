; Starts the release-60 program as a child process and waits for its end.
.object names
.var pid long extern
.var w long extern
.function main
.externs pid w
        PUSH pid
        PUSHS "ottstr60a"
        JSR activate 1
        MOVE
        PUSH w
        PUSHINT 0
        JSR_P wait 2
        PUSHS "parent: child ended"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
