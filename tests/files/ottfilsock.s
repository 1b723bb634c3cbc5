; Sockets between two processes: the parent listens on the loopback port
; given as argument 1 and starts itself as the client, which connects and
; sends ten bytes in two parts with a pause between them. The parent
; sleeps in the accept and in the receive, which returns all ten.
.object
.var port string 20 extern
.var role string 20 extern
.var buf string 10 extern
.var l long extern
.var a long extern
.var n long extern
.var child long extern
.function main
.externs port role buf l a n child
        LINE 1 "main"
        PUSH port
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH role
        PUSHINT 2
        JSR argv$ 1
        MOVE
        PUSH role
        PUSHS "client"
        br.cbeq @client
        PUSH l
        PUSH port
        JSR sock.listen 1
        MOVE
        PUSHS " "
        PUSHS "sock: listening"
        PUSH l
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH child
        PUSHS "ottfilsock"
        PUSH port
        PUSHS "client"
        JSR activate 3
        MOVE
        LINE 2 "main"
        PUSH a
        PUSH l
        JSR sock.accept 1
        MOVE
        PUSHS " "
        PUSHS "sock: accepted"
        PUSH a
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSH a
        PUSH buf
        PUSHINT 10
        JSR sock.recv 3
        MOVE
        PUSHS " "
        PUSHS "sock: received"
        PUSH n
        PUSH buf
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH a
        JSR_P sock.close 1
        PUSH l
        JSR_P sock.close 1
        JSR_0P abort
client: LINE 3 "main"
        PUSH a
        PUSHS "127.0.0.1"
        PUSH port
        PUSHINT 5
        JSR sock.connect 3
        MOVE
        PUSH a
        PUSHS "abc"
        PUSHINT 3
        JSR_P sock.send 3
        PUSH a
        JSR_P sock.flush 1
        PUSHS "client: sent 3"
        JSR_P tlx.mesg$ 1
        PUSHINT 300
        JSR_P suspend 1
        PUSH a
        PUSHS "defghij"
        PUSHINT 7
        JSR_P sock.send 3
        PUSH a
        JSR_P sock.flush 1
        PUSHS "client: sent 7"
        JSR_P tlx.mesg$ 1
        PUSH a
        JSR_P sock.close 1
        JSR_0P abort
.end
