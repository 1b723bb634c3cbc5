; The memory, environment, password, checksum, response-time and library
; built-ins end to end: each result goes to the log as one line.
.object names
.var b$ string 10 based extern
.var t$ string 64 extern
.var k$ string 64 extern
.var e$ string 80 extern
.var d$ string 40 extern
.var s$ string 40 extern
.var n long extern
.var cls long extern
.var tr long extern
.var r long extern
.var rc long extern
.function main
.externs b$ t$ k$ e$ d$ s$ n cls tr r rc
        PUSH n
        PUSH b$
        PUSHINT 6
        JSR alloc.mem 2
        MOVE
        PUSH b$
        PUSHS "ab"
        JSR_P set.mem 2
        PUSHS " "
        PUSHS "mem:"
        PUSH n
        PUSH b$
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSHS "abc"
        PUSHS "abd"
        JSR cmp.mem 2
        MOVE
        PUSH r
        PUSHS "dyn"
        PUSHINT 6
        PUSHINT 12
        JSR create.new.symbol 3
        MOVE
        PUSHS " "
        PUSHS "cmp,new:"
        PUSH n
        PUSH r
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "env:"
        PUSHS "TLX_E2E"
        JSR getenv$ 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH t$
        PUSHS "ZRE_TMP"
        JSR getenv$ 1
        JSR creat.tmp.file$ 1
        MOVE
        PUSH n
        PUSH t$
        JSR len 1
        MOVE
        PUSHS " "
        PUSHS "tmp:"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH s$
        PUSHS "pw 1"
        JSR crypt.password$ 1
        MOVE
        PUSH n
        PUSHS "pw 1"
        PUSH s$
        JSR is.password.ok 2
        MOVE
        PUSH r
        PUSHS "pw 2"
        PUSH s$
        JSR is.password.ok 2
        MOVE
        PUSHS " "
        PUSHS "password:"
        PUSH n
        PUSH r
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH k$
        PUSHS "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
        MOVE
        PUSH rc
        PUSHS "round trip text"
        PUSH e$
        PUSH k$
        JSR block.cipher.encrypt 3
        MOVE
        PUSH r
        PUSH e$
        PUSH d$
        PUSH k$
        JSR block.cipher.decrypt 3
        MOVE
        PUSH n
        PUSHS "A"
        JSR fsum 1
        MOVE
        PUSHS "|"
        PUSHS "cipher,fsum"
        PUSH rc
        PUSH d$
        PUSH n
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSHS "app"
        PUSHS "e2e"
        PUSHINT 1
        JSR art.init 3
        MOVE
        PUSH cls
        PUSHS "order"
        PUSHS "entry"
        PUSHINT 1
        PUSHINT 1
        PUSHS "lines"
        JSR art.define.transaction.class 5
        MOVE
        PUSH tr
        PUSH cls
        PUSHINT 1
        PUSHINT 7
        JSR art.begin.transaction 3
        MOVE
        PUSH r
        PUSH tr
        PUSHINT 0
        JSR art.end.transaction 2
        MOVE
        PUSHS " "
        PUSHS "art:"
        PUSH n
        PUSH cls
        PUSH tr
        PUSH r
        JSR concat$ 6
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSHS "ottstblib"
        JSR load_dll 1
        MOVE
        PUSH rc
        PUSHS "ottstblib"
        PUSHS "sum(40, -2)"
        PUSH r
        JSR parse_and_exec_function 3
        MOVE
        PUSHS " "
        PUSHS "dll:"
        PUSH rc
        PUSH r
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
