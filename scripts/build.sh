#!/usr/bin/env bash
# Usage: scripts/build.sh [-j JOBS] [-q] [-t TARGET]... BUILD_DIR [CMAKE_OPTION...]
#   Configures BUILD_DIR (Ninja, with the CMake options given) and builds the
#   targets (default: all), showing the build tool's counter as it goes: one
#   status line on a terminal, otherwise the first step and a line at each
#   tenth of the steps (every step is in the full log); the compiler's
#   messages are shown whole (with -q only those of a failed step, and the
#   number of warnings at the end). The full output of each run is kept in
#   BUILD_DIR/logs/build-DATE-TIME.log (the last 20 runs), and its name is
#   printed first. JOBS defaults to BUILD_JOBS, else every processor. The exit
#   status is that of the build.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${BUILD_JOBS:-$(nproc)}
targets=()
quiet=0
while getopts "j:qt:" o; do
  case $o in
    j) jobs=$OPTARG ;;
    q) quiet=1 ;;
    t) targets+=(--target "$OPTARG") ;;
    *) sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
build=$1
shift
case $build in /*) ;; *) build=$PWD/$build ;; esac

mkdir -p "$build/logs" || exit 1
stamp=$(date +%Y%m%d-%H%M%S)
log=$build/logs/build-$stamp.log
for n in $(seq 2 99); do
  [ -e "$log" ] || break
  log=$build/logs/build-$stamp-$n.log
done
# Older logs beyond the last 20 go.
ls -1t "$build"/logs/build-*.log 2>/dev/null | tail -n +20 | while read -r old; do rm -f "$old"; done
echo "build: $build (full log: $log)"

start=$(date +%s)
if ! cmake -S "$root" -B "$build" -G Ninja "$@" >>"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "build: configuring $build failed (the full log is $log)" >&2
  exit 1
fi

# Ninja writes "[done/total] what" per step when its output is not a
# terminal, and after a step the compiler's messages; a failed step begins
# with "FAILED:".
if [ -t 1 ]; then tty=1; else tty=0; fi
cols=$(tput cols 2>/dev/null || echo 100)
cmake --build "$build" -j "$jobs" "${targets[@]}" 2>&1 | tee -a "$log" |
  awk -v tty="$tty" -v cols="$cols" -v quiet="$quiet" '
    function line(text) {
      if (shown) { printf "\n"; shown = 0 }
      print text
      fflush()
    }
    /^\[[0-9]+\/[0-9]+\] / {
      failing = 0
      if (tty) { printf "\r\033[K%s", substr($0, 1, cols - 1); shown = 1; fflush(); next }
      split(substr($0, 2), n, /[\/\]]/)
      tenth = int(n[1] * 10 / n[2])
      if (n[1] == 1 || tenth > last_tenth) { print; fflush() }
      last_tenth = tenth
      next
    }
    /^ninja: no work to do/ { next }
    /^FAILED: / { failing = 1 }
    /^ninja: / { line($0); next }
    {
      if (/ warning: /) warnings++
      if (!quiet || failing) line($0)
    }
    END {
      if (shown) printf "\n"
      if (quiet && warnings) printf "build: compiler warnings: %d (in the full log)\n", warnings
    }'
rc=${PIPESTATUS[0]}
if [ "$rc" != 0 ]; then
  echo "build: the build failed (the full log is $log)" >&2
  exit "$rc"
fi
echo "build: done in $(($(date +%s) - start)) s"
