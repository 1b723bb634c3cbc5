; Long arithmetic: s := (s * 31 + i) mod 1000003 for i = 1 .. n, where n
; is the first argument; prints s.
.object
.var i long
.var n long
.var s long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n s
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @test
loop:   X_INCR i
        PUSH s
        PUSH s
        PUSHBYTE 31
        MUL
        TTX_ADD i
        PUSHLONG 1000003
        MOD
        MOVE
test:   PUSH i
        PUSH n
        br.cblt @loop
        PUSH s
        JSR_P tlx.mesg$ 1
        RET
.end
