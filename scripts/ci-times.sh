#!/usr/bin/env bash
# Usage: scripts/ci-times.sh [BUILD_DIR]
#   Where the time of the last `scripts/test.sh` went: its phase times (as
#   it printed them at the end) and the 15 slowest tests of its last CTest
#   log, with the sum of every test's time against the tests phase, which
#   shows how well the tests filled the jobs. BUILD_DIR defaults to build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
logs=$build/logs
phases=$(ls -1t "$logs"/phases-*.txt 2>/dev/null | head -n 1 || true)
if [ -n "$phases" ]; then
  echo "phases ($phases):"
  cat "$phases"
else
  echo "phases: no phases file in $logs (scripts/test.sh writes one)"
fi
ctest_log=$(ls -1t "$logs"/ctest-*.log 2>/dev/null | head -n 1 || true)
[ -n "$ctest_log" ] || { echo "tests: no CTest log in $logs"; exit 0; }
echo "tests ($ctest_log):"
# CTest's result lines: "  12/345 Test  #12: name ......   Passed   1.23 sec".
awk '/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
       name = $4; secs = $(NF - 1); status = $(NF - 2)
       sub(/^[.*]*/, "", status)
       printf "%10.2f  %-60s %s\n", secs, name, status
     }' "$ctest_log" | sort -rn >"${TMPDIR:-/tmp}/ci-times.$$"
trap 'rm -f "${TMPDIR:-/tmp}/ci-times.$$"' EXIT
head -n 15 "${TMPDIR:-/tmp}/ci-times.$$"
awk '{ n++; s += $1 } END { printf "%d tests, %.0f s in all\n", n, s }' "${TMPDIR:-/tmp}/ci-times.$$"
