; The character-window sample (samples/run-tty.sh): a boxed window with a
; coloured title and a status text shows the code of each key and the
; place of each click that next.event brings; F10 ends it.
.object
.var w long
.var t long
.var ev long array 12
.function main
.locals w t ev
        LINE 1 "main"
        JSR_0P status.on
        PUSHINT 1
        PUSHS ""
        JSR_P status.field 2
        PUSHS "F10 ends"
        JSR_P status.mess 1
; the window: 10 rows of 44 at row 3, column 5, boxed
        PUSH w
        PUSHINT 10
        PUSHINT 44
        PUSHINT 3
        PUSHINT 5
        JSR new.window 4
        MOVE
        PUSHINT 1
        PUSHINT 1
        PUSHINT 44
        PUSHINT 10
        PUSHINT 0
        JSR_P box 5
        PUSHINT 3
        PUSHINT 1
        JSR cp$ 2
        PUSHINT 5
        JSR fg$ 1
        PUSHS " Window sample "
        PUSHINT 7
        JSR fg$ 1
        PUSHINT 3
        PUSHINT 3
        JSR cp$ 2
        PUSHS "Type keys or click; F10 ends."
        JSR_P "#output" 6
; the events, one by one
next:   PUSH t
        PUSH ev
        JSR next.event 1
        MOVE
        PUSH t
        PUSHINT 4
        br.cbeq @key
        PUSH t
        PUSHINT 1
        br.cbeq @click
        br.bra @next
key:    PUSHINT 3
        POFF ev
        PUSHINT 1033
        br.cbeq @done
        PUSHINT 3
        PUSHINT 5
        JSR cp$ 2
        PUSHS "key %-6d"
        PUSHINT 3
        POFF ev
        JSR sprintf$ 2
        JSR_P "#output" 2
        br.bra @next
click:  PUSHINT 3
        PUSHINT 6
        JSR cp$ 2
        PUSHS "click row %d column %d   "
        PUSHINT 4
        POFF ev
        PUSHINT 3
        POFF ev
        JSR sprintf$ 3
        JSR_P "#output" 2
        br.bra @next
done:   JSR_0P abort
.end
