#!/usr/bin/env bash
# Installs what the build needs, builds tolvex in build/, makes the sample
# installation in build/sample and runs the sample program (samples/run.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
exec bash samples/run.sh "$@"
