; pos with one argument (objasm refuses it; assembled with --unchecked):
; "pos(): 2 arguments expected, 1 given".
.object
.function main
        PUSHS "abcd"
        JSR_P pos 1
        JSR_0P abort
.end
