; The development tools' release object of the sample installation. The
; database client's logon tells the tools' release from the directory it
; lies in (tools/TT7.1_A); the object itself is never run.
.object
.function main
        JSR_0P abort
.end
