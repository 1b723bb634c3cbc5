; Holds the write lock of spsmp100 in company 0: locks the table, inserts a
; row and waits until the file $ZRE/tmp/release exists; then commits.
.object
.include ../../samples/progs/spsmp100.inc
.var path string 200 extern
.var r long extern
.function main
.externs path r
        LINE 1 "hold"
.include ../../samples/progs/spsmp100_create.inc ; the table, unless it exists
        PUSH tspsmp100
        JSR_P db.lock.table 1
        PUSH spsmp100.code
        PUSHS "A9"
        MOVE
        PUSH spsmp100.name
        PUSHS "from the holder"
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        PUSHS " "
        PUSHS "hold: holding, insert gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH path
        PUSHS "/"
        PUSHS "ZRE"
        JSR getenv$ 1
        PUSHS "tmp"
        PUSHS "release"
        JSR concat$ 4
        MOVE
wait:   PUSHINT 100
        JSR_P suspend 1
        PUSH path
        JSR file.stat 1
        PUSHINT 0
        br.cbne @wait
        PUSH r
        JSR_0 commit.transaction
        MOVE
        PUSHS " "
        PUSHS "hold: commit gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
