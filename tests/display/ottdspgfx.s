; The graphics end-to-end case: a graphic window, two gcs, a font, parts of
; every type and an image of a pixmap object holding a GIF that
; compress.pixmap made; then it reads back, hit-tests, restacks and logs.
.object
.var win long
.var gc long
.var gc2 long
.var font long
.var rect long
.var poly long
.var pie long
.var pix long
.var size long
.var a long
.var b long
.var c long
.var d long
.var n long
.var gcv long array 11
.var fsreq long array 9
.var fsres long array 9
.var pts long array 3 2
.var back long array 3 2
.var colours long array 3
.var members long array 2
.var pixels string 16
.var gif string 2000
.function main
.locals win gc gc2 font rect poly pie pix size a b c d n gcv fsreq fsres pts back colours members pixels gif
        LINE 1 "main"
; the graphic window (class 4) of 200 x 120 in the main window 11
        PUSH win
        PUSHINT 4
        PUSHINT 11
        PUSHINT 5
        PUSHINT 200
        PUSHINT 6
        PUSHINT 120
        JSR create.object 6
        MOVE
; gc: red strokes of width 2
        PUSHINT 2
        POFF gcv
        PUSHLONG 0xff0000
        MOVE
        PUSHINT 5
        POFF gcv
        PUSHINT 2
        MOVE
        PUSH gc
        PUSHINT 0
        PUSHINT 0x12
        PUSH gcv
        JSR create.gc 3
        MOVE
; gc2: blue strokes, green fill, filled
        PUSHINT 2
        POFF gcv
        PUSHINT 0xff
        MOVE
        PUSHINT 4
        POFF gcv
        PUSHLONG 0x00ff00
        MOVE
        PUSHINT 7
        POFF gcv
        PUSHINT 1
        MOVE
        PUSH gc2
        PUSHINT 0
        PUSHINT 0x4a
        PUSH gcv
        JSR create.gc 3
        MOVE
; a font of height 20, set into the first gc
        PUSHINT 4
        POFF fsreq
        PUSHINT 20
        MOVE
        PUSH font
        PUSHINT 0
        PUSHINT 8
        PUSH fsreq
        PUSH fsres
        JSR load.font 4
        MOVE
        PUSHINT 8
        POFF gcv
        PUSH font
        MOVE
        PUSH gc
        PUSHINT 0x80
        PUSH gcv
        JSR_P change.gc 3
        PUSHS "font height %d width %d"
        PUSHINT 4
        POFF fsres
        PUSHINT 7
        POFF fsres
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
; the parts
        PUSH rect
        PUSH win
        PUSH gc
        PUSHNEGB 1
        PUSHINT 10
        PUSHINT 10
        PUSHINT 60
        PUSHINT 40
        JSR create.rectangle 7
        MOVE
        PUSH win
        PUSH gc
        PUSHNEGB 1
        PUSHINT 0
        PUSHINT 110
        PUSHINT 190
        PUSHINT 110
        JSR_P create.line 7
        PUSHINT 1
        PUSHINT 1
        POFF pts
        PUSHINT 100
        MOVE
        PUSHINT 1
        PUSHINT 2
        POFF pts
        PUSHINT 20
        MOVE
        PUSHINT 2
        PUSHINT 1
        POFF pts
        PUSHINT 150
        MOVE
        PUSHINT 2
        PUSHINT 2
        POFF pts
        PUSHINT 60
        MOVE
        PUSHINT 3
        PUSHINT 1
        POFF pts
        PUSHINT 90
        MOVE
        PUSHINT 3
        PUSHINT 2
        POFF pts
        PUSHINT 70
        MOVE
        PUSH poly
        PUSH win
        PUSH gc2
        PUSHNEGB 1
        PUSHINT 3
        PUSH pts
        JSR create.polygon 5
        MOVE
        PUSH win
        PUSH gc
        PUSHNEGB 1
        PUSHINT 3
        PUSH pts
        JSR_P create.polyline 5
        PUSH win
        PUSH gc
        PUSHNEGB 1
        PUSHINT 120
        PUSHINT 70
        PUSHINT 40
        PUSHINT 30
        PUSHINT 0
        PUSHINT 90
        JSR_P create.arc 9
        PUSH pie
        PUSH win
        PUSH gc2
        PUSHNEGB 1
        PUSHINT 160
        PUSHINT 10
        PUSHINT 30
        PUSHINT 30
        PUSHINT 45
        PUSHINT 270
        JSR create.pie 9
        MOVE
        PUSH win
        PUSH gc
        PUSHNEGB 1
        PUSHINT 10
        PUSHINT 80
        PUSHS "hello"
        JSR_P create.gtext 6
        PUSHINT 1
        POFF members
        PUSH rect
        MOVE
        PUSHINT 2
        POFF members
        PUSH poly
        MOVE
        PUSH win
        PUSHNEGB 1
        PUSHINT 2
        PUSH members
        JSR_P create.composite 4
