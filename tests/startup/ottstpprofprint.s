; The profiler print: finds its parent through pstat and logs what
; times.total and times.lines give for the parent's closed profile.
.object
.var pid long extern
.var st long array 12 extern
.var parent long extern
.var name string 80 extern
.var count long extern
.var calls long extern
.var u double extern
.var s double extern
.var w double extern
.var i long extern
.var rc long extern
.function main
.externs pid st parent name count calls u s w i rc
        LINE 1 "print"
        PUSH rc
        PUSH pid
        PUSH name
        PUSH st
        JSR pstat 3
        MOVE
        PUSH parent
        PUSHBYTE 3
        POFF st
        MOVE
        PUSH rc
        PUSHINT 1
        PUSH parent
        PUSH name
        PUSH count
        PUSH u
        PUSH s
        PUSH w
        JSR times.total 7
        MOVE
        PUSHS " "
        PUSHS "print: total"
        PUSH rc
        PUSH name
        PUSH count
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH i
        PUSHINT 1
        MOVE
loop:   LINE 2 "print"
        PUSH rc
        PUSHINT 1
        PUSH parent
        PUSH i
        PUSH name
        PUSH calls
        PUSH u
        PUSH s
        PUSH w
        JSR times.lines 8
        MOVE
        PUSH rc
        PUSHINT 0
        br.cbne @done
        PUSHS " "
        PUSHS "print: line"
        PUSH name
        PUSH calls
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        X_INCR i
        br.bra @loop
done:   JSR_0P abort
.end
