; A division by zero: "float exception in 'ottfatdiv'".
.object
.var d double
.function main
.locals d
        PUSH d
        PUSHFP 1.5
        PUSHFP 0.0
        DIV
        MOVE
        JSR_0P abort
.end
