; One line to the run-time log, then the end.
.object
.function main
        LINE 1 "main"
        PUSHS "mutate: hello"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
