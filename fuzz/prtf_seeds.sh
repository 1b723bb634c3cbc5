#!/usr/bin/env bash
# Usage: fuzz/prtf_seeds.sh CORPUS_DIR
# Seeds of fuzz_prtf: formats with every conversion, flags, widths and
# patterns, one a file.
set -euo pipefail
out=${1:?corpus directory}
mkdir -p "$out"
i=0
while IFS= read -r line; do
  printf '%s' "$line" >"$out/seed$i"
  i=$((i + 1))
done <<'SEEDS'
100%% done %
%5d|%-5d|%05d|%+d|%.4d|%*d|%.*d
%8x %-8x %08x %o %600x
%f %.2f %e %.0E %g %G %+08.3f
%.3s|%-10s|%s|%010s
%T %10T %t %8t
%D(%d.%m.%Y %H %h %A %a %e %j %w %W %y) %12.5D(%02d)
%D001,2 %Dxyz %D(%d
%u(%d-%m) %U(%H%x%m%x%s %a %02h)
%@ZZZ9V99@ %@(ZZ9)@ %.1@*ZZ9@ %@99
%AST1 %.4AST1,EUR %12A
%q %-0d %0-5d %%%s
SEEDS
echo "$i seeds in $out"
