#!/bin/bash
# A main window's title end to end: a key bound in the user's keymap
# starts ottdsphello with an argument beyond ASCII in a main window of its
# own, whose title (the binding's text) reads back equal: an e-acute of
# ISO-8859-15 plainly and through -dsunicode, a double-width character of
# BIG5 through -dsunicode in that locale.
#   title.sh plain|unicode|big5 TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_title "$here/ottdsphello.s" "$here/ottdspsess.s"
case $mode in
  big5)
    display_mode unicode
    text=$'\x9b\x03\xa4\x40 wide' shown='\x9b\x03\xa4@ wide'
    export ZRE_LOCALE=zh_TW.BIG5
    uni+=(--locale zh_TW.BIG5)
    ;;
  *)
    display_mode "$mode"
    text=$'caf\xe9' shown='caf\xe9'
    ;;
esac
# The start program ottdsphello runs beside a session that sleeps, which
# gives the key a group that reads the keymap; the
# key's process gets a window and a group of its own, made by the initial
# process, whose title is the binding's text. Signal 2 then ends the
# session.
printf 'startprogram: ottdsphello\nkeymap: tkeys\nsessions: tsess\nexec_perms: 11\n' >>"$zre/lib/user/u$(id -un)"
printf 'f5:process:ottdsphello %s\n' "$text" >"$zre/lib/user/tkeys"
printf 'ottdspsess alpha beta\n' >"$zre/lib/user/tsess"
printf '%s\n' ack "expect CreateMainWindow pid=0 object=11" "expect CreateProcess pid=1" \
  "expect LinkObject pid=0 object=11 DsNprocess=1" "expect ChangeMainWindow pid=1 object=11 DsNtype=44" \
  "expect CreateMainWindow pid=0 object=12" "expect CreateProcess pid=2" \
  "expect LinkObject pid=0 object=12 DsNprocess=2" "expect ChangeMainWindow pid=2 object=12 DsNtype=44" \
  "expect ChangeMainWindow pid=2 object=12 DsNtype=43 DsNprocessGroup=2" "expect DestroyWindow pid=0 object=12" \
  "expect ChangeMainWindow pid=1 object=11 DsNtype=42" "expect DestroyWindow pid=0 object=11" \
  "expect ChangeMainWindow pid=1 object=11 DsNtype=43 DsNprocessGroup=1" "key group=2 f5" "expect CreateMainWindow pid=0 object=13 DsNtitle=\"ottdsphello $shown\"" \
  "signal 2 2" "status 0" >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the key's window with its title, and exit 0" [ $? = 0 ]
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-300; }
  done
fi
exit $fail
