#!/usr/bin/env bash
# Usage: fuzz/printf_seeds.sh CORPUS_DIR FORMATS
# Writes a seed a line of FORMATS, each line a printf format (escapes such
# as \x9b for bytes, %% for a percent sign); blank lines and lines that
# begin with '#' are skipped.
set -euo pipefail
out=${1:?corpus directory}
formats=${2:?file of printf formats}
mkdir -p "$out"
i=0
while IFS= read -r line; do
  case $line in '' | '#'*) continue ;; esac
  # shellcheck disable=SC2059
  printf "$line" >"$out/seed$i"
  i=$((i + 1))
done <"$formats"
echo "$i seeds in $out"
