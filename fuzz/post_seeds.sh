#!/usr/bin/env bash
# Usage: fuzz/post_seeds.sh KOLPESTAT CORPUS_DIR
# Seed corpora of the decoders of this files, each in a subfolder:
#   perf/    performance blocks of layout versions 1 and 2 (kolpestat write)
#   mslot/   post-box messages (kind + 1 little-endian, text, NUL)
#   atoms/   atom tables of the post boxes
#   evtext/  message files of the event category ABC
set -euo pipefail
kolpestat=${1:?kolpestat program}
out=${2:?corpus directory}
mkdir -p "$out/perf" "$out/mslot" "$out/atoms" "$out/evtext"
"$kolpestat" write "$out/perf/v2" 2
"$kolpestat" write "$out/perf/v1" 1
printf '\004\000\000\000hello\000' >"$out/mslot/kind3"
printf '\000\000\000\000' >"$out/mslot/kind_minus1_empty"
printf '\001\000\000\000no nul' >"$out/mslot/no_nul"
printf '49152 1 19:\\\\.\\mailslot\\c_tmp_x7\n49153 2 3:a b\nend\n' >"$out/atoms/two"
printf '49152 1 2:ab\nend\nold bytes\n' >"$out/atoms/tail"
printf 'ABC0001 "Disk $1 full ($2(%%05d)) $3(%%.2f) $4(%%p) $5(%%lu) $6 $7 $8"\n' >"$out/evtext/params"
printf 'ABC0001 "${level:%%c} ${date:%%Y} ${file} ${PATH} $$ $x ${open"\n' >"$out/evtext/vars"
printf 'ABC0001 "$1(%%s%%s) $2(%%n) $3(%%99999d) $9 $0 $2(-)"\n' >"$out/evtext/bad_formats"
