; N messages queued, then taken (N the first argument), as many rounds as
; the third argument says: with kind 1 (the second argument) N buckets to
; the process itself, with kind 2 N messages of the message system under a
; mask of its own, sent to its pid; kind 0 only starts and ends. Logs the
; number taken. The program runs as the first process, pid 1.
.object
.var n long
.var kind long
.var i long
.var reps long
.var r long
.var got long
.var from long
.var text string 20
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals n kind i reps r got from text
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH kind
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH reps
        PUSHBYTE 3
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSHS "q"
        JSR_P hmq.add.mask 1
        PUSH kind
        br.tbeq @done
        br.bra @roundt
round:  PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @sendt
send:   PUSH kind
        PUSHBYTE 1
        br.cbne @hmq
        PUSHBYTE 1
        PUSHS "a message"
        JSR_P send.bucket 2
        br.bra @sent
hmq:    PUSHS "a message"
        PUSHBYTE 0
        PUSHS "q"
        PUSHBYTE 1
        JSR_P hmq.send 4
sent:   X_INCR i
sendt:  PUSH i
        PUSH n
        br.cblt @send
        PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @takt
take:   PUSH kind
        PUSHBYTE 1
        br.cbne @hmqr
        PUSH text
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        br.bra @taken
hmqr:   PUSH text
        JSR hmq.receive$ 0
        MOVE
taken:  X_INCR i
        X_INCR got
takt:   PUSH i
        PUSH n
        br.cblt @take
        X_INCR r
roundt: PUSH r
        PUSH reps
        br.cblt @round
done:   PUSH got
        JSR_P tlx.mesg$ 1
        RET
.end
