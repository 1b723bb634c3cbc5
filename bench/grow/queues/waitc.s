; A partner of ottbenwaiters (pid 1): holds the mask "w", says so, waits
; for a message under it and answers its sender with a bucket.
.object
.var text string 20
.var from long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals text from
        PUSHS "w"
        JSR_P hmq.add.mask 1
        PUSHBYTE 1
        PUSHS "ready"
        JSR_P send.bucket 2
        PUSH text
        PUSH from
        JSR hmq.receive$ 1
        MOVE
        PUSH from
        PUSHS "done"
        JSR_P send.bucket 2
        RET
.end
