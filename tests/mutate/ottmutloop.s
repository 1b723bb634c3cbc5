; A counted loop with a sum, and its result.
.object
.var i long extern
.var sum long extern
.function main
.externs i sum
        LINE 1 "main"
        PUSH sum
        PUSHINT 0
        MOVE
        PUSH i
        PUSHINT 1
        MOVE
add:    XXY_ADD sum i
        X_INCR i
        PUSH i
        PUSHINT 50
        br.cble @add
        PUSHS " "
        PUSHS "mutate: the sum is"
        PUSH sum
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
