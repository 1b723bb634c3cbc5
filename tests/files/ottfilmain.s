; Files by name and by handle in the directory given as argument 1: writes
; and reads a file, makes a directory, copies into it, lists both, reads a
; status and removes everything again. Each result is a line of the log.
.object
.var d string 200 extern
.var f string 250 extern
.var sub string 250 extern
.var g string 250 extern
.var buf string 20 extern
.var name string 100 extern
.var h long extern
.var rc long extern
.var r2 long extern
.var size long extern
.function main
.externs d f sub g buf name h rc r2 size
        LINE 1 "main"
        PUSH d
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH f
        PUSHS "/"
        PUSH d
        PUSHS "a.txt"
        JSR concat$ 3
        MOVE
        PUSH sub
        PUSHS "/"
        PUSH d
        PUSHS "sub"
        JSR concat$ 3
        MOVE
        PUSH g
        PUSHS "/"
        PUSH sub
        PUSHS "b.txt"
        JSR concat$ 3
        MOVE

        LINE 2 "main"             ; write two lines
        PUSH h
        PUSH f
        PUSHS "w"
        JSR seq.open 2
        MOVE
        PUSH rc
        PUSHS "line one"
        PUSH h
        JSR seq.puts 2
        MOVE
        PUSHS "line two"
        PUSH h
        JSR_P seq.puts 2
        PUSH r2
        PUSH h
        JSR seq.close 1
        MOVE
        PUSHS " "
        PUSHS "files: written, handle"
        PUSH h
        PUSH rc
        PUSH r2
        JSR concat$ 5
        JSR_P tlx.mesg$ 1

        LINE 3 "main"             ; read them back, then the end
        PUSH h
        PUSH f
        PUSHS "r"
        JSR seq.open 2
        MOVE
rd:     PUSH rc
        PUSH buf
        PUSHINT 20
        PUSH h
        JSR seq.gets 3
        MOVE
        PUSHS " "
        PUSHS "files: read"
        PUSH rc
        PUSH buf
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH rc
        PUSHINT 0
        br.cbeq @rd
        PUSH h
        JSR_P seq.close 1

        LINE 4 "main"             ; a directory and a copy in it
        PUSH rc
        PUSH sub
        JSR mkdir 1
        MOVE
        PUSH r2
        PUSH f
        PUSH g
        JSR file.cp 2
        MOVE
        PUSHS " "
        PUSHS "files: mkdir and copy"
        PUSH rc
        PUSH r2
        JSR concat$ 4
        JSR_P tlx.mesg$ 1

        LINE 5 "main"             ; list: the file, then from the start the directory
        PUSH h
        PUSH d
        JSR dir.open 1
        MOVE
        PUSHS " "
        PUSHS "files: list"
        PUSH h
        PUSHINT 4
        JSR dir.entry 2
        PUSH h
        JSR dir.rewind 1
        PUSH h
        PUSHINT 1
        JSR dir.entry 2
        PUSH h
        PUSHINT 1
        JSR dir.entry 2
        PUSHS "."
        JSR concat$ 7
        JSR_P tlx.mesg$ 1
        PUSH h
        JSR_P dir.close 1

        LINE 6 "main"             ; the copy's size
        PUSH rc
        PUSH g
        PUSH size
        JSR file.stat 2
        MOVE
        PUSHS " "
        PUSHS "files: stat"
        PUSH rc
        PUSH size
        JSR concat$ 4
        JSR_P tlx.mesg$ 1

        LINE 7 "main"             ; remove everything
        PUSHS " "
        PUSHS "files: remove"
        PUSH g
        JSR file.rm 1
        PUSH sub
        JSR rmdir 1
        PUSH f
        JSR file.rm 1
        PUSH sub
        JSR dir.open 1
        JSR concat$ 6
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
