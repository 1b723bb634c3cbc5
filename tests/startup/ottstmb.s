; The multibyte built-ins in a Hebrew locale: logs whether right-to-left
; support is on and the text holds right-to-left letters, mb.rev$ of three
; Hebrew letters, a blank and 123 in three modes, the UTF-8 and UTF-16
; forms of Hebrew text with their lengths, and the display width.
.object
.var n long
.var out string 80
.var heb string 20 tss
.var letters string 8 tss
.function main
.locals n out heb letters
        LINE 1 "mb"
        PUSH heb
        PUSHS "\xe0\xe1\xe2 123"
        MOVE
        PUSH letters
        PUSHS "\xe0\xe1\xe2"
        MOVE
        PUSHS " "
        PUSHS "mb: isbidi"
        JSR_0 mb.isbidi
        PUSHS "hasbidi"
        PUSH heb
        JSR mb.hasbidi 1
        PUSHS "latin"
        PUSHS "abc 123"
        JSR mb.hasbidi 1
        JSR concat$ 7
        JSR_P tlx.mesg$ 1
        LINE 2 "mb"
        PUSHS " "
        PUSHS "mb: rev 0"
        PUSH heb
        PUSHINT 0
        JSR mb.rev$ 2
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "mb: rev 4"
        PUSH heb
        PUSHINT 4
        JSR mb.rev$ 2
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        PUSHS " "
        PUSHS "mb: rev 12"
        PUSH heb
        PUSHINT 12
        JSR mb.rev$ 2
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        LINE 3 "mb"
        PUSH n
        PUSH out
        PUSH heb
        PUSHINT 0
        JSR utf8.export 3
        MOVE
        PUSHS " "
        PUSHS "mb: utf8"
        PUSH n
        PUSH out
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSH out
        PUSH letters
        JSR uni.export 2
        MOVE
        PUSHS " "
        PUSHS "mb: uni"
        PUSH n
        PUSH out
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        LINE 4 "mb"
        PUSHS " "
        PUSHS "mb: width"
        PUSH heb
        JSR mb.width 1
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
