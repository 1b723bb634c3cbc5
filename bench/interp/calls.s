; Function calls: r := f(r, i) for i = 1 .. n, where n is the first
; argument and f(x, y) = (x + y) mod 1000003; prints r.
.object
.var i long
.var n long
.var r long
.var x long
.var y long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n r
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @test
loop:   X_INCR i
        PUSH r
        PUSH r
        PUSH i
        call f 2
        MOVE
test:   PUSH i
        PUSH n
        br.cblt @loop
        PUSH r
        JSR_P tlx.mesg$ 1
        RET
.end
.function f long
.params x y
        TXY_ADD x y
        PUSHLONG 1000003
        MOD
        RET
.end
