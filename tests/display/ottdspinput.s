; Field input of every kind of value, end to end. Run as an object, it
; writes the session spsmp1002m000 (naming this object and the form
; spsmp100, store/fspsmp100.frm) and waits for its end. The session, this
; object with an argument, reads the form, tries put.var.to.field on the
; amount field, and then lets keys fill the fields: input.field and
; next.field until F10. Each input.field is a line of the run-time log
; with the variables, the first elements of the event array and what
; check.domain says of the field just entered.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var session.row string 80 extern
.var e long extern
.var rc long extern
.var pid long extern
.var event long array 64 extern
.var last.input long extern
.var inp.amount double extern
.var inp.word string 10 extern
.var inp.day long extern
.var inp.status long extern
.var inp.count long extern
.var inp.zoomed long extern
.var fattr.height long extern
.var fattr.width long extern
.var bad.name string 40
.var bad.text string 40
.function main
.locals bad.name bad.text
.externs tttadv999 ttadv999.key ttadv999.data error.bypass session.row e rc pid event last.input inp.amount inp.word inp.day inp.status inp.count inp.zoomed fattr.height fattr.width
        JSR_0 argc
        PUSHINT 1
        br.cbgt @show

        LINE 1 "setup"            ; the session's rows
        PUSH session.row
        PUSHS "1ottdspinput|12|spsmp100|0|0||00spsmp100      00||||"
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
        PUSHS "input: the session has ended"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
nosession:
        PUSHS "input: could not start the session"
        JSR_P tlx.mesg$ 1
        JSR_0P abort

show:   LINE 3 "form"             ; the form and its first field current
        PUSH inp.word
        PUSHS "abcdefgh"
        MOVE
        PUSH rc
        JSR_0 read.form
        MOVE
        PUSH rc
        PUSHINT 1
        JSR form.control 1
        MOVE
        JSR_0P print.form

        LINE 4 "form"             ; too many digits before the point, then a fit
        PUSHS " "
        PUSHS "input: put.var.to.field 1234.5 gives"
        PUSHFP 1234.5
        JSR put.var.to.field 1
        PUSHS "and 12.25 gives"
        PUSHFP 12.25
        JSR put.var.to.field 1
        PUSHS "amount"
        PUSH inp.amount
        JSR concat$ 7
        JSR_P tlx.mesg$ 1

loop:   LINE 5 "form"             ; one field entered, the variables logged
        PUSH rc
        PUSH event
        JSR input.field 1
        MOVE
        PUSHS " "
        PUSHS "input: gives"
        PUSH rc
        PUSHS "last.input"
        PUSH last.input
        PUSHS "event"
        PUSHINT 1
        POFF event
        PUSHINT 3
        POFF event
        PUSHS "amount"
        PUSH inp.amount
        PUSHS "word"
        PUSH inp.word
        PUSHS "day"
        PUSH inp.day
        PUSHS "status"
        PUSH inp.status
        PUSHS "count"
        PUSH inp.count
        PUSHS "check.domain"      ; the field just entered against its domain
        PUSH bad.name
        PUSH bad.text
        JSR check.domain 2
        JSR concat$ 20
        JSR_P tlx.mesg$ 1
        PUSH last.input           ; F10 leaves the form
        PUSHINT 1033
        br.cbeq @done
        JSR_0P next.field
        br.bra @loop

done:   PUSHS "input: F10 leaves the form"
        JSR_P tlx.mesg$ 1

        LINE 6 "form"             ; the form two lines taller
        PUSHS " "
        PUSHS "input: form.control 27 gives"
        PUSHINT 27
        PUSHINT 11
        PUSHINT 50
        JSR form.control 3
        PUSHS "fattr.height"
        PUSH fattr.height
        PUSHS "fattr.width"
        PUSH fattr.width
        JSR concat$ 7
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
