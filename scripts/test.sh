#!/usr/bin/env bash
# Builds the project with the sanitizers in build/ and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON -DTOLVEX_TESTS=ON -DTOLVEX_WERROR=ON
cmake --build build -j "$jobs"
cd build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600
# A short smoke of every fuzz target (clang build in build-fuzz/).
cd "$root"
bash scripts/fuzz.sh --smoke 20
