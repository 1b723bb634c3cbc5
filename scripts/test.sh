#!/usr/bin/env bash
# Builds the project with the sanitizers in build/ and runs every test, then
# a short smoke of every fuzz target (clang build in build-fuzz-smoke/).
# Prints how long each phase took, also when one fails.
# The build has line tables only (-g1): enough for the sanitizers' reports
# and backtraces, and much less to compile and link; a build of your own for
# the debugger is configured as usual (-g).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Two more jobs than cores, as ninja does by default: a job waiting on the
# disk or a child leaves its core to another.
jobs=$(( $(nproc) + 2 ))

times=()
phase=
began=0
end_phase() { # [status]
  [ -n "$phase" ] || return 0
  times+=("$(printf '%-11s %5ds%s' "$phase" $((SECONDS - began)) "${1:+  ($1)}")")
  phase=
}
start_phase() { # name
  end_phase
  phase=$1
  began=$SECONDS
  echo "=== $phase"
}
summary() {
  local rc=$?
  if [ $rc -ne 0 ]; then end_phase failed; else end_phase; fi
  echo "=== phase times ($(nproc) cores, $jobs jobs)"
  printf '  %s\n' "${times[@]}"
  printf '  %-11s %5ds\n' total "$SECONDS"
  exit $rc
}
trap summary EXIT

start_phase install
bash scripts/setup.sh tests

start_phase configure
# -Werror: a warning fails CI as a failing test does.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON -DTOLVEX_TESTS=ON -DTOLVEX_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1

start_phase build
bash scripts/build.sh -j "$jobs" build

start_phase tests
(cd build && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600)

start_phase "fuzz build"
TOLVEX_WERROR=ON BUILD_JOBS=$jobs bash scripts/fuzz.sh --smoke 20 --build-only

start_phase "fuzz smoke"
bash scripts/fuzz.sh --smoke 20 --no-build
