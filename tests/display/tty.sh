#!/bin/bash
# The character-window sample on a terminal: dsrv --tty runs tolvex with
# ospsmpwin in an 80 x 25 tmux pane (a private tmux server on a socket of
# its own, stopped by its pid). The pane shows the box, the title and the
# status bar; a typed key shows its code (Backspace 8, PgUp and PgDn 556
# and 557, as dsrv's README lists them), a mouse report its place; F10 ends
# both, tolvex with status 0. The colours: everything reads in a dark and a
# light palette, the title is coloured, nothing blinks.
#   tty.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (scripts/debian-packages.txt)"; exit 1; }
e2e_init tlx_tty
sock=$tmp/sock
tmux_pid=
tty_cleanup() {
  if [ -n "$tmux_pid" ] && kill -0 "$tmux_pid" 2>/dev/null; then kill "$tmux_pid"; fi
  e2e_cleanup
}
trap tty_cleanup EXIT
bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null || { echo "sample installation failed"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20 LC_ALL=C.UTF-8 LANG=C.UTF-8
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
with_shm
. "$here/../../peers/dsrv/tests/tty_lib.sh"

pane_start "env ZRE=$zre ZRE_TMP=$zre/tmp $dsrv --stderr $tmp/stderr --tty $tolvex -nodebug -logfile $rtlog ospsmpwin" ||
  { echo "FAILED: no tmux"; exit 1; }
tmux_pid=$pane_server

check "the title shows" shows "Window sample"
check "the text shows" shows "Type keys or click; F10 ends."
out=$(screen)
check "the box's top and the title" [ "$(line 3 22)" = "    ┌─ Window sample ─" ]
check "the box's side" [ "$(line 4 6)" = "    │ " ]
check "the box's bottom corner" [ "$(line 12 5)" = "    └" ]
check "dsrv's chord on the last line at the start" sh -c "printf '%s\n' \"\$1\" | sed -n 25p | grep -qF 'dsrv: Ctrl-\\ ends the program'" _ "$out"
check "the window reads in both palettes" readable
# The title's first letter in the palette's magenta.
title_coloured() { cells | awk '$1 == 3 && $6 == "W" {print $3}' | grep -qx "#bc3fbc"; }
last_line() { screen | sed -n 25p | grep -qF -- "$1"; }
check "the title is in its colour" title_coloured
picture window

tmux -S "$sock" send-keys -t t a
check "a key shows its code" shows "key 97"
check "the status bar on the last line after it" last_line 'ospsmpwin | F10 ends'
for k in BSpace:8 C-h:8 PPage:556 NPage:557 Home:516 End:517 IC:554 DC:127 F1:1024 F12:1035; do
  tmux -S "$sock" send-keys -t t "${k%%:*}"
  check "${k%%:*} gives its key code" shows "key ${k#*:} "
done
tmux -S "$sock" send-keys -t t Down
check "Down shows as 512" shows "key 512"
# An X10 mouse report: button 1 at column 11, row 6 of the pane (row 4,
# column 7 of the window at row 3, column 5), then its release.
check "a click shows its place" click_shows "click row 4 column 7"

tmux -S "$sock" send-keys -t t F10
wait_rc
check "F10 ends dsrv and tolvex with status 0" [ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ]
if [ "$fail" != 0 ]; then
  for f in "$tmp/stderr" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
