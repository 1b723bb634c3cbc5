; A call of twice without its argument: objasm refuses it, so the test
; assembles it with --unchecked; the run time ends the process with
; "Illegal number of args (0) for function twice expected 1."
.object
.var x long
.function main
        call.p twice
        JSR_0P abort
.end
.function twice long
.params x
        PUSH x
        PUSH x
        ADD
        RET
.end
