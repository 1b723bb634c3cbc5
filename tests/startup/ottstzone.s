; Time zones per process: the parent converts fixed UTC times of a summer
; and a winter day in Europe/Amsterdam, starts itself as a child that does
; the same in America/New_York, waits for the child's end and converts once
; more, still in its own zone. Each conversion goes both ways in both forms
; of utc.to.local and local.to.utc.
.object
.var child long extern
.var said string 80 extern
.var secs long
.var label string 20
.var zone string 60
.var day long
.var tim long
.var back long
.var uday long
.var usec long
.var lday long
.var lsec long
.var line string 240
.function main
.externs child said
        LINE 1 "zone"
        PUSH said
        PUSHINT 1
        JSR argv$ 1
        MOVE
        PUSH said
        PUSHS "child"
        br.cbeq @kid
        PUSHS "Europe/Amsterdam"
        JSR_P set.time.zone 1
        call.p both
        LINE 2 "zone"
        PUSH child
        PUSHS "ottstzone"
        PUSHS "child"
        JSR activate 2
        MOVE
        PUSH said
        PUSH child
        JSR wait 1
        MOVE
        PUSHLONG 1720094400
        PUSHS "again"
        call.p show 2
        PUSHS " "
        PUSHS "zone: the child said"
        PUSH said
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
kid:    LINE 3 "zone"
        PUSHS "America/New_York"
        JSR_P set.time.zone 1
        call.p both
        PUSHS "new york done"
        JSR_P exit 1
.end

; both(): a summer and a winter day.
.function both
        PUSHLONG 1720094400
        PUSHS "summer"
        call.p show 2
        PUSHLONG 1705320000
        PUSHS "winter"
        call.p show 2
        RET
.end

; show(secs, label): the local time of the UTC seconds and back, and the
; same through UTC day numbers.
.function show
.params secs label
.locals zone day tim back uday usec lday lsec line
        PUSH zone
        JSR_P get.time.zone 1
        PUSH secs
        PUSH day
        PUSH tim
        JSR_P utc.to.local 3
        PUSH day
        PUSH tim
        PUSH back
        JSR_P local.to.utc 3
        PUSH uday
        PUSH usec
        PUSH day
        PUSH tim
        JSR_P local.to.utc 4
        PUSH lday
        PUSH lsec
        PUSH uday
        PUSH usec
        JSR_P utc.to.local 4
        PUSH line
        PUSHS " "
        PUSHS "zone:"
        PUSH zone
        PUSH label
        PUSHS "local"
        PUSH day
        PUSH tim
        PUSHS "back"
        PUSH back
        PUSHS "utc"
        PUSH uday
        PUSH usec
        PUSHS "local again"
        PUSH lday
        PUSH lsec
        JSR concat$ 15
        MOVE
        PUSH line
        JSR_P tlx.mesg$ 1
        RET
.end
