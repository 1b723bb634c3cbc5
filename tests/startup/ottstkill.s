; Stops its own run time through tlx.mesg$ "kill 15" (SIGTERM), then would
; wait for ever.
.object
.function main
        LINE 1 "main"
        PUSHS "kill 15"
        JSR_P tlx.mesg$ 1
loop:   br.bra @loop
.end
