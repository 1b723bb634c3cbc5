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

mkdir -p "$build"
lockfile=$build/sample.lock
exec 9<>"$lockfile"
if ! flock -n 9; then
  echo "sample: another run of the sample is active; wait for it to end or stop it with Ctrl-C" >&2
  exit 1
fi
printf '%s\n' "$$" >"$lockfile"

bin=$build/bin
if [ "${SAMPLE_NO_BUILD:-}" != 1 ]; then
  echo "sample: building tolvex, its tools and dsrv in $build"
  bash "$root/scripts/build.sh" -q -t tolvex -t objasm -t formasm -t tsscomp -t shmserv -t shmadm -t tolvex_fs \
    -t ipc_boot -t sh_server -t tvxdrv -t tvxdrvlib -t dsrv "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVEX_SANITIZE=OFF -DTOLVEX_TESTS=OFF 9>&- || { echo "sample: the build failed" >&2; exit 1; }
fi

zre=$(bash "$here/install.sh" "$build/sample" "$bin" 9>&-)
export ZRE=$zre ZRE_TMP=$zre/tmp
unset ZRE_LOG ZRE_REM ZRE_NAME ZRE_USER SHMTYPE CORE SPECIAL_SERVER DS_SERVER
rtlog=$zre/log/sample.log
central=$zre/log/tolvex.log

server_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$server_pid" ]; then
    "$bin/shmadm" remove >/dev/null 2>&1 || "$bin/shmadm" purge >/dev/null 2>&1 || true
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

setsid "$bin/shmserv" >"$zre/log/shmserv.out" 2>&1 9>&- &
server_pid=$!
made=
for _ in $(seq 100); do
  if "$bin/shmadm" create 1m >/dev/null 2>&1; then made=1; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$made" ]; then
  kill -0 "$server_pid" 2>/dev/null || server_pid=
  echo "sample: no shared-memory segment could be made for $zre:" >&2
  cat "$zre/log/shmserv.out" >&2
  exit 1
fi
rm -f "$rtlog" "$central"

# dsrv owns the terminal until the program ends; the program's own
# output goes to a file beside the logs.
rc=0
"$bin/dsrv" --stderr "$zre/log/tty.stderr" --tty "$bin/tolvex" -logfile "$rtlog" "$program" "$@" 9>&- || rc=$?

echo "--- run-time log ($rtlog):"
if [ -s "$rtlog" ]; then cat "$rtlog"; else echo "(empty)"; fi
if [ -s "$central" ]; then
  echo "--- central log ($central):"
  cat "$central"
fi
echo "--- tolvex ended with status $rc"
exit $rc
