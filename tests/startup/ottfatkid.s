; A parent that ends well after its child (ottfatdiv) ended by a fatal
; error: the run has still failed.
.object
.var pid long extern
.function main
.externs pid
        PUSH pid
        PUSHS "ottfatdiv"
        JSR activate 1
        MOVE
        PUSH pid
        JSR_P wait 1
        PUSHS "fatal: the child has ended; the parent ends well"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
