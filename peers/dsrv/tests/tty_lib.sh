# Helpers of the tmux cases of dsrv --tty, sourced once $sock and $tmp are
# set:
#   pane_start CMD  a private tmux server on $sock with one 80 x 25 pane
#                   running CMD, then "echo $? >$tmp/rc; sleep 600"; the
#                   server's pid in $pane_server (the caller stops it)
#   screen          the pane's text
#   shows TEXT      waits until the pane shows TEXT (a bound only as a
#                   safety net; it stops early when CMD has ended)
#   line N COUNT    the first COUNT characters of line N of $out
#   line_is N TEXT  waits until line N of the pane reads TEXT (blanks at
#                   its end not counted)
#   click_report    an X10 mouse report: button 1 at column 11, row 6 of
#                   the pane, then its release
#   click_shows TEXT  click_report, then waits for TEXT; on a loaded
#                   machine the terminal may lose the report before it
#                   reaches dsrv, so after 5 s it is sent once more (and
#                   the log says so)
#   wait_rc         waits until CMD has ended (the same bound)
#   cells [--light] what a person sees, a line per cell with a character
#                   (ansi_svg.sh --cells on the pane with its colours)
#   text_flags ROW TEXT  the flags (ansi_svg.sh --cells: b u k r or -) of
#                   the first character of TEXT on row ROW of the pane
#   readable        every character of the pane differs from its ground,
#                   in the dark and in the light palette; none blinks
#                   (else the offending cells are printed)
#   picture NAME    the pane as NAME.svg, dark and light (NAME-light.svg),
#                   in $tmp, and in $TTY_PICTURES when that is set
#                   (samples/pictures.sh: the samples' README pictures)
pane_start() { # cmd
  tmux -S "$sock" -f /dev/null new-session -d -s t -x 80 -y 25 "$1; echo \$? >$tmp/rc; sleep 600" || return 1
  pane_server=$(tmux -S "$sock" display-message -p '#{pid}')
  [ -n "$pane_server" ]
}
screen() { tmux -S "$sock" capture-pane -p -t t; }
shows() { # text
  for _ in $(seq 600); do
    screen | grep -qF -- "$1" && return 0
    [ -s "$tmp/rc" ] && break
    sleep 0.05
  done
  echo "--- the pane:"
  screen
  return 1
}
line_is() { # number text
  for _ in $(seq 600); do
    [ "$(screen | sed -n "$1p" | sed 's/ *$//')" = "$2" ] && return 0
    [ -s "$tmp/rc" ] && break
    sleep 0.05
  done
  echo "--- line $1: $(screen | sed -n "$1p")"
  return 1
}
line() { # number count
  local l
  l=$(printf '%s\n' "$out" | sed -n "$1p")
  printf '%s' "${l:0:$2}"
}
click_report() {
  tmux -S "$sock" send-keys -t t -l $'\e[M +&'
  tmux -S "$sock" send-keys -t t -l $'\e[M#+&'
}
click_shows() { # text
  click_report
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    [ -s "$tmp/rc" ] && return 1
    sleep 0.05
  done
  echo "note: no answer to the click after 5 s; it is sent once more"
  click_report
  shows "$1"
}
wait_rc() {
  for _ in $(seq 600); do
    [ -s "$tmp/rc" ] && return 0
    sleep 0.05
  done
  return 1
}
tty_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ecapture() { tmux -S "$sock" capture-pane -p -e -t t; }
cells() { ecapture | bash "$tty_lib_dir/ansi_svg.sh" --cells "$@" 80 25; }
text_flags() { # row text
  local l prefix
  l=$(screen | sed -n "$1p")
  prefix=${l%%"$2"*}
  [ "$prefix" != "$l" ] || return 1
  cells | awk -v r="$1" -v c="$((${#prefix} + 1))" '$1 == r && $2 == c {print $5}'
}
readable() {
  local bad
  bad=$({ cells; cells --light; } | awk '$3 == $4 || $5 ~ /k/')
  [ -z "$bad" ] && return 0
  echo "--- unreadable or blinking cells (row column fg bg flags char):"
  printf '%s\n' "$bad" | head -n 20
  return 1
}
picture() { # name
  ecapture >"$tmp/$1.ansi"
  bash "$tty_lib_dir/ansi_svg.sh" --title "$1" 80 25 <"$tmp/$1.ansi" >"$tmp/$1.svg" &&
    bash "$tty_lib_dir/ansi_svg.sh" --light --title "$1" 80 25 <"$tmp/$1.ansi" >"$tmp/$1-light.svg" || return 1
  [ -z "${TTY_PICTURES:-}" ] || cp "$tmp/$1.svg" "$tmp/$1-light.svg" "$TTY_PICTURES/"
}
