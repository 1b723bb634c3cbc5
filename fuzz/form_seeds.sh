#!/usr/bin/env bash
# Assembles the form seed texts of fuzz/seeds/forms with formasm.
#   bash form_seeds.sh FORMASM OUT_DIR SEED_TEXTS...
set -euo pipefail
formasm=$1 out=$2
shift 2
mkdir -p "$out"
for t in "$@"; do
  "$formasm" "$t" -o "$out/$(basename "$t" .form)"
done
