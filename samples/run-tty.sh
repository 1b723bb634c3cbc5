#!/usr/bin/env bash
# Usage: samples/run-tty.sh [PROGRAM [ARG...]]
#   As samples/run.sh, but PROGRAM (default ospsmpwin, the character-window
#   sample) runs on this terminal through the display server's terminal
#   front end (dsrv --tty): keys and clicks go to the program; F10 ends the
#   sample (ospsmpform, the form sample, ends at any key).
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- ospsmpwin
SAMPLE_TTY=1 exec bash "$here/run.sh" "$@"
