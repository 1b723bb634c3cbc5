; N processes alive at once (N the first argument): starts N partners
; (ottbenprocc), each of which sums 1 to 100 and waits for a bucket; once
; all of them are alive, sends each one a bucket, takes their N answers and
; logs the number of answers. With N 0 it only starts and ends.
.object
.var n long
.var i long
.var pid long
.var first long
.var from long
.var reply string 20
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals n i pid first from reply
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        br.bra @test
start:  X_INCR i
        PUSH pid
        PUSHS "ottbenprocc"
        JSR activate 1
        MOVE
        PUSH pid
        br.tble @failed
        PUSH first
        br.tbne @test
        PUSH first
        PUSH pid
        MOVE
test:   PUSH i
        PUSH n
        br.cblt @start
        PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @sendt
send:   PUSH first
        PUSH i
        ADD
        PUSHS "go"
        JSR_P send.bucket 2
        X_INCR i
sendt:  PUSH i
        PUSH n
        br.cblt @send
        PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @takt
take:   PUSH reply
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        X_INCR i
takt:   PUSH i
        PUSH n
        br.cblt @take
        PUSH i
        JSR_P tlx.mesg$ 1
        RET
failed: PUSHS "could not start a partner"
        JSR_P tlx.mesg$ 1
        RET
.end
