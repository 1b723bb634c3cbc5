; Builds and rebuilds XML trees through the node built-ins: R trees (the
; second argument) of N items each (the first), every tree a root and a
; second root under one element. The steps, each over all the trees: N data
; elements appended under each root; an attribute set on each item; each
; item moved to the end of the second root's children (xmlappendtochilds);
; each moved back behind the chain of the root's first child (xmlappend);
; a copy of each root (xmlduplicate) kept under one more element; all of
; it deleted.
; Logs the children of the first tree's roots after the two moves, then the
; milliseconds of each of the six steps.
.object
.var all long
.var cp long
.var root long
.var r2 long
.var mark long
.var n long
.var reps long
.var j long
.var i long
.var c long
.var k long
.var d long
.var t0 long
.var t1 long
.var t2 long
.var t3 long
.var t4 long
.var t5 long
.var t6 long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals all cp root r2 mark n reps j i c k d t0 t1 t2 t3 t4 t5 t6
        PUSH n
        PUSHINT 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH reps
        PUSHINT 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH all
        PUSHS "all"
        JSR xmlnewnode 1
        MOVE
        PUSH cp
        PUSHS "copies"
        JSR xmlnewnode 1
        MOVE
mk:     PUSH root
        PUSHS "root"
        PUSHINT 2
        PUSH all
        JSR xmlnewnode 3
        MOVE
        PUSH k
        PUSHS "mark"
        PUSHINT 2
        PUSH root
        JSR xmlnewnode 3
        MOVE
        PUSH k
        PUSHS "other"
        PUSHINT 2
        PUSH all
        JSR xmlnewnode 3
        MOVE
        X_INCR j
        PUSH j
        PUSH reps
        br.cblt @mk
; 1: data elements
        PUSH t0
        JSR_0 mtime
        MOVE
        PUSH root
        PUSH all
        JSR xmlgetfirstchild 1
        MOVE
s1:     PUSH i
        PUSHBYTE 0
        MOVE
s1i:    PUSH k
        PUSHS "item"
        PUSHS "a value of the item"
        PUSH root
        JSR xmlnewdataelement 3
        MOVE
        X_INCR i
        PUSH i
        PUSH n
        br.cblt @s1i
        PUSH root
        PUSH root
        JSR xmlgetrightsibling 1
        JSR xmlgetrightsibling 1
        MOVE
        PUSH root
        PUSHBYTE 0
        br.cbne @s1
; 2: attributes
        PUSH t1
        JSR_0 mtime
        MOVE
        PUSH root
        PUSH all
        JSR xmlgetfirstchild 1
        MOVE
s2:     PUSH c
        PUSH root
        JSR xmlgetfirstchild 1
        JSR xmlgetrightsibling 1
        MOVE
s2i:    PUSH k
        PUSH c
        PUSHS "state"
        PUSHS "open"
        JSR xmlsetattribute 3
        MOVE
        PUSH c
        PUSH c
        JSR xmlgetrightsibling 1
        MOVE
        PUSH c
        PUSHBYTE 0
        br.cbne @s2i
        PUSH root
        PUSH root
        JSR xmlgetrightsibling 1
        JSR xmlgetrightsibling 1
        MOVE
        PUSH root
        PUSHBYTE 0
        br.cbne @s2
; 3: moves to the end of the partner's children
        PUSH t2
        JSR_0 mtime
        MOVE
        PUSH root
        PUSH all
        JSR xmlgetfirstchild 1
        MOVE
s3:     PUSH r2
        PUSH root
        JSR xmlgetrightsibling 1
        MOVE
        PUSH mark
        PUSH root
        JSR xmlgetfirstchild 1
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
s3i:    PUSH c
        PUSH mark
        JSR xmlgetrightsibling 1
        MOVE
        PUSH k
        PUSH r2
        PUSH c
        JSR xmlappendtochilds 2
        MOVE
        X_INCR i
        PUSH i
        PUSH n
        br.cblt @s3i
        PUSH root
        PUSH r2
        JSR xmlgetrightsibling 1
        MOVE
        PUSH root
        PUSHBYTE 0
        br.cbne @s3
        PUSH k
        PUSH all
        JSR xmlgetfirstchild 1
        JSR xmlgetrightsibling 1
        JSR xmlgetnumchilds 1
        MOVE
        PUSH k
        JSR_P tlx.mesg$ 1
; 4: moves back behind the mark's chain
        PUSH t3
        JSR_0 mtime
        MOVE
        PUSH root
        PUSH all
        JSR xmlgetfirstchild 1
        MOVE
s4:     PUSH r2
        PUSH root
        JSR xmlgetrightsibling 1
        MOVE
        PUSH mark
        PUSH root
        JSR xmlgetfirstchild 1
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
s4i:    PUSH c
        PUSH r2
        JSR xmlgetfirstchild 1
        MOVE
        PUSH k
        PUSH mark
        PUSH c
        JSR xmlappend 2
        MOVE
        X_INCR i
        PUSH i
        PUSH n
        br.cblt @s4i
        PUSH root
        PUSH r2
        JSR xmlgetrightsibling 1
        MOVE
        PUSH root
        PUSHBYTE 0
        br.cbne @s4
        PUSH k
        PUSH all
        JSR xmlgetfirstchild 1
        JSR xmlgetnumchilds 1
        MOVE
        PUSH k
        JSR_P tlx.mesg$ 1
; 5: copies
        PUSH t4
        JSR_0 mtime
        MOVE
        PUSH root
        PUSH all
        JSR xmlgetfirstchild 1
        MOVE
s5:     PUSH d
        PUSH root
        JSR xmlduplicate 1
        MOVE
        PUSH k
        PUSH cp
        PUSH d
        JSR xmlappendtochilds 2
        MOVE
        PUSH root
        PUSH root
        JSR xmlgetrightsibling 1
        JSR xmlgetrightsibling 1
        MOVE
        PUSH root
        PUSHBYTE 0
        br.cbne @s5
; 6: the whole forest
        PUSH t5
        JSR_0 mtime
        MOVE
        PUSH all
        JSR_P xmldelete 1
        PUSH cp
        JSR_P xmldelete 1
        PUSH t6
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
        PUSH t6
        PUSH t5
        SUB
        JSR_P tlx.mesg$ 1
        RET
.end
