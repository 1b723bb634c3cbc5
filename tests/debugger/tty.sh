#!/bin/bash
# The debug sample on a terminal: dsrv --tty --type 2 runs tolvex with
# ospsmpdbg in an 80 x 25 tmux pane (a private tmux server on a socket of
# its own, stopped by its pid), typed into as a user would: the first
# stop's status line and the '>' on line 1, a breakpoint in the loop and
# the marker on its row after c, the total printed, q ends the program
# (and its partner) with status 0. The command line has its prompt, a
# breakpoint's line number is marked (bold and underlined), Backspace edits
# the command line (at its start it deletes nothing), everything reads in
# a dark and a light palette.
#   tty.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (scripts/debian-packages.txt)"; exit 1; }
e2e_init tlx_dbgtty
sock=$tmp/sock
tmux_pid=
tty_cleanup() {
  if [ -n "$tmux_pid" ] && kill -0 "$tmux_pid" 2>/dev/null; then
    kill "$tmux_pid"
    for _ in $(seq 200); do kill -0 "$tmux_pid" 2>/dev/null || break; sleep 0.05; done
  fi
  e2e_cleanup
}
trap tty_cleanup EXIT
bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >"$tmp/install.out" 2>&1 ||
  { echo "sample installation failed"; cat "$tmp/install.out"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20 LC_ALL=C.UTF-8 LANG=C.UTF-8
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER DISABLE_DEBUGGER
with_shm
. "$here/../../peers/dsrv/tests/tty_lib.sh"
keys() { tmux -S "$sock" send-keys -t t "$@"; }
# The pane's line that holds a text.
row_of() { screen | grep -F -- "$1" | head -n 1; }

pane_start "env ZRE=$zre ZRE_TMP=$zre/tmp $dsrv --type 2 --stderr $tmp/stderr --tty $tolvex -logfile $rtlog ospsmpdbg" ||
  { echo "FAILED: no tmux"; exit 1; }
tmux_pid=$pane_server

check "the first stop's status line" shows " Executing:pspsmpdbg:00001 - Source:pspsmpdbg"
check "the help hint" shows 'Type "help" or "?" for command reference'
check "the marker on line 1" sh -c 'printf "%s\n" "$1" | grep -q ">0001: start ticker"' _ "$(screen)"
check "the command line's prompt" line_is 2 ">"
check "the debugger reads in both palettes" readable
# The flags of the cells of line 5's number in the source window.
number_marked() { cells | awk '$6 == "5" || $6 == "0"' | awk -v r="$(screen | grep -n '0005: ' | cut -d: -f1)" '$1 == r' | awk '{print $5}' | sort -u; }
keys b Space 5 x BSpace
check "Backspace deletes on the command line" line_is 2 "> b 5"
keys Enter
check "the breakpoint is set" shows "Breakpoint set at 5 in pspsmpdbg"
check "its line number is marked" [ "$(number_marked)" = bu ]
keys c Enter
check "the breakpoint is hit" shows "Breakpoint hit at 5 in pspsmpdbg"
check "the status line at line 5" shows " Executing:pspsmpdbg:00005 - Source:pspsmpdbg"
check "the marker on line 5's row" sh -c 'printf "%s\n" "$1" | grep -q ">0005:   total := total + i"' _ "$(screen)"
keys c Enter BSpace t o t a l x BSpace Enter
check "the total printed at the second hit" shows " total = 1"
picture debugger
keys q Enter
wait_rc
check "q ends dsrv and tolvex with status 0" [ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ]
check "the program never got to its end" lacks "$rtlog" "sample: the total is"
if [ "$fail" != 0 ]; then
  echo "--- the pane:"
  screen
  for f in "$tmp/stderr" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
