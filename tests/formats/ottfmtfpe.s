; A float exception in one process: the program starts itself as a child
; that takes log(0) and ends with the fatal error, and then finishes.
.object
.var child long extern
.var said string 80 extern
.var arg string 20 extern
.var d double extern
.function main
.externs child said arg d
        LINE 1 "main"
        PUSH arg
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH arg
        PUSHS "child"
        br.cbeq @kid
        PUSH child
        PUSHS "ottfmtfpe"
        PUSHS "child"
        JSR activate 2
        MOVE
        PUSH said
        PUSH child
        JSR wait 1
        MOVE
        PUSHS "fpe: the child has ended; the parent finishes"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
kid:    LINE 2 "main"
        PUSHS "fpe: the child takes log(0)"
        JSR_P tlx.mesg$ 1
        PUSH d
        PUSHFP 0.0
        JSR log 1
        MOVE
        PUSHS "fpe: not reached"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
