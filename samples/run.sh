#!/usr/bin/env bash
# Usage: samples/run.sh [PROGRAM [ARG...]]
#   Builds tolvex and its tools in $BUILD_DIR (default build-sample/), makes
#   the sample installation in $BUILD_DIR/sample, starts its shared-memory
#   server and runs PROGRAM (default ospsmpmain) with "tolvex -server".
#   The run-time log is shown on the terminal when the run time ends; the
#   segment and the server are removed afterwards, also after Ctrl-C.
# One run at a time: a second start while one runs is refused before it
# builds or installs anything. SAMPLE_TIMEOUT (seconds, default 60; 0 for
# no bound) bounds the run, BUILD_JOBS the build (default: all processors);
# SAMPLE_NO_BUILD=1
# takes the programs in $BUILD_DIR/bin as they are. The exit status is that
# of tolvex (124 when it had to be stopped, 130 after Ctrl-C). SAMPLE_TTY=1
# runs it on this terminal through dsrv --tty instead, without the time
# bound (samples/run-tty.sh); tolvex's standard error goes to
# log/tolvex.stderr, with -nodebug unless SAMPLE_DEBUG=1; SAMPLE_DSRV_ARGS
# adds options of dsrv's (the debug sample's --type 2).
set -euo pipefail
here=$(cd -P "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build-sample}
case $build in /*) ;; *) build=$root/$build ;; esac
timeout_s=${SAMPLE_TIMEOUT:-60}
program=${1:-ospsmpmain}
[ $# -gt 0 ] && shift

# The lock is the open file: it goes with this script, however it ends.
# The programs started below do not inherit it (9>&-), so that nothing
# left behind can hold it.
mkdir -p "$build"
lockfile=$build/sample.lock
exec 9<>"$lockfile"
if ! flock -n 9; then
  holder=$(head -c 64 "$lockfile" | tr -cd '0-9')
  echo "sample: another run of the sample is active${holder:+ (process $holder)}; wait for it to end or stop it with Ctrl-C" >&2
  exit 1
fi
printf '%s\n' "$$" >"$lockfile"

bin=$build/bin
if [ "${SAMPLE_NO_BUILD:-}" != 1 ]; then
  # The normal build, with this configuration spelt out so that a build
  # directory made for tests (sanitizers, tests on) is not inherited silently.
  echo "sample: building tolvex and its tools in $build"
  bash "$root/scripts/build.sh" -q -t tolvex -t objasm -t formasm -t tsscomp -t shmserv -t shmadm -t tolvex_fs \
    -t ipc_boot -t sh_server -t tvxdrv -t tvxdrvlib ${SAMPLE_TTY:+-t dsrv} "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVEX_SANITIZE=OFF -DTOLVEX_TESTS=OFF 9>&- || { echo "sample: the build failed" >&2; exit 1; }
fi

echo "sample: making the sample installation in $build/sample"
zre=$(bash "$here/install.sh" "$build/sample" "$bin" 9>&-)
export ZRE=$zre ZRE_TMP=$zre/tmp
unset ZRE_LOG ZRE_REM ZRE_NAME ZRE_USER SHMTYPE CORE SPECIAL_SERVER
rtlog=$zre/log/sample.log
central=$zre/log/tolvex.log
# Both logs and the server's output go to log/: without it writable nothing
# of a run could be shown.
probe=$zre/log/.sample-write-probe.$$
if ! { : >"$probe"; } 2>/dev/null; then
  echo "sample: cannot write to $zre/log, where the run's logs go (is it read-only, or owned by another user?)" >&2
  exit 1
fi
rm -f "$probe"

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
trap 'cleanup; exit 129' HUP

# The server and the run time run in sessions of their own, so that Ctrl-C
# reaches only this script: it stops the run time first, while the server
# still answers its detach (a server gone first would keep the run time
# waiting for it), then the server.
setsid "$bin/shmserv" >"$zre/log/shmserv.out" 2>&1 9>&- &
server_pid=$!
made=
for _ in $(seq 100); do
  if "$bin/shmadm" create 1m >/dev/null 2>&1; then made=1; break; fi
  # One server serves an installation: a server that ends at once found
  # another one there.
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$made" ]; then
  kill -0 "$server_pid" 2>/dev/null || server_pid=
  echo "sample: no shared-memory segment could be made for $zre:" >&2
  cat "$zre/log/shmserv.out" >&2
  [ -s "$central" ] && cat "$central" >&2
  exit 1
fi
rm -f "$rtlog" "$central"  # only this run's lines are shown

if [ -n "${SAMPLE_TTY:-}" ]; then
  # On this terminal through dsrv, which ends with the program. The samples
  # carry LINE instructions: without -nodebug each would stop in the
  # debugger at its first line; the debug sample (SAMPLE_DEBUG=1,
  # samples/debug.sh) runs with the debugger.
  read -r -a dsrv_args <<<"${SAMPLE_DSRV_ARGS:-}"
  nodebug=(-nodebug)
  [ -n "${SAMPLE_DEBUG:-}" ] && nodebug=()
  echo "dsrv ${dsrv_args[*]:+${dsrv_args[*]} }--tty tolvex ${nodebug[*]:+${nodebug[*]} }-logfile $rtlog $program${*:+ $*}"
  rc=0
  "$bin/dsrv" "${dsrv_args[@]}" --stderr "$zre/log/tolvex.stderr" --tty "$bin/tolvex" "${nodebug[@]}" -logfile "$rtlog" \
    "$program" "$@" 9>&- || rc=$?
else
echo "tolvex -server -logfile $rtlog $program${*:+ $*}"
setsid "$bin/tolvex" -server -logfile "$rtlog" "$program" "$@" </dev/null 9>&- &
tolvex_pid=$!
rc=0
for ((waited = 0; timeout_s == 0 || waited < timeout_s * 10; waited++)); do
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
fi

echo "--- run-time log ($rtlog):"
if [ -s "$rtlog" ]; then cat "$rtlog"; else echo "(empty)"; fi
if [ -s "$central" ]; then  # it only gets entries when something went wrong
  echo "--- central log ($central):"
  cat "$central"
fi
echo "--- tolvex ended with status $rc"
exit $rc
