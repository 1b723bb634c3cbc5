; XML SQL end to end: 25 rows into the sample's parent table, then one
; request read from a string and executed three times for pages of 10; after
; each page the document is written to a string and logged. A request in a
; language other than VeskSQL logs its error document.
.object names
.var tspsmp100 long extern table
.var spsmp100.code string 8 extern fixed ddname
.var spsmp100.name string 30 extern fixed ddname
.var error.bypass long extern
.var e long extern
.var i long extern
.var doc long extern
.var con long extern
.var m$ string 200 extern
.var out$ string 8000 extern
.var d long
.function main
.externs tspsmp100 spsmp100.code spsmp100.name error.bypass e i doc con m$ out$
        LINE 1 "main"
        PUSH error.bypass         ; the table of company 0, unless it exists
        PUSHINT 1
        MOVE
        PUSH tspsmp100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
        PUSH i
        PUSHINT 10
        MOVE
fill:   PUSH spsmp100.code        ; C-10 .. C-34
        PUSHS "-"
        PUSHS "C"
        PUSH i
        JSR concat$ 3
        MOVE
        PUSH spsmp100.name
        PUSHS " "
        PUSHS "row"
        PUSH i
        JSR concat$ 3
        MOVE
        PUSH tspsmp100
        JSR_P db.insert 1
        X_INCR i
        PUSH i
        PUSHINT 35
        br.cblt @fill
        PUSHS " "
        PUSHS "xmlsql: the inserts give"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH e
        JSR_0 commit.transaction
        MOVE
        PUSHS " "
        PUSHS "xmlsql: commit gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 2 "main"             ; the request, three pages
        PUSH doc
        PUSHS "<dataset><constructor language=\"VeskSQL\"><query>SELECT spsmp100.code, spsmp100.name FROM spsmp100 WHERE spsmp100.code &gt;= :low ORDER BY spsmp100.code</query><parameters><low>C-10</low></parameters><layout><spsmp100/></layout><cursor numRows=\"10\"/></constructor></dataset>"
        PUSH m$
        JSR xmlreadfromstring 2
        MOVE
        PUSH con
        PUSH doc
        JSR xmlgetfirstchild 1
        MOVE
        PUSH i
        PUSHINT 1
        MOVE
page:   PUSH e
        PUSH con
        PUSHINT 0
        JSR xmlexecutesql 2
        MOVE
        PUSHS " "
        PUSHS "xmlsql: page"
        PUSH i
        PUSHS "gives"
        PUSH e
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH doc
        call.p show 1
        X_INCR i
        PUSH i
        PUSHINT 4
        br.cblt @page

        LINE 3 "main"             ; a bad request
        PUSH doc
        PUSHS "<dataset><constructor language=\"vesksql\"><query>SELECT spsmp100.code FROM spsmp100</query></constructor></dataset>"
        PUSH m$
        JSR xmlreadfromstring 2
        MOVE
        PUSH con
        PUSH doc
        JSR xmlgetfirstchild 1
        MOVE
        PUSH e
        PUSH con
        PUSHINT 0
        JSR xmlexecutesql 2
        MOVE
        PUSHS " "
        PUSHS "xmlsql: the bad request gives"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH doc
        call.p show 1
        PUSHS "xmlsql: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
        RET
.end
; Logs the document of a node as written to a string.
.function show
.params d
.externs out$ e
        PUSH e
        PUSH out$
        PUSH d
        JSR xmlwritetostring 2
        MOVE
        PUSH out$
        JSR_P tlx.mesg$ 1
        RET
.end
