; Where an empty field's edit starts, end to end (dorp.sh). Run as an
; object, it writes the session spsmp1002m000 (this object, the form
; spsmp103 of store/fspsmp103.frm) and waits for its end. The session,
; this object with an argument, gives the three long fields a previous
; value with put.var.to.field (7, 9 and 5) and empties their variables,
; then edits each field in turn; the script only accepts what each edit
; starts with, and every input.field logs the four variables. The
; field's dorp reaches the edit through the variable attr.dorp, which
; each field sets when it becomes current.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var session.row string 80 extern
.var rc long extern
.var got long extern
.var pid long extern
.var event long array 64 extern
.var dp.prev long extern
.var dp.dflt long extern
.var dp.none long extern
.var dp.word string 6 extern
.var attr.dorp long extern
.function main
.externs tttadv999 ttadv999.key ttadv999.data error.bypass session.row rc got pid event dp.prev dp.dflt dp.none dp.word attr.dorp
        JSR_0 argc
        PUSHINT 1
        br.cbgt @show

        LINE 1 "setup"            ; the session's rows
        PUSH session.row
        PUSHS "1ottdspdorp|12|spsmp100|0|0||00spsmp103      00||||"
        MOVE
.include session_rows.inc

        LINE 2 "setup"            ; the session, with an argument
        PUSH pid
        PUSHS "spsmp1002m000"
        PUSHS "form"
        JSR activate 2
        MOVE
        PUSH pid
        br.tble @nosession
        PUSH pid
        JSR_P wait 1
        PUSHS "dorp: the session has ended"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
nosession:
        PUSHS "dorp: could not start the session"
        JSR_P tlx.mesg$ 1
        JSR_0P abort

show:   LINE 3 "form"             ; the form, its first field current
        PUSH rc
        JSR_0 read.form
        MOVE
        PUSH rc
        PUSHINT 1
        JSR form.control 1
        MOVE
        JSR_0P print.form

        LINE 4 "form"             ; dorp 0: the previous value, 7
        PUSH got
        PUSHINT 7
        JSR put.var.to.field 1
        MOVE
        PUSH dp.prev
        PUSHINT 0
        MOVE
        call.p edit

        LINE 5 "form"             ; dorp 1: the default, 42, not 9
        PUSH got
        PUSHINT 9
        JSR put.var.to.field 1
        MOVE
        PUSH dp.dflt
        PUSHINT 0
        MOVE
        call.p edit

        LINE 6 "form"             ; dorp 1 without a default: 0, not 5
        PUSH got
        PUSHINT 5
        JSR put.var.to.field 1
        MOVE
        PUSH dp.none
        PUSHINT 0
        MOVE
        call.p edit

        LINE 7 "form"             ; dorp 1: the default text
        call.p edit
        JSR_0P abort
.end

; One input.field, its line of the log, and on to the next field.
.function edit
.externs rc event dp.prev dp.dflt dp.none dp.word
        PUSH rc
        PUSH event
        JSR input.field 1
        MOVE
        PUSHS " "
        PUSHS "dorp: input.field gives"
        PUSH rc
        PUSHS "word"
        PUSH dp.word
        PUSHS "prev"
        PUSH dp.prev
        PUSHS "dflt"
        PUSH dp.dflt
        PUSHS "none"
        PUSH dp.none
        JSR concat$ 11
        JSR_P tlx.mesg$ 1
        JSR_0P next.field
        RET
.end
