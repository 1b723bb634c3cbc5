#!/usr/bin/env bash
# Usage: fuzz/object_seeds.sh CORPUS_DIR OBJASM SOURCE_ROOT
# Seeds of fuzz_object: the sample programs and the test programs of the
# tree, assembled by objasm, one object a file, and each once more with its
# parameter blocks in section 3. Unchecked: some of the test programs are
# wrong on purpose or meant for another release's layout, and the loader
# must meet such objects too.
set -euo pipefail
out=${1:?corpus directory} objasm=${2:?objasm} root=${3:?source root}
mkdir -p "$out"
for src in "$root"/samples/progs/*.s "$root"/tests/*/*.s; do
  ASAN_OPTIONS=detect_leaks=0 "$objasm" --unchecked "$src" -o "$out/$(basename "$src" .s)" >/dev/null
  ASAN_OPTIONS=detect_leaks=0 "$objasm" --unchecked --param-blocks section3 "$src" -o "$out/$(basename "$src" .s).s3" >/dev/null
done
