; The program of the hostile display server's cases: logs a line, sits in
; the scheduler for three seconds (while the server sends what it sends)
; and logs another. A run time that blocks inside a frame never logs it.
.object
.function main
        LINE 1 "main"
        PUSHS "waiting"
        JSR_P tlx.mesg$ 1
        LINE 2 "main"
        PUSHINT 3000
        JSR_P suspend 1
        PUSHS "done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
