; The idle object of a server without user interface: waits for ever.
.object
.function main
loop:   br.bra @loop
        RET
.end
