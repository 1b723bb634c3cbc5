; Inserts four rows out of key order and commits, then walks the table with
; db.first and db.next, logging each code, and logs what the read after the
; last row gives.
.object
.include ../../samples/progs/spsmp100.inc
.var r long extern
.function main
.externs r
        LINE 1 "walk"
.include ../../samples/progs/spsmp100_create.inc ; the table, unless it exists
        PUSH spsmp100.name
        PUSHS "walked"
        MOVE
        PUSH spsmp100.code
        PUSHS "W3"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W1"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W4"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W2"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        JSR_0P commit.transaction
        LINE 2 "walk"
        PUSH r
        PUSH tspsmp100
        JSR db.first 1
        MOVE
loop:   PUSH r
        PUSHINT 0
        br.cbne @done
        PUSHS " "
        PUSHS "walk:"
        PUSH spsmp100.code
        JSR strip$ 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        br.bra @loop
done:   PUSHS " "
        PUSHS "walk: the end gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
