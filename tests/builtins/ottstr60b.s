; A release-60 object with arrays, strings, a function and doubles: a seed
; of the release-60 loader's fuzz target.
.object names
.var n long extern
.var t$ string 300 extern
.var a long array 3 4 extern
.var s$ string 8 array 2 fixed
.var x long
.var d double
.function main
.externs n t$ a
        PUSH n
        PUSHINT 21
        call twice 1
        MOVE
        PUSH d
        PUSHFP 2.5
        MOVE
        JSR_0P abort
.end
.function twice long
.params x
        TXY_ADD x x
        RET
.end
