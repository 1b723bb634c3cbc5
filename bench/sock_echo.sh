#!/usr/bin/env bash
# A loopback echo between two 4GL processes (bench/sockecho/echo.s, run by
# tolvex -server) against the same exchange in C++ (echo_ref.cpp): round
# trips of 64-byte blocks and the throughput of 4096-byte blocks. Prints
# the time of each (best of 3, wall clock; tolvex's start-up is taken off
# by a run with no blocks) and the ratio tolvex / C++ (> 1: tolvex slower).
#   BUILD_DIR  build directory (default build-bench/), configured here in Release
#   ECHO_RUNS  runs per side (default 3)
#   ECHO_N_RTT, ECHO_N_BULK  block counts
. "$(dirname "$0")/lib.sh"
runs=${ECHO_RUNS:-3}
n_rtt=${ECHO_N_RTT:-50000}
n_bulk=${ECHO_N_BULK:-50000}

. bench/bench_tree.sh
bench_tree_build
export ZRE_LISTEN_ADDRESS=127.0.0.1
bench_tree_init tlx_echo
mkdir -p "$zre/objs/ottben"
"$bin/objasm" bench/sockecho/echo.s -o "$zre/objs/ottben/obenecho" >/dev/null
c++ -O2 -o "$tmp/echo_ref" bench/sockecho/echo_ref.cpp

run_tolvex() { # count, size: microseconds of the whole run
  local log=$tmp/rt.log t0 t1
  rm -f "$log"
  t0=$(now_us)
  "$bin/tolvex" -server -keeplog -logfile "$log" ottbenecho "$(free_port)" "$1" "$2" </dev/null >"$tmp/err" 2>&1 || {
    echo "sock_echo.sh: tolvex failed" >&2
    cat "$tmp/err" "$log" >&2 2>/dev/null || true
    return 1
  }
  t1=$(now_us)
  grep -q "client: got back $1" "$log" || { echo "sock_echo.sh: the client did not get every block" >&2; return 1; }
  echo $((t1 - t0))
}
run_cpp() { "$tmp/echo_ref" "$(free_port)" "$1" "$2"; }
base=$(bench_best tolvex 0 64)
printf '%-10s %7s %6s %12s %12s %9s\n' case blocks size tolvex_us cpp_us tlx/cpp
for c in "rtt $n_rtt 64" "bulk $n_bulk 4096"; do
  set -- $c
  tt=$(($(bench_best tolvex "$2" "$3") - base))
  tc=$(bench_best cpp "$2" "$3")
  ratio=$(awk -v a="$tt" -v b="$tc" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %7d %6d %12d %12d %9s\n' "$1" "$2" "$3" "$tt" "$tc" "$ratio"
  awk -v n="$2" -v s="$3" -v a="$tt" -v b="$tc" \
    'BEGIN { printf "  round trip %.1f us vs %.1f us; %.1f MB/s vs %.1f MB/s each way\n", a/n, b/n, n*s/a, n*s/b }'
done
