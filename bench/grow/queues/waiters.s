; N processes wait for a message of the message system (N the first
; argument), as many rounds as the second says: each round N partners
; (ottbenwaitc) that each hold the mask "w" and wait
; in hmq.receive$ (it says so with a bucket first); once all wait, one
; message under "w" goes to every one, and each answers with a bucket.
; Logs the number of answers.
.object
.var n long
.var i long
.var reps long
.var r long
.var got long
.var pid long
.var from long
.var reply string 20
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals n i reps r got pid from reply
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH reps
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @roundt
round:  PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @test
start:  X_INCR i
        PUSH pid
        PUSHS "ottbenwaitc"
        JSR activate 1
        MOVE
test:   PUSH i
        PUSH n
        br.cblt @start
        PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @readyt
ready:  PUSH reply
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        X_INCR i
readyt: PUSH i
        PUSH n
        br.cblt @ready
        PUSHS "wake up"
.include ../wake_round.inc
.end
