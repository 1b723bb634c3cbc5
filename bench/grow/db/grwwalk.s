; Reads spgrw100 of company 0 in the order of index K (the first argument)
; to the end of the set and logs the number of rows read. The second
; argument is the way: 1 db.first then db.next, 2 db.last then db.prev, 3
; db.ge from the code of the third argument (index 1) then db.next.
.object
.include grw.inc
.var r long
.var n long
.var k long
.var how long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals r n k how
.externs tspgrw100 spgrw100.code e
        PUSH k
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH how
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH tspgrw100
        PUSH k
        JSR_P db.change.order 2
        PUSH how
        PUSHBYTE 2
        br.cbeq @back
        PUSH how
        PUSHBYTE 3
        br.cbeq @middle
        PUSH r
        PUSH tspgrw100
        JSR db.first 1
        MOVE
        br.bra @ftest
floop:  X_INCR n
        PUSH r
        PUSH tspgrw100
        JSR db.next 1
        MOVE
ftest:  PUSH r
        PUSHBYTE 0
        br.cbeq @floop
        br.bra @done
back:   PUSH r
        PUSH tspgrw100
        JSR db.last 1
        MOVE
        br.bra @btest
bloop:  X_INCR n
        PUSH r
        PUSH tspgrw100
        JSR db.prev 1
        MOVE
btest:  PUSH r
        PUSHBYTE 0
        br.cbeq @bloop
        br.bra @done
middle: PUSH spgrw100.code
        PUSHBYTE 3
        JSR argv$ 1
        MOVE
        PUSH r
        PUSH tspgrw100
        JSR db.ge 1
        MOVE
        br.bra @ftest
done:   PUSH n
        JSR_P tlx.mesg$ 1
        RET
.end
