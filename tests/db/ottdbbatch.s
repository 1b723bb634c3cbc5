; Reads spsmp100 in batches of three rows while another run time changes
; it: db.first and five db.next (the first batch of the first read and of
; the reads on), then it waits until the file $ZRE/tmp/changed1 exists and
; reads on to the end; db.last and five db.prev, a wait for
; $ZRE/tmp/changed2, and back to the beginning. Each row is
; logged with its name ("batch: W1 walked"), each wait ("batch: waiting 1"),
; and what the read after the last row gave ("batch: the end gives 110").
.object
.include ../../samples/progs/spsmp100.inc
.var r long extern
.var n long extern
.var path string 200 extern
.var file string 20
.var text string 40
.function main
.externs r n tspsmp100
        LINE 1 "batch"
        PUSH r
        PUSH tspsmp100
        JSR db.first 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        call.p row 0
        PUSHS "changed1"
        PUSHS "batch: waiting 1"
        call.p wait 2
fwd:    PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @fwdend
        call.p row 0
        br.bra @fwd
fwdend: call.p end 0
        LINE 2 "batch"
        PUSH r
        PUSH tspsmp100
        JSR db.last 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.prev 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.prev 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.prev 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.prev 1
        MOVE
        call.p row 0
        PUSH r
        PUSH tspsmp100
        JSR db.prev 1
        MOVE
        call.p row 0
        PUSHS "changed2"
        PUSHS "batch: waiting 2"
        call.p wait 2
back:   PUSH r
        PUSH tspsmp100
        JSR db.prev 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @backend
        call.p row 0
        br.bra @back
backend: call.p end 0
        JSR_0P abort
.end

; row(): logs the row read, or the read's code when it failed.
.function row
.externs r spsmp100.code spsmp100.name
        PUSH r
        PUSHINT 0
        br.cbeq @ok
        PUSHS " "
        PUSHS "batch: the read gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        RET
ok:     PUSHS " "
        PUSHS "batch:"
        PUSH spsmp100.code
        JSR strip$ 1
        PUSH spsmp100.name
        JSR strip$ 1
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        RET
.end

; end(): logs what the read after the last row gave.
.function end
.externs r
        PUSHS " "
        PUSHS "batch: the end gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        RET
.end

; wait(file, text): logs the text, then waits until $ZRE/tmp/<file> exists.
.function wait
.params file text
.externs path
        PUSH text
        JSR_P tlx.mesg$ 1
        PUSH path
        PUSHS "/"
        PUSHS "ZRE"
        JSR getenv$ 1
        PUSHS "tmp"
        PUSH file
        JSR concat$ 4
        MOVE
again:  PUSHINT 100
        JSR_P suspend 1
        PUSH path
        JSR file.stat 1
        PUSHINT 0
        br.cbne @again
        RET
.end
