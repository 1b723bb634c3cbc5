; A process of the display link's end-to-end cases: logs its two arguments;
; with "once" it ends, else it sleeps until it is killed. With "child" as
; the second it first starts a child ("once" and its own first argument),
; whose start dsrv sees as the link of this process's window.
.object
.var a1 string 40 extern
.var a2 string 40 extern
.function main
.externs a1 a2
        LINE 1 "sess"
        PUSH a1
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH a2
        PUSHINT 2
        JSR argv$ 1
        MOVE
        PUSHS " "
        PUSHS "session"
        PUSH a1
        PUSH a2
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH a1
        PUSHS "once"
        br.cbeq @done
        PUSH a2
        PUSHS "child"
        br.cbne @loop
        PUSHS "ottdspsess"
        PUSHS "once"
        PUSH a1
        JSR_P activate 3
loop:   PUSHLONG 86400000
        JSR_P suspend 1
        br.bra @loop
done:   JSR_0P abort
.end
