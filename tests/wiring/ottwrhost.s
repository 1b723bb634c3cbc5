; A program on another host: run.prog with host!program goes to that
; host's shell server, which the run time boots there through the login
; daemon; the caller waits (mode 1) and gets the exit status back, then
; starts a second one on the same connection.
.object
.var rc long extern
.function main
.externs rc
        LINE 1 "host"
        PUSH rc
        PUSHS "127.0.0.1!sh"
        PUSHS "-c \"exit 7\""
        PUSHINT 1
        JSR run.prog 3
        MOVE
        PUSHS " "
        PUSHS "host: the remote program's exit status is"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSHS "127.0.0.1!sh"
        PUSHS "-c \"test -n \\\"$ZRE\\\" && exit 4\""
        PUSHINT 1
        JSR run.prog 3
        MOVE
        PUSHS " "
        PUSHS "host: the second one's is"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
