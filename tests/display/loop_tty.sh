#!/bin/bash
# A program that draws and then computes without ever reading a key
# (ottdsploop) under dsrv --tty in an 80 x 25 tmux pane (a private tmux
# server on a socket of its own, stopped by its pid): what it drew shows;
# dsrv's chord Ctrl-\ ends it and dsrv (status 131), and so do SIGINT,
# SIGTERM and SIGHUP to dsrv (128 and the signal's number); each time the
# run time is gone and the terminal is back (no alternate screen).
#   loop_tty.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (scripts/debian-packages.txt)"; exit 1; }
display_init tlx_loop_tty "$here/ottdsploop.s"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
sock=$tmp/sock
tmux_pid=
stop_tmux() {
  if [ -n "$tmux_pid" ] && kill -0 "$tmux_pid" 2>/dev/null; then
    kill "$tmux_pid"
    for _ in $(seq 200); do kill -0 "$tmux_pid" 2>/dev/null || break; sleep 0.05; done
  fi
}
trap 'stop_tmux; e2e_cleanup' EXIT
with_shm
. "$here/../../peers/dsrv/tests/tty_lib.sh"

# One run, ended by $1: "chord" or a signal's name; $2 the status wanted.
run() { # how status
  rm -f "$tmp/rc"
  local log=$tmp/run-$1.log
  pane_start "$dsrv --stderr $tmp/stderr-$1 --tty $tolvex -nodebug -logfile $log ottdsploop" ||
    { echo "FAILED: no tmux"; exit 1; }
  tmux_pid=$pane_server
  check "$1: what the program drew shows while it computes" shows "drawn, now computing"
  check "$1:   the chord on the status line" shows 'dsrv: Ctrl-\ ends the program'
  check "$1:   readable" readable
  local rt
  rt=$(pgrep -f -- "^$tolvex 0 32 3 3 -nodebug -logfile $log") || true
  if [ "$1" = chord ]; then
    tmux -S "$sock" send-keys -t t 'C-\'
  else
    kill -s "$1" "$(pgrep -f -- "^$dsrv --stderr $tmp/stderr-$1")"
  fi
  wait_rc
  check "$1: dsrv ends with status $2" [ "$(cat "$tmp/rc" 2>/dev/null)" = "$2" ]
  check "$1:   and the run time with it" sh -c '[ -z "$1" ] || ! kill -0 "$1" 2>/dev/null' _ "$rt"
  check "$1:   the terminal is back" [ "$(tmux -S "$sock" display-message -p -t t '#{alternate_on}')" = 0 ]
  stop_tmux
}
run chord 131
run INT 130
run TERM 143
run HUP 129
if [ "$fail" != 0 ]; then
  for f in "$tmp"/stderr-* "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
fi
exit $fail
