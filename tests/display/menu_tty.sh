#!/bin/bash
# The menu sample on a terminal: ospsmpmenu under dsrv --tty in an 80 x 25
# tmux pane (a private tmux server on a socket of its own, stopped by its
# pid). It starts at the chain of menu files mspsmp under the bar menu of
# spsmpbar: the arrow keys move the highlight (the terminal's reverse
# video) and switch to the chain's second menu, Return on "Form" opens the
# form sample, whose F10 is its own; back at the menu, Escape pops up the
# question whose "No" keeps it, and F10, Down, Down and Return pick
# File/Quit from the bar, which ends the program with status 0. The log
# holds each choice and pick. Save, whose session the installation lacks,
# and Help/About tell so on the status line; pulldowns and popups are framed
# in line drawing like the windows; everything reads in a dark and a light
# palette and nothing blinks.
#   menu_tty.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (scripts/debian-packages.txt)"; exit 1; }
e2e_init tlx_menu_tty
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
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
with_shm
. "$here/../../peers/dsrv/tests/tty_lib.sh"
pane_start "env ZRE=$zre ZRE_TMP=$zre/tmp $dsrv --stderr $tmp/stderr --tty $tolvex -nodebug -logfile $rtlog ospsmpmenu" ||
  { echo "FAILED: no tmux"; exit 1; }
tmux_pid=$pane_server
keys() { tmux -S "$sock" send-keys -t t "$@"; }
# A line of the pane (from 1) with its attributes marked: <R> where
# reverse video begins, <N> where the attributes are reset (other changes
# left out). The chain's current item is reverse among plain ones; on the
# bar and in a pulldown or popup, which are reverse, the chosen is plain.
marked() { # line
  tmux -S "$sock" capture-pane -p -e -t t | sed -n "$1p" |
    sed -E $'s/\e\\[([0-9]*;)*7(;[0-9]*)*m/<R>/g; s/\e\\[0?m/<N>/g; s/\e\\[[0-9;]*m//g'
}
lit() { # line text: waits until the marked line holds the text
  for _ in $(seq 600); do
    marked "$1" | grep -qF -- "$2" && return 0
    [ -s "$tmp/rc" ] && break
    sleep 0.05
  done
  echo "--- line $1 marked: $(marked "$1")"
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

check "the chain's first menu shows" shows "Sample menu 1"
check "  with its items" shows "13  Back"
out=$(screen)
check "the bar menu on the first line" [ "$(line 1 12)" = " File  Help" ]
check "the menu's box under it" [ "$(line 2 5)" = "  ┌──" ]
check "the items with their numbers" [ "$(line 4 30)" = "  │ 11  Form          12  Save" ]
check "the first item is highlighted" lit 4 "<R>Form<N>"
check "the menu reads in both palettes" readable
picture menu
keys Right
check "Right moves the highlight" lit 4 "Form          12  <R>Save<N>"
keys Enter
check "Save's missing session is told on the status line" shows "Error: Can't read session or object (tspsmp001)"
keys Right
check "at the row's end Right shows the next menu" shows "Sample menu 2"
check "  in the shared window, at its first item" lit 4 "<R>Form<N>"
keys Left
check "Left at the row's start goes back, to the item left there" lit 4 "<R>Save<N>"
check "  on the first menu" shows "Sample menu 1"
keys Left
check "Left moves back to Form" lit 4 "<R>Form<N>"
keys Enter
check "Return on Form opens the form sample" shows "F10 ends."
keys 4 2 Enter
check "the form takes its keys" shows "Code:  42"
keys F10
check "the form's F10 is its own: the form sample ends" gone "F10 ends."
check "  and the menu is there again" shows "Sample menu 1"
keys Escape
check "Escape pops up the question" shows "│ Yes, leave │"
check "  framed in line drawing" shows "┌────────────┐"
# A popup's or pulldown's buttons are reverse, the chosen one plain.
chosen() { [ "$(text_flags "$1" "$2")" = - ] && [ "$(text_flags "$3" "$4")" = r ]; }
check "  its first button chosen" chosen 5 "Yes, leave" 6 "No, stay"
check "  readable" readable
picture menu-popup
keys Down
check "Down moves in the popup" chosen 6 "No, stay" 5 "Yes, leave"
keys Enter
check "No closes it" gone "Yes, leave"
keys F10 Right Down
check "the bar's Help holds About" shows "│ About │"
keys Enter
check "About tells what the sample is on the status line" shows "The tolvex menu sample: arrows move, Return starts"
keys F10
check "F10 opens the bar at File" lit 1 "<R> <N>File<R>  Help"
keys Down
check "Down opens File's pulldown" shows "│ Open │"
check "  readable" readable
keys Down Enter
wait_rc
check "File/Quit ends dsrv and tolvex with status 0" [ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ]
expect_texts "the sample's lines" "$rtlog" <"$here/menu_tty.log.expected"
if [ "$fail" != 0 ]; then
  for f in "$tmp/stderr" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
