; Writes the session dictionary's rows of the session spsmp1001m000 into
; ttadv999 of company 0: its module row and its program row, which names
; the object ottwrpar, the kind 12 and the main table spsmp100.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var e long extern
.function main
.externs tttadv999 ttadv999.key ttadv999.data error.bypass e
        LINE 1 "setup"
        PUSH error.bypass         ; the table, unless it exists
        PUSHINT 1
        MOVE
        PUSH tttadv999
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
        PUSH ttadv999.key
        PUSHS "        moduspsmp"
        MOVE
        PUSH ttadv999.data
        PUSHS "1"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        PUSH ttadv999.key
        PUSHS "tst     progspsmp1001m000   01"
        MOVE
        PUSH ttadv999.data
        PUSHS "1ottwrpar|12|spsmp100|0|0|||||"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        JSR_0P commit.transaction
        PUSHS " "
        PUSHS "setup: the session's rows are written, e"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
