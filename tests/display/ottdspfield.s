; Field input on a character window with the local field editor: data.input
; at a given place, get with its label and #input at the cursor. Each
; input logs its text, and data.input its key and event. A last
; data.input into a multibyte text takes a four-byte character.
.object
.var w long
.var key long
.var res string 20
.var name string 10
.var line string 20
.var wide string 20 tss
.var ev long array 12
.function main
.locals w key res name line wide ev
        LINE 1 "main"
        PUSH w
        PUSHINT 6
        PUSHINT 30
        PUSHINT 2
        PUSHINT 3
        JSR new.window 4
        MOVE
        LINE 2 "main"             ; column 5 of line 2, at most 6 characters
        PUSHS "5 2 0 6"
        PUSH res
        PUSHS "old"
        PUSH ev
        PUSH key
        JSR_P data.input 5
        PUSHS "data.input [%s] key %d event %d %d"
        PUSH res
        PUSH key
        PUSHINT 1
        POFF ev
        PUSHINT 3
        POFF ev
        JSR sprintf$ 5
        JSR_P tlx.mesg$ 1
        LINE 3 "main"             ; the label at column 1 of line 4, the field behind it
        PUSHINT 1
        PUSHINT 4
        PUSHS "Name:"
        PUSHINT 0
        PUSHS "8 4 0 5"
        PUSH name
        PUSHS "ab"
        JSR_P get 7
        PUSHS "get [%s]"
        PUSH name
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        LINE 4 "main"             ; a line at the cursor
        PUSH line
        JSR_P "#input" 1
        PUSHS "#input [%s]"
        PUSH line
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        LINE 5 "main"             ; a multibyte field: the editor's option MB
        PUSHS "5 5 0 4"
        PUSH wide
        PUSHS ""
        JSR_P data.input 3
        PUSHS "wide [%s]"
        PUSH wide
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
