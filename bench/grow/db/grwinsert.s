; N rows into spgrw100 of company 0 (N the first argument), a commit after
; every 1000 and at the end; the table is made first unless it exists.
; Row i: code i, grp i mod 100, num N - i, day i mod 1000, amt i / 4.
; Logs the number of rows inserted.
.object
.include grw.inc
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
.externs tspgrw100 spgrw100.code spgrw100.grp spgrw100.num spgrw100.day spgrw100.amt spgrw100.name error.bypass e
        PUSH error.bypass
        PUSHBYTE 1
        MOVE
        PUSH tspgrw100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHBYTE 0
        MOVE
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH spgrw100.name
        PUSHS "a row of the growth benchmark"
        MOVE
        br.bra @test
loop:   X_INCR i
        PUSH spgrw100.code
        PUSH i
        MOVE
        PUSH spgrw100.grp
        PUSH i
        PUSHBYTE 100
        MOD
        MOVE
        PUSH spgrw100.num
        TXY_SUB n i
        MOVE
        PUSH spgrw100.day
        PUSH i
        PUSHINT 1000
        MOD
        MOVE
        PUSH spgrw100.amt
        PUSH i
        PUSHFP 0.25
        MUL
        MOVE
        PUSH tspgrw100
        JSR_P db.insert 1
        PUSH e
        PUSHBYTE 0
        br.cbne @next
        X_INCR done
next:   PUSH i
        PUSHINT 1000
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
