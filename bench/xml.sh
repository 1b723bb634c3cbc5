#!/usr/bin/env bash
# The XML reader and writer on one generated document of about 10 MB, each
# against its yardstick, like with like:
#   warm, in one process (bench_xml, repetitions interleaved at random):
#     parse into a fresh store against libxml2's xmlReadMemory into a fresh
#     tree, and against expat driven directly with empty handlers; write
#     (plain layout, into memory) against libxml2's xmlDocDumpMemory;
#   cold, as whole processes (xml_yardstick, in turn): read the file and
#     parse it, ours against libxml2 and against expat; parse and write the
#     file, ours against libxml2.
# Prints MB/s (warm) and milliseconds (cold), medians, and the ratio of
# ours to the yardstick in time, paired round by round: its median, least
# and largest (> 1: ours is slower).
#   BUILD_DIR  benchmark build directory (default build-bench/), configured here in Release
#   XML_RUNS   rounds of each (default 7)
. "$(dirname "$0")/lib.sh"
runs=${XML_RUNS:-7}
bench_configure -DTOLVEX_BENCH=ON
bench_build bench_xml xml_yardstick
yard=$build/bench/xml_yardstick

bench_tmp tlx_xmlbench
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
for r in ours libxml2 expat; do
  "$yard" "$r" "$doc" || { echo "xml.sh: the $r reader failed on the document" >&2; exit 1; }
done

# Warm: the repetitions of each benchmark, in order, as MB/s lines per name.
XML_BENCH_FILE=$doc "$build/bench/bench_xml" --benchmark_filter='^BM_(parse|parse_libxml2|parse_expat|write|write_libxml2)$' \
  --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true --benchmark_format=json \
  >"$tmp/warm.json" 2>/dev/null

# Cold: one round runs every command once; each command's milliseconds go
# to its own file, a line a round.
cold() { # name, command..
  local name=$1 t0 t1
  shift
  t0=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null
  t1=${EPOCHREALTIME/[.,]/}
  echo $(((10#$t1 - 10#$t0))) >>"$tmp/cold.$name"
}
for _ in $(seq $((runs + 1))); do # the first round is a warm-up
  cold parse_ours "$yard" ours "$doc"
  cold parse_libxml2 "$yard" libxml2 "$doc"
  cold parse_expat "$yard" expat "$doc"
  cold write_ours "$yard" ours "$doc" "$tmp/out_ours.xml"
  cold write_libxml2 "$yard" libxml2 "$doc" "$tmp/out_libxml2.xml"
done

python3 - "$bytes" "$tmp" <<'PY'
import json, statistics, sys
size, tmp = int(sys.argv[1]), sys.argv[2]
mb = 1e6
warm = {}
for b in json.load(open(tmp + "/warm.json"))["benchmarks"]:
    if b.get("run_type") == "iteration":
        warm.setdefault(b["name"], []).append(size / b["bytes_per_second"])  # seconds per document
cold = {}
for name in ("parse_ours", "parse_libxml2", "parse_expat", "write_ours", "write_libxml2"):
    cold[name] = [int(l) / 1e6 for l in open(f"{tmp}/cold.{name}")][1:]

def row(label, ours, yard, unit):
    ratios = sorted(a / b for a, b in zip(ours, yard))
    m_ours, m_yard = statistics.median(ours), statistics.median(yard)
    if unit == "MB/s":
        a, b = f"{size / m_ours / mb:9.1f}", f"{size / m_yard / mb:9.1f}"
    else:
        a, b = f"{m_ours * 1e3:9.1f}", f"{m_yard * 1e3:9.1f}"
    print(f"{label:<34} {a} {b} {unit:>5} {statistics.median(ratios):7.2f} {ratios[0]:6.2f}-{ratios[-1]:.2f}")

print(f"document: {size / mb:.1f} MB, {len(cold['parse_ours'])} rounds")
print(f"{'case':<34} {'ours':>9} {'yardstick':>9} {'':>5} {'ratio':>7} {'min-max':>11}")
row("warm parse vs libxml2", warm["BM_parse"], warm["BM_parse_libxml2"], "MB/s")
row("warm parse vs expat", warm["BM_parse"], warm["BM_parse_expat"], "MB/s")
row("warm write vs libxml2", warm["BM_write"], warm["BM_write_libxml2"], "MB/s")
row("cold parse vs libxml2", cold["parse_ours"], cold["parse_libxml2"], "ms")
row("cold parse vs expat", cold["parse_ours"], cold["parse_expat"], "ms")
row("cold parse and write vs libxml2", cold["write_ours"], cold["write_libxml2"], "ms")
print("(ratio: ours / yardstick in time, paired round by round; > 1: ours is slower)")
PY
