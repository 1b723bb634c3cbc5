; The directory built-ins against the test's own directory server: checks
; that the directory is there (server from the installation's registry,
; context from the server's root entry), reads an entry and logs its mail,
; then, bound as the directory's administrator (server from argument 1,
; password from argument 2), creates an entry, updates it, walks a search
; both ways, removes another entry and reads it again: the failure's
; code is in dir.last.error.
.object
.var obj long extern
.var list long extern
.var srch long extern
.var rows long extern
.var rc long extern
.var i long extern
.var txt string 200 extern
.var srv string 80 extern
.var pw string 80 extern
.var line string 240 extern
.var dir.last.error long extern
.function main
.externs obj list srch rows rc i txt srv pw line dir.last.error
        LINE 1 "dir"
        PUSH srv
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH pw
        PUSHINT 2
        JSR argv$ 1
        MOVE
        PUSH rc
        JSR_0 dir.is.available
        MOVE
        PUSHS " "
        PUSHS "dir: available"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 2 "dir"
        PUSH obj
        PUSH list
        JSR_P dir.init.object 2
        PUSH rc
        PUSH obj
        PUSHS "cn=Ana Lima,ou=People"
        JSR dir.get.object 2
        MOVE
        PUSH i
        PUSH list
        PUSHS "mail"
        JSR dir.find.element 2
        MOVE
        PUSH list
        PUSH i
        PUSHINT 0
        PUSH txt
        JSR_P dir.get.value.str 4
        PUSH i
        PUSH list
        PUSH i
        JSR dir.get.element.type 2
        MOVE
        PUSHS " "
        PUSHS "dir: read"
        PUSH rc
        PUSHS "mail"
        PUSH txt
        PUSHS "type"
        PUSH i
        JSR concat$ 7
        JSR_P tlx.mesg$ 1
        LINE 3 "dir"
        PUSH srv
        PUSHS "dc=tolvex,dc=test"
        PUSHS "cn=admin,dc=tolvex,dc=test"
        PUSH pw
        JSR_P dir.set.server 4
        PUSH obj
        JSR_P dir.clear.object 1
        PUSH i
        PUSH list
        PUSHS "objectClass"
        PUSHINT 6
        PUSHS "inetOrgPerson"
        JSR dir.add.element.str 4
        MOVE
        PUSH list
        PUSHS "cn"
        PUSHINT 3
        PUSHS "Di Eck"
        JSR_P dir.add.element.str 4
        PUSH list
        PUSHS "sn"
        PUSHINT 3
        PUSHS "Eck"
        JSR_P dir.add.element.str 4
        PUSH list
        PUSHS "mail"
        PUSHINT 3
        PUSHS "di@tolvex.test"
        JSR_P dir.add.element.str 4
        PUSH rc
        PUSH obj
        PUSHS "ou=People"
        PUSHS "cn=Di Eck"
        JSR dir.create.object 3
        MOVE
        PUSHS " "
        PUSHS "dir: created"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 4 "dir"
        PUSH obj
        PUSHS "cn=Di Eck,ou=People"
        JSR_P dir.get.object 2
        PUSH i
        PUSH list
        PUSHS "mail"
        JSR dir.find.element 2
        MOVE
        PUSH list
        PUSH i
        PUSHINT 0
        PUSHS "eck@tolvex.test"
        JSR_P dir.set.value.str 4
        PUSH rc
        PUSH obj
        JSR dir.update.object 1
        MOVE
        PUSHS " "
        PUSHS "dir: updated"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 5 "dir"
        PUSH srch
        PUSH rows
        JSR_P dir.init.search 2
        PUSH rc
        PUSH srch
        PUSHS "ou=People"
        PUSHS "(mail=*)"
        PUSHS "cn,mail"
        PUSHLONG 131072
        JSR dir.execute.search 5
        MOVE
        PUSHS " "
        PUSHS "dir: search"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSH srch
        JSR dir.get.first.row 1
        MOVE
walk:   PUSH rc
        PUSHINT 0
        br.cbne @ended
        call.p show
        PUSH rc
        PUSH srch
        JSR dir.get.next.row 1
        MOVE
        br.bra @walk
ended:  PUSHS " "
        PUSHS "dir: end"
        PUSH rc
        PUSHS "columns"
        PUSH rows
        JSR dir.get.element.count 1
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSH srch
        JSR dir.get.prev.row 1
        MOVE
        call.p show
        LINE 6 "dir"
        PUSH rc
        PUSHS "cn=Bo Berg,ou=People"
        JSR dir.remove.object 1
        MOVE
        PUSHS " "
        PUSHS "dir: removed"
        PUSH rc
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 7 "dir"
        PUSH rc
        PUSH obj
        PUSHS "cn=Bo Berg,ou=People"
        JSR dir.get.object 2
        MOVE
        PUSHS " "
        PUSHS "dir: gone"
        PUSH rc
        PUSHS "last error"
        PUSH dir.last.error
        JSR concat$ 5
        JSR_P tlx.mesg$ 1
        PUSH srch
        JSR_P dir.free.search 1
        PUSH obj
        JSR_P dir.free.object 1
        PUSHS "dir done"
        JSR_P exit 1
.end

; show(): the cn and mail of the current row.
.function show
.externs rows i txt line
        PUSH i
        PUSH rows
        PUSHS "cn"
        JSR dir.find.element 2
        MOVE
        PUSH rows
        PUSH i
        PUSHINT 0
        PUSH txt
        JSR_P dir.get.value.str 4
        PUSH line
        PUSHS " "
        PUSHS "dir: row"
        PUSH txt
        JSR concat$ 3
        MOVE
        PUSH i
        PUSH rows
        PUSHS "mail"
        JSR dir.find.element 2
        MOVE
        PUSH rows
        PUSH i
        PUSHINT 0
        PUSH txt
        JSR_P dir.get.value.str 4
        PUSHS " "
        PUSH line
        PUSH txt
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        RET
.end
