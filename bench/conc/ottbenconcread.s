; A reader of the concurrency benchmark: logs "ready", waits for
; $ZRE/tmp/conc.go and then, until conc.stop exists, reads the orders in
; key order from the first, at most 50 rows a scan (db.first, db.next),
; with a pause of P milliseconds (the first argument) after each scan.
; With a second argument 1 it first attaches the driver and has the
; dictionaries sent before it is ready; otherwise its first scan does,
; while the clerks write.
; Logs "done S R E" at the end (scans, rows read, reads that failed
; other than at the end of the rows).
.object
.include tables.inc
.var pause long
.var warm long
.var scans long
.var rows long
.var n long
.var errors long
.var r long
.var go string 200
.var stop string 200
.function main
.locals pause warm scans rows n errors r go stop
.externs tbcord100 tbccnt100 bccnt100.name error.bypass e
        LINE 1 "reader"
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH pause
        PUSHINT 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH warm
        PUSHINT 2
        JSR argv$ 1
        TO_LONG
        MOVE
.include signals.inc
        PUSH warm
        PUSHINT 1
        br.cbne @ready
.include warm.inc
ready:
.include ready.inc
        LINE 2 "reader"
next:   PUSH stop
        JSR file.stat 1
        PUSHINT 0
        br.cbeq @fin
        PUSH n
        PUSHINT 0
        MOVE
        PUSH r
        PUSH tbcord100
        JSR db.first 1
        MOVE
scan:   PUSH r
        PUSHINT 0
        br.cbne @scanned
        X_INCR n
        PUSH n
        PUSHINT 50
        br.cbge @scanned
        PUSH r
        PUSH tbcord100
        JSR db.next 1
        MOVE
        br.bra @scan
scanned: X_INCR scans
        XXY_ADD rows n
        PUSH r
        PUSHINT 0
        br.cbeq @rest
        PUSH r
        PUSHINT 110
        br.cbeq @rest
        PUSH r
        PUSHINT 111
        br.cbeq @rest
        X_INCR errors
rest:   PUSH pause
        PUSHINT 0
        br.cble @next
        PUSH pause
        JSR_P suspend 1
        br.bra @next
fin:    PUSHS " "
        PUSHS "done"
        PUSH scans
        PUSH rows
        PUSH errors
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
