#!/usr/bin/env bash
# Usage: samples/debug.sh
#   The debug sample: as samples/run-tty.sh, with ospsmpdbg on this
#   terminal through dsrv --tty (a display server of type 2). The debugger
#   stops the program at its first line in a window of its own: type
#   commands on its command line (help or ? lists them; b 5 sets a
#   breakpoint, c continues, s steps, total prints the total, q ends the
#   program). A terminal of at least 80 columns by 25 lines shows it whole.
here=$(cd "$(dirname "$0")" && pwd)
SAMPLE_TTY=1 SAMPLE_DEBUG=1 SAMPLE_DSRV_ARGS="--type 2" exec bash "$here/run.sh" ospsmpdbg
