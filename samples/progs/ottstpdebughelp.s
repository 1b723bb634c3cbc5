; The debugger's help viewer ("help", "?" and the Help button): a summary
; of the commands in a character window, until a key. Assembled without
; LINE instructions, or the debugger would stop in it.
.object
.var w long
.var k string 4
.function main
.locals w k
        PUSH w
        PUSHINT 20
        PUSHINT 80
        PUSHINT 1
        PUSHINT 1
        JSR new.window 4
        MOVE
        PUSHINT 1
        PUSHINT 1
        PUSHINT 80
        PUSHINT 20
        PUSHINT 0
        JSR_P box 5
        PUSHINT 3
        PUSHINT 1
        JSR cp$ 2
        PUSHS " Debugger commands (any key closes this help) "
        PUSHINT 3
        PUSHINT 3
        JSR cp$ 2
        PUSHS "s [n]      step             S [n]      step over        return  to the caller"
        PUSHINT 3
        PUSHINT 4
        JSR cp$ 2
        PUSHS "c [n]      continue         C [n]      animate          g [src] n  go to line"
        PUSHINT 3
        PUSHINT 5
        JSR cp$ 2
        PUSHS "b [src] n  breakpoint       d [src] n  delete one       D [src]  delete all"
        PUSHINT 3
        PUSHINT 6
        JSR cp$ 2
        PUSHS "B [src]    list them        d          ask for each     stop if EXPR"
        PUSHINT 3
        PUSHINT 7
        JSR cp$ 2
        PUSHS "stop in FUNC               status [n|stop|trace]       delete all|n"
        PUSHINT 3
        PUSHINT 8
        JSR cp$ 2
        PUSHS "t VAR [v]  stop on change   T VAR [v]  print changes    u VAR, U  untrace"
        PUSHINT 3
        PUSHINT 9
        JSR cp$ 2
        PUSHS "EXPR       print            EXPR/d /D /x /X /b  formats  VAR := EXPR  assign"
        PUSHINT 3
        PUSHINT 10
        JSR cp$ 2
        PUSHS "l, L       variables        f [noarg|noname] [n]  the stack"
        PUSHINT 3
        PUSHINT 11
        JSR cp$ 2
        PUSHS "lp Lp instr sym dd Fdebug  dumps, paged in a window   fdebug  tables"
        PUSHINT 3
        PUSHINT 12
        JSR cp$ 2
        PUSHS "/TEXT      search           v [src] [n]  show a line    p  back to the stop"
        PUSHINT 3
        PUSHINT 13
        JSR cp$ 2
        PUSHS "cs [src], cc, ds  source and command windows    split n, width n"
        PUSHINT 3
        PUSHINT 14
        JSR cp$ 2
        PUSHS "swap [off], hide [on]  window swapping   slow n  animation   trap on|off"
        PUSHINT 3
        PUSHINT 15
        JSR cp$ 2
        PUSHS "^J ^K      cursor down, up  ^D ^U      page down, up    Escape  history"
        PUSHINT 3
        PUSHINT 16
        JSR cp$ 2
        PUSHS "clear      clears output    q          ends the program help, ?  this text"
        PUSHINT 3
        PUSHINT 18
        JSR cp$ 2
        PUSHS "A click: on a line number moves there, on the line's start sets a breakpoint,"
        PUSHINT 3
        PUSHINT 19
        JSR cp$ 2
        PUSHS "on a name prints it."
        JSR_P "#output" 34
        PUSH k
        JSR_0 keyin$
        MOVE
        JSR_0P abort
.end
