; table.round rounds the double columns of a table binding to the decimals
; and rounding of their domains (spsmp110.amount: 2 decimals, up): by the
; table, and by the column variable.
.object
.var spsmp110.amount double extern ddname
.var rc long extern
.function main
.externs spsmp110.amount rc
        LINE 1 "round"
        PUSH spsmp110.amount
        PUSHFP 12.3456
        MOVE
        PUSH rc
        PUSHS "tspsmp110"
        JSR table.round 1
        MOVE
        PUSHS " "
        PUSHS "round: by the table"
        PUSH rc
        PUSHS "%.6f"
        PUSH spsmp110.amount
        JSR sprintf$ 2
        JSR concat$ 4
        JSR_P tlx.mesg$ 1
        PUSH spsmp110.amount
        PUSHFP 0.9949
        MOVE
        PUSH spsmp110.amount
        JSR_P table.round 1
        PUSHS " "
        PUSHS "round: by the column"
        PUSHS "%.6f"
        PUSH spsmp110.amount
        JSR sprintf$ 2
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
