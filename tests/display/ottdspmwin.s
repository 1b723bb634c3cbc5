; The main-window end-to-end case: a second main window made current,
; retitled, its mode and size set and read back, its attributes and a
; graphic window's read, a rebuild, a dialog whose argument holds
; directives, a speed bar with a button, and the window destroyed.
.object
.var mw long
.var gw long
.var a long
.var b long
.var c long
.var r long
.var bar long
.var attrs long array 17
.var wattrs long array 8
.var small long array 4
.function main
.locals mw gw a b c r bar attrs wattrs small
        LINE 1 "main"
; a second main window of mode 1, made current
        PUSH mw
        PUSHS "second"
        PUSHINT 1
        PUSHINT 0
        JSR create.mwindow 3
        MOVE
        PUSH mw
        JSR_P change.mwindow 1
        PUSHS "main window %d current %d"
        PUSH mw
        JSR_0 current.mwindow
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        PUSHS "mine: caf\xe9"
        JSR_P set.mwindow.title 1
        PUSHINT 2
        PUSHINT 5
        JSR_P set.mwindow.mode 2
        PUSHINT 0x180
        PUSHINT 320
        PUSHINT 200
        JSR_P set.mwindow.size 3
; read back by re-run
        PUSH r
        PUSH a
        PUSH b
        JSR get.mwindow.mode 2
        MOVE
        PUSHS "mode %d flags %d (%d)"
        PUSH a
        PUSH b
        PUSH r
        JSR sprintf$ 4
        JSR_P tlx.mesg$ 1
        PUSH c
        PUSHINT 0x180
        MOVE
        PUSH r
        PUSH c
        PUSH a
        PUSH b
        JSR get.mwindow.size 3
        MOVE
        PUSHS "size %d x %d flags %d (%d)"
        PUSH a
        PUSH b
        PUSH c
        PUSH r
        JSR sprintf$ 5
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSH attrs
        JSR get.mwindow.attrs 1
        MOVE
        PUSHS "attrs (%d): mode %d group %d %d x %d display %d"
        PUSH r
        PUSHINT 1
        POFF attrs
        PUSHINT 4
        POFF attrs
        PUSHINT 11
        POFF attrs
        PUSHINT 12
        POFF attrs
        PUSHINT 17
        POFF attrs
        JSR sprintf$ 7
        JSR_P tlx.mesg$ 1
; a graphic window in it, and its attributes
        PUSH gw
        PUSHINT 4
        PUSH mw
        PUSHINT 3
        PUSHINT 7
        PUSHINT 4
        PUSHINT 9
        PUSHINT 5
        PUSHINT 200
        PUSHINT 6
        PUSHINT 120
        JSR create.object 10
        MOVE
        PUSH r
        PUSH gw
        PUSH wattrs
        JSR get.window.attrs 2
        MOVE
        PUSHS "window (%d): parent %d at %d,%d size %d x %d"
        PUSH r
        PUSHINT 1
        POFF wattrs
        PUSHINT 2
        POFF wattrs
        PUSHINT 3
        POFF wattrs
        PUSHINT 4
        POFF wattrs
        PUSHINT 5
        POFF wattrs
        JSR sprintf$ 7
        JSR_P tlx.mesg$ 1
        PUSH r
        PUSH gw
        PUSH small
        JSR get.window.attrs 2
        MOVE
        PUSHS "four slots (%d)"
        PUSH r
        JSR sprintf$ 2
        JSR_P tlx.mesg$ 1
        PUSHINT 1
        JSR_P wrebuild 1
; a speed bar in it, current, with a button that changes and goes
        PUSH bar
        PUSH mw
        PUSHINT 1
        JSR create.bar 2
        MOVE
        PUSH bar
        JSR_P change.bar 1
        PUSH r
        JSR_0 current.bar
        PUSHINT 5
        PUSHINT 0
        PUSHS "Save"
        PUSHINT 2
        JSR create.bar.button 5
        MOVE
        PUSHS "bar %d button %d"
        PUSH bar
        PUSH r
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        PUSH bar
        PUSHINT 3
        JSR_P change.bar.attr 2
        PUSH bar
        PUSHINT 5
        PUSHINT 4
        JSR_P change.bar.item.attr 3
        PUSH bar
        PUSHINT 5
        JSR_P destroy.bar.item 2
; a warning whose argument holds directives: they stay text
        PUSHINT 2
        PUSHS "%s: %d%% of %s"
        PUSHS "done"
        PUSHINT 100
        PUSHS "50%n%s"
        JSR_P dialog 5
        PUSH mw
        JSR_P destroy.mwindow 1
        JSR_0P abort
.end
