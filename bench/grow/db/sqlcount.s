; Runs the query of the first argument through the SQL built-ins, its
; select items into s1, s2 (texts) and l1, l2 (longs), with the rows per
; round trip of the second argument (0: the default), the number of times
; of the third (at least once): each time it executes the query and
; fetches every row. Logs "rows|N|e": the rows of all runs, and the last
; end's error number (110 or 111 at a clean end).
.object
.var e long extern
.var h long extern
.var r long extern
.var n long extern
.var trip long extern
.var times long extern
.var s1 string 30 extern
.var s2 string 30 extern
.var l1 long extern
.var l2 long extern
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.externs e h r n trip times s1 s2 l1 l2
        PUSH h
        PUSHBYTE 1
        JSR argv$ 1
        JSR sql.parse 1
        MOVE
        PUSH trip
        PUSHBYTE 2
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH times
        PUSHBYTE 3
        JSR argv$ 1
        TO_LONG
        MOVE
        PUSH trip
        PUSHBYTE 0
        br.cbeq @exec
        PUSH h
        PUSH trip
        JSR_P sql.set.rds.full 2
exec:   PUSH r
        PUSH h
        JSR sql.exec 1
        MOVE
        PUSH r
        PUSHBYTE 0
        br.cbne @done
fetch:  PUSH r
        PUSH h
        JSR sql.fetch 1
        MOVE
        PUSH r
        PUSHBYTE 0
        br.cbne @again
        X_INCR n
        br.bra @fetch
again:  PUSH r
        PUSHLONG 110
        br.cblt @done
        X_DECR times
        PUSH times
        PUSHBYTE 0
        br.cbgt @exec
done:   PUSHS "|"
        PUSHS "rows"
        PUSH n
        PUSH r
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH h
        JSR_P sql.close 1
        RET
.end
