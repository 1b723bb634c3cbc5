; A loopback echo between two 4GL processes. Arguments: port, count, size
; and (for the started client) "client". The server listens, starts the
; client, then echoes count blocks of size bytes; the client sends each
; block and waits for it to come back.
.object
.var port string 20 extern
.var cnt string 20 extern
.var sz string 20 extern
.var role string 20 extern
.var buf string 4096 extern
.var l long extern
.var a long extern
.var n long extern
.var size long extern
.var i long extern
.var got long extern
.function main
.externs port cnt sz role buf l a n size i got
        LINE 1 "main"
        PUSH port
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH cnt
        PUSHINT 2
        JSR argv$ 1
        MOVE
        PUSH sz
        PUSHINT 3
        JSR argv$ 1
        MOVE
        PUSH role
        PUSHINT 4
        JSR argv$ 1
        MOVE
        PUSH n
        PUSH cnt
        MOVE
        PUSH size
        PUSH sz
        MOVE
        PUSH i
        PUSHINT 0
        MOVE
        PUSH role
        PUSHS "client"
        br.cbeq @client
        PUSH l
        PUSH port
        JSR sock.listen 1
        MOVE
        PUSHS "ottbenecho"
        PUSH port
        PUSH cnt
        PUSH sz
        PUSHS "client"
        JSR_P activate 5
        PUSH a
        PUSH l
        JSR sock.accept 1
        MOVE
sloop:  LINE 2 "main"
        PUSH i
        PUSH n
        br.cbge @sdone
        PUSH got
        PUSH a
        PUSH buf
        PUSH size
        JSR sock.recv 3
        MOVE
        PUSH a
        PUSH buf
        PUSH size
        JSR_P sock.send 3
        PUSH a
        JSR_P sock.flush 1
        X_INCR i
        br.bra @sloop
sdone:  PUSHS " "
        PUSHS "server: echoed"
        PUSH i
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
client: LINE 3 "main"
        PUSH a
        PUSHS "127.0.0.1"
        PUSH port
        PUSHINT 5
        JSR sock.connect 3
        MOVE
cloop:  PUSH i
        PUSH n
        br.cbge @cdone
        PUSH a
        PUSH buf
        PUSH size
        JSR_P sock.send 3
        PUSH a
        JSR_P sock.flush 1
        PUSH got
        PUSH a
        PUSH buf
        PUSH size
        JSR sock.recv 3
        MOVE
        X_INCR i
        br.bra @cloop
cdone:  PUSHS " "
        PUSHS "client: got back"
        PUSH i
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
