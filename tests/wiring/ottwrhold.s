; Shared copies: the first run time runs this and waits until the file
; $ZRE/tmp/release exists (its objects, sets and locales are in the segment
; by then); a second run with an argument ends at once. Both convert a text
; to UTF-8 first (the Unicode maps are read then), and both start the
; release-60 program ottwr60 and wait for it.
.object
.var n long extern
.var child long extern
.var said string 80 extern
.var path string 200 extern
.function main
.externs n child said path
        LINE 1 "hold"
        PUSHS "shared: started"
        JSR_P tlx.mesg$ 1
        PUSH said
        PUSHS "shared"
        PUSHINT 0
        JSR_P utf8.export 3
        PUSH child
        PUSHS "ottwr60"
        JSR activate 1
        MOVE
        PUSH said
        PUSH child
        JSR wait 1
        MOVE
        PUSH n
        JSR_0 argc
        MOVE
        PUSH n
        PUSHINT 1
        br.cbne @done
        PUSHS "shared: holding"
        JSR_P tlx.mesg$ 1
        PUSH path
        PUSHS "/"
        PUSHS "ZRE"
        JSR getenv$ 1
        PUSHS "tmp"
        PUSHS "release"
        JSR concat$ 4
        MOVE
wait:   PUSHINT 100
        JSR_P suspend 1
        PUSH path
        JSR file.stat 1
        PUSHINT 0
        br.cbne @wait
done:   PUSHS "shared: done"
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
