#!/usr/bin/env bash
# Writes main/tolvex_start.order anew: the code and zero-filled data that the
# empty program (bench/interp/empty.s) touches from its first instruction to
# its exit, which the link of tolvex lays together (main/CMakeLists.txt), so
# that a start faults in fewer pages. Builds tolvex in Release, runs the
# empty program once under valgrind's lackey with every memory access
# traced, and looks each access up in the linker's map of that build
# (bench/start_order.py). Run it again when the start's code has moved a
# lot; a stale list costs page faults, never a wrong program.
#   BUILD_DIR  build directory (default build-bench/), configured here in Release
. "$(dirname "$0")/lib.sh"
command -v valgrind >/dev/null || { echo "start_order.sh: valgrind is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "start_order.sh: python3 is missing" >&2; exit 1; }

. bench/bench_tree.sh
bench_tree_build
map=$build/main/tolvex.map
[ -s "$map" ] || { echo "start_order.sh: no linker map $map (is tolvex linked with ld.bfd?)" >&2; exit 1; }
bench_tree_init tlx_start_order
mkdir -p "$zre/objs/ottben"
"$bin/objasm" bench/interp/empty.s -o "$zre/objs/ottben/obenempty" >/dev/null

valgrind --tool=lackey --trace-mem=yes --log-file="$tmp/trace" \
  "$bin/tolvex" -server -keeplog -logfile "$tmp/rt.log" ottbenempty 0 </dev/null >/dev/null 2>&1 || {
  echo "start_order.sh: the traced run failed:" >&2
  cat "$tmp/trace" "$tmp/rt.log" >&2 2>/dev/null | tail -20
  exit 1
}
entry=$(readelf -h "$bin/tolvex" | awk '/Entry point/ { print $4 }')
# valgrind loads a position-independent executable at this address on x86-64.
base=${START_ORDER_BASE:-0x108000}
out=main/tolvex_start.order
{
  echo "# The input sections that the empty program's start and exit touch, in"
  echo "# the order tolvex is linked with: code (.text.*) in the order first"
  echo "# run, then zero-filled data (.bss.*). Written by bench/start_order.sh;"
  echo "# a name no object carries any more is ignored."
  python3 bench/start_order.py "$map" "$tmp/trace" "$base" "$entry"
} >"$tmp/order"
mv "$tmp/order" "$out"
echo "start_order.sh: $out: $(grep -c '^\.text' "$out") code sections, $(grep -c '^\.bss' "$out") zero-filled"
