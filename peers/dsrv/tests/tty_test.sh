#!/bin/bash
# dsrv --tty in an 80 x 25 tmux pane (a private server on a socket of our
# own, stopped by its pid) on the stand-in program: the pane shows the box,
# the title, dsrv's chord and then the status bar; a typed key comes back
# with its code, a mouse report with its place; F10 ends both, the program
# with status 0.
#   tty_test.sh DSRV STANDIN
set -u
dsrv=$1 standin=$2
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (scripts/debian-packages.txt)"; exit 1; }
tmp=$(mktemp -d /tmp/dsrv_tty_XXXXXX)
sock=$tmp/sock
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8 LANG=C.UTF-8
failures=0
check() { # what command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
. "$(dirname "$0")/tty_lib.sh"

pane_start "$dsrv --stderr $tmp/stderr --tty $standin" || { echo "FAILED: no tmux"; exit 1; }
server_pid=$pane_server
[ -n "$server_pid" ] || { echo "FAILED: no tmux server pid"; exit 1; }

check "the title shows" shows "Stand-in keys"
check "the main window takes the pane's size, less the status line" shows "size 24x80"
out=$(screen)
check "the box's top and the title" [ "$(line 3 22)" = "    ┌─ Stand-in keys ─" ]
check "the box's side" [ "$(line 4 6)" = "    │ " ]
check "the box's bottom corner" [ "$(line 12 5)" = "    └" ]
check "dsrv's chord on the last line at the start" sh -c "printf '%s\n' \"\$1\" | sed -n 25p | grep -qF 'dsrv: Ctrl-\\ ends the program'" _ "$out"

tmux -S "$sock" send-keys -t t a
check "a key comes back with its code" shows "key 97 window 12 group 7"
check "the status bar on the last line after a key" line_is 25 " standin | F10 ends |  |  |"
tmux -S "$sock" send-keys -t t Down
check "Down comes as 512" shows "key 512 window 12 group 7"
# An X10 mouse report: press of button 1 at column 11, row 6 of the pane
# (row 4, column 7 of the window at row 3, column 5), then its release.
check "a click comes back with its place" click_shows "click window 12 row 4 column 7"

# A field that dsrv edits in place: "ab" at first, then typed keys, the
# cursor moved left, and Return accepts it (the key 0).
tmux -S "$sock" send-keys -t t i
check "the field shows its text" shows "│ ab"
tmux -S "$sock" send-keys -t t c Left d Enter
check "the edited text and Return's key 0 come back" shows "field abdc key 0"

# A speed bar: its labels on the line above the status bar, in the order
# the buttons were made; a click on a label is a press on its button.
tmux -S "$sock" send-keys -t t b
check "the speed bar's labels" shows " Quit  Go"
check "the bar on line 24" sh -c 'tmux -S "$1" capture-pane -p -t t | sed -n 24p | grep -q "^ Quit  Go"' _ "$sock"
# Button 1 at column 8, row 24 of the pane: on "Go".
tmux -S "$sock" send-keys -t t -l $'\e[M (8'
tmux -S "$sock" send-keys -t t -l $'\e[M#(8'
check "a click on a label presses its button" shows "button 1 bar 20"

# A larger pane: the screen is drawn again at its size, the status bar on
# its new last line.
tmux -S "$sock" resize-window -t t -x 100 -y 30
bar_on_line_30() {
  for _ in $(seq 600); do
    screen | sed -n 30p | grep -qF 'standin | F10 ends' && return 0
    sleep 0.05
  done
  screen
  return 1
}
check "a resize moves the status bar to the last line" bar_on_line_30

tmux -S "$sock" send-keys -t t F10
wait_rc
check "F10 ends dsrv and the program with status 0" [ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ]
check "the program's standard error went to the file" [ -f "$tmp/stderr" ]

# A terminal that goes away (its tmux server killed) ends dsrv, and the
# program with it, instead of leaving dsrv serving a dead terminal.
tmux -S "$sock.2" -f /dev/null new-session -d -s u -x 80 -y 25 \
  "echo \$\$ >$tmp/dsrv2.pid; exec $dsrv --stderr $tmp/stderr2 --tty $standin" || { echo "FAILED: no tmux"; exit 1; }
gone_pid=$(tmux -S "$sock.2" display-message -p '#{pid}')
for _ in $(seq 600); do
  tmux -S "$sock.2" capture-pane -p -t u 2>/dev/null | grep -qF "Stand-in keys" && break
  sleep 0.05
done
dsrv2=$(cat "$tmp/dsrv2.pid" 2>/dev/null)
kill "$gone_pid"
ended() {
  for _ in $(seq 600); do
    kill -0 "$dsrv2" 2>/dev/null || return 0
    [ "$(awk '{print $3}' "/proc/$dsrv2/stat" 2>/dev/null)" = Z ] && return 0
    sleep 0.05
  done
  kill -9 "$dsrv2"
  return 1
}
check "a terminal that goes away ends dsrv" ended
if [ -s "$tmp/stderr" ]; then
  echo "--- the program's standard error:"
  cat "$tmp/stderr"
fi
[ $failures = 0 ]
