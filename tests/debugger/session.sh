#!/bin/bash
# The debugger on a display server, end to end: dsrv starts tolvex on the
# handed-over channel (and ends with it) in a fresh sample installation,
# runs a script of keys against the debugger's windows and dumps its main
# window where the script says; the dumps equal the golden files, the
# run-time log holds what the program did.
#   session.sh CASE TOLVEX DSRV OBJASM SHMSERV SHMADM
# Cases:
#   plain, unicode  the debug sample's session (session.script), plainly
#                   and with -dsunicode: first stop, a breakpoint in the
#                   loop, continue, print, assign, step, delete, continue
#                   to the end; the partner ticks during the stops
#   div             a division by zero: "Can not continue", c refused, q
#   spool           lp pages the variable listing in the spool program,
#                   help shows the help viewer
#   xml             a click on a variable that holds an XML tree shows
#                   the tree in the XML viewer, until a key
#   nodebug, disabled, defaults  -nodebug, DISABLE_DEBUGGER=1 and
#                   disable_debugger: 1 in lib/defaults/all (what a
#                   production installation sets): no stop, no debugger
#                   window
# SESSION_SCREENS=FILE also writes the screens the case dumped to FILE (to
# look at them, or to make a golden file anew).
set -u
case_name=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/../display/display_lib.sh"
display_init tlx_dbgsess "$here/ottdbgdiv.s" "$here/ottdbgxml.s"
unset DISABLE_DEBUGGER
# The test programs' sources, where the path table sends their names;
# older than the objects, or a copy made in a later second than the
# object's assembly would bring the debugger's warning about a source more
# recent than its object.
mkdir -p "$zre/src/pttdbg"
cp "$here/pttdbgdiv" "$zre/src/pttdbg/pdbgdiv"
cp "$here/pttdbgxml" "$zre/src/pttdbg/pdbgxml"
touch -d "2000-01-01 00:00:00" "$zre/src/pttdbg/pdbgdiv" "$zre/src/pttdbg/pdbgxml"
uni=(--timeout 60 --type 2) opt=()
[ "$case_name" = unicode ] && uni+=(--unicode) opt=(-dsunicode)
program=ospsmpdbg body=session.script
case $case_name in
  div) program=ottdbgdiv body=div.script ;;
  spool) body=spool.script ;;
  xml) program=ottdbgxml body=xml.script ;;
  nodebug) opt=(-nodebug) body= ;;
  disabled) export DISABLE_DEBUGGER=1; body= ;;
  defaults) echo "disable_debugger: 1" >>"$zre/lib/defaults/all"; body= ;;
esac
{
  printf '%s\n' ack
  [ -n "$body" ] && cat "$here/$body"
  printf '%s\n' "status 0"
} >"$script"
with_shm
# The screens the script dumps, in order.
screens() { grep -E '^= (screen|\|)' "$transcript"; }
# The screens equal a golden file, or the case fails with the difference.
same_screens() { # file what
  if ! diff "$here/$1" <(screens) >"$tmp/screen.diff" 2>&1; then
    echo "FAILED: $2"
    cat "$tmp/screen.diff"
    fail=1
  fi
}
# The texts of the program's lines.
ticks() { messages | grep -c '^sample: tick [0-9]*$'; }

"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" "${opt[@]}" \
  -logfile "$rtlog" "$program" >"$tmp/dsrv.out" 2>&1 &
dsrv_pid=$!
if [ "$case_name" = spool ]; then
  # While the spool program shows the dump file: it is the user's alone.
  dump=
  for _ in $(seq 200); do
    dump=$(find "$zre/tmp" -name 'dbg*' -type f 2>/dev/null | head -n 1)
    [ -n "$dump" ] && break
    kill -0 "$dsrv_pid" 2>/dev/null || break
    sleep 0.05
  done
  check "the dump file is there while the spool program runs" [ -n "$dump" ]
  [ -n "$dump" ] && check "the dump file is 0600" [ "$(stat -c %a "$dump")" = 600 ]
fi
wait "$dsrv_pid"
rc=$?
[ -n "${SESSION_SCREENS:-}" ] && screens >"$SESSION_SCREENS"
check "dsrv exit 0: every step of the script, the close and tolvex's exit 0" [ "$rc" = 0 ]

case $case_name in
  plain | unicode)
    same_screens session.screen.expected "the debugger's screens"
    check "the last line shows the assignment (100 + 2 + ... + 10)" \
      [ "$(messages | tail -n 1)" = "sample: the total is 154" ]
    # The stops took well over a second and a half; the partner ticks
    # every 100 ms throughout.
    n=$(ticks)
    check "the partner ticked during the stops ($n ticks)" [ "$n" -ge 10 ]
    ;;
  div)
    same_screens div.screen.expected "the debugger's screen after the fatal error"
    check "the float exception with its line" grep -q "FATAL ERROR: float exception in 'ottdbgdiv' at line 2" "$central"
    check "one fatal error: c was refused, q ended the process" \
      [ "$(grep -c "FATAL ERROR: float exception" "$central")" = 1 ]
    check "the line after it never ran" lacks "$rtlog" "div: not reached"
    ;;
  spool)
    same_screens spool.screen.expected "the spool program's screen"
    check "the dump file is gone" [ -z "$(find "$zre/tmp" -name 'dbg*' -type f)" ]
    ;;
  xml)
    same_screens xml.screen.expected "the XML viewer's screen"
    check "the program went on after the viewer" grep -q "xml: done" "$rtlog"
    ;;
  nodebug | disabled | defaults)
    check "the sample ran through" [ "$(messages | tail -n 1)" = "sample: the total is 55" ]
    check "no debugger window" lacks "$transcript" 'DsNtitle="Debugger"'
    check "no character window at all" lacks "$transcript" " CreateCWindow "
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if [ "$fail" != 0 ]; then
  for f in "$tmp/dsrv.out" "$transcript" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 80 "$f"; }
  done
fi
exit $fail
