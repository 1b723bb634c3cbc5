; A variable declared with 10 characters whose domain reference (spname of
; the sample dictionary) gives it 30: a longer text is cut to the domain's
; length, and the program logs what remains.
.object
.var t string 10
.domain spname t
.function main
.locals t
        LINE 1 "main"
        PUSH t
        PUSHS "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH"
        MOVE
        PUSHS " "
        PUSHS "domain: spname holds"
        PUSH t
        JSR len 1
        PUSHS "characters"
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
