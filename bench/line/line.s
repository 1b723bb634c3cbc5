; 10^6 (the first argument) statements with a LINE instruction each: the
; loop's body is one LINE and one increment. Logs the loop's milliseconds.
.object names
.var i long
.var n long
.var t0 long
.var t1 long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals i n t0 t1
        LINE 1 "pbenline"
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH t0
        JSR_0 mtime
        MOVE
        br.bra @test
loop:   LINE 2 "pbenline"
        X_INCR i
test:   PUSH i
        PUSH n
        br.cblt @loop
        LINE 3 "pbenline"
        PUSH t1
        JSR_0 mtime
        MOVE
        PUSHS " "
        PUSHS "line:"
        PUSH i
        PUSHS "lines in"
        PUSH t1
        PUSH t0
        SUB
        PUSHS "ms"
        JSR concat$ 6
        JSR_P tlx.mesg$ 1
        RET
.end
