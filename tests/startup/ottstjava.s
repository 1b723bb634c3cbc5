; The Java bridge end to end: two queues, a synchronous static call whose
; result is logged, a Java listener that echoes the bucket put on the first
; queue onto the second, and the echo read back.
.object
.var q long extern
.var r long extern
.var n long extern
.var buf string 32 extern
.var hdr string 32 extern
.function main
.externs q r n buf hdr
        LINE 1 "java"
        PUSH q
        JSR java.new.queue 0
        MOVE
        PUSH r
        JSR java.new.queue 0
        MOVE
        PUSH n
        PUSHS "tolvex/bridgetest/TestMethods"
        PUSHS "add"
        PUSHINT 2
        PUSHINT 40
        JSR java.execute.static.method.sync 4
        MOVE
        PUSHS " "
        PUSHS "java: add"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 2 "java"
        PUSH n
        PUSHS "tolvex/bridgetest/TestMethods"
        PUSHS "startEcho"
        PUSH q
        PUSH r
        JSR java.execute.static.method.sync 4
        MOVE
        PUSH n
        PUSH q
        PUSHS "ping"
        PUSHINT 4
        PUSHS "h"
        JSR java.put.bucket 4
        MOVE
        PUSHS " "
        PUSHS "java: put"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 3 "java"             ; the echo, within 10 seconds
        PUSH n
        PUSHINT 0
        MOVE
wait:   X_INCR n
        PUSH n
        PUSHINT 200
        br.cble @look
        PUSHS "java: no echo"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
look:   PUSHINT 50
        JSR_P suspend 1
        PUSH r
        JSR java.lookup.queue 1
        PUSHINT 0
        br.cblt @wait

        LINE 4 "java"
        PUSH n
        PUSH r
        PUSH buf
        PUSHINT 32
        PUSH hdr
        JSR java.get.bucket 4
        MOVE
        PUSHS " "
        PUSHS "java: echo"
        PUSH n
        PUSH buf
        PUSH hdr
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
