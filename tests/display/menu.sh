#!/bin/bash
# The menus' end-to-end case: ottdspmenu in a fresh sample installation
# against dsrv answering from its model: the chain of the installed menu
# file steered and logged, the bar menu of the text file built and a
# button picked by the script, in both encodings.
#   menu.sh plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_menu
SAMPLE_EXTRA_PROGS="$here/ottdspmenu.s" bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null ||
  { echo "sample installation failed"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
transcript=$tmp/transcript
script=$tmp/script
uni=(--timeout 60) opt=()
if [ "$mode" = unicode ]; then uni+=(--unicode) opt=(-dsunicode); fi
printf '%s\n' ack \
  "menu-pick 11 File \"Open\"" "status 0" >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspmenu >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the pick and exit 0" [ $? = 0 ]
expect_texts "the program's lines" "$rtlog" <"$here/menu.log.expected"
check "the chain's window" grep -q '^> 1 CreateCWindow pid=1 object=12 ' "$transcript"
check "the menu's texts" grep -q 'PrintString pid=1 object=12 .*DsNstring="Sample menu 2"' "$transcript"
check "the cascade button" grep -q 'CreateSubObject pid=1 object=1 DsNparent=13 DsNobjectType=9 DsNname="File"' "$transcript"
check "the button" grep -q 'CreateSubObject pid=1 object=11 DsNparent=14 DsNobjectType=14 DsNreturnValue=11 DsNname="Open" DsNattribute=0 DsNmnemonic="O"' "$transcript"
check "the pick" grep -q '^< 4 DsNmenuSelect target=1 14 11$' "$transcript"
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
