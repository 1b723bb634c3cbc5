; The debugger's spool program: pages the dump file it is given (its only
; argument) in a character window, twenty lines a page; a key shows the
; next page, Escape or q ends it. The debugged process sleeps until it
; ends. Assembled without LINE instructions, or the debugger would stop in
; it.
.object
.var fd long
.var w long
.var n long
.var r long
.var name string 512
.var line string 256
.var k string 4
.function main
.locals fd w n r name line k
        PUSH name
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH fd
        PUSH name
        PUSHS "r"
        JSR seq.open 2
        MOVE
        PUSH fd
        PUSHINT 0
        br.cblt @gone
        PUSH w
        PUSHINT 22
        PUSHINT 80
        PUSHINT 1
        PUSHINT 1
        JSR new.window 4
        MOVE
page:   PUSHINT 0
        JSR cs$ 1
        JSR_P "#output" 1
        PUSH n
        PUSHINT 0
        MOVE
row:    PUSH r
        PUSH line
        PUSHINT 255
        PUSH fd
        JSR seq.gets 3
        MOVE
        PUSH r
        PUSHINT 0
        br.cblt @last
        PUSH line
        PUSHS "\n"
        JSR_P "#output" 2
        X_INCR n
        PUSH n
        PUSHINT 20
        br.cblt @row
        PUSHS "-- more: any key; Escape or q ends --"
        JSR_P "#output" 1
        PUSH k
        JSR_0 keyin$
        MOVE
        PUSH k
        PUSHS "q"
        br.cbeq @done
        PUSH k
        PUSHS "\x1b"
        br.cbeq @done
        br.bra @page
last:   PUSHS "-- end: any key --"
        JSR_P "#output" 1
        PUSH k
        JSR_0 keyin$
        MOVE
done:   PUSH fd
        JSR_P seq.close 1
gone:   JSR_0P abort
.end
