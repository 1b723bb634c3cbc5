; A partner of ottbenwakes: holds the mask "w", says so with a bucket to
; pid 1, takes the number of rounds from the bucket that answers, then
; each round waits for a message under the mask (of any number: the
; argument of hmq.receive$ is the number wanted, and then the sender) and
; answers its sender.
.object
.var text string 20
.var from long
.var reps long
.var r long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals text from reps r
        PUSHS "w"
        JSR_P hmq.add.mask 1
        PUSHBYTE 1
        PUSHS "ready"
        JSR_P send.bucket 2
        PUSH text
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        PUSH reps
        PUSH text
        TO_LONG
        MOVE
        br.bra @test
round:  PUSH from
        PUSHBYTE 0
        MOVE
        PUSH text
        PUSH from
        JSR hmq.receive$ 1
        MOVE
        PUSH from
        PUSHS "done"
        JSR_P send.bucket 2
        X_INCR r
test:   PUSH r
        PUSH reps
        br.cblt @round
        RET
.end
