#!/bin/bash
# The menus' end-to-end case: ottdspmenu in a fresh sample installation
# against dsrv answering from its model: the chain of the installed menu
# file steered and logged, the bar menu of the text file built and a
# button picked by the script; then the menu sample ospsmpmenu steered by
# scripted keys and a pick from its bar; in both encodings.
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
# The menu sample steered by keys: sideways to the chain's second menu, its
# session item (which this installation lacks), its submenu item (a chain
# of its own), Escape out of that and Escape again for the question, then
# File/Quit from the bar.
# The keys go once the chain's window shows its first menu (the time is a
# bound: the grid line fails when the menu is not drawn by then).
printf '%s\n' ack "wait 2500" "grid 16 2 \"│ Sample menu 1                        │\"" "press Right Right Right Return" "press Left Down Return" "press Escape Escape" \
  "menu-pick 11 File Quit" "status 0" >"$script"
: >"$rtlog"
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript.keys" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ospsmpmenu >"$tmp/dsrv.keys.out" 2>&1
check "dsrv exit 0: the keys, the pick and exit 0" [ $? = 0 ]
expect_texts "the menu sample's lines" "$rtlog" <<'END'
menu sample: bar 12, chain 1
menu sample: chose Save (kind 2, tspsmp002)
menu sample: tspsmp002 cannot be started
menu sample: chose Back (kind 3, mspsmp1)
menu sample: back to the outer chain
menu sample: picked 19 of menu 13
menu sample: done
END
check "the inner chain had a window of its own, destroyed by Escape" \
  grep -q '^> 1 DestroyWindow pid=1 object=17' "$transcript.keys"
check "the question popped up over the main window" grep -q '^> 1 ChangeObject pid=1 object=15 DsNsetState=1' "$transcript.keys"
check "the shared window showed the second menu, then its submenu item highlighted" sh -c \
  "grep -A 30 'object=16 .*DsNstring=\"Sample menu 2\"' \"\$1\" | grep -q 'object=16 DsNx=6 DsNy=4 DsNattribute=1024 DsNstring=\"Back\"'" _ "$transcript.keys"
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$transcript.keys" "$tmp/dsrv.keys.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
