; Inserts a row with lock mode 3 after retry point 1 and commits: while
; another run time holds the table's write lock the commit gets 107, the
; transaction is rolled back and the process starts again at the point.
; Each try logs the retry count; a successful commit sets it back to 0.
.object
.include ../../samples/progs/spsmp100.inc
.var r long extern
.function main
.externs r
        LINE 1 "retry"
.include ../../samples/progs/spsmp100_create.inc ; the table, unless it exists
        PUSHINT 1
        JSR_P retry.point 1
        LINE 2 "retry"
        PUSHS " "
        PUSHS "retry: try"
        PUSHINT 1
        JSR retry.level 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH spsmp100.code
        PUSHS "B9"
        MOVE
        PUSH spsmp100.name
        PUSHS "from the retrier"
        MOVE
        PUSH tspsmp100
        PUSHINT 3
        JSR_P db.insert 2
        PUSH r
        JSR_0 commit.transaction
        MOVE
        LINE 3 "retry"
        PUSHS " "
        PUSHS "retry: commit gives"
        PUSH r
        PUSHS "and the retry count is now"
        PUSHINT 1
        JSR retry.level 1
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
