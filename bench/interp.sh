#!/usr/bin/env bash
# Runs the loops of bench/interp/ as whole programs through tolvex and
# through Lua 5.4, in pairs (tolvex, then Lua, again and again), and prints
# each side's median wall time (start-up included) and the ratio
# tolvex / Lua of each pair: its median, least and largest (< 1: tolvex
# is faster). The first row, empty, is the start-up alone: the empty
# program against `lua5.4 -e ''`.
#   BUILD_DIR      build directory (default build-bench/), configured here in Release
#   INTERP_PAIRS   pairs per loop (default 7, at least 1)
#   INTERP_PAIRS_EMPTY  pairs of the start-up row (default 21)
#   INTERP_LOOPS   the loops to run (default "empty arith calls strcat")
#   INTERP_N_ARITH, INTERP_N_CALLS, INTERP_N_STRCAT  iteration counts
#   INTERP_TOLVEX  another tolvex binary to time (a kept build to compare
#                  with); the installation and its server stay this build's
#   INTERP_LUA     the yardstick: lua (Lua 5.4, the default) or luajit
#                  (LuaJIT's interpreter, `luajit -joff`)
# Both sides print their results; a difference fails the run. Each side
# runs once before its pairs, uncounted.
. "$(dirname "$0")/lib.sh"
pairs=${INTERP_PAIRS:-7}
pairs_empty=${INTERP_PAIRS_EMPTY:-21}
read -r -a loops <<<"${INTERP_LOOPS:-empty arith calls strcat}"
declare -A count=(
  [empty]=0
  [arith]=${INTERP_N_ARITH:-50000000}
  [calls]=${INTERP_N_CALLS:-30000000}
  [strcat]=${INTERP_N_STRCAT:-15000000}
)

if [ "${INTERP_LUA:-lua}" = luajit ]; then
  j=$(command -v luajit) || { echo "interp.sh: luajit is missing" >&2; exit 1; }
  # The loops are written for Lua 5.4; LuaJIT lacks math.tointeger, which
  # they need only for a number that is whole already.
  lua=("$j" -joff -e 'math.tointeger = math.tointeger or function(x) return x end')
else
  l54=$(command -v lua5.4 || true)
  if [ -z "$l54" ]; then
    bash scripts/setup.sh tests
    l54=$(command -v lua5.4) || { echo "interp.sh: lua5.4 is missing" >&2; exit 1; }
  fi
  lua=("$l54")
fi

. bench/bench_tree.sh
bench_tree_build
bench_tree_init tlx_interp
# Object ottbenNAME lives in objs/ottben/obenNAME.
mkdir -p "$zre/objs/ottben"
for l in "${loops[@]}"; do
  "$bin/objasm" "bench/interp/$l.s" -o "$zre/objs/ottben/oben$l" >/dev/null
done

# Runs one side once: prints its microseconds; its output goes to $out.
run_tolvex() { # loop, n
  local log=$tmp/rt.log t0 t1
  rm -f "$log"
  t0=${EPOCHREALTIME/[.,]/}
  "${INTERP_TOLVEX:-$bin/tolvex}" -server -keeplog -logfile "$log" "ottben$1" "$2" </dev/null >"$tmp/tolvex.err" 2>&1 || {
    echo "interp.sh: tolvex failed on $1:" >&2
    cat "$tmp/tolvex.err" "$log" >&2 2>/dev/null || true
    return 1
  }
  t1=${EPOCHREALTIME/[.,]/}
  # The program's lines: S:NUMBER:::(PID):TEXT
  sed -n 's/^S:[0-9]*:::([0-9]*)://p' "$log" >"$out"
  echo $((10#$t1 - 10#$t0))
}
run_lua() { # loop, n
  local t0 t1
  if [ "$1" = empty ]; then
    t0=${EPOCHREALTIME/[.,]/}
    "${lua[0]}" "${lua[@]:1:1}" -e '' >"$out"
    t1=${EPOCHREALTIME/[.,]/}
  else
    t0=${EPOCHREALTIME/[.,]/}
    "${lua[@]}" "bench/interp/$1.lua" "$2" >"$out"
    t1=${EPOCHREALTIME/[.,]/}
  fi
  echo $((10#$t1 - 10#$t0))
}
# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
secs() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1e6 }'; }

printf '%-8s %10s %10s %10s %8s %15s\n' loop n tolvex_s lua_s tlx/lua 'min-max'
fail=0
for l in "${loops[@]}"; do
  n=${count[$l]}
  np=$pairs
  [ "$l" = empty ] && np=$pairs_empty
  : >"$tmp/t.tolvex"
  : >"$tmp/t.lua"
  : >"$tmp/ratios"
  for side in tolvex lua; do # the warm-up
    out=$tmp/$side.out
    "run_$side" "$l" "$n" >/dev/null
  done
  for _ in $(seq "$np"); do
    out=$tmp/tolvex.out
    tt=$(run_tolvex "$l" "$n")
    out=$tmp/lua.out
    tl=$(run_lua "$l" "$n")
    echo "$tt" >>"$tmp/t.tolvex"
    echo "$tl" >>"$tmp/t.lua"
    awk -v a="$tt" -v b="$tl" 'BEGIN { printf "%.4f\n", a / b }' >>"$tmp/ratios"
  done
  if ! cmp -s "$tmp/tolvex.out" "$tmp/lua.out"; then
    echo "interp.sh: $l: the results differ: tolvex '$(tr '\n' ' ' <"$tmp/tolvex.out")'," \
      "lua '$(tr '\n' ' ' <"$tmp/lua.out")'" >&2
    fail=1
  fi
  mt=$(median <"$tmp/t.tolvex")
  ml=$(median <"$tmp/t.lua")
  mr=$(median <"$tmp/ratios")
  spread=$(sort -g "$tmp/ratios" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }')
  printf '%-8s %10d %10s %10s %8.2f %15s\n' "$l" "$n" "$(secs "$mt")" "$(secs "$ml")" "$mr" "$spread"
done
echo "($pairs pairs a loop, $pairs_empty for empty; tolvex then Lua in each pair; medians)"
exit $fail
