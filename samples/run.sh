#!/usr/bin/env bash
# Usage: samples/run.sh [PROGRAM [ARG...]]
#   Builds tolvex and its tools in $BUILD_DIR (default build/), makes the
#   sample installation in $BUILD_DIR/sample, starts its shared-memory
#   server and runs PROGRAM (default ospsmpmain) with "tolvex -server".
#   The run-time log is shown on the terminal when the run time ends; the
#   segment and the server are removed afterwards, also after Ctrl-C.
# SAMPLE_TIMEOUT (seconds, default 60) bounds the run, BUILD_JOBS the build
# (default: all processors). The exit status is that of tolvex (124 when it
# had to be stopped).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
timeout_s=${SAMPLE_TIMEOUT:-60}
program=${1:-ospsmpmain}
[ $# -gt 0 ] && shift

# The normal build, with this configuration spelt out so that a build
# directory made for tests (sanitizers, tests on) is not inherited silently.
echo "sample: building tolvex and its tools in $build"
mkdir -p "$build"
buildlog=$build/sample-build.log
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=OFF \
  -DTOLVEX_TESTS=OFF &&
  cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target tolvex objasm tsscomp shmserv shmadm tolvex_fs ipc_boot sh_server tvxdrv tvxdrvlib; } \
  >"$buildlog" 2>&1; then
  cat "$buildlog" >&2
  echo "sample: the build failed (output above, also in $buildlog)" >&2
  exit 1
fi
bin=$build/bin

echo "sample: making the sample installation in $build/sample"
zre=$(bash "$here/install.sh" "$build/sample" "$bin")
export ZRE=$zre ZRE_TMP=$zre/tmp
unset ZRE_LOG ZRE_REM ZRE_NAME ZRE_USER SHMTYPE CORE SPECIAL_SERVER
rtlog=$zre/log/sample.log
central=$zre/log/tolvex.log

server_pid=
tolvex_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$tolvex_pid" ] && kill -0 "$tolvex_pid" 2>/dev/null; then
    kill -TERM "$tolvex_pid" 2>/dev/null
    wait "$tolvex_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    # A server that a Ctrl-C ended already cannot remove the segment: the
    # names go then (the run time has ended, nothing is attached).
    "$bin/shmadm" remove >/dev/null 2>&1 || "$bin/shmadm" purge >/dev/null 2>&1 || true
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'echo "sample: interrupted" >&2; cleanup; exit 130' INT
trap 'echo "sample: stopped" >&2; cleanup; exit 143' TERM

"$bin/shmserv" >"$zre/log/shmserv.out" 2>&1 &
server_pid=$!
sleep 0.2
if ! kill -0 "$server_pid" 2>/dev/null; then
  # One server serves an installation: another run of the sample has it.
  server_pid=
  echo "sample: the shared-memory server did not start (is another run of $zre active?):" >&2
  cat "$zre/log/shmserv.out" >&2
  exit 1
fi
made=
for _ in $(seq 50); do
  if "$bin/shmadm" create 1m >/dev/null 2>&1; then made=1; break; fi
  sleep 0.1
done
if [ -z "$made" ]; then
  echo "sample: no shared-memory segment could be made:" >&2
  cat "$zre/log/shmserv.out" >&2
  [ -s "$central" ] && cat "$central" >&2
  exit 1
fi
rm -f "$rtlog" "$central"  # only this run's lines are shown

echo "tolvex -server -logfile $rtlog $program${*:+ $*}"
"$bin/tolvex" -server -logfile "$rtlog" "$program" "$@" </dev/null &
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

echo "--- run-time log ($rtlog):"
if [ -s "$rtlog" ]; then cat "$rtlog"; else echo "(empty)"; fi
if [ -s "$central" ]; then  # it only gets entries when something went wrong
  echo "--- central log ($central):"
  cat "$central"
fi
echo "--- tolvex ended with status $rc"
exit $rc
