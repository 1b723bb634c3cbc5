; A release-60 program: one line to the log, then the end.
.object names
.var n long extern
.function main
.externs n
        PUSHS "hello from release 60"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
