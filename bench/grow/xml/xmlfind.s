; Reads the XML document named by the first argument, then runs each search
; of the XML built-ins once (a warm-up) and then as many times as the second
; argument says, deleting each enumeration it makes. Each round logs the
; count each search found, then the milliseconds of each search's
; repetitions, in this order: xmlfindnodes by name, xmlfindfirst of a name
; that is not there, xmlfindfirstmatch of a pattern that matches nothing,
; xmlfindmatch collecting a child of every order, xmlfindsetofsiblingnodes
; of the orders.
.object
.var f string 250
.var m$ string 200
.var h long
.var doc long
.var reps long
.var sd long
.var sreps long
.var r long
.var i long
.var k long
.var c long
.var t0 long
.var t1 long
.var t2 long
.var t3 long
.var t4 long
.var t5 long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals f m$ h doc reps
        PUSH f
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH reps
        PUSHINT 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH h
        PUSH f
        PUSHS "r"
        JSR seq.open 2
        MOVE
        PUSH doc
        PUSH h
        PUSH m$
        JSR xmlread 2
        MOVE
        PUSH h
        JSR_P seq.close 1
        PUSH doc
        PUSHBYTE 0
        br.cbne @go
        PUSHS " "
        PUSHS "read failed:"
        PUSH m$
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        RET
go:     PUSH doc
        PUSHBYTE 1
        call.p searches 2
        PUSH doc
        PUSH reps
        call.p searches 2
        RET
.end
.function searches void
.params sd sreps
.locals r i k c t0 t1 t2 t3 t4 t5
        PUSH t0
        JSR_0 mtime
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
l1:     PUSH r
        PUSH sd
        PUSHS "qty"
        PUSHBYTE 0
        PUSH c
        JSR xmlfindnodes 4
        MOVE
        PUSH r
        JSR_P xmldelete 1
        X_INCR i
        PUSH i
        PUSH sreps
        br.cblt @l1
        PUSH c
        JSR_P tlx.mesg$ 1
        PUSH t1
        JSR_0 mtime
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
l2:     PUSH r
        PUSHS "nothing"
        PUSH sd
        JSR xmlfindfirst 2
        MOVE
        X_INCR i
        PUSH i
        PUSH sreps
        br.cblt @l2
        PUSH r
        JSR_P tlx.mesg$ 1
        PUSH t2
        JSR_0 mtime
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
l3:     PUSH r
        PUSHS "?<order id=\"-1\">"
        PUSH sd
        JSR xmlfindfirstmatch 2
        MOVE
        X_INCR i
        PUSH i
        PUSH sreps
        br.cblt @l3
        PUSH r
        JSR_P tlx.mesg$ 1
        PUSH t3
        JSR_0 mtime
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
l4:     PUSH r
        PUSHS "?<order kind=\"a&b\">fChild"
        PUSH sd
        JSR xmlfindmatch 2
        MOVE
        PUSH k
        PUSH r
        JSR xmlgetnumchilds 1
        MOVE
        PUSH r
        JSR_P xmldelete 1
        X_INCR i
        PUSH i
        PUSH sreps
        br.cblt @l4
        PUSH k
        JSR_P tlx.mesg$ 1
        PUSH t4
        JSR_0 mtime
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
l5:     PUSH r
        PUSH sd
        PUSHS "order"
        PUSHBYTE 0
        PUSH c
        JSR xmlfindsetofsiblingnodes 4
        MOVE
        PUSH r
        JSR_P xmldelete 1
        X_INCR i
        PUSH i
        PUSH sreps
        br.cblt @l5
        PUSH c
        JSR_P tlx.mesg$ 1
        PUSH t5
        JSR_0 mtime
        MOVE
        PUSH t1
        PUSH t0
        SUB
        JSR_P tlx.mesg$ 1
        PUSH t2
        PUSH t1
        SUB
        JSR_P tlx.mesg$ 1
        PUSH t3
        PUSH t2
        SUB
        JSR_P tlx.mesg$ 1
        PUSH t4
        PUSH t3
        SUB
        JSR_P tlx.mesg$ 1
        PUSH t5
        PUSH t4
        SUB
        JSR_P tlx.mesg$ 1
        RET
.end
