; Reads spsmp100 three times from the first row to the end, half a second
; apart, and logs each time how many rows it read and what the read after
; the last gave: "scan: 4 rows, the end gives 110".
.object
.include ../../samples/progs/spsmp100.inc
.var r long extern
.var n long extern
.var k long extern
.function main
.externs r n k
.externs tspsmp100 error.bypass e
        LINE 1 "scan"
        PUSH error.bypass
        PUSHINT 1
        MOVE
again:  PUSH n
        PUSHINT 0
        MOVE
        PUSH r
        PUSH tspsmp100
        JSR db.first 1
        MOVE
next:   PUSH r
        PUSHINT 0
        br.cbne @done
        X_INCR n
        PUSH r
        PUSH tspsmp100
        JSR db.next 1
        MOVE
        br.bra @next
done:   PUSHS " "
        PUSHS "scan:"
        PUSH n
        PUSHS "rows, the end gives"
        PUSH r
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        X_INCR k
        PUSH k
        PUSHINT 3
        br.cbge @fin
        PUSHINT 500
        JSR_P suspend 1
        br.bra @again
fin:    JSR_0P abort
.end
