; The partner process of the sample: waits for one bucket, answers its
; sender with the text in capitals and its length, and ends.
.object
.var from long extern
.var text string 200 extern
.function main
.externs from text
        LINE 1 "echo"
        PUSH text                 ; text = receive.bucket$(from)
        PUSH from
        JSR receive.bucket$ 1
        MOVE
        LINE 2 "echo"
        PUSH from                 ; send.bucket(from, concat$(" ", toupper$(text), len(text), "characters"))
        PUSHS " "
        PUSH text
        JSR toupper$ 1
        PUSH text
        JSR len 1
        PUSHS "characters"
        JSR concat$ 4
        JSR_P send.bucket 2
        JSR_0P abort
.end
