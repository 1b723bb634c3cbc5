#!/usr/bin/env bash
# Installs what building and running need, builds tolvex in build-sample/,
# makes the sample installation in build-sample/sample and runs the sample
# program (samples/run.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
exec bash samples/run.sh "$@"
