#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh tests
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF -DTOLVEX_BENCH=ON
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
