; N key reads of spsmp100 (N the first argument) for the keys that
; dbinsert wrote; logs the number of rows found.
.object
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var e long extern
.var i long
.var n long
.var found long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n found
.externs tspsmp100 spsmp100.code e
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @test
loop:   X_INCR i
        PUSH spsmp100.code
        PUSH i
        MOVE
        PUSH tspsmp100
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
