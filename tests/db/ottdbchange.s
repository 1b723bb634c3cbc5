; Changes spsmp100 under a reader of ottdbbatch.s, as another run time:
; with the argument 0 it inserts W5, W6 and W7 (after ottdbwalk's W1-W4);
; with 1 it inserts W65 and W8 and renames W7 "changed"; with 2 it
; deletes W3. It commits and logs "change: done" with the
; code of the commit.
.object
.include ../../samples/progs/spsmp100.inc
.var which long extern
.var r long extern
.function main
.externs r which tspsmp100 spsmp100.code spsmp100.name
        LINE 1 "change"
        PUSH which
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH which
        PUSHINT 2
        br.cbeq @second
        PUSH which
        PUSHINT 0
        br.cbeq @rows
        PUSH spsmp100.code
        PUSHS "W65"
        MOVE
        PUSH spsmp100.name
        PUSHS "inserted"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W8"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W7"
        MOVE
        PUSH tspsmp100
        PUSHINT 1
        JSR_P db.eq 2
        PUSH spsmp100.name
        PUSHS "changed"
        MOVE
        PUSH tspsmp100
        JSR_P db.update 1
        br.bra @commit
second: PUSH spsmp100.code
        PUSHS "W3"
        MOVE
        PUSH tspsmp100
        PUSHINT 1
        JSR_P db.eq 2
        PUSH tspsmp100
        JSR_P db.delete 1
        br.bra @commit
rows:   PUSH spsmp100.name
        PUSHS "walked"
        MOVE
        PUSH spsmp100.code
        PUSHS "W5"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W6"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSH spsmp100.code
        PUSHS "W7"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
commit: PUSH r
        JSR_0 commit.transaction
        MOVE
        PUSHS " "
        PUSHS "change: done"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
