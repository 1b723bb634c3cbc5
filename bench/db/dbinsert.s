; N rows into spsmp100 of company 0 (N the first argument), a commit after
; every 1000 and at the end; the table is made first unless it exists.
; Logs the number of rows inserted.
.object
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var spsmp100.name string 30 extern fixed ddname
.var error.bypass long extern
.var e long extern
.var i long
.var n long
.var done long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n done
.externs tspsmp100 spsmp100.code spsmp100.name error.bypass e
        PUSH error.bypass
        PUSHBYTE 1
        MOVE
        PUSH tspsmp100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHBYTE 0
        MOVE
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH spsmp100.name
        PUSHS "a row of the benchmark"
        MOVE
        br.bra @test
loop:   X_INCR i
        PUSH spsmp100.code
        PUSH i
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH e
        PUSHBYTE 0
        br.cbne @next
        X_INCR done
next:   PUSH i
        PUSHLONG 1000
        MOD
        PUSHBYTE 0
        br.cbne @test
        JSR_0P commit.transaction
test:   PUSH i
        PUSH n
        br.cblt @loop
        JSR_0P commit.transaction
        PUSH done
        JSR_P tlx.mesg$ 1
        RET
.end
