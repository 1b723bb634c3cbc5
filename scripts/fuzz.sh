#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each of them,
# two at a time.
#   bash scripts/fuzz.sh [SECONDS]     each target for SECONDS (default 60),
#                                      optimized build in build-fuzz/
#   bash scripts/fuzz.sh --smoke TOTAL all targets in about TOTAL seconds,
#                                      unoptimized build in build-fuzz-smoke/
#                                      (quick to build, slower to run)
# --build-only builds and runs nothing; --no-build runs what is built.
# FUZZ_TARGETS="expr regexp" picks targets, FUZZ_JOBS sets how many run at
# once, BUILD_JOBS the parallel build (default: every core), and
# TOLVEX_WERROR=ON makes a compiler warning fail the build (CI). A target's
# extra libFuzzer flags are in fuzz/fuzz_<name>.options; the XML reader's
# target gets -max_len=FUZZ_XML_MAX_LEN (default 1048576) besides.
# The corpus a run grows is kept in <build>/fuzz/corpus/<name>; a crash
# leaves its input in <build>/fuzz/crashes/. Ends non-zero when a target
# finds a fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh tests

jobs=${FUZZ_JOBS:-2}
smoke=
seconds=60
do_build=1
do_run=1
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=${2:-20}; shift ;;
    --build-only) do_run= ;;
    --no-build) do_build= ;;
    *) seconds=$1 ;;
  esac
  shift
done

if [ -n "$smoke" ]; then
  # The smoke's few seconds a target are dwarfed by an optimizing build of
  # every library (the interpreter alone takes eight times longer at -O2):
  # the sanitizers and the coverage are the same at -O0.
  build=$root/build-fuzz-smoke
  opt="-O0 -gline-tables-only -DNDEBUG"
else
  build=$root/build-fuzz
  opt="-O2 -g -DNDEBUG"
fi
if [ -n "$do_build" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt" \
    -DTOLVEX_FUZZ=ON -DTOLVEX_TESTS=OFF "-DTOLVEX_WERROR=${TOLVEX_WERROR:-OFF}" >/dev/null
  cmake --build "$build" --target fuzz_targets -j "${BUILD_JOBS:-$(nproc)}"
fi
[ -n "$do_run" ] || exit 0

out=$build/fuzz
if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=($FUZZ_TARGETS)
else
  targets=()
  for f in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$f" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
if [ -n "$smoke" ]; then
  # Rounds of $jobs targets share the total; at least 2 s each.
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  seconds=$(( smoke / rounds ))
  [ "$seconds" -ge 2 ] || seconds=2
fi
mkdir -p "$out/crashes" "$out/logs"

run_one() { # name
  local name=$1 opts=
  [ -f "$root/fuzz/fuzz_$name.options" ] && opts=$(cat "$root/fuzz/fuzz_$name.options")
  # The XML reader meets inputs up to a megabyte (FUZZ_XML_MAX_LEN): faults
  # that only size brings out, such as time that grows with a token's
  # length or an element's attributes, are in reach.
  case $name in xml_read) opts="$opts -max_len=${FUZZ_XML_MAX_LEN:-1048576}" ;; esac
  mkdir -p "$out/corpus/$name"
  # shellcheck disable=SC2086
  "$out/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=3072 -timeout=25 \
    -artifact_prefix="$out/crashes/$name-" $opts "$out/corpus/$name" "$out/seeds/$name" \
    >"$out/logs/$name.log" 2>&1
}

declare -A pids
failed=0
for name in "${targets[@]}"; do
  if [ ! -x "$out/fuzz_$name" ]; then
    echo "fuzz: no target fuzz_$name (is it registered in fuzz/CMakeLists.txt?)"
    failed=1
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzz: $name for ${seconds}s"
  run_one "$name" &
  pids[$name]=$!
done
for name in "${!pids[@]}"; do
  if ! wait "${pids[$name]}"; then
    echo "fuzz: FAILED: $name (log: $out/logs/$name.log)"
    tail -n 60 "$out/logs/$name.log"
    failed=1
  fi
done
printf '%-12s %12s %10s %8s\n' target executions per-second corpus
for name in "${targets[@]}"; do
  log=$out/logs/$name.log
  [ -f "$log" ] || continue
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  files=$(find "$out/corpus/$name" -type f | wc -l)
  printf '%-12s %12s %10s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "$files"
done
exit $failed
