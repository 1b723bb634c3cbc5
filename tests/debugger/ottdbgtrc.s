; Calls three deep with arguments and built-in calls, for the traces of the
; debug interpreter: main -> add(2, 3) -> twice(a) -> abs(x), then a
; file.cp that fails and sets the error number.
.object names
.var total long extern
.var title string 20 extern
.var rc long extern
.var add.a long
.var add.b long
.var twice.x long
.var twice.r long
.function main
.externs total title rc
        LINE 1 "ottdbgtrc"
        PUSH title
        PUSHS "sum"
        MOVE
        LINE 2 "ottdbgtrc"
        PUSH total
        PUSHINT 2
        PUSHINT 3
        call add 2
        MOVE
        LINE 3 "ottdbgtrc"
        PUSH rc
        PUSHS "/nonexistent/ottdbgtrc"
        PUSHS "/nonexistent/copy"
        JSR file.cp 2
        MOVE
        LINE 4 "ottdbgtrc"
        PUSH title
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
.function add long
.params add.a add.b
        LINE 10 "ottdbgtrc"
        PUSH add.a
        call twice 1
        PUSH add.b
        ADD
        RET
.end
.function twice long
.params twice.x
.locals twice.r
        LINE 20 "ottdbgtrc"
        PUSH twice.r
        PUSH twice.x
        JSR abs 1
        MOVE
        PUSH twice.r
        PUSHINT 2
        MUL
        RET
.end
