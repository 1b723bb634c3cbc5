; The library of the XML-described calls. twice(x, &y): y becomes x + x and
; the value is x + y. fill(&m, &w): a 2 by 3 long array passed through, and
; "xyz" stored into the string w. count(e): the number of children of node e.
.object names
.var x long
.var y long
.var m long array 2 3
.var w string 6
.var e long
.function main
        JSR_0P abort
.end
.function twice long
.params x &y
        PUSH y
        TXY_ADD x x
        MOVE
        TXY_ADD x y
        RET
.end
.function fill long
.params &m &w
        PUSH w
        PUSHS "xyz"
        MOVE
        PUSHINT 0
        RET
.end
.function count long
.params e
        PUSH e
        JSR xmlgetnumchilds 1
        RET
.end
