#!/usr/bin/env bash
# The floor of a round trip between two processes, by transport (loopback
# TCP, a Unix-domain socket, a pair of pipes), with both sides reading
# without blocking (bench/rtt/rtt_floor.cpp): what a request and its answer
# cost before either program does any work. Runs the three kinds in turn
# RTT_RUNS times and prints each one's median and spread in microseconds.
#   RTT_RUNS   runs (default 7)
#   RTT_COUNT  round trips a run (default 100000)
#   RTT_SIZE   bytes each way (default 300)
. "$(dirname "$0")/lib.sh"
runs=${RTT_RUNS:-7}
bench_tmp tlx_rtt
c++ -O2 -I. -o "$tmp/rtt_floor" bench/rtt/rtt_floor.cpp
for _ in $(seq "$runs"); do "$tmp/rtt_floor" "${RTT_COUNT:-100000}" "${RTT_SIZE:-300}"; done >"$tmp/all"
printf '%-6s %8s %17s  (%s bytes each way, %s runs, us a round trip)\n' kind median least-largest "${RTT_SIZE:-300}" "$runs"
for k in tcp unix pipes; do
  awk -v k="$k" '$1 == k { print $2 }' "$tmp/all" | sort -g | awk -v k="$k" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%-6s %8.2f %8.2f-%-8.2f\n", k, m, v[1], v[NR] }'
done
