; String building: s := s & "abcdefg" for i = 1 .. n, where n is the first
; argument; whenever s reaches 350 bytes its length is added to total and
; s starts again empty. Prints total and the final length of s.
.object
.var i long
.var n long
.var k long
.var total long
.var s string 400
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n k total s
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @test
loop:   X_INCR i
        PUSH s
        PUSH s
        PUSHS "abcdefg"
        CAT
        MOVE
        PUSH k
        PUSH s
        JSR len 1
        MOVE
        PUSH k
        PUSHINT 350
        br.cblt @test
        XXY_ADD total k
        PUSH s
        PUSHS ""
        MOVE
test:   PUSH i
        PUSH n
        br.cblt @loop
        PUSH total
        JSR_P tlx.mesg$ 1
        PUSH s
        JSR len 1
        JSR_P tlx.mesg$ 1
        RET
.end
