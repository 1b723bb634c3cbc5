; The idle object of a server without user interface: it waits for ever, so
; that "tolvex -server" without a program keeps running until it is stopped.
.object
.function main
loop:   br.bra @loop
        RET
.end
