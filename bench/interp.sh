#!/usr/bin/env bash
# Runs the loops of bench/interp/ as whole programs through tolvex and
# through Lua 5.4, and prints the time of each (best of 3, wall clock,
# start-up included) with the ratio Lua / tolvex (> 1: tolvex is faster).
#   BUILD_DIR   build directory (default build-bench/), configured here in Release
#   INTERP_RUNS runs per loop and side (default 3)
#   INTERP_N_ARITH, INTERP_N_CALLS, INTERP_N_STRCAT  iteration counts
# Both sides print their results; a difference fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build-bench}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${INTERP_RUNS:-3}
loops=(arith calls strcat)
declare -A count=(
  [arith]=${INTERP_N_ARITH:-50000000}
  [calls]=${INTERP_N_CALLS:-30000000}
  [strcat]=${INTERP_N_STRCAT:-15000000}
)

lua=$(command -v lua5.4 || true)
if [ -z "$lua" ]; then
  bash scripts/setup.sh tests
  lua=$(command -v lua5.4) || { echo "interp.sh: lua5.4 is missing" >&2; exit 1; }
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
  t0=$(now_us)
  "$bin/tolvex" -server -keeplog -logfile "$log" "ottben$1" "$2" </dev/null >"$tmp/tolvex.err" 2>&1 || {
    echo "interp.sh: tolvex failed on $1:" >&2
    cat "$tmp/tolvex.err" "$log" >&2 2>/dev/null || true
    return 1
  }
  t1=$(now_us)
  # The program's lines: S:NUMBER:::(PID):TEXT
  sed -n 's/^S:[0-9]*:::([0-9]*)://p' "$log" >"$out"
  echo $((t1 - t0))
}
run_lua() { # loop, n
  local t0 t1
  t0=$(now_us)
  "$lua" "bench/interp/$1.lua" "$2" >"$out"
  t1=$(now_us)
  echo $((t1 - t0))
}
best() { # side, loop, n: best time of $runs; the outputs stay in $tmp/SIDE.out
  local side=$1 b= t
  out=$tmp/$side.out
  for _ in $(seq "$runs"); do
    t=$("run_$side" "$2" "$3") || return 1
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
secs() { printf '%d.%03d' $(($1 / 1000000)) $(($1 / 1000 % 1000)); }

printf '%-8s %10s %10s %10s %8s\n' loop n tolvex_s lua_s lua/tlx
fail=0
for l in "${loops[@]}"; do
  n=${count[$l]}
  tt=$(best tolvex "$l" "$n")
  tl=$(best lua "$l" "$n")
  if ! cmp -s "$tmp/tolvex.out" "$tmp/lua.out"; then
    echo "interp.sh: $l: the results differ: tolvex '$(tr '\n' ' ' <"$tmp/tolvex.out")'," \
      "lua '$(tr '\n' ' ' <"$tmp/lua.out")'" >&2
    fail=1
  fi
  ratio=$(awk -v a="$tl" -v b="$tt" 'BEGIN { printf "%.2f", a / b }')
  printf '%-8s %10d %10s %10s %8s\n' "$l" "$n" "$(secs "$tt")" "$(secs "$tl")" "$ratio"
done
exit $fail
