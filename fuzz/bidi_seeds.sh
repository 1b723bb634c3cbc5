#!/usr/bin/env bash
# Usage: fuzz/bidi_seeds.sh CORPUS_DIR
# Seeds of fuzz_bidi: mixed-direction texts (0xE0-0xFA are right-to-left in
# the old-bidi mode the target runs in), numbers with separators and
# terminators, brackets, escape sequences, feature codes and four-byte
# characters, whole and broken. One printf format a line, one seed a file.
set -euo pipefail
out=${1:?corpus directory}
mkdir -p "$out"
i=0
while IFS= read -r line; do
  # shellcheck disable=SC2059
  printf "$line" >"$out/seed$i"
  i=$((i + 1))
done <<'SEEDS'
\xe0\xe1\xe2 123
  abc   
(\xe0\xe1) [x] {y} <z>
%%12 1%%2 3.4,5 a+1 $9
\xe0 abc def \xe1
ab\x1b\x14xy cd \xe4
\x1b\x03\xe0!\x1b\x13q\x1b\x16abc\x22zz
a\x8b b\x8c \xe0\x8d c
a\x9b\x21\x41\x42 \x9b\x30\x21\xe0 b
\x9b\x41 \xe5\x9b
\xe0\t\xa0\xb0\xb9 1:2 3/4
SEEDS
