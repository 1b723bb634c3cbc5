; Post boxes, the sender's side: a second create of the owner's box is
; refused, the box is opened to send to, two kind-3 messages go out, and
; once the owner has said (in the sender's own box, key 8) that it closed
; its box, a send to it fails.
.object
.var e long extern
.var id long extern
.var own long extern
.var k long extern
.var r long extern
.var text string 200 extern
.function main
.externs e id own k r text
        LINE 1 "sender"
        PUSH r
        PUSHINT 7
        PUSHS "c:/tmp/x"
        PUSHINT 0
        JSR open.message 3
        MOVE
        PUSHS " "
        PUSHS "sender: second create"
        PUSH r
        PUSHS "e"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 2 "sender"
        PUSH own
        PUSHINT 8
        PUSHS "c:/tmp/x"
        PUSHINT 0
        JSR open.message 3
        MOVE
        PUSH id
        PUSHINT 7
        PUSHS "c:/tmp/x"
        PUSHINT 2
        JSR open.message 3
        MOVE
        PUSHS " "
        PUSHS "sender: opened"
        PUSH id
        PUSHS "and its own"
        PUSH own
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 3 "sender"
        PUSH r
        PUSH id
        PUSHINT 3
        PUSHS "first text"
        JSR send.message 3
        MOVE
        PUSH k
        PUSH id
        PUSHINT 3
        PUSHS "second text"
        JSR send.message 3
        MOVE
        PUSHS " "
        PUSHS "sender: sent"
        PUSH r
        PUSH k
        JSR concat$ 4
        JSR_P tlx.mesg$ 1

        LINE 4 "sender"           ; the owner's notice, within 30 seconds
        PUSH k
        PUSH own
        PUSHINT 0
        PUSHINT 30
        PUSH text
        JSR recv.message 4
        MOVE
        PUSHS " "
        PUSHS "sender: notice"
        PUSH k
        PUSH text
        JSR concat$ 4
        JSR_P tlx.mesg$ 1

        LINE 5 "sender"
        PUSH r
        PUSH id
        PUSHINT 3
        PUSHS "too late"
        JSR send.message 3
        MOVE
        PUSHS " "
        PUSHS "sender: send to the closed box"
        PUSH r
        PUSHS "e"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH own
        JSR_P close.message 1
        JSR_0P abort
.end
