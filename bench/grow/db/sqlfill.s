; Fills the query tables of tests/sql/dict: N customers of sqcus100 (code
; the number i from 1, the name and city from it, credit i mod 1000) and M
; orders of sqord100 (order j for the customer 2 ((j mod h) 7 mod h) + 1
; with h = N / 2: only customers of odd numbers have orders, and the
; orders' customers are spread over them, not in their order; qty j mod 10,
; price j mod 100). N (even, when M is not 0) and M are the first two
; arguments; a commit after every 1000 rows. Logs the rows inserted.
.object
.var tsqcus100 long extern table
.var tsqord100 long extern table
.var sqcus100.code string 8 extern fixed ddname
.var sqcus100.name string 20 extern fixed ddname
.var sqcus100.city string 20 extern fixed ddname
.var sqcus100.credit long extern ddname
.var sqord100.ordno long extern ddname
.var sqord100.cust string 8 extern fixed ddname
.var sqord100.qty long extern ddname
.var sqord100.price long extern ddname
.var error.bypass long extern
.var e long extern
.var i long
.var n long
.var m long
.var h long
.var done long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n m h done
.externs tsqcus100 tsqord100 sqcus100.code sqcus100.name sqcus100.city sqcus100.credit sqord100.ordno sqord100.cust sqord100.qty sqord100.price error.bypass e
        PUSH error.bypass
        PUSHBYTE 1
        MOVE
        PUSH tsqcus100
        JSR_P db.create.table 1
        PUSH tsqord100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHBYTE 0
        MOVE
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH m
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @ctest
cloop:  X_INCR i
        PUSH sqcus100.code
        PUSH i
        MOVE
        PUSH sqcus100.name
        PUSHS "customer "
        PUSH i
        JSR concat$ 2
        MOVE
        PUSH sqcus100.city
        PUSHS "city "
        PUSH i
        PUSHLONG 100
        MOD
        JSR concat$ 2
        MOVE
        PUSH sqcus100.credit
        PUSH i
        PUSHLONG 1000
        MOD
        MOVE
        PUSH tsqcus100
        JSR_P db.insert 1
        PUSH e
        PUSHBYTE 0
        br.cbne @cnext
        X_INCR done
cnext:  PUSH i
        PUSHLONG 1000
        MOD
        PUSHBYTE 0
        br.cbne @ctest
        JSR_0P commit.transaction
ctest:  PUSH i
        PUSH n
        br.cblt @cloop
        JSR_0P commit.transaction
        PUSH i
        PUSHBYTE 0
        MOVE
        PUSH h
        PUSH n
        PUSHBYTE 2
        DIV
        MOVE
        br.bra @otest
oloop:  X_INCR i
        PUSH sqord100.ordno
        PUSH i
        MOVE
        PUSH sqord100.cust
        PUSH i
        PUSH h
        MOD
        PUSHBYTE 7
        MUL
        PUSH h
        MOD
        PUSHBYTE 2
        MUL
        PUSHBYTE 1
        ADD
        MOVE
        PUSH sqord100.qty
        PUSH i
        PUSHLONG 10
        MOD
        MOVE
        PUSH sqord100.price
        PUSH i
        PUSHLONG 100
        MOD
        MOVE
        PUSH tsqord100
        JSR_P db.insert 1
        PUSH e
        PUSHBYTE 0
        br.cbne @onext
        X_INCR done
onext:  PUSH i
        PUSHLONG 1000
        MOD
        PUSHBYTE 0
        br.cbne @otest
        JSR_0P commit.transaction
otest:  PUSH i
        PUSH m
        br.cblt @oloop
        JSR_0P commit.transaction
        PUSH done
        JSR_P tlx.mesg$ 1
        RET
.end
