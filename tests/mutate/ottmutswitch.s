; A switch over strings, taken once for each of three words.
.object
.var w string 10 extern
.var k long extern
.function main
.externs w k
        LINE 1 "main"
        PUSH k
        PUSHINT 0
        MOVE
next:   X_INCR k
        PUSH w
        PUSHS "alpha"
        MOVE
        PUSH k
        PUSHINT 2
        br.cbne @not2
        PUSH w
        PUSHS "beta"
        MOVE
not2:   PUSH k
        PUSHINT 3
        br.cbne @go
        PUSH w
        PUSHS "gamma"
        MOVE
go:     br.bra @switch
one:    PUSHS "mutate: one"
        br.bra @say
two:    PUSHS "mutate: two"
        br.bra @say
other:  PUSHS "mutate: other"
say:    JSR_P tlx.mesg$ 1
        PUSH k
        PUSHINT 3
        br.cblt @next
        JSR_0P abort
switch: SWITCH_T k3:#0 keys=string default=@other { "alpha" @one "beta" @two }
.end
