; A profiled object (flags 14: names, profile, the object's name kept):
; main calls work three times and exits; the profiler print object
; (ottstpprofprint) then reads the closed profile.
.object flags=14
.var i long extern
.var r long extern
.var n long
.var k long
.function main
.externs i r
        LINE 1 "prof"
        PUSH i
        PUSHINT 0
        MOVE
loop:   PUSH r
        PUSH i
        call work 1
        MOVE
        X_INCR i
        PUSH i
        PUSHINT 3
        br.cblt @loop
        PUSHS "prof: called work 3 times"
        JSR_P tlx.mesg$ 1
        PUSHS "profiled"
        JSR_P exit 1
.end

; work(n): a little counting.
.function work long
.params n
.locals k
        PUSH k
        PUSHINT 0
        MOVE
more:   X_INCR k
        PUSH k
        PUSHINT 1000
        br.cblt @more
        PUSH n
        RET
.end
