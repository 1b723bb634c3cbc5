; The sample's message program (the setting 3gl_message_prog names it, by
; default ottstpmess): the run time starts it when it has something to tell
; the user, such as an input the field editor refused, with the message as
; its first argument and the prompt ("Press <RETURN>") as its second. It
; shows both in a boxed window near the screen's foot until a key, then
; ends; the process that started it sleeps meanwhile and goes on then.
; Assembled without LINE instructions, or the debugger would stop in it.
.object
.var w long
.var msg string 4100
.var prompt string 100
.var k string 4
.function main
.locals w msg prompt k
        PUSH msg
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH prompt
        PUSHINT 2
        JSR argv$ 1
        MOVE
        PUSH w
        PUSHINT 4
        PUSHINT 64
        PUSHINT 18
        PUSHINT 9
        JSR new.window 4
        MOVE
        PUSHINT 1
        PUSHINT 1
        PUSHINT 64
        PUSHINT 4
        PUSHINT 0
        JSR_P box 5
        PUSHINT 3
        PUSHINT 2
        JSR cp$ 2
        PUSHS "%.60s"
        PUSH msg
        JSR sprintf$ 2
        PUSHINT 3
        PUSHINT 3
        JSR cp$ 2
        PUSHS "%.60s"
        PUSH prompt
        JSR sprintf$ 2
        JSR_P "#output" 4
        PUSH k
        JSR_0 keyin$
        MOVE
        JSR_0P abort
.end
