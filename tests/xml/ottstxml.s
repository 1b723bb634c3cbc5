; XML built-ins end to end: read a text, add a node, query, write into a
; string variable, and an old-style name; each result is one log line.
.object names
.var m$ string 80 extern
.var out$ string 200 extern
.var r long extern
.var c long extern
.var n long extern
.function main
.externs m$ out$ r c n
        PUSH r
        PUSHS "<a x=\"1\"><b>t</b></a>   "
        PUSH m$
        JSR xmlreadfromstring 2
        MOVE
        PUSH c
        PUSHS "c"
        PUSHINT 2
        PUSH r
        JSR xmlnewnode 3
        MOVE
        PUSH n
        PUSH r
        JSR xmlgetnumchilds 1
        MOVE
        PUSHS " "
        PUSHS "childs:"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSH out$
        PUSH r
        JSR xmlwritetostring 2
        MOVE
        PUSHS " "
        PUSHS "xml:"
        PUSH n
        PUSH out$
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSHS "<a><b></a>"
        PUSH m$
        JSR xmlreadfromstring 2
        MOVE
        PUSHS " "
        PUSHS "bad:"
        PUSH n
        PUSH m$
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSHS "x"
        JSR xml.read 1
        MOVE
        PUSHS " "
        PUSHS "old:"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
