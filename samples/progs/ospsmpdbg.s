; The debug sample (bash samples/debug.sh): the object of the source text
; src/pspsmpdbg, one LINE instruction a statement with the line number of
; that statement in the source. It starts the partner ospsmptick, sums 1 to
; 10 in a loop, stops the partner and logs the total. Under a display
; server the debugger stops it at its first line.
.object
.var ticker long extern
.var total long extern
.var i long extern
.function main
.externs ticker total i
        LINE 1 "pspsmpdbg"        ; start ticker
        PUSH ticker
        PUSHS "ospsmptick"
        JSR activate 1
        MOVE
        LINE 2 "pspsmpdbg"        ; total := 0
        PUSH total
        PUSHINT 0
        MOVE
        LINE 3 "pspsmpdbg"        ; i := 1
        PUSH i
        PUSHINT 1
        MOVE
loop:   LINE 4 "pspsmpdbg"        ; while i <= 10
        PUSH i
        PUSHINT 10
        br.cbgt @done
        LINE 5 "pspsmpdbg"        ;   total := total + i
        XXY_ADD total i
        LINE 6 "pspsmpdbg"        ;   i := i + 1
        X_INCR i
        br.bra @loop
done:   LINE 8 "pspsmpdbg"        ; stop ticker
        PUSH ticker
        JSR_P kill 1
        LINE 9 "pspsmpdbg"        ; log "sample: the total is " total
        PUSHS " "
        PUSHS "sample: the total is"
        PUSH total
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 10 "pspsmpdbg"       ; end
        JSR_0P abort
.end
