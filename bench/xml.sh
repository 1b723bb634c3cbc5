#!/usr/bin/env bash
# The XML reader and writer against xmllint on one generated document of
# about 10 MB: parse MB/s (xml_parse_string into a fresh store, against
# `xmllint --noout`) and parse-and-write MB/s (our writer alone is timed by
# bench_xml; for xmllint, `xmllint --output` less `--noout`), best of
# XML_RUNS runs (default 3), with the ratios (> 1: ours is faster).
#   BUILD_DIR  benchmark build directory (default build-bench/), configured here in Release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build-bench}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${XML_RUNS:-3}
command -v xmllint >/dev/null || { echo "xml.sh: xmllint is missing (libxml2-utils)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_SANITIZE=OFF -DTOLVEX_TESTS=OFF \
  -DTOLVEX_BENCH=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-3}" --target bench_xml >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tlx_xmlbench_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
doc=$tmp/doc.xml
awk 'BEGIN {
  print "<?xml version=\"1.0\"?>"; print "<orders>"
  for (n = 0; size < 10000000; n++) {
    l = sprintf("<order id=\"%d\" kind=\"a&amp;b\"><name>Customer %d</name><qty>%d</qty><note>line of text &lt;%d&gt;</note></order>", n, n, n % 97, n)
    print l; size += length(l) + 1
  }
  print "</orders>"
}' >"$doc"
bytes=$(stat -c %s "$doc")

now_us() { echo $(($(date +%s%N) / 1000)); }
best_us() {
  local b= t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(now_us)
    "$@" >/dev/null
    t1=$(now_us)
    t=$((t1 - t0))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
lint_parse=$(best_us xmllint --noout "$doc")
lint_write=$(best_us xmllint --output "$tmp/out.xml" "$doc")

json=$(XML_BENCH_FILE=$doc "$build/bench/bench_xml" --benchmark_repetitions="$runs" --benchmark_format=json 2>/dev/null)
ours() { # benchmark name: best bytes per second over the repetitions
  python3 -c 'import json,sys
d=json.load(sys.stdin)
print(max(b["bytes_per_second"] for b in d["benchmarks"] if b["name"]==sys.argv[1] and b.get("run_type")=="iteration"))' "$1" <<<"$json"
}
parse_bps=$(ours BM_parse)
write_bps=$(ours BM_write)
python3 - "$bytes" "$parse_bps" "$write_bps" "$lint_parse" "$lint_write" <<'PY'
import sys
size, parse, write, lp, lw = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
mb = 1e6
lint_parse = size / (lp / 1e6)
# xmllint --output parses and writes: its writer alone takes the difference.
lint_write = size / (max(lw - lp, 1) / 1e6)
print(f"document: {size / mb:.1f} MB")
print(f"parse:  tolvex {parse / mb:8.1f} MB/s   xmllint --noout  {lint_parse / mb:8.1f} MB/s   ratio {parse / lint_parse:.2f}")
print(f"write:  tolvex {write / mb:8.1f} MB/s   xmllint --output {lint_write / mb:8.1f} MB/s   ratio {write / lint_write:.2f}")
PY
