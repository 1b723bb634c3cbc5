; A release-60 program: one line to the log, then the end.
.object names
.var n long extern
.function main
.externs n
        PUSHS "release 60: ran"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
