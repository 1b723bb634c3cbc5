; XML built-ins end to end, one log line per result: read a text, add a
; node, query, write into a string variable, an old-style name; then a file
; read through a sequential handle (argument 1 names the directory), pattern
; searches, values into variables, edits, xmlwrite to a file and
; xmlwritetostring; library calls described in XML and a library signature.
.object names
.var m$ string 80 extern
.var out$ string 2000 extern
.var d string 200 extern
.var f string 250 extern
.var r long extern
.var c long extern
.var n long extern
.var h long extern
.var doc long extern
.var q long extern
.var v long extern
.var rc long extern
.var req long extern
.var t long extern
.var lab string 40
.var txt string 1000
.function main
.externs m$ out$ d f r c n h doc q v rc req t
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
        PUSH d
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH f
        PUSHS "/"
        PUSH d
        PUSHS "in.xml"
        JSR concat$ 3
        MOVE
        PUSH h
        PUSH f
        PUSHS "r"
        JSR seq.open 2
        MOVE
        PUSH doc
        PUSH h
        PUSH m$
        JSR xmlread 2
        MOVE
        PUSH h
        JSR_P seq.close 1
        PUSH n
        PUSH doc
        JSR xmlgetnumchilds 1
        MOVE
        PUSHS " "
        PUSHS "file: childs"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH q
        PUSHS "?<item n=\"2\">fChild"
        PUSH doc
        JSR xmlfindfirstmatch 2
        MOVE
        PUSH rc
        PUSH v
        PUSH q
        PUSHINT 3
        JSR xmlnodetosymbol 3
        MOVE
        PUSHS " "
        PUSHS "qty:"
        PUSH rc
        PUSH v
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH q
        PUSHS "<order><date>"
        PUSH doc
        JSR xmlfindfirstmatch 2
        MOVE
        PUSH rc
        PUSH v
        PUSH q
        PUSHINT 7
        JSR xmlnodetosymbol 3
        MOVE
        PUSHS " "
        PUSHS "day:"
        PUSH rc
        PUSH v
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH q
        PUSHS "?<item>"
        PUSH doc
        JSR xmlfindmatch 2
        MOVE
        PUSH n
        PUSH q
        JSR xmlgetnumchilds 1
        MOVE
        PUSHS " "
        PUSHS "items:"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH q
        JSR_P xmldelete 1
        PUSH q
        PUSHS "<order><item>lChild.parent.right.right"
        PUSH doc
        JSR xmlfindfirstmatch 2
        MOVE
        PUSH rc
        PUSH q
        PUSH m$
        JSR xmlgetname 2
        MOVE
        PUSHS " "
        PUSHS "walk:"
        PUSH m$
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSH doc
        PUSHS "state"
        PUSHS "done"
        JSR xmlsetattribute 3
        MOVE
        PUSH q
        PUSHS "total"
        PUSHS "15 & more"
        PUSH doc
        JSR xmlnewdataelement 3
        MOVE
        PUSH q
        PUSHS "item"
        PUSH doc
        JSR xmlfindfirst 2
        MOVE
        PUSH q
        JSR_P xmldelete 1
        PUSH f
        PUSHS "/"
        PUSH d
        PUSHS "out.xml"
        JSR concat$ 3
        MOVE
        PUSH h
        PUSH f
        PUSHS "w"
        JSR seq.open 2
        MOVE
        PUSH n
        PUSH h
        PUSH doc
        JSR xmlwrite 2
        MOVE
        PUSH h
        JSR_P seq.close 1
        PUSHS " "
        PUSHS "written:"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSH out$
        PUSH doc
        JSR xmlwritetostring 2
        MOVE
        PUSHS " "
        PUSHS "string:"
        PUSH n
        PUSH out$
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSHS "dll:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>OTTSTXMLLIB</dll><method dt=\"i4\" scope=\"out\">Twice</method><parameters><x dt=\"i4\">5</x><y dt=\"i4\" scope=\"out\"/></parameters></constructor>"
        call.p try 2
        PUSHS "dll array:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method dt=\"i4\">fill</method><parameters><m ct=\"array\" scope=\"inout\" dims=\"2,3\"><e0><e1>4</e1></e0></m><w dt=\"string\" scope=\"inout\" dims=\"6\">ab</w></parameters></constructor>"
        call.p try 2
        PUSHS "dll load:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>nosuchlib</dll><method>twice</method></constructor>"
        call.p try 2
        PUSHS "dll path:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>../lib/ottstxmllib</dll><method>twice</method></constructor>"
        call.p try 2
        PUSHS "dll method:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>thrice</method></constructor>"
        call.p try 2
        PUSHS "dll args:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>twice</method><parameters><x>1</x><y>2</y><z>3</z></parameters></constructor>"
        call.p try 2
        PUSHS "dll scope:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>twice</method><parameters><x scope=\"out\">1</x><y>2</y></parameters></constructor>"
        call.p try 2
        PUSHS "dll language:"
        PUSHS "<constructor language=\"other\"><dll>ottstxmllib</dll><method>twice</method></constructor>"
        call.p try 2
        PUSHS "dll subtree:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method dt=\"i4\" scope=\"out\">count</method><parameters><e ct=\"elements\" scope=\"out\"><a/><b/><c/></e></parameters></constructor>"
        call.p try 2
        PUSHS "dll dims:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>fill</method><parameters><m ct=\"array\" dims=\"6\"><e0>1</e0></m><w>x</w></parameters></constructor>"
        call.p try 2
        PUSHS "dll shape:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>fill</method><parameters><m ct=\"array\" scope=\"inout\"><e0><e0>1</e0><e2>3</e2></e0><e1><e1>5</e1></e1></m><w scope=\"inout\">q</w></parameters></constructor>"
        call.p try 2
        PUSHS "dll index:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>fill</method><parameters><m ct=\"array\" dims=\"2,3\"><e5><e0>1</e0></e5></m><w>x</w></parameters></constructor>"
        call.p try 2
        PUSHS "dll memory:"
        PUSHS "<constructor language=\"VeskDLL\"><dll>ottstxmllib</dll><method>fill</method><parameters><m ct=\"array\" dims=\"2000000,3000000\"><e0><e0>1</e0></e0></m><w>x</w></parameters></constructor>"
        call.p try 2
        PUSH t
        PUSHS "ottstxmllib  "
        JSR xmldllsignature 1
        MOVE
        PUSH n
        PUSH out$
        PUSH t
        JSR xmlwritetostring 2
        MOVE
        PUSHS " "
        PUSHS "signature:"
        PUSH out$
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH t
        PUSHS "nosuchlib"
        JSR xmldllsignature 1
        MOVE
        PUSHS " "
        PUSHS "no signature:"
        PUSH t
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
; One library call described by the text txt: its result and the document
; next to the request, as a line labelled lab.
.function try
.params lab txt
.externs m$ out$ n rc req t
        PUSH req
        PUSH txt
        PUSH m$
        JSR xmlreadfromstring 2
        MOVE
        PUSH rc
        PUSH req
        JSR xmlexecutedllmethod 1
        MOVE
        PUSH t
        PUSH req
        JSR xmlgetrightsibling 1
        MOVE
        PUSH n
        PUSH out$
        PUSH t
        JSR xmlwritetostring 2
        MOVE
        PUSHS " "
        PUSH lab
        PUSH rc
        PUSH out$
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        RET
.end
