; The sample program. It computes a sum in a loop and a factorial in a
; function of its own, describes a text with the string built-ins, starts a
; second process (ospsmpecho), exchanges a bucket with it and waits for its
; end. Every result is a line of the run-time log, written with tlx.mesg$.
; The main function's variables are the program's externals; the other
; functions have locals.
.object
.var i long extern
.var sum long extern
.var pid long extern
.var from long extern
.var reply string 200 extern
.var n long
.var k long
.var r long
.var text string 80
.var line string 200
.function main
.externs i sum pid from reply
        LINE 1 "main"
        PUSHS "sample: started"
        JSR_P tlx.mesg$ 1

        LINE 2 "main"             ; sum = 1 + 2 + ... + 100
        PUSH sum
        PUSHINT 0
        MOVE
        PUSH i
        PUSHINT 1
        MOVE
add:    XXY_ADD sum i
        X_INCR i
        PUSH i
        PUSHINT 100
        br.cble @add
        PUSHS " "
        PUSHS "sample: the sum of 1 to 100 is"
        PUSH sum
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 3 "main"             ; a function call with an argument and a result
        PUSHS " "
        PUSHS "sample: 10! is"
        PUSHINT 10
        call fact 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 4 "main"             ; string built-ins, in a function of their own
        PUSHS "the quick brown fox   "
        call describe 1
        JSR_P tlx.mesg$ 1

        LINE 5 "main"             ; a second process and a bucket there and back
        PUSH pid
        PUSHS "ospsmpecho"
        JSR activate 1
        MOVE
        PUSH pid
        br.tble @noproc
        PUSHS " "
        PUSHS "sample: started process"
        PUSH pid
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH pid
        PUSHS "hello from the sample"
        JSR_P send.bucket 2
        PUSH reply
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        PUSHS " "
        PUSHS "sample: process"
        PUSH from
        PUSHS "answered:"
        PUSH reply
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH reply                ; wait for the partner to end
        PUSH from
        JSR wait 1
        MOVE
        PUSHS " "
        PUSHS "sample: process"
        PUSH from
        PUSHS "has ended"
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSHS "sample: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort              ; the process ends here
noproc: PUSHS "sample: could not start ospsmpecho"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end

; fact(n): n! for n >= 0 (functions do not recurse, so a loop).
.function fact long
.params n
.locals k r
        PUSH r
        PUSHINT 1
        MOVE
        PUSH k
        PUSHINT 2
        MOVE
        br.bra @test
next:   XXY_MUL r k
        X_INCR k
test:   PUSH k
        PUSH n
        br.cble @next
        PUSH r
        RET
.end

; describe(text): what the string built-ins say about a text.
.function describe string
.params text
.locals line
        PUSH line
        PUSHS " "
        PUSHS "sample: the text has"
        PUSH text
        JSR strip$ 1
        JSR len 1
        PUSHS "characters, 'brown' at"
        PUSH text
        PUSHS "brown"
        JSR pos 2
        PUSHS "and reads"
        PUSH text
        JSR strip$ 1
        JSR toupper$ 1
        PUSHS "in capitals"
        JSR concat$ 8
        MOVE
        PUSH line
        RET
.end
