; The menus' end-to-end case: steers the sample chain mspsmp with
; menu.control and logs each step, closes it, then builds the sample bar
; menu from its text file and logs the script's pick as next.event
; gives it.
.object
.var r long
.var kind long
.var action string 20
.var label string 40
.var extra string 20
.var name string 16
.var bar long
.var ev long array 12
.function main
.locals r kind action label extra name bar ev
        LINE 1 "main"
        PUSH r
        PUSHINT 19
        PUSHS "mspsmp1"
        JSR menu.control 2
        MOVE
        PUSHS "open %d"
        PUSH r
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
; right, then the chosen item's action
        PUSH r
        PUSHINT 2
        JSR menu.control 1
        MOVE
        PUSH r
        PUSHINT 13
        PUSH kind
        PUSH action
        PUSH label
        PUSH extra
        JSR menu.control 5
        MOVE
        PUSHS "choice %d kind %d %s %s"
        PUSH r
        PUSH kind
        PUSH action
        PUSH label
        JSR sprintf$ 5
        JSR_P tlx.mesg$ 1
; right again: the next menu of the chain, and its name
        PUSH r
        PUSHINT 2
        JSR menu.control 1
        MOVE
        PUSH r
        PUSHINT 22
        PUSH name
        JSR menu.control 2
        MOVE
        PUSHS "menu %s"
        PUSH name
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
; a code with a '/' opens nothing
        PUSH r
        PUSHINT 19
        PUSHS "../mspsmp1"
        JSR menu.control 2
        MOVE
        PUSHS "refused %d"
        PUSH r
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
; closing the chain: it has no parent
        PUSH r
        PUSHINT 21
        JSR menu.control 1
        MOVE
        PUSHS "closed %d"
        PUSH r
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
; the bar menu of the text file
        PUSH bar
        PUSHS "spsmpbar"
        JSR load.menu 1
        MOVE
        PUSHS "bar %d"
        PUSH bar
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
; the script's pick: the menu-select event
        PUSH r
        PUSH ev
        JSR next.event 1
        MOVE
        PUSHS "event %d: %d %d %d"
        PUSH r
        PUSHINT 1
        POFF ev
        PUSHINT 2
        POFF ev
        PUSHINT 3
        POFF ev
        JSR sprintf$ 5
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
