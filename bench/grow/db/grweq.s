; N key reads of spgrw100 with db.eq, one for each row that grwinsert
; wrote (N the first argument), by index K (the second): 1 the code (a
; row request each), 3 day and num (a statement each). Logs the rows found.
.object
.include grw.inc
.var i long
.var n long
.var k long
.var found long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n k found
.externs tspgrw100 spgrw100.code spgrw100.num spgrw100.day e
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH k
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH tspgrw100
        PUSH k
        JSR_P db.change.order 2
        br.bra @test
loop:   X_INCR i
        PUSH spgrw100.code
        PUSH i
        MOVE
        PUSH spgrw100.num
        TXY_SUB n i
        MOVE
        PUSH spgrw100.day
        PUSH i
        PUSHINT 1000
        MOD
        MOVE
        PUSH tspgrw100
        JSR_P db.eq 1
        PUSH e
        PUSHBYTE 0
        br.cbne @test
        X_INCR found
test:   PUSH i
        PUSH n
        br.cblt @loop
        PUSH found
        JSR_P tlx.mesg$ 1
        RET
.end
