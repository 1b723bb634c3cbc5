; A partner of ottbenprocs: sums 1 to 100, waits for a bucket and answers
; its sender.
.object
.var i long
.var sum long
.var from long
.var text string 20
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i sum from text
add:    XXY_ADD sum i
        X_INCR i
        PUSH i
        PUSHINT 100
        br.cble @add
        PUSH text
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        PUSH from
        PUSHS "ok"
        JSR_P send.bucket 2
        RET
.end
