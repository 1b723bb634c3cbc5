; Post boxes, the owner's side: opens the post box of key 7, takes the
; sender's first kind-3 message, asks for kind 5 while only a kind-3
; message waits, takes that one after all, closes the box and tells the
; sender through the sender's own box (key 8).
.object
.var e long extern
.var id long extern
.var back long extern
.var k long extern
.var r long extern
.var text string 1100 extern
.function main
.externs e id back k r text
        LINE 1 "owner"
        PUSH id
        PUSHINT 7
        PUSHS "c:/tmp/x"
        PUSHINT 0
        JSR open.message 3
        MOVE
        PUSHS " "
        PUSHS "owner: open"
        PUSH id
        PUSHS "e"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 2 "owner"            ; the first message, within 20 seconds
        PUSH k
        PUSH id
        PUSHINT 3
        PUSHINT 20
        PUSH text
        JSR recv.message 4
        MOVE
        PUSHS " "
        PUSHS "owner: kind"
        PUSH k
        PUSHS "text"
        PUSH text
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 3 "owner"            ; kind 5 does not come within a second
        PUSH k
        PUSH id
        PUSHINT 5
        PUSHINT 1
        PUSH text
        JSR recv.message 4
        MOVE
        PUSHS " "
        PUSHS "owner: kind 5 gives"
        PUSH k
        PUSHS "e"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 4 "owner"            ; the kind-3 message read meanwhile is held
        PUSH k
        PUSH id
        PUSHINT 3
        PUSHINT 0
        PUSH text
        JSR recv.message 4
        MOVE
        PUSHS " "
        PUSHS "owner: held kind"
        PUSH k
        PUSHS "text"
        PUSH text
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 5 "owner"            ; closed; the sender hears of it
        PUSH id
        JSR_P close.message 1
        PUSH back
        PUSHINT 8
        PUSHS "c:/tmp/x"
        PUSHINT 2
        JSR open.message 3
        MOVE
        PUSH r
        PUSH back
        PUSHINT 1
        PUSHS "closed"
        JSR send.message 3
        MOVE
        PUSHS " "
        PUSHS "owner: told the sender"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
