; Sums 1 to 3000. At i = 1000 it moves itself to the debug interpreter
; (toggle.cpu 1) and at i = 2000 back to the normal one (toggle.cpu 0); the
; sum shows that no instruction was lost or run twice on the way.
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
loop:   LINE 2 "main"
        XXY_ADD sum i
        PUSH i
        PUSHINT 1000
        br.cbne @half
        LINE 3 "main"
        PUSHINT 1
        JSR_P toggle.cpu 1
        PUSHS " "
        PUSHS "toggle: debug interpreter from"
        PUSH i
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
half:   PUSH i
        PUSHINT 2000
        br.cbne @next
        LINE 4 "main"
        PUSHINT 0
        JSR_P toggle.cpu 1
        PUSHS " "
        PUSHS "toggle: normal interpreter from"
        PUSH i
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
next:   X_INCR i
        PUSH i
        PUSHINT 3000
        br.cble @loop
        LINE 5 "main"
        PUSHS " "
        PUSHS "toggle: sum"
        PUSH sum
        PUSHS "after"
        PUSH i
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
