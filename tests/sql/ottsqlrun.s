; Runs the statements of queries.txt (one a line) through the SQL
; built-ins and logs what each gives: "exec:|result|e", one
; "row:|s1|s2|l1|l2" per fetched row, and "end:|result|e" after the last.
; The statements deliver their select items into s1, s2 (texts) and l1,
; l2 (longs); each is set back before a fetch. error.bypass is 1: errors
; are results. Every statement is committed.
.object
.var error.bypass long extern
.var e long extern
.var fd long extern
.var line string 4000 extern
.var h long extern
.var r long extern
.var s1 string 30 extern
.var s2 string 30 extern
.var l1 long extern
.var l2 long extern
.function main
.externs error.bypass e fd line h r s1 s2 l1 l2
        LINE 1 "sqlrun"
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH fd
        PUSHS "queries.txt"
        PUSHS "r"
        JSR seq.open 2
        MOVE
next:   PUSH line
        PUSHINT 4000
        PUSH fd
        JSR seq.gets 3
        PUSHINT 0
        br.cblt @done
        LINE 2 "sqlrun"
        PUSH h
        PUSH line
        JSR sql.parse 1
        MOVE
        PUSH h
        PUSHINT 0
        br.cbeq @failed
        PUSH r
        PUSH h
        JSR sql.exec 1
        MOVE
        PUSHS "|"
        PUSHS "exec:"
        PUSH r
        PUSH e
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
fetch:  LINE 3 "sqlrun"
        PUSH s1
        PUSHS ""
        MOVE
        PUSH s2
        PUSHS ""
        MOVE
        PUSH l1
        PUSHINT 0
        MOVE
        PUSH l2
        PUSHINT 0
        MOVE
        PUSH r
        PUSH h
        JSR sql.fetch 1
        MOVE
        PUSH r
        PUSHINT 0
        br.cbne @rowsend
        PUSHS "|"
        PUSHS "row:"
        PUSH s1
        PUSH s2
        PUSH l1
        PUSH l2
        JSR concat$ 6
        JSR_P tlx.mesg$ 1
        br.bra @fetch
rowsend: LINE 4 "sqlrun"
        PUSHS "|"
        PUSHS "end:"
        PUSH r
        PUSH e
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH h
        JSR_P sql.close 1
        JSR_0P commit.transaction
        br.bra @next
failed: PUSHS "|"
        PUSHS "parse failed:"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        br.bra @next
done:   LINE 5 "sqlrun"
        PUSHS "sqlrun: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
