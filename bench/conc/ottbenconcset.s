; Makes the benchmark's tables in company 0 and the counter "orders" at 0,
; and commits. Logs "set up" or the failing step's error.
.object
.include tables.inc
.var r long
.function main
.locals r
.externs tbcord100 bcord100.code tbccnt100 bccnt100.name bccnt100.count error.bypass e
        LINE 1 "set"
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH r
        PUSH tbcord100
        JSR db.create.table 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @fail
        PUSH r
        PUSH tbccnt100
        JSR db.create.table 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @fail
        PUSH bccnt100.name
        PUSHS "orders"
        MOVE
        PUSH bccnt100.count
        PUSHINT 0
        MOVE
        PUSH r
        PUSH tbccnt100
        JSR db.insert 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @fail
        PUSH r
        JSR_0 commit.transaction
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @fail
        PUSHS "set up"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
fail:   PUSHS " "
        PUSHS "set up fails with"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
