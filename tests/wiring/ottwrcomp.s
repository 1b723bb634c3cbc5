; compnr.check moves the process and its table bindings to another
; company: a row of one key in company 0 and in company 100, each read
; back by db.eq after a switch.
.object
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var spsmp100.name string 30 extern fixed ddname
.var e long extern
.var rc long extern
.var error.bypass long extern
.var what string 30
.function main
.externs tspsmp100 spsmp100.code spsmp100.name e rc error.bypass
        LINE 1 "comp"
        PUSHS "company zero"
        call.p fill 1
        PUSH rc
        PUSHINT 100
        JSR compnr.check 1
        MOVE
        PUSHS " "
        PUSHS "comp: to 100 gives"
        PUSH rc
        PUSHS "and get.compnr"
        JSR_0 get.compnr
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSHS "company hundred"
        call.p fill 1
        LINE 2 "comp"
        PUSH rc
        PUSHINT 0
        JSR compnr.check 1
        MOVE
        call.p show 0
        PUSH rc
        PUSHINT 100
        JSR compnr.check 1
        MOVE
        call.p show 0
        PUSH rc
        PUSHINT 100
        JSR compnr.check 1
        MOVE
        PUSHS " "
        PUSHS "comp: the same company again gives"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end

; fill(name): the table of the current company, and the row K1 with that name.
.function fill
.params what
.externs tspsmp100 spsmp100.code spsmp100.name e error.bypass
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH tspsmp100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
        PUSH spsmp100.code
        PUSHS "K1"
        MOVE
        PUSH spsmp100.name
        PUSH what
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        JSR_0P commit.transaction
        PUSHS " "
        PUSHS "comp: insert in"
        JSR_0 get.compnr
        PUSHS "gives"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        RET
.end

; show(): K1 of the current company.
.function show
.externs tspsmp100 spsmp100.code spsmp100.name e
        PUSH spsmp100.code
        PUSHS "K1"
        MOVE
        PUSH spsmp100.name
        PUSHS ""
        MOVE
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS " "
        PUSHS "comp: in"
        JSR_0 get.compnr
        PUSHS "db.eq of K1 gives"
        PUSH e
        PUSHS "and reads"
        PUSH spsmp100.name
        JSR strip$ 1
        JSR concat$ 7
        JSR_P tlx.mesg$ 1
        RET
.end
