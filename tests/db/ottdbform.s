; The session spsmp1001m000's object: it reads its form from the form's
; dump, and asks for it by number, for its option table and for the domain
; check of a current field (there is none: no form is current yet); the
; process list names the form.
.object
.var number.forms long extern
.var r long extern
.var n long extern
.var s1 string 20 extern
.var s2 string 40 extern
.function main
.externs number.forms r n s1 s2
        LINE 1 "form"
        PUSH r
        JSR read.fast.form 0
        MOVE
        PUSHS " "
        PUSHS "form: read.fast.form gives"
        PUSH r
        PUSHS "and number.forms"
        PUSH number.forms
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSHINT 1
        PUSH s1
        PUSH s2
        JSR rdi.session.form 3
        MOVE
        PUSHS " "
        PUSHS "form: rdi.session.form gives"
        PUSH r
        PUSH s1
        JSR strip$ 1
        PUSH s2
        JSR strip$ 1
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSHINT 2
        PUSH s1
        PUSH s2
        JSR rdi.session.form 3
        MOVE
        PUSHS " "
        PUSHS "form: a second form gives"
        PUSH r
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 2 "form"
        PUSH r
        PUSH s1
        PUSH s2
        JSR check.domain 2
        MOVE
        PUSH n
        PUSHINT 100
        PUSHINT 0
        JSR rdi.option.info 2
        MOVE
        PUSHS " "
        PUSHS "form: check.domain gives"
        PUSH r
        PUSHS "and option table 100"
        PUSH n
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSHINT 5
        JSR_P toggle.cpu 1
        PUSHS "form: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
