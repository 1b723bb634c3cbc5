; Without arguments: inserts the row Z1 and reads it back before any
; commit. With an argument: only looks for Z1. Each step is logged before
; it is made and with its result after.
.object
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var spsmp100.name string 30 extern fixed ddname
.var error.bypass long extern
.var e long extern
.function main
.externs tspsmp100 spsmp100.code spsmp100.name error.bypass e
        LINE 1 "crash"
        PUSH error.bypass         ; the table, unless it exists
        PUSHINT 1
        MOVE
        PUSH tspsmp100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
        PUSH spsmp100.code
        PUSHS "Z1"
        MOVE
        JSR_0 argc                ; the object's name is the first
        PUSHINT 1
        br.cbgt @look
        LINE 2 "crash"
        PUSH spsmp100.name
        PUSHS "never committed"
        MOVE
        PUSHS "crash: inserting Z1"
        JSR_P tlx.mesg$ 1
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSHS " "
        PUSHS "crash: insert gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
look:   LINE 3 "crash"
        PUSHS "crash: reading Z1"
        JSR_P tlx.mesg$ 1
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS " "
        PUSHS "crash: read Z1 gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
