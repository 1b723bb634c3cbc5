; Reads the small XML document named by the third argument and writes it to
; the file named by the second (so that what a first document costs once is
; spent), then reads the XML document named by the first argument with
; xmlread and writes it with xmlwrite to that file. Logs the bytes of the
; second write (or the reader's message), then the milliseconds of its
; read and of its write.
.object names
.var f string 250
.var o string 250
.var w string 250
.var m$ string 200 extern
.var n long extern
.var t1 long extern
.var doc long
.var t0 long
.var t2 long
.var rf string 250
.var rt string 250
.var rh long
.var rd long
.function main
        call.p bench 0
        JSR_0P abort
        RET
.end
.function bench void
.locals f o w doc t0 t2
.externs m$ n t1
        PUSH f
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH o
        PUSHINT 2
        JSR argv$ 1
        MOVE
        PUSH w
        PUSHINT 3
        JSR argv$ 1
        MOVE
        PUSH doc
        PUSH w
        PUSH o
        call rw 2
        MOVE
        PUSH doc
        JSR_P xmldelete 1
        PUSH t0
        JSR_0 mtime
        MOVE
        PUSH doc
        PUSH f
        PUSH o
        call rw 2
        MOVE
        PUSH doc
        PUSHBYTE 0
        br.cbne @done
        PUSHS " "
        PUSHS "read failed:"
        PUSH m$
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        RET
done:   PUSH t2
        JSR_0 mtime
        MOVE
        PUSH n
        JSR_P tlx.mesg$ 1
        PUSH t1
        PUSH t0
        SUB
        JSR_P tlx.mesg$ 1
        PUSH t2
        PUSH t1
        SUB
        JSR_P tlx.mesg$ 1
        RET
.end
; Reads the file `rf` and writes its tree to `rt`: the tree (0 when the read
; failed, with the message in m$); the bytes written go to n, the time
; between the read and the write to t1.
.function rw long
.params rf rt
.locals rh rd
.externs m$ n t1
        PUSH rh
        PUSH rf
        PUSHS "r"
        JSR seq.open 2
        MOVE
        PUSH rd
        PUSH rh
        PUSH m$
        JSR xmlread 2
        MOVE
        PUSH rh
        JSR_P seq.close 1
        PUSH t1
        JSR_0 mtime
        MOVE
        PUSH rd
        PUSHBYTE 0
        br.cbeq @out
        PUSH rh
        PUSH rt
        PUSHS "w"
        JSR seq.open 2
        MOVE
        PUSH n
        PUSH rh
        PUSH rd
        JSR xmlwrite 2
        MOVE
        PUSH rh
        JSR_P seq.close 1
out:    PUSH rd
        RET
.end
