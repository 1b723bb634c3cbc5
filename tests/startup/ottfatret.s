; A main function that returns instead of ending with abort: "Return
; without a call".
.object
.function main
        PUSHS "fatal: main returns"
        JSR_P tlx.mesg$ 1
        RET
.end
