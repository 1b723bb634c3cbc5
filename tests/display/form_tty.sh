#!/bin/bash
# The form sample on a terminal: ospsmpform under dsrv --tty in an 80 x 25
# tmux pane (a private server on a socket of our own, stopped by its pid).
# The pane shows the form's box and texts at the form's place; typed as a
# user would, the code and the name are filled in (Return goes to the next
# field, Left at a field's start back), the pane shows them, F10 leaves the
# form and ends the session and the program with status 0, and the log
# holds the values. What a person sees is checked with the colours: every
# character, the typed ones too, stands out from its ground in a dark and
# in a light palette, and nothing blinks; Backspace (^? and ^H) deletes
# the character before the cursor, at the text's end and inside it; a
# count the field editor refuses brings the message program's window.
#   form_tty.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (scripts/debian-packages.txt)"; exit 1; }
. "$here/../e2e_lib.sh"
e2e_init tlx_form_tty
sock=$tmp/sock
tmux_pid=
# The tmux server (and with it the pane's programs) is gone before the
# directory goes.
stop_tmux() {
  if [ -n "$tmux_pid" ] && kill -0 "$tmux_pid" 2>/dev/null; then
    kill "$tmux_pid"
    for _ in $(seq 200); do kill -0 "$tmux_pid" 2>/dev/null || break; sleep 0.05; done
  fi
  e2e_cleanup
}
trap stop_tmux EXIT
bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >"$tmp/install.out" 2>&1 ||
  { echo "sample installation failed"; cat "$tmp/install.out"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20 LC_ALL=C.UTF-8 LANG=C.UTF-8
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
with_shm
. "$here/../../peers/dsrv/tests/tty_lib.sh"
logged() { # text: waits until the run-time log holds the text
  for _ in $(seq 600); do
    grep -qF -- "$1" "$rtlog" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
gone() { # text: waits until the pane no longer shows the text
  for _ in $(seq 600); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  screen
  return 1
}
pane_start "$dsrv --stderr $tmp/stderr --tty $tolvex -nodebug -logfile $rtlog ospsmpform" ||
  { echo "FAILED: no tmux"; exit 1; }
tmux_pid=$pane_server

check "the form's texts show" shows "F10 ends."
out=$(screen)
line() { # number first count: characters of a line from the first
  local l
  l=$(printf '%s\n' "$out" | sed -n "$1p")
  printf '%s' "${l:$2:$3}"
}
# The window at line 3, column 10 (from 0): the pane's line 4, column 11.
# Line drawing comes as box characters, or as the terminal's alternate
# characters (l q k x m j) when dsrv's locale is not UTF-8.
either() { [ "$1" = "$2" ] || [ "$1" = "$3" ]; }
check "the box's top corner" either "$(line 4 10 3)" "┌──" "lqq"
check "the title inside the box" either "$(line 5 10 20)" "│ Sample parent rows" "x Sample parent rows"
check "the texts at their places" either "$(line 7 10 7)" "│ Code:" "x Code:"
check "the box's bottom corner" either "$(line 12 10 2)" "└─" "mq"
[ "$fail" = 0 ] || { echo "--- the pane:"; printf '%s\n' "$out"; }
check "the dsrv's chord on the status line" shows 'dsrv: Ctrl-\ ends the program'
check "the form reads in both palettes" readable
keys() { tmux -S "$sock" send-keys -t t "$@"; }
keys 4 3 2
check "the code is typed" shows "Code:  432"
check "  and its digits can be read" readable
keys Left BSpace
check "Backspace inside the text deletes the character before the cursor" shows "Code:  42 "
keys End x y
check "more is typed at the end (a code is in capitals)" shows "Code:  42XY"
keys BSpace
check "Backspace (^?) at the end deletes the last character" shows "Code:  42X "
keys C-h
check "so does ^H" shows "Code:  42 "
keys Enter A b c Enter
check "the name is typed, Return goes to the count" shows "Name:  Abc"
keys 1 . 5 Enter
check "a count with decimals is refused through the message program" shows "Integer expected"
check "  with its prompt" shows "Press <RETURN>"
check "  readable too" readable
picture form-refused
keys Enter
check "a key closes the message" gone "Integer expected"
keys End BSpace BSpace
check "Backspace takes the refused decimals again" shows "Count: 1 "
keys Enter Left
check "Left at the count's start goes back to the name" logged "last.input 8"
out=$(screen)
check "the values in the pane" [ "$(line 7 12 9)/$(line 8 12 10)/$(line 9 12 8)" = "Code:  42/Name:  Abc/Count: 1" ]
check "the filled form reads in both palettes" readable
picture form
keys F10
wait_rc
check "a key ends the session and the program with status 0" [ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ]
expect_texts "the sample's lines" "$rtlog" <"$here/form_tty.log.expected"
if [ "$fail" != 0 ]; then
  for f in "$tmp/stderr" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
