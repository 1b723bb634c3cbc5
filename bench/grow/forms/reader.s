; The forms workload's session object (ottbenfrmr): reads the session's
; forms with read.fast.form as many times as its argument says, and logs
; the number of reads that read them. The workload adds the variables of
; the form's fields (.var lines) below this text.
.object
.var number.forms long extern
.var n long
.var i long
.var r long
.var good long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals n i r good
.externs number.forms
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @test
read:   X_INCR i
        PUSH r
        JSR_0 read.fast.form
        MOVE
        PUSH r
        br.tbne @test
        X_INCR good
test:   PUSH i
        PUSH n
        br.cblt @read
        PUSH good
        JSR_P tlx.mesg$ 1
        RET
.end
