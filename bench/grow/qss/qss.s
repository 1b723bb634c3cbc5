; qss.sort and qss.search over a long array of @SIZE@ elements (the
; workload writes the size in). Arguments: n (elements used), mode, reps.
; Each of the reps fills the array with even pseudo-random numbers, then:
; mode 0 nothing more; 1 sorts it; 2 sorts it and searches each element's
; value in it as sorted (mode 0x47, a binary search); 3 searches it ten
; times for an odd value without taking it as sorted (mode 7, a scan to the
; end). Logs the number of searches that answered as they must.
.object
.var a long array @SIZE@
.var keys long array 32 4
.var n long
.var mode long
.var reps long
.var r long
.var i long
.var s long
.var got long
.var good long
.var k long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals a keys n mode reps r i s got good k
        PUSH n
        PUSHBYTE 1
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH mode
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH reps
        PUSHBYTE 3
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSHBYTE 1                ; one key: the long itself, ascending
        PUSHBYTE 1
        POFF keys
        PUSHBYTE 1
        MOVE
        br.bra @rept
rep:    PUSH s
        PUSH r
        MOVE
        PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @fillt
fill:   X_INCR i
        PUSH s
        PUSH s
        PUSHLONG 69069
        MUL
        PUSHBYTE 1
        ADD
        MOVE
        PUSH i
        POFF a
        PUSH s
        PUSHBYTE 2
        DIV
        PUSHBYTE 2
        MUL
        MOVE
fillt:  PUSH i
        PUSH n
        br.cblt @fill
        PUSH mode
        br.tbeq @next
        PUSH mode
        PUSHBYTE 3
        br.cbeq @scan
        PUSH got
        PUSH a
        PUSH keys
        PUSH n
        JSR qss.sort 3
        MOVE
        PUSH got
        br.tbne @bad
        PUSH mode
        PUSHBYTE 2
        br.cbne @next
        PUSH i
        PUSHBYTE 0
        MOVE
        br.bra @findt
find:   X_INCR i
        PUSH got
        PUSHBYTE 0x47
        PUSH i
        POFF a
        PUSH a
        PUSH keys
        PUSH n
        JSR qss.search 5
        MOVE
        PUSH got
        br.tble @findt
        X_INCR good
findt:  PUSH i
        PUSH n
        br.cblt @find
        br.bra @next
scan:   PUSH k
        PUSHBYTE 0
        MOVE
scan1:  PUSH got
        PUSHBYTE 7
        PUSHBYTE 1
        PUSH a
        PUSH keys
        PUSH n
        JSR qss.search 5
        MOVE
        PUSH got
        PUSHNEGB 1
        br.cbne @scan2
        X_INCR good
scan2:  X_INCR k
        PUSH k
        PUSHBYTE 10
        br.cblt @scan1
next:   X_INCR r
rept:   PUSH r
        PUSH reps
        br.cblt @rep
        PUSH good
        JSR_P tlx.mesg$ 1
        RET
bad:    PUSHS " "
        PUSHS "qss.sort gave"
        PUSH got
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        RET
.end
