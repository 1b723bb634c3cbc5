; The form sample. Run as an object, it writes the session spsmp1002m000
; into the session dictionary ttadv999 (its module row and its program
; row, which names this object, the main table spsmp100 and the form
; spsmp100), starts that session and waits for its end. The session runs
; this object again, with an argument: it reads its form, which draws the
; form's window with its texts and its box, makes the first form current,
; shows its fields, and then lets the user fill them in: input.field and
; next.field until F10 (Return and Down go to the next field, Left at a
; field's start to the one before). Each step is a line of the run-time
; log, with the fields' variables.
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.include spsmp100.inc
.var number.forms long extern
.var rc long extern
.var pid long extern
.var event long array 64 extern
.var last.input long extern
.var sample.count long extern     ; the form's count, no column of the table
.function main
.externs tttadv999 ttadv999.key ttadv999.data error.bypass e number.forms rc pid event last.input spsmp100.code spsmp100.name sample.count
        JSR_0 argc                ; the program's name and its arguments
        PUSHINT 1
        br.cbgt @show

        LINE 1 "setup"            ; the table, unless it exists, and the rows
        PUSH error.bypass         ; (a second run finds them there: 100)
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
        PUSH ttadv999.key         ; fields: object, kind, main table, two
        PUSHS "tst     progspsmp1002m000   01"
        MOVE                      ; numbers, a text, the forms (18 each) ...
        PUSH ttadv999.data        ; (the first 0: no continuation row)
        PUSHS "0ospsmpform|12|spsmp100|0|0||00spsmp100      00||||"
        MOVE
        PUSH tttadv999
        JSR_P db.insert 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
        JSR_0P commit.transaction
        PUSHS "form sample: the session's rows are written"
        JSR_P tlx.mesg$ 1

        LINE 2 "setup"            ; the session, with an argument
        PUSH pid
        PUSHS "spsmp1002m000"
        PUSHS "form"
        JSR activate 2
        MOVE
        PUSH pid
        br.tble @nosession
        PUSHS " "
        PUSHS "form sample: started the session, process"
        PUSH pid
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH pid
        JSR_P wait 1
        PUSHS "form sample: the session has ended"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
nosession:
        PUSHS "form sample: could not start the session spsmp1002m000"
        JSR_P tlx.mesg$ 1
        JSR_0P abort

show:   LINE 3 "form"             ; the form, drawn
        PUSH rc
        JSR_0 read.form
        MOVE
        PUSHS " "
        PUSHS "form sample: read.form gives"
        PUSH rc
        PUSHS "and number.forms"
        PUSH number.forms
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 4 "form"             ; the first form and its fields shown
        PUSH rc
        PUSHINT 1
        JSR form.control 1
        MOVE
        JSR_0P print.form

loop:   LINE 5 "form"             ; one field entered, the variables logged
        PUSH rc
        PUSH event
        JSR input.field 1
        MOVE
        PUSHS " "
        PUSHS "form sample: input.field gives"
        PUSH rc
        PUSHS "last.input"
        PUSH last.input
        PUSHS "code"
        PUSH spsmp100.code
        PUSHS "name"
        PUSH spsmp100.name
        JSR concat$ 9
        JSR_P tlx.mesg$ 1
        PUSH last.input           ; F10 leaves the form
        PUSHINT 1033
        br.cbeq @done
        JSR_0P next.field
        br.bra @loop

done:   PUSHS "form sample: F10 leaves the form"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
