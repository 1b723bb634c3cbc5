; A table that the dictionary lacks: "Undefined symbol dd_name ...".
.object
.var tzzfat100 long extern table
.var zzfat100.key string 8 extern fixed ddname
.function main
.externs tzzfat100 zzfat100.key
        PUSH zzfat100.key
        PUSHS "A"
        MOVE
        PUSH tzzfat100
        JSR_P db.eq 1
        JSR_0P abort
.end
