#!/usr/bin/env bash
# Usage: samples/run-tty.sh [PROGRAM [ARG...]]
#   As samples/run.sh, but PROGRAM (default ospsmpmenu, the menu sample)
#   runs on this terminal through the display server's terminal front end
#   (dsrv --tty): keys and clicks go to the program. The menu sample ends
#   with File/Quit of its bar (F10) or Escape; ospsmpwin, the
#   character-window sample, and ospsmpform, the form sample, with F10.
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- ospsmpmenu
SAMPLE_TTY=1 exec bash "$here/run.sh" "$@"
