#!/usr/bin/env bash
# Usage: samples/run.sh [PROGRAM [ARG...]]
#   Builds tolvex and its tools in $BUILD_DIR (default build-sample/), makes
#   the sample installation in $BUILD_DIR/sample, starts its shared-memory
#   server and runs PROGRAM (default ospsmpmain) with "tolvex -server".
#   The run-time log is shown on the terminal when the run time ends; the
#   segment and the server are removed afterwards, also after Ctrl-C.
# One run at a time: a second start while one runs is refused before it
# builds or installs anything. SAMPLE_TIMEOUT (seconds, default 60) bounds
# the run, BUILD_JOBS the build (default: all processors); SAMPLE_NO_BUILD=1
# takes the programs in $BUILD_DIR/bin as they are. The exit status is that
# of tolvex (124 when it had to be stopped, 130 after Ctrl-C).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build-sample}
case $build in /*) ;; *) build=$root/$build ;; esac
timeout_s=${SAMPLE_TIMEOUT:-60}
program=${1:-ospsmpmain}
[ $# -gt 0 ] && shift

. "$here/sample_lib.sh"
sample_lock
sample_build
sample_install

tolvex_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$tolvex_pid" ] && kill -0 "$tolvex_pid" 2>/dev/null; then
    kill -TERM "$tolvex_pid" 2>/dev/null
    wait "$tolvex_pid" 2>/dev/null || true
  fi
  sample_stop_server
}
trap cleanup EXIT
trap 'echo "sample: interrupted" >&2; cleanup; exit 130' INT
trap 'echo "sample: stopped" >&2; cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

# The run time runs in a session of its own too, so that Ctrl-C reaches
# only this script.
sample_start_server

echo "tolvex -server -logfile $rtlog $program${*:+ $*}"
setsid "$bin/tolvex" -server -logfile "$rtlog" "$program" "$@" </dev/null 9>&- &
tolvex_pid=$!
rc=0
for ((waited = 0; waited < timeout_s * 10; waited++)); do
  kill -0 "$tolvex_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$tolvex_pid" 2>/dev/null; then
  echo "sample: tolvex did not end within $timeout_s s; stopping it" >&2
  kill -TERM "$tolvex_pid"
  wait "$tolvex_pid" || true
  rc=124
else
  wait "$tolvex_pid" || rc=$?
fi
tolvex_pid=

sample_show_logs "$rc"
exit $rc
