#!/usr/bin/env bash
# Builds the project in build/ and runs the sample program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_TESTS=OFF
cmake --build build -j "$(nproc)" --target tolvex
./build/bin/tolvex -v
