; The main function with locals of its own: a long and a string.
.object
.var n long
.var t string 20
.function main
.locals n t
        LINE 1 "main"
        PUSH n
        PUSHINT 41
        MOVE
        X_INCR n
        PUSH t
        PUSHS "locals"
        MOVE
        PUSHS " "
        PUSH t
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
