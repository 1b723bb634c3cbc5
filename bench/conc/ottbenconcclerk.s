; A clerk of the concurrency benchmark, number N (the first argument).
; Logs "ready" and waits for $ZRE/tmp/conc.go; then, until conc.stop
; exists, it inserts its next order "cNNN-SSSSSS", locks and bumps the
; counter "orders" by one and commits. A lock conflict (107 or 113) at any
; step aborts the transaction, counts a failed try and starts it again at
; once; another error ends the clerk. Logs "progress S" every 100 commits
; and "done S F" at the end (commits, failed tries).
.object
.include tables.inc
.var clerk long
.var seq long
.var failed long
.var r long
.var go string 200
.var stop string 200
.function main
.locals clerk seq failed r go stop
.externs tbcord100 bcord100.code bcord100.clerk bcord100.seq tbccnt100 bccnt100.name bccnt100.count error.bypass e
        LINE 1 "clerk"
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH clerk
        PUSHINT 1
        JSR argv$ 1
        TO_LONG
        MOVE
.include signals.inc
.include warm.inc
.include ready.inc
        LINE 2 "clerk"
next:   PUSH stop
        JSR file.stat 1
        PUSHINT 0
        br.cbeq @fin
        PUSH bcord100.code
        PUSHS "c%03d-%06d"
        PUSH clerk
        TX_INCR seq
        JSR sprintf$ 3
        MOVE
        PUSH bcord100.clerk
        PUSH clerk
        MOVE
        PUSH bcord100.seq
        TX_INCR seq
        MOVE
        PUSH r
        PUSH tbcord100
        JSR db.insert 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @failed
        PUSH bccnt100.name
        PUSHS "orders"
        MOVE
        PUSH r
        PUSH tbccnt100
        PUSHINT 1
        JSR db.eq 2
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @failed
        X_INCR bccnt100.count
        PUSH r
        PUSH tbccnt100
        JSR db.update 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @failed
        PUSH r
        JSR_0 commit.transaction
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @failed
        X_INCR seq
        PUSH seq
        PUSHINT 100
        MOD
        PUSHINT 0
        br.cbne @next
        PUSHS " "
        PUSHS "progress"
        PUSH seq
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        br.bra @next
failed: PUSH r
        PUSHINT 107
        br.cbeq @again
        PUSH r
        PUSHINT 113
        br.cbeq @again
        PUSHS " "
        PUSHS "error"
        PUSH r
        PUSH seq
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        br.bra @fin
again:  JSR_0P abort.transaction
        X_INCR failed
        br.bra @next
fin:    JSR_0P abort.transaction
        PUSHS " "
        PUSHS "done"
        PUSH seq
        PUSH failed
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
