; The character-window end-to-end case: two windows drawn with #output of
; $-strings and text, a box, a cleared area and scrolling; the cursor and
; a cut screen dump; keys through keyin$ (a, é, Down, F1 and a
; four-byte character, then none); a click, a key and a timer through
; next.event; the aux printer; and a field the display server edits, with
; a key typed before it as type-ahead. Each step logs a line.
.object
.var w long
.var w2 long
.var c long
.var r long
.var n long
.var t long
.var key long
.var k string 8
.var d string 10
.var res string 20
.var f string 40
.var ev long array 12
.function main
.locals w w2 c r n t key k d res f ev
        LINE 1 "main"
; the first window: 6 rows of 20 at row 2, column 3
        PUSH w
        PUSHINT 6
        PUSHINT 20
        PUSHINT 2
        PUSHINT 3
        JSR new.window 4
        MOVE
        PUSHINT 1
        PUSHINT 1
        JSR cp$ 2
        PUSHINT 1
        JSR fg$ 1
        PUSHS "Hello"
        PUSHINT 8
        PUSHINT 1
        PUSHS "bc"
        JSR bc$ 3
        JSR_P "#output" 4
; a box of 10 x 3 at column 1, row 3, and an X right of it
        PUSHINT 1
        PUSHINT 3
        PUSHINT 10
        PUSHINT 3
        PUSHINT 0
        JSR_P box 5
        PUSHINT 12
        PUSHINT 4
        JSR cp$ 2
        PUSHS "X"
        JSR_P "#output" 2
; row 6: ZZZZ, of which cl.screen clears the first two
        PUSHINT 1
        PUSHINT 6
        JSR cp$ 2
        PUSHS "ZZZZ"
        JSR_P "#output" 2
        PUSHINT 1
        PUSHINT 6
        PUSHINT 2
        PUSHINT 1
        JSR_P cl.screen 4
; the cursor after the cleared row's text
        PUSH n
        PUSH c
        PUSH r
        JSR get.cp 2
        MOVE
        PUSHS "cursor %d at %d %d"
        PUSH n
        PUSH c
        PUSH r
        JSR sprintf$ 4
        JSR_P tlx.mesg$ 1
; the first 10 bytes of the window's dump
        PUSH n
        PUSH d
        PUSH w
        JSR dump.screen 2
        MOVE
        PUSHS "dump %d [%s]"
        PUSH n
        PUSH d
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
; the second window: 3 rows of 10 at row 10; five lines scroll it twice
        PUSH w2
        PUSHINT 3
        PUSHINT 10
        PUSHINT 10
        PUSHINT 1
        JSR new.window 4
        MOVE
        PUSHS "l1"
        JSR_0 lf$
        PUSHS "l2"
        JSR_0 lf$
        PUSHS "l3"
        JSR_0 lf$
        PUSHS "l4"
        JSR_0 lf$
        PUSHS "keys"
        JSR_P "#output" 9
; keys: five waited for, then one not
        PUSH n
        PUSHINT 0
        MOVE
keys:   PUSH k
        JSR_0 keyin$
        MOVE
        PUSHS "key %d %d"
        PUSH k
        JSR len 1
        PUSH k
        JSR asc 1
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        X_INCR n
        PUSH n
        PUSHINT 4
        br.cble @keys
        PUSH k
        PUSHINT 99
        JSR keyin$ 1
        MOVE
        PUSHS "no key %d %d"
        PUSH k
        JSR len 1
        PUSH k
        JSR asc 1
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        JSR_0 lf$
        PUSHS "events"
        JSR_P "#output" 2
; a click, a key, then a timer of 500 ms
        PUSH n
        PUSHINT 0
        MOVE
events: PUSH t
        PUSH ev
        JSR next.event 1
        MOVE
        PUSHS "event %d: %d %d %d %d %d"
        PUSH t
        PUSHINT 2
        POFF ev
        PUSHINT 3
        POFF ev
        PUSHINT 4
        POFF ev
        PUSHINT 5
        POFF ev
        PUSHINT 6
        POFF ev
        JSR sprintf$ 7
        JSR_P tlx.mesg$ 1
        X_INCR n
        PUSH n
        PUSHINT 2
        br.cbne @events
        PUSH t
        PUSHINT 500
        JSR set.timer 1
        MOVE
        PUSH r
        PUSH ev
        JSR next.event 1
        MOVE
        PUSH f
        PUSHS "event %d: the timer's"
        MOVE
        PUSHINT 2
        POFF ev
        PUSH t
        br.cbeq @same
        PUSH f
        PUSHS "event %d: another timer"
        MOVE
same:   PUSH f
        PUSH r
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        PUSH t
        JSR_P kill.timer 1
; the aux printer: a line of aux.print, one of pp$
        PUSH n
        JSR_0 aux.open
        MOVE
        PUSHS "aux %d"
        PUSH n
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        PUSHS "printed\n"
        JSR_P aux.print 1
        PUSHS "pp\n"
        JSR pp$ 1
        JSR_P "#output" 1
        JSR_0P aux.close
; the server edits a field; a key typed first goes with it
        JSR_0 lf$
        PUSHS "input"
        JSR_P "#output" 2
        PUSH ev
        JSR_P peek.event 1
        PUSHS "2 3 1 10"
        PUSH res
        PUSHS "old"
        PUSH ev
        PUSH key
        JSR_P data.input 5
        PUSHS "field [%s] key %d event %d %d"
        PUSH res
        PUSH key
        PUSHINT 1
        POFF ev
        PUSHINT 3
        POFF ev
        JSR sprintf$ 5
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
