; The forms workload's start (ottbenfrms): writes the session spsmp1009m000
; into the session dictionary ttadv999 (its module row, and its program row
; naming the reader ottbenfrmr, the main table spsmp100 and the form
; spsmp900), starts the session with the number of reads as its argument
; and waits for its end.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var e long extern
.var pid long
.var reads string 12
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals pid reads
.externs tttadv999 ttadv999.key ttadv999.data error.bypass e
        PUSH reads
        PUSHBYTE 1
        JSR argv$ 1
        MOVE
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH tttadv999
        JSR_P db.create.table 1
        PUSH ttadv999.key
        PUSHS "        moduspsmp"
        MOVE
        PUSH ttadv999.data
        PUSHS "1"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        PUSH ttadv999.key
        PUSHS "tst     progspsmp1009m000   01"
        MOVE
        PUSH ttadv999.data
        PUSHS "1ottbenfrmr|12|spsmp100|0|0||00spsmp900      00||||"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
        JSR_0P commit.transaction
        PUSH pid
        PUSHS "spsmp1009m000"
        PUSH reads
        JSR activate 2
        MOVE
        PUSH pid
        br.tble @none
        PUSH pid
        JSR_P wait 1
        RET
none:   PUSHS "forms: could not start the session"
        JSR_P tlx.mesg$ 1
        RET
.end
