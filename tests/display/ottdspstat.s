; The status line and messages end to end (status.sh): the bar
; switched on, texts that are cut, repeated, ignored or of field 1, a
; status text (the argument: status.sh gives one its locale holds beyond
; ASCII), a message echoed into the log and a log line mirrored to the
; display, then a child that shares the main window and takes turns with
; this process, and after the child's end a text after status.off.
.object
.var kid long extern
.var t string 60 extern
.function main
.externs kid t
        LINE 1 "stat"
        PUSH t
        PUSHINT 1
        JSR argv$ 1
        MOVE
        JSR_0P status.on
        PUSHS "abcdefghijklmnopqrst"
        JSR_P status.mess 1
        PUSHS "abcdefghijklmnopqrst"
        JSR_P status.mess 1
        PUSHINT 7
        PUSHS "seven"
        JSR_P status.field 2
        PUSHINT 1
        PUSHS "ignored"
        JSR_P status.field 2
        LINE 2 "stat"
        PUSHINT 3
        PUSH t
        JSR_P status.field 2
        LINE 3 "stat"
        PUSHINT 10
        PUSHINT 1
        JSR_P toggle.cpu 2
        PUSHS "qkdlong"
        JSR_P rdi.domain.combined 1
        PUSHINT 10
        PUSHINT 0
        JSR_P toggle.cpu 2
        PUSHINT 9
        PUSHINT 1
        JSR_P toggle.cpu 2
        PUSHS " "
        PUSHS "msg"
        PUSH t
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSHINT 9
        PUSHINT 0
        JSR_P toggle.cpu 2
        LINE 4 "stat"
        PUSH kid
        PUSHS "ottdspstkid"
        JSR activate 1
        MOVE
        PUSHS "from parent"
        JSR_P status.mess 1
        PUSHLONG 300
        JSR_P suspend 1
        PUSH kid
        PUSHINT 0
        JSR_P wait 2
        LINE 5 "stat"
        JSR_0P status.off
        PUSHS "after off"
        JSR_P status.mess 1
        PUSHS "done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
