; The start program of the display link's end-to-end cases: logs what
; get.display.data gives, puts the changed keymap (argument 2) in place of
; the user's (argument 1), then starts a child that ends at once. The
; child's start links this process's window to it: dsrv sees that, so it
; knows the keymap has changed.
.object
.var d long array 9 extern
.var rc long extern
.var kid long extern
.function main
.externs d rc kid
        LINE 1 "link"
        PUSH rc
        PUSH d
        JSR get.display.data 1
        MOVE
        PUSHS " "
        PUSHS "display"
        PUSH rc
        PUSHBYTE 1
        POFF d
        PUSHBYTE 2
        POFF d
        PUSHBYTE 3
        POFF d
        PUSHBYTE 4
        POFF d
        PUSHBYTE 5
        POFF d
        PUSHBYTE 6
        POFF d
        PUSHBYTE 7
        POFF d
        PUSHBYTE 8
        POFF d
        PUSHBYTE 9
        POFF d
        JSR concat$ 12
        JSR_P tlx.mesg$ 1
        LINE 2 "link"
        PUSHINT 2
        JSR argv$ 1
        PUSHINT 1
        JSR argv$ 1
        JSR_P file.cp 2
        LINE 3 "link"
        PUSH kid
        PUSHS "ottdspsess"
        PUSHS "once"
        PUSHS "more"
        JSR activate 3
        MOVE
        JSR_0P abort
.end
