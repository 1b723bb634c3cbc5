; The debugger's XML viewer: its only argument is the id of a node in its
; own store (the debugger copied the clicked node's tree there); it shows
; the tree as indented XML in a character window, until a key. Assembled
; without LINE instructions, or the debugger would stop in it.
.object
.var node long
.var w long
.var n long
.var xml string 8192
.var k string 4
.function main
.locals node w n xml k
        PUSH node
        PUSHINT 1
        JSR argv$ 1
        JSR lval 1
        MOVE
        PUSH w
        PUSHINT 22
        PUSHINT 80
        PUSHINT 1
        PUSHINT 1
        JSR new.window 4
        MOVE
        PUSH n
        PUSH xml
        PUSH node
        JSR xmlwriteprettytostring 2
        MOVE
        PUSH n
        PUSHINT 0
        br.cbge @show
        PUSHS "no XML node: "
        PUSH node
        JSR_P "#output" 2
        br.bra @key
show:   PUSH xml
        JSR_P "#output" 1
key:    PUSHS "\n-- any key closes --"
        JSR_P "#output" 1
        PUSH k
        JSR_0 keyin$
        MOVE
        JSR_0P abort
.end
