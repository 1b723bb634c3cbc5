; Writes the session dictionary's rows of the session spsmp1001m000 into
; ttadv999 of company 0: its module row and one program row naming the
; object ottdbform, the main table spsmp100 and one form, smpfrm1000m000.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var e long extern
.function main
        LINE 1 "formset"
.include ttadv999_module.inc
        PUSH ttadv999.key
        PUSHS "tst     progspsmp1001m000   01"
        MOVE
        PUSH ttadv999.data
        PUSHS "0ottdbform|12|spsmp100|0|0||xxsmpfrm1000m00000||||"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        JSR_0P commit.transaction
        PUSHS " "
        PUSHS "formset: the session's rows are written, e"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
