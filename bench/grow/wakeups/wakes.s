; N processes (ottbenwaker) that stay alive and wait for a message under
; one mask (N the first argument); as many rounds as the second says, one
; message under "w" wakes them all and each answers with a bucket. Logs the
; number of answers. With no rounds only the partners start and end, so
; that their start can be taken off.
.object
.var n long
.var i long
.var reps long
.var r long
.var got long
.var pid long
.var from long
.var repst string 12
.var reply string 20
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals n i reps r got pid from repst reply
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH repst
        PUSHBYTE 2
        JSR argv$ 1
        MOVE
        PUSH reps
        PUSH repst
        TO_LONG
        MOVE
        br.bra @test
start:  X_INCR i
        PUSH pid
        PUSHS "ottbenwaker"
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
        PUSH from
        PUSH repst
        JSR_P send.bucket 2
        X_INCR i
readyt: PUSH i
        PUSH n
        br.cblt @ready
        br.bra @roundt
round:  PUSHS "wake up"
.include ../wake_round.inc
.end