; a 4 x 4 GIF of three colours, a pixmap object holding it, its image
        PUSHINT 1
        POFF colours
        PUSHLONG 0xffffff
        MOVE
        PUSHINT 2
        POFF colours
        PUSHINT 0
        MOVE
        PUSHINT 3
        POFF colours
        PUSHLONG 0xff0000
        MOVE
        PUSH pixels
        PUSHS "\x01\x02\x02\x01\x02\x03\x03\x02\x02\x03\x03\x02\x01\x02\x02\x01"
        MOVE
        PUSH a
        PUSH colours
        PUSHINT 3
        PUSH pixels
        PUSHINT 4
        PUSHINT 4
        PUSH gif
        PUSH size
        JSR compress.pixmap 7
        MOVE
        PUSHS "compress %d size %d"
        PUSH a
        PUSH size
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        PUSH pix
        PUSHINT 31
        PUSHINT 0
        PUSHINT 33
        PUSH gif
        PUSH size
        JSR create.object 5
        MOVE
        PUSH win
        PUSHNEGB 1
        PUSHINT 150
        PUSHINT 80
        PUSH pix
        JSR_P create.image 5
; read back, hit-test, restack
        PUSH n
        PUSH win
        PUSH rect
        PUSH a
        PUSH b
        PUSH c
        PUSH d
        JSR get.rectangle 6
        MOVE
        PUSHS "rectangle %d: %d %d %d %d"
        PUSH n
        PUSH a
        PUSH b
        PUSH c
        PUSH d
        JSR sprintf$ 6
        JSR_P tlx.mesg$ 1
        PUSH a
        PUSH win
        PUSH poly
        PUSH n
        PUSH back
        JSR get.polygon 4
        MOVE
        PUSHS "polygon %d: %d points, last %d %d"
        PUSH a
        PUSH n
        PUSHINT 3
        PUSHINT 1
        POFF back
        PUSHINT 3
        PUSHINT 2
        POFF back
        JSR sprintf$ 5
        JSR_P tlx.mesg$ 1
        PUSH a
        PUSH win
        PUSHINT 170
        PUSHINT 25
        JSR which.gpart 3
        MOVE
        PUSHS "at 170 25: part %d, the pie is %d"
        PUSH a
        PUSH pie
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        PUSH win
        PUSH rect
        PUSHINT 0
        JSR_P shift.gpart 3
        PUSH a
        PUSH win
        JSR first.gpart 1
        MOVE
        PUSH b
        PUSH win
        JSR last.gpart 1
        MOVE
        PUSHS "first %d last %d"
        PUSH a
        PUSH b
        JSR sprintf$ 3
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSHINT 0
        PUSH font
        PUSHS "hello"
        PUSH a
        PUSH b
        JSR text.extends 5
        MOVE
        PUSHS "extent %d: %d x %d"
        PUSH n
        PUSH a
        PUSH b
        JSR sprintf$ 4
        JSR_P tlx.mesg$ 1
        PUSH n
        PUSH gc2
        PUSH a
        PUSH gcv
        JSR get.gc 3
        MOVE
        PUSHS "gc %d: mask %d fill %d"
        PUSH n
        PUSH a
        PUSHINT 4
        POFF gcv
        JSR sprintf$ 4
        JSR_P tlx.mesg$ 1
; the end mark the script waits for
        PUSH win
        PUSHINT 15
        PUSHS "done"
        JSR_P change.object 3
        JSR_0P abort
.end
