; An XML tree under the debugger: the source pttdbgxml (installed beside
; the test's objects) reads a document into doc on line 1; a click on doc
; in the source window shows the tree in the XML viewer.
.object
.var doc long extern
.var msg string 80 extern
.function main
.externs doc msg
        LINE 1 "pttdbgxml"        ; doc := xmlreadfromstring(...)
        PUSH doc
        PUSHS "<order id=\"7\"><item>one</item><item>two</item></order>"
        PUSH msg
        JSR xmlreadfromstring 2
        MOVE
        LINE 2 "pttdbgxml"        ; log "xml: done"
        PUSHS "xml: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
