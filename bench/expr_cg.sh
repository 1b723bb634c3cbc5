#!/usr/bin/env bash
# Machine instructions of one evaluation of bench_expr's expression,
# counted by callgrind (valgrind): the instructions of BM_expr_eval (the
# benchmark loop included, its set-up of a few thousand spread over the
# evaluations) over the calls of expr_eval_long, then each function's own
# share per evaluation. Counts are repeatable whatever else the machine is
# doing.
#   BUILD_DIR  build directory (default build-bench/), configured here in Release
#   EXPR_BIN   a bench_expr to count instead of building one (for a before/after pair)
. "$(dirname "$0")/lib.sh"
command -v valgrind >/dev/null || { echo "expr_cg.sh: valgrind is missing" >&2; exit 1; }
prog=${EXPR_BIN:-}
if [ -z "$prog" ]; then
  bench_configure -DTOLVEX_BENCH=ON
  bench_build bench_expr
  prog=$build/bench/bench_expr
fi
bench_tmp tlx_expr_cg
valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" --toggle-collect='*BM_expr_eval*' \
  "$prog" --benchmark_filter=BM_expr_eval --benchmark_min_time=0.2 >/dev/null 2>"$tmp/cg.err" || {
  echo "expr_cg.sh: $prog failed:" >&2
  cat "$tmp/cg.err" >&2
  exit 1
}
total=$(sed -n 's/^summary: *//p' "$tmp/cg.out")
id=$(sed -n 's/^c\{0,1\}fn=(\([0-9]*\)) expr_eval_long(.*/\1/p' "$tmp/cg.out" | head -1)
calls=$(awk -v f="cfn=($id)" '$0 == f || index($0, f " ") == 1 { getline; split($1, c, "="); n += c[2] } END { print n }' "$tmp/cg.out")
awk -v t="$total" -v c="$calls" 'BEGIN { printf "instructions an evaluation: %.1f (%d evaluations)\n", t / c, c }'
callgrind_annotate "$tmp/cg.out" 2>/dev/null | awk -v c="$calls" '
  /^-+$/ { rule++; next }
  rule >= 5 && $1 ~ /^[0-9,]+$/ { n = $1; gsub(",", "", n); if (n / c >= 1) { sub(/^ *[0-9,]+ *\( *[0-9.]+%\) */, ""); printf "%8.1f  %s\n", n / c, $0 } }'
