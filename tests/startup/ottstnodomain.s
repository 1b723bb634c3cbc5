; A domain reference that the sample dictionary does not know: the object
; cannot be loaded.
.object
.var t string 10
.domain spnosuch t
.function main
.locals t
        LINE 1 "main"
        PUSHS "nodomain: must not run"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
