; Writes the session dictionary's rows of the session spsmp1000m000 into
; ttadv999 of company 0: its module row and a program row continued by a
; second one, whose joined text names the object ospsmpdb, the kind 12 and
; the main table spsmp100. Then a run of the session code starts that
; object.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var e long extern
.function main
        LINE 1 "setup"
.include ttadv999_module.inc
        PUSH ttadv999.key
        PUSHS "tst     progspsmp1000m000   01"
        MOVE
        PUSH ttadv999.data
        PUSHS "1ospsmpdb|12|spsmp100|0|0|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        PUSH ttadv999.key
        PUSHS "tst     progspsmp1000m000   02"
        MOVE
        PUSH ttadv999.data
        PUSHS "0||||"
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
