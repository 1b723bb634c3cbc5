#!/usr/bin/env bash
# How cost grows: runs every workload of bench/grow/ at sizes a factor of ten
# apart and prints the table of bench/RESULTS.md "How cost grows": the time
# per item at each size, the largest size's against the smallest's, the peak
# memory, and whether the time per item stays flat (within 1.5x) for work
# that is linear, or within 1.5x of n log n for a sort.
#   BUILD_DIR   benchmark build directory (default build-bench/), Release
#   GROW_ONLY   names of the workloads to run (default all)
#   GROW_SIZES  the sizes of every workload (default each workload's own)
#   GROW_MAX    leave out sizes above this (a quick run)
#   GROW_ROWS   also keep the raw rows in this file
. "$(dirname "$0")/lib.sh"
. bench/bench_tree.sh
. bench/grow/lib.sh

names=()
for f in bench/grow/*.sh; do
  n=$(basename "$f" .sh)
  [ "$n" = lib ] && continue
  if [ -n "${GROW_ONLY:-}" ]; then
    case " $GROW_ONLY " in *" $n "*) ;; *) continue ;; esac
  fi
  . "$f"
  names+=("$n")
done
[ ${#names[@]} -gt 0 ] || { echo "grow.sh: no workload" >&2; exit 1; }

bench_tree_build
bench_configure -DTOLVEX_BENCH=ON
targets=(bench_usage)
for n in "${names[@]}"; do
  read -r -a t < <("${n}_targets")
  targets+=("${t[@]}")
done
bench_build "${targets[@]}"
bench_tree_init tlx_grow
rows=$tmp/rows
: >"$rows"
for n in "${names[@]}"; do
  echo "== $n" >&2
  ( "${n}_run" ) | while IFS= read -r line; do
    case $line in
      row$'\t'*) echo "$line" >>"$rows"; printf '%s\n' "${line#row$'\t'}" | tr '\t' ' ' >&2 ;;
      *) echo "$line" >&2 ;;
    esac
  done
  [ "${PIPESTATUS[0]}" -eq 0 ] || echo "grow.sh: $n failed" >&2
done
[ -z "${GROW_ROWS:-}" ] || cp "$rows" "$GROW_ROWS"

# One table row a workload, in the order the rows came.
awk -F'\t' '
function human(n) {
  if (n >= 1000000 && n % 1000000 == 0) return (n / 1000000) "M"
  if (n >= 1000 && n % 1000 == 0) return (n / 1000) "k"
  return n
}
function mb(k) { return sprintf("%.1f", k / 1024) }
function num(x) { return (x >= 100 ? sprintf("%.0f", x) : (x >= 10 ? sprintf("%.1f", x) : sprintf("%.3g", x))) }
{
  w = $2
  if (!(w in seen)) { seen[w] = 1; order[++nw] = w; kind[w] = $3 }
  i = ++cnt[w]
  size[w, i] = $4; us[w, i] = ($5 > 0 ? $6 / $5 : 0); kb[w, i] = $7
}
END {
  print "| workload | work | sizes | us per item | largest / smallest | peak RSS, MB | verdict |"
  print "|---|---|---|---|---|---|---|"
  for (j = 1; j <= nw; j++) {
    w = order[j]; c = cnt[w]
    sz = ""; pi = ""; rs = ""
    for (i = 1; i <= c; i++) {
      sep = (i > 1 ? " / " : "")
      sz = sz sep human(size[w, i]); pi = pi sep num(us[w, i]); rs = rs sep mb(kb[w, i])
    }
    r = (us[w, 1] > 0 ? us[w, c] / us[w, 1] : 0)
    if (kind[w] == "nlogn" && size[w, 1] > 1) {
      e = log(size[w, c]) / log(size[w, 1])
      v = (r <= 1.5 * e ? sprintf("n log n: flat per log n (%.2f of %.2f)", r, e) : sprintf("GROWS: %.2f against n log n %.2f", r, e))
    } else {
      v = (r <= 1.5 ? "flat" : sprintf("GROWS %.1fx", r))
    }
    printf "| %s | %s | %s | %s | %.2f | %s | %s |\n", w, kind[w], sz, pi, r, rs, v
  }
}' "$rows"
