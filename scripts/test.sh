#!/usr/bin/env bash
# Builds the project with the sanitizers in build/ and runs every test, then
# a short smoke of every fuzz target (clang build in build-fuzz-smoke/).
# Last, the shipped programs build in Release in build-release/, where the
# optimizer's warnings show; a warning fails it as in the others.
# Prints how long each phase took, also when one fails.
# The build has line tables only (-g1): enough for the sanitizers' reports
# and backtraces, and much less to compile and link; a build of your own for
# the debugger is configured as usual (-g).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# BUILD_JOBS, else two more jobs than cores, as ninja does by default: a
# job waiting on the disk or a child leaves its core to another. The same
# number runs the tests.
jobs=${BUILD_JOBS:-$(( $(nproc) + 2 ))}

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
stamp=$(date +%Y%m%d-%H%M%S)
summary() {
  local rc=$?
  if [ $rc -ne 0 ]; then end_phase failed; else end_phase; fi
  # Also kept beside the CTest log, for scripts/ci-times.sh.
  mkdir -p "$root/build/logs"
  {
    echo "=== phase times ($(nproc) cores, $jobs jobs)"
    printf '  %s\n' "${times[@]}"
    printf '  %-11s %5ds\n' total "$SECONDS"
  } | tee "$root/build/logs/phases-$stamp.txt"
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
# CTest's whole output goes to a log; the terminal gets a line at each tenth
# of the tests, every test that did not pass (without CTest's dot padding)
# with its output, and CTest's summary.
ctest_log=$root/build/logs/ctest-$stamp.log
echo "tests: the full output is in $ctest_log"
# The end-to-end cases install the sample some 200 times: the objects,
# forms and menus its tools make are made once a run and copied after,
# and so is each new tree installed the same way as one before
# (samples/install.sh, SAMPLE_TOOL_CACHE).
rm -rf "$root/build/sample-tool-cache"
(cd build && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  SAMPLE_TOOL_CACHE=$root/build/sample-tool-cache \
  ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$ctest_log" | awk '
    /^ *Start +[0-9]+: / { out = 0; next }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      split($1, n, "/")
      out = 0
      if ($0 ~ / Passed +[0-9.]+ sec$/) {
        tenth = int(n[1] * 10 / n[2])
        if (tenth > last) printf "tests: %d of %d done\n", n[1], n[2]
        last = tenth
        fflush()
        next
      }
      sub(/ \.+ */, "  ")
      print
      out = 1
      fflush()
      next
    }
    /tests passed, [0-9]+ tests? failed out of/ { summary = 1 }
    NR == 1 || out || summary { print; fflush() }'

start_phase "fuzz build"
TOLVEX_WERROR=ON BUILD_JOBS=$jobs bash scripts/fuzz.sh --smoke 20 --build-only
# The fuzz targets take in nearly every library; the few objects of the
# programs they leave out (tolvex's own, the peers', some tools') compile
# in the same clang build with -Werror, so that a clang warning anywhere
# in what ships fails CI. The tests' sources are not among them: clang's
# front end alone took 21 minutes of processor time over 238 files, most
# of them tests: some 10 minutes more of CI's two cores than it can spare.
objects=()
while read -r o; do objects+=(-t "$o"); done < <(ninja -C build-fuzz-smoke -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p')
bash scripts/build.sh -q -j "$jobs" "${objects[@]}" build-fuzz-smoke

start_phase "fuzz smoke"
bash scripts/fuzz.sh --smoke 20 --no-build

# The Release build of what ships (no tests), with -Werror: the warnings
# that only the optimizer finds (truncation, overlap, uninitialized use)
# fail CI too. It comes after the tests, not beside them: the end-to-end
# tests' time-outs were met by the load it added.
start_phase release
bash scripts/build.sh -q -j "$jobs" build-release -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF -DTOLVEX_WERROR=ON
