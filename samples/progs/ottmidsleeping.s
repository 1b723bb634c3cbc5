; The idle object of a server without user interface: it waits for ever, so
; that "tolvex -server" without a program keeps running until it is stopped.
; Each suspend blocks the process for a day, so the run time sleeps in its
; multiplexer instead of spinning.
.object
.function main
loop:   PUSHLONG 86400000
        JSR_P suspend 1
        br.bra @loop
        RET
.end
