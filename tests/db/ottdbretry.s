; Inserts a row with lock mode 3 after retry point 1 and commits: while
; another run time holds the table's write lock the commit gets 107, the
; transaction is rolled back and the process starts again at the point.
; Each try logs the retry count; a successful commit sets it back to 0.
.object
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var spsmp100.name string 30 extern fixed ddname
.var error.bypass long extern
.var r long extern
.function main
.externs tspsmp100 spsmp100.code spsmp100.name error.bypass r
        LINE 1 "retry"
        PUSH error.bypass         ; the table, unless it exists
        PUSHINT 1
        MOVE
        PUSH tspsmp100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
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
