; The child of ottdspstat: it shares its parent's main window, sets its
; own text in field 2 while the parent sleeps, and sleeps in turn (longer)
; while the parent shows its own again; when it runs again, its text comes
; back, and its end wakes the parent, whose text comes back too.
.object
.function main
        LINE 1 "kid"
        PUSHS "from child"
        JSR_P status.mess 1
        PUSHLONG 2000
        JSR_P suspend 1
        PUSHS "child done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
