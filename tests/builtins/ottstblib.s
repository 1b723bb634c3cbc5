; A library for the library-call case: sum adds its two arguments.
.object names
.var x long
.var y long
.function main
        JSR_0P abort
.end
.function sum long
.params x y
        TXY_ADD x y
        RET
.end
