; The database sample. Against the sample's parent table spsmp100 it
; inserts two rows, reads one by its key, updates it after a locked read,
; deletes the other and commits; then it inserts a third row, aborts, and
; looks for it in vain. Run again, it finds what the first run committed
; and shows it. Every step is a line of the run-time log with the result
; of its built-in ("e").
.object
.include spsmp100.inc
.var filename$ string 20 extern
.var r long extern
.var what string 60
.function main
.externs filename$ r
        LINE 1 "main"
        PUSHS "db sample: started"
        JSR_P tlx.mesg$ 1
.include spsmp100_create.inc      ; the table of company 0, unless it exists

        LINE 2 "main"             ; a second run finds the committed row
        PUSH spsmp100.code
        PUSHS "A1"
        MOVE
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSH e
        PUSHINT 0
        br.cbeq @second

        LINE 3 "main"             ; two rows
        PUSH spsmp100.code
        PUSHS "A1"
        MOVE
        PUSH spsmp100.name
        PUSHS "first"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSHS "insert A1"
        call.p note 1
        PUSH spsmp100.code
        PUSHS "B2"
        MOVE
        PUSH spsmp100.name
        PUSHS "second"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSHS "insert B2"
        call.p note 1

        LINE 4 "main"             ; one by its key
        PUSH spsmp100.code
        PUSHS "A1"
        MOVE
        PUSH spsmp100.name
        PUSHS ""
        MOVE
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS " "
        PUSHS "read A1:"
        PUSH spsmp100.name
        JSR strip$ 1
        JSR concat$ 3
        call.p note 1

        LINE 5 "main"             ; a locked read, then the update
        PUSH tspsmp100
        PUSHINT 1
        JSR_P db.eq 2
        PUSHS "locked read A1"
        call.p note 1
        PUSH spsmp100.name
        PUSHS "changed"
        MOVE
        PUSH tspsmp100
        JSR_P db.update 1
        PUSHS "update A1"
        call.p note 1

        LINE 6 "main"             ; the other goes
        PUSH spsmp100.code
        PUSHS "B2"
        MOVE
        PUSH tspsmp100
        PUSHINT 1
        JSR_P db.eq 2
        PUSH tspsmp100
        JSR_P db.delete 1
        PUSHS "delete B2"
        call.p note 1
        PUSH r
        JSR_0 commit.transaction
        MOVE
        PUSH e
        PUSH r
        MOVE
        PUSHS "commit"
        call.p note 1

        LINE 7 "main"             ; an insert that is aborted leaves nothing
        PUSH spsmp100.code
        PUSHS "C3"
        MOVE
        PUSH spsmp100.name
        PUSHS "third"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSHS "insert C3"
        call.p note 1
        PUSH r
        JSR_0 abort.transaction
        MOVE
        PUSH e
        PUSH r
        MOVE
        PUSHS "abort"
        call.p note 1
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS " "
        PUSHS "read C3 in"
        PUSH filename$
        JSR strip$ 1
        JSR concat$ 3
        call.p note 1
        PUSHS "db sample: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort

second: PUSHS " "                 ; the second run
        PUSHS "db sample: found A1"
        PUSH spsmp100.name
        JSR strip$ 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH spsmp100.code
        PUSHS "B2"
        MOVE
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS "read B2"
        call.p note 1
        PUSH spsmp100.code
        PUSHS "C3"
        MOVE
        PUSH tspsmp100
        JSR_P db.eq 1
        PUSHS "read C3"
        call.p note 1
        PUSHS "db sample: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end

; note(what): logs the step with the result of its built-in.
.function note
.params what
.externs e
        PUSHS " "
        PUSHS "db sample:"
        PUSH what
        PUSHS "gives"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        RET
.end
