; Formats with sprintf$ and, in a function called with extra arguments,
; with vsprintf$; rounds; packs bytes and loads them back; sorts and
; searches a string array of records; evaluates expressions with $$. Each
; result is a line of the run-time log, written with tlx.mesg$.
.object
.var line string 200 extern
.var d double extern
.var n long extern
.var rc long extern
.var hnd long extern
.var recs string 8 array 4 fixed extern
.var ks long array 2 4 extern
.var buf string 8 fixed extern
.var fmt string 60
.var fline string 200
.function main
.externs line d n rc hnd recs ks buf
        LINE 1 "main"             ; d, s, D with a pattern, an edit mask, an amount, a table pattern, T
        PUSH line
        PUSHS "fmt: [%5d] [%-6s] [%D(%02d.%02m.%Y)] [%@ZZZ9V99@] [%AST1,EUR] [%D001] [%T]"
        PUSHINT 42
        PUSHS "abc"
        PUSHLONG 739071
        PUSHFP 3.14159
        PUSHFP 1234.5
        PUSHLONG 739071
        PUSHLONG 739071
        JSR sprintf$ 8
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1

        LINE 2 "main"             ; vsprintf$ over extra arguments, one a variable
        PUSH n
        PUSHINT 5
        MOVE
        PUSHS "vs: %s=%d and %s"
        PUSHS "x"
        PUSHINT 7
        PUSHS "rest"
        PUSH n
        call.p show 5
        PUSHS " "
        PUSHS "vs: n is now"
        PUSH n
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 3 "main"             ; rounding and the integer power
        PUSH line
        PUSHS "round: %.2f %.0f %d %.3f"
        PUSHFP 1.005
        PUSHBYTE 2
        JSR halfadj 2
        PUSHFP 2.5
        PUSHBYTE 0
        JSR halfadj 2
        PUSHBYTE 2
        PUSHBYTE 10
        JSR lpow 2
        PUSHFP 2.0
        JSR sqrt 1
        JSR sprintf$ 5
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1

        LINE 4 "main"             ; bytes: a long and a double packed and loaded
        PUSHINT 258
        PUSH buf
        JSR_P store.long 2
        PUSH line
        PUSHS "bytes: %02x %02x %02x %02x = %d, swapped %d"
        PUSHBYTE 1
        POFF buf
        JSR load.byte 1
        PUSHBYTE 2
        POFF buf
        JSR load.byte 1
        PUSHBYTE 3
        POFF buf
        JSR load.byte 1
        PUSHBYTE 4
        POFF buf
        JSR load.byte 1
        PUSH buf
        JSR load.long 1
        PUSH buf
        PUSHBYTE 1
        JSR load.long 2
        JSR sprintf$ 7
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1
        PUSHFP 1.0
        PUSH buf
        JSR_P store.double 2
        PUSH line
        PUSHS "bytes: 1.0 ends in %02x and reads back %f"
        PUSHBYTE 8
        POFF buf
        JSR load.byte 1
        PUSH buf
        JSR load.double 1
        JSR sprintf$ 3
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1

        LINE 5 "main"             ; records: a big-endian 16-bit key and a name of 6
        PUSHINT 30
        PUSHBYTE 1
        PUSHBYTE 1
        POFF recs
        JSR_P store.short 2
        PUSHBYTE 3
        PUSHBYTE 1
        POFF recs
        PUSHS "delta"
        MOVE
        PUSHNEGB 1
        PUSHBYTE 1
        PUSHBYTE 2
        POFF recs
        JSR_P store.short 2
        PUSHBYTE 3
        PUSHBYTE 2
        POFF recs
        PUSHS "alpha"
        MOVE
        PUSHBYTE 7
        PUSHBYTE 1
        PUSHBYTE 3
        POFF recs
        JSR_P store.short 2
        PUSHBYTE 3
        PUSHBYTE 3
        POFF recs
        PUSHS "gamma"
        MOVE
        PUSHBYTE 7
        PUSHBYTE 1
        PUSHBYTE 4
        POFF recs
        JSR_P store.short 2
        PUSHBYTE 3
        PUSHBYTE 4
        POFF recs
        PUSHS "bravo"
        MOVE
        ; keys: the short at byte 1, then the name at byte 3 (6 bytes)
        PUSHBYTE 1
        PUSHBYTE 1
        POFF ks
        PUSHBYTE 1
        MOVE
        PUSHBYTE 1
        PUSHBYTE 3
        POFF ks
        PUSHBYTE 2
        MOVE
        PUSHBYTE 2
        PUSHBYTE 1
        POFF ks
        PUSHBYTE 3
        MOVE
        PUSHBYTE 2
        PUSHBYTE 3
        POFF ks
        PUSHBYTE 6
        MOVE
        PUSHBYTE 2
        PUSHBYTE 4
        POFF ks
        PUSHBYTE 6
        MOVE
        PUSH rc
        PUSH recs
        PUSH ks
        JSR qss.sort 2
        MOVE
        PUSH line
        PUSHS "sort: %d %.5s %.5s %.5s %.5s, keys %d to %d"
        PUSH rc
        PUSHBYTE 3
        PUSHBYTE 1
        POFF recs
        PUSHBYTE 3
        PUSHBYTE 2
        POFF recs
        PUSHBYTE 3
        PUSHBYTE 3
        POFF recs
        PUSHBYTE 3
        PUSHBYTE 4
        POFF recs
        PUSHBYTE 1
        PUSHBYTE 1
        POFF recs
        JSR load.short 1
        PUSHBYTE 1
        PUSHBYTE 4
        POFF recs
        JSR load.short 1
        JSR sprintf$ 8
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1
        ; search: 7 gamma exactly, then the first at or after 8 a
        PUSHBYTE 7
        PUSH buf
        JSR_P store.short 2
        PUSHBYTE 3
        POFF buf
        PUSHS "gamma"
        MOVE
        PUSH n
        PUSHBYTE 0x47
        PUSH buf
        PUSH recs
        PUSH ks
        JSR qss.search 4
        MOVE
        PUSHBYTE 8
        PUSH buf
        JSR_P store.short 2
        PUSHBYTE 3
        POFF buf
        PUSHS "a"
        MOVE
        PUSH line
        PUSHS "search: %d %d %d"
        PUSH n
        PUSHBYTE 0x46
        PUSH buf
        PUSH recs
        PUSH ks
        JSR qss.search 4
        PUSHBYTE 0x47
        PUSH buf
        PUSH recs
        PUSH ks
        JSR qss.search 4
        JSR sprintf$ 4
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1

        LINE 6 "main"             ; expressions with $$
        PUSH hnd
        PUSHS "$$ * 3 + 1"
        JSR expr.compile 1
        MOVE
        PUSH line
        PUSHS "expr: %d %s %.2f"
        PUSH hnd
        PUSHBYTE 13
        JSR l.expr 2
        PUSHS "$$ & \"!\""
        JSR expr.compile 1
        PUSHS "abc   "
        JSR s.expr$ 2
        PUSH hnd
        PUSHFP 0.5
        JSR d.expr 2
        JSR sprintf$ 4
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1
        PUSH hnd
        JSR_P expr.free 1
        PUSHS "done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end

; show(fmt, ...): its own arguments from the second on by the format, its
; argument count, then a new value for its fifth argument (the caller's
; variable) and a refused one for the second (a constant).
.function show
.params fmt
.locals fline
        PUSH fline
        PUSH fmt
        PUSHBYTE 2
        JSR vsprintf$ 2
        MOVE
        PUSH fline
        JSR_P tlx.mesg$ 1
        PUSH fline
        PUSHS "vs: %d arguments, the fifth of type %d; put %d and %d"
        JSR_0 get.argc
        PUSHBYTE 5
        JSR get.arg.type 1
        PUSHBYTE 5
        PUSHINT 99
        JSR put.long.arg 2
        PUSHBYTE 2
        PUSHINT 1
        JSR put.long.arg 2
        JSR sprintf$ 5
        MOVE
        PUSH fline
        JSR_P tlx.mesg$ 1
        RET
.end
