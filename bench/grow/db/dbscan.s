; Reads spsmp100 of company 0 in key order with db.first and db.next to the
; end and logs the number of rows read.
.object
.var tspsmp100 long extern table
.var e long extern
.var r long
.var n long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals r n
.externs tspsmp100 e
        PUSH r
        PUSH tspsmp100
        JSR db.first 1
        MOVE
        br.bra @test
loop:   X_INCR n
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
test:   PUSH r
        PUSHBYTE 0
        br.cbeq @loop
        PUSH n
        JSR_P tlx.mesg$ 1
        RET
.end
