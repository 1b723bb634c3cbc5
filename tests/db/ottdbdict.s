; The dictionary built-ins and the domain check of column variables on the
; sample dictionary: the parent table's facts, a column, a reference, an
; enumeration; check.all.domain of the parent's variables before and after
; the mandatory code is filled, of an unknown table, and check.domain
; without a form.
.object
.var spsmp100.code string 8 extern fixed ddname
.var a long extern
.var b long extern
.var c long extern
.var d long extern
.var f long extern
.var g long extern
.var s1 string 40 extern
.var s2 string 40 extern
.var s3 string 40 extern
.var r long extern
.function main
.externs spsmp100.code a b c d f g s1 s2 s3 r
        LINE 1 "dict"
        PUSH r
        PUSHS "spsmp100"
        PUSH a
        PUSH b
        PUSH c
        PUSH d
        JSR rdi.table 5
        MOVE
        PUSHS " "
        PUSHS "dict: rdi.table gives"
        PUSH r
        PUSHS "with keys"
        PUSH a
        PUSHS "columns"
        PUSH b
        PUSHS "record"
        PUSH c
        PUSHS "row"
        PUSH d
        JSR concat$ 11
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSHS "spnone99"
        PUSH a
        PUSH b
        PUSH c
        PUSH d
        JSR rdi.table 5
        MOVE
        PUSHS " "
        PUSHS "dict: an unknown table gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 2 "dict"
        PUSH r
        PUSHS "spsmp110.parent"
        PUSH s1
        PUSH a
        PUSH b
        PUSH c
        PUSH d
        PUSH f
        PUSH s2
        JSR rdi.column 8
        MOVE
        PUSHS " "
        PUSHS "dict: rdi.column gives"
        PUSH r
        PUSHS "domain"
        PUSH s1
        JSR strip$ 1
        PUSHS "position"
        PUSH a
        PUSHS "size"
        PUSH b
        PUSHS "type"
        PUSH d
        JSR concat$ 11
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSHS "spsmp110.parent"
        PUSH s1
        PUSH a
        PUSH s2
        JSR rdi.reference 4
        MOVE
        PUSHS " "
        PUSHS "dict: rdi.reference gives"
        PUSH r
        PUSHS "to"
        PUSH s1
        JSR strip$ 1
        PUSHS "kind"
        PUSH a
        PUSHS "error"
        PUSH s2
        JSR strip$ 1
        JSR concat$ 9
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSHS "spstatus"
        PUSHINT 2
        PUSHS "2"
        PUSH s1
        PUSH s2
        PUSH a
        JSR rdi.domain.enum.value 6
        MOVE
        PUSHS " "
        PUSHS "dict: rdi.domain.enum.value gives"
        PUSH r
        PUSH s1
        JSR strip$ 1
        PUSH s2
        JSR strip$ 1
        PUSH a
        JSR concat$ 6
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "dict: rdi.permission gives"
        PUSHS "anything"
        JSR rdi.permission 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1

        LINE 3 "dict"
        PUSH r
        PUSHS "tspsmp100"
        PUSH s1
        PUSH s2
        JSR check.all.domain 3
        MOVE
        PUSHS " "
        PUSHS "dict: check.all.domain gives"
        PUSH r
        PUSH s1
        JSR strip$ 1
        PUSH s2
        JSR strip$ 1
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH spsmp100.code
        PUSHS "AB12"
        MOVE
        PUSH s1
        PUSHS "-"
        MOVE
        PUSH r
        PUSHS "tspsmp100"
        PUSH s1
        PUSH s2
        JSR check.all.domain 3
        MOVE
        PUSHS " "
        PUSHS "dict: filled, check.all.domain gives"
        PUSH r
        PUSH s1
        JSR strip$ 1
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "dict: of an unknown table check.all.domain gives"
        PUSHS "tspnone99"
        PUSH s1
        PUSH s2
        JSR check.all.domain 3
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "dict: check.domain gives"
        PUSH s1
        PUSH s2
        JSR check.domain 2
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
