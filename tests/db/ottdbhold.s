; Holds the write lock of spsmp100 in company 0: locks the table, inserts a
; row and waits until the file $ZRE/tmp/release exists; then commits.
.object
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var spsmp100.name string 30 extern fixed ddname
.var error.bypass long extern
.var e long extern
.var path string 200 extern
.var r long extern
.function main
.externs tspsmp100 spsmp100.code spsmp100.name error.bypass e path r
        LINE 1 "hold"
        PUSH error.bypass         ; the table, unless it exists
        PUSHINT 1
        MOVE
        PUSH tspsmp100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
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
