; Who runs while a field is edited (count.sh). Run as an object, it
; writes the session spsmp1002m000 (this object, the form spsmp102 of
; store/fspsmp102.frm), makes a window of its own, starts the session and
; counts: once the session says "go" it adds one to cnt.n for ever, shows
; "counted" in its window when cnt.n reaches 200000, and ends when the
; session says "stop". The session, this object with an argument, learns
; the counter's pid from a bucket, says "go" and edits its field with
; input.field (the script types only after "counted" shows), then reads
; cnt.n before and after a #input: 200000 counts are a thousand time
; slices of the counter, far more than it can do before input.field
; begins; #input holds the process, so cnt.n moves by a slice or two at
; most (a switch just before or after it).
.object
.var tttadv999 long extern table
.var ttadv999.key string 30 extern fixed ddname
.var ttadv999.data string 80 extern fixed ddname
.var error.bypass long extern
.var session.row string 80 extern
.var rc long extern
.var pid long extern
.var w long extern
.var event long array 64 extern
.var cnt.code long extern
.var cnt.n long extern
.var cnt.go long extern
.var cnt.stop long extern
.var counter long extern
.var before long extern
.var after long extern
.var line string 20 extern
.var note string 20 extern
.var got long extern
.function main
.externs tttadv999 ttadv999.key ttadv999.data error.bypass session.row rc pid w event cnt.code cnt.n cnt.go cnt.stop counter before after line note got
        JSR_0 argc
        PUSHINT 1
        br.cbgt @show

        LINE 1 "setup"            ; the session's rows
        PUSH session.row
        PUSHS "1ottdspcount|12|spsmp100|0|0||00spsmp102      00||||"
        MOVE
.include session_rows.inc

        LINE 2 "setup"            ; the counter's window (12), then the session
        PUSH w
        PUSHINT 1
        PUSHINT 20
        PUSHINT 20
        PUSHINT 2
        JSR new.window 4
        MOVE
        PUSH pid
        PUSHS "spsmp1002m000"
        PUSHS "form"
        JSR activate 2
        MOVE
        PUSH pid
        br.tble @nosession
        PUSH rc
        PUSH pid
        PUSHS "counter"
        JSR send.bucket 2
        MOVE

count:  PUSH cnt.stop             ; the counter's loop
        br.tbne @stopped
        PUSH cnt.go
        br.tbeq @count
        X_INCR cnt.n
        PUSH cnt.n
        PUSHLONG 200000
        br.cbne @count
        PUSHS "counted"
        JSR_P "#output" 1
        br.bra @count

stopped: PUSH pid
        JSR_P wait 1
        PUSHS "count: the session has ended"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
nosession:
        PUSHS "count: could not start the session"
        JSR_P tlx.mesg$ 1
        JSR_0P abort

show:   LINE 3 "form"             ; the counter's pid, the form
        PUSH note
        PUSH counter
        JSR receive.bucket$ 1
        MOVE
        PUSH rc
        JSR_0 read.form
        MOVE
        PUSH rc
        PUSHINT 1
        JSR form.control 1
        MOVE
        JSR_0P print.form

        LINE 4 "form"             ; the counter goes, the field is edited
        PUSH got
        PUSH counter
        PUSHS "cnt.go"
        PUSHINT 1
        JSR put.var 3
        MOVE
        PUSH rc
        PUSH event
        JSR input.field 1
        MOVE
        PUSH got
        PUSH counter
        PUSHS "cnt.n"
        PUSH after
        JSR get.var 3
        MOVE
        PUSHS " "
        PUSHS "count: input.field gives"
        PUSH rc
        PUSHS "code"
        PUSH cnt.code
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH after
        PUSHLONG 200000
        br.cblt @idle
        PUSHS "count: the counter reached its mark during input.field"
        JSR_P tlx.mesg$ 1
        br.bra @held
idle:   PUSHS " "
        PUSHS "count: the counter stood still during input.field at"
        PUSH after
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

held:   LINE 5 "form"             ; a line edited in place
        PUSH got
        PUSH counter
        PUSHS "cnt.n"
        PUSH before
        JSR get.var 3
        MOVE
        PUSH line
        JSR_P "#input" 1
        PUSH got
        PUSH counter
        PUSHS "cnt.n"
        PUSH after
        JSR get.var 3
        MOVE
        PUSHS " "
        PUSHS "count: #input gives"
        PUSH line
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH after
        PUSH before
        SUB
        PUSHLONG 5000
        br.cbge @ran
        PUSHS "count: the counter stood still during #input"
        JSR_P tlx.mesg$ 1
        br.bra @end
ran:    PUSHS " "
        PUSHS "count: the counter ran during #input from"
        PUSH before
        PUSHS "to"
        PUSH after
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

end:    PUSH got
        PUSH counter
        PUSHS "cnt.stop"
        PUSHINT 1
        JSR put.var 3
        MOVE
        JSR_0P abort
.end
