; The menu sample (samples/run-tty.sh): the bar menu of the text file
; spsmpbar over the chain of menu files mspsmp. The arrow keys move
; through the chain's items (and sideways to its other menu), Return
; starts the chosen item: a program (the form sample) runs and the menu
; waits for its end, a menu opens a chain under this one, a session is
; started. Escape closes an inner chain; on the first one it pops up a
; menu that asks whether to leave. The bar's File/Open starts the form
; sample too, File/Quit ends, Help/About tells what the sample is as a
; message of the display. Each step is a line of the run-time log.
.object
.var r long
.var t long
.var kind long
.var depth long
.var bar long
.var popup long
.var pid long
.var action string 20
.var label string 40
.var extra string 20
.var ev long array 12
.function main
.locals r t kind depth bar popup pid action label extra ev
        LINE 1 "main"
        PUSH bar
        PUSHS "spsmpbar"
        JSR load.menu 1
        MOVE
        PUSH popup                ; the question on leaving
        PUSHINT 8
        PUSHINT 0
        JSR create.menu 2
        MOVE
        PUSH r
        PUSH popup
        PUSHINT 1
        PUSHINT 0
        PUSHS "Yes, leave"
        PUSHS "Y"
        PUSHINT 0
        JSR create.menu.button 6
        MOVE
        PUSH r
        PUSH popup
        PUSHINT 2
        PUSHINT 0
        PUSHS "No, stay"
        PUSHS "N"
        PUSHINT 0
        JSR create.menu.button 6
        MOVE
        PUSH r
        PUSHINT 19
        PUSHS "mspsmp1"
        JSR menu.control 2
        MOVE
        PUSHS "menu sample: bar %d, chain %d"
        PUSH bar
        PUSH r
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P status.on
        PUSHS "Esc leaves"
        JSR_P status.mess 1

; the events, one by one
next:   LINE 2 "events"
        PUSH t
        PUSH ev
        JSR next.event 1
        MOVE
        PUSH t
        PUSHINT 4
        br.cbeq @key
        PUSH t
        PUSHINT 7
        br.cbeq @pick
        br.bra @next
key:    PUSHINT 3
        POFF ev
        PUSHINT 512
        br.cbeq @down
        PUSHINT 3
        POFF ev
        PUSHINT 513
        br.cbeq @up
        PUSHINT 3
        POFF ev
        PUSHINT 514
        br.cbeq @left
        PUSHINT 3
        POFF ev
        PUSHINT 515
        br.cbeq @right
        PUSHINT 3
        POFF ev
        PUSHINT 13
        br.cbeq @choose
        PUSHINT 3
        POFF ev
        PUSHINT 27
        br.cbeq @escape
        br.bra @next
down:   PUSH r                    ; the menu.control code of the arrow
        PUSHINT 3
        JSR menu.control 1
        MOVE
        br.bra @next
up:     PUSH r
        PUSHINT 4
        JSR menu.control 1
        MOVE
        br.bra @next
left:   PUSH r
        PUSHINT 1
        JSR menu.control 1
        MOVE
        br.bra @next
right:  PUSH r
        PUSHINT 2
        JSR menu.control 1
        MOVE
        br.bra @next

; Return: the current item's action
choose: LINE 3 "choose"
        PUSH r
        PUSHINT 13
        PUSH kind
        PUSH action
        PUSH label
        PUSH extra
        JSR menu.control 5
        MOVE
        PUSHS "menu sample: chose %s (kind %d, %s)"
        PUSH label
        PUSH kind
        PUSH action
        JSR sprintf$ 4
        JSR_P tlx.mesg$ 1
        PUSH kind
        PUSHINT 3
        br.cbeq @submenu
        PUSH kind
        PUSHINT 0
        br.cbeq @next
run:    PUSH pid                  ; a program or a session: started and
        PUSH action               ; waited for
        JSR activate 1
        MOVE
        PUSH pid
        br.tble @norun
        PUSH pid
        JSR_P wait 1
        PUSHS "menu sample: %s has ended"
        PUSH action
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        br.bra @next
norun:  PUSHS "menu sample: %s cannot be started"
        PUSH action
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        br.bra @next
submenu: PUSH r
        PUSHINT 19
        PUSH action
        JSR menu.control 2
        MOVE
        PUSH r
        PUSHINT 1
        br.cbne @next
        X_INCR depth
        br.bra @next

; Escape: an inner chain closes, the first asks
escape: LINE 4 "escape"
        PUSH depth
        br.tble @ask
        PUSH r
        PUSHINT 21
        JSR menu.control 1
        MOVE
        X_DECR depth
        PUSHS "menu sample: back to the outer chain"
        JSR_P tlx.mesg$ 1
        br.bra @next
ask:    PUSH r
        PUSH popup
        JSR_0 current.mwindow
        PUSHINT 14
        PUSHINT 4
        JSR popup.menu 4
        MOVE
        br.bra @next

; a menu's pick
pick:   LINE 5 "pick"
        PUSHS "menu sample: picked %d of menu %d"
        PUSHINT 3
        POFF ev
        PUSHINT 2
        POFF ev
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        PUSHINT 2
        POFF ev
        PUSH popup
        br.cbeq @answer
        PUSHINT 3
        POFF ev
        PUSHINT 19
        br.cbeq @done
        PUSHINT 3
        POFF ev
        PUSHINT 21
        br.cbeq @about
        PUSHINT 3
        POFF ev
        PUSHINT 11
        br.cbne @next
        PUSH action
        PUSHS "ospsmpform"
        MOVE
        br.bra @run
about:  PUSHINT 1                 ; Help/About: a message of the display
        PUSHS "The tolvex menu sample: arrows move, Return starts, F10 the bar"
        JSR_P dialog 2
        br.bra @next
answer: PUSHINT 3
        POFF ev
        PUSHINT 1
        br.cbeq @done
        br.bra @next
done:   PUSHS "menu sample: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
