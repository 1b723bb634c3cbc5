#!/bin/bash
# The form sample on a terminal: ospsmpform under dsrv --tty in an 80 x 25
# tmux pane (a private server on a socket of our own, stopped by its pid).
# The pane shows the form's box and texts at the form's place; typed as a
# user would, the code and the name are filled in (Return goes to the next
# field, Left at a field's start back), the pane shows them, F10 leaves the
# form and ends the session and the program with status 0, and the log
# holds the values.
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
screen() { tmux -S "$sock" capture-pane -p -t t; }
# Waits until the pane shows a text (a bound only as a safety net).
shows() { # text
  for _ in $(seq 600); do
    screen | grep -qF -- "$1" && return 0
    [ -s "$tmp/rc" ] && break  # dsrv has ended
    sleep 0.05
  done
  echo "--- the pane:"
  screen
  return 1
}
tmux -S "$sock" -f /dev/null new-session -d -s t -x 80 -y 25 \
  "$dsrv --stderr $tmp/stderr --tty $tolvex -nodebug -logfile $rtlog ospsmpform; echo \$? >$tmp/rc; sleep 600" ||
  { echo "FAILED: no tmux"; exit 1; }
tmux_pid=$(tmux -S "$sock" display-message -p '#{pid}')
[ -n "$tmux_pid" ] || { echo "FAILED: no tmux server pid"; exit 1; }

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
keys() { tmux -S "$sock" send-keys -t t "$@"; }
keys 4 2 Enter
check "the code is typed" shows "Code:  42"
keys A b c Enter Left
check "the name is typed" shows "Name:  Abc"
out=$(screen)
check "both values in the pane" [ "$(line 7 12 9)/$(line 8 12 10)" = "Code:  42/Name:  Abc" ]
keys F10
for _ in $(seq 600); do
  [ -s "$tmp/rc" ] && break
  sleep 0.05
done
check "a key ends the session and the program with status 0" [ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ]
expect_texts "the sample's lines" "$rtlog" <"$here/form_input.log.expected"
if [ "$fail" != 0 ]; then
  for f in "$tmp/stderr" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
