; The empty program: main ends the process at once. Its whole run is the
; run time's start-up and end.
.object
.function main
        JSR_0P abort
        RET
.end
