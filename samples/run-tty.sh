#!/usr/bin/env bash
# Usage: samples/run-tty.sh PROGRAM [ARG...]
#   Like samples/run.sh, but the program runs with a user interface: on
#   this terminal, through our display server (dsrv --tty). Builds tolvex,
#   its tools and dsrv in $BUILD_DIR (default build-sample/), makes the
#   sample installation in $BUILD_DIR/sample, starts its shared-memory
#   server and runs "dsrv --tty tolvex PROGRAM ARG...". The run-time log is
#   shown when the run ends; the segment and the server are removed
#   afterwards, also after Ctrl-C.
# One run at a time (the lock of samples/run.sh). BUILD_JOBS bounds the
# build; SAMPLE_NO_BUILD=1 takes the programs in $BUILD_DIR/bin as they
# are. The exit status is that of tolvex.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build-sample}
case $build in /*) ;; *) build=$root/$build ;; esac
if [ $# -lt 1 ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
program=$1
shift
[ -t 0 ] && [ -t 1 ] || { echo "sample: run-tty.sh needs a terminal" >&2; exit 2; }

. "$here/sample_lib.sh"
sample_lock
sample_build dsrv
sample_install
unset DS_SERVER

trap sample_stop_server EXIT
trap 'sample_stop_server; exit 130' INT
trap 'sample_stop_server; exit 143' TERM
sample_start_server

# dsrv owns the terminal until the program ends; the program's own
# output goes to a file beside the logs.
rc=0
"$bin/dsrv" --stderr "$zre/log/tty.stderr" --tty "$bin/tolvex" -logfile "$rtlog" "$program" "$@" 9>&- || rc=$?
sample_show_logs "$rc"
exit $rc
