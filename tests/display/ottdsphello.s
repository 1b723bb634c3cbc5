; The program of the display link's end-to-end cases: logs a line, waits
; a little in the scheduler (so that the run time's wait runs beside the
; unread acknowledgement of its display server) and logs another.
.object
.function main
        LINE 1 "main"
        PUSHS "hello from the display link"
        JSR_P tlx.mesg$ 1
        LINE 2 "main"
        PUSHINT 200
        JSR_P suspend 1
        PUSHS "done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
