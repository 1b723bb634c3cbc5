#!/usr/bin/env bash
# What the debugger's line hook costs: 10^6 statements with a LINE each
# (bench/line/line.s) through tolvex in four ways, the program timing its
# own loop (the display link's start and close are not counted):
#   server    tolvex -server: no display server, the hook is never called
#             (the yardstick)
#   nodebug   under dsrv (answering from its model) with -nodebug
#   cont      under dsrv with the debugger on: at the first stop `c`, no
#             breakpoint
#   stopif    the same with one condition that is never true (`stop if
#             i < 0`) before the `c`
# It prints each way's median loop time and the ratio to the yardstick of
# the runs (median, least and largest).
#   BUILD_DIR   build directory (default build-bench/), configured here in Release
#   LINE_RUNS   runs of each way (default 7, at least 1), taken in turns
#   LINE_N      statements (default 1000000)
#   LINE_WAYS   the ways to run (default "server nodebug cont stopif")
. "$(dirname "$0")/lib.sh"
runs=${LINE_RUNS:-7}
n=${LINE_N:-1000000}
read -r -a ways <<<"${LINE_WAYS:-server nodebug cont stopif}"
[ "$runs" -ge 1 ] || { echo "line.sh: LINE_RUNS must be at least 1" >&2; exit 2; }

. bench/bench_tree.sh
bench_configure
bench_build tolvex objasm formasm shmserv shmadm tsscomp dsrv
bin=$build/bin
bench_tree_init tlx_line
unset DS_SERVER DISABLE_DEBUGGER
mkdir -p "$zre/objs/ottben"
"$bin/objasm" bench/line/line.s -o "$zre/objs/ottben/obenline" >/dev/null
# Its source, where the path table sends the name pbenline, for the stops.
mkdir -p "$zre/src/pbenli"
cp bench/line/pbenline "$zre/src/pbenli/pnline"

# The scripts of the debugger's ways: at the first stop (its status line)
# the commands, then the run's end.
script_of() { # way
  printf '%s\n' ack 'await screen 0 0 "Executing:pbenline:00001"'
  [ "$1" = stopif ] && printf '%s\n' 'press "stop if i < 0" Return' 'await screen 0 0 "stop if"'
  printf '%s\n' 'press c Return' 'status 0'
}
for w in cont stopif; do script_of "$w" >"$tmp/$w.script"; done

# One run: prints the loop's milliseconds from the program's log line
# "line: N lines in MS ms".
run_way() { # way
  local log=$tmp/rt.log
  rm -f "$log"
  case $1 in
    server) "$bin/tolvex" -server -keeplog -logfile "$log" ottbenline "$n" </dev/null >"$tmp/out" 2>&1 ;;
    nodebug) "$bin/dsrv" --answer --timeout 120 --exec "$bin/tolvex" -nodebug -logfile "$log" ottbenline "$n" \
      </dev/null >"$tmp/out" 2>&1 ;;
    cont | stopif) "$bin/dsrv" --answer --timeout 120 --script "$tmp/$1.script" --transcript "$tmp/transcript" \
      --exec "$bin/tolvex" -logfile "$log" ottbenline "$n" </dev/null >"$tmp/out" 2>&1 ;;
  esac || {
    echo "line.sh: the $1 run failed:" >&2
    cat "$tmp/out" "$log" >&2 2>/dev/null || true
    [ -f "$tmp/transcript" ] && tail -n 20 "$tmp/transcript" >&2
    return 1
  }
  local ms
  ms=$(sed -n "s/.*line: $n lines in \([0-9]*\) ms.*/\1/p" "$log" | tail -n 1)
  [ -n "$ms" ] || { echo "line.sh: no timing line in the $1 run's log" >&2; cat "$log" >&2; return 1; }
  echo "$ms"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Uncounted warm-up runs, then the ways in turns, so that a slow patch of
# the machine falls on all of them.
for w in "${ways[@]}"; do run_way "$w" >/dev/null; done
for w in "${ways[@]}"; do : >"$tmp/t.$w"; done
for _ in $(seq "$runs"); do
  for w in "${ways[@]}"; do run_way "$w" >>"$tmp/t.$w"; done
done
base=$(median <"$tmp/t.server" 2>/dev/null || true)
printf '%-8s %8s %10s %8s %15s\n' way n median_ms ratio 'min-max'
for w in "${ways[@]}"; do
  m=$(median <"$tmp/t.$w")
  if [ -n "$base" ] && [ -s "$tmp/t.server" ] && [ "$w" != server ]; then
    # Each run against the yardstick's median.
    ratios=$(awk -v b="$base" '{ printf "%.4f\n", (b > 0 ? $1 / b : 0) }' "$tmp/t.$w")
    r=$(median <<<"$ratios")
    lo=$(sort -g <<<"$ratios" | head -n 1)
    hi=$(sort -g <<<"$ratios" | tail -n 1)
    printf '%-8s %8d %10s %8.3f %7.3f-%-7.3f\n' "$w" "$n" "$m" "$r" "$lo" "$hi"
  else
    printf '%-8s %8d %10s %8s %15s\n' "$w" "$n" "$m" - -
  fi
done
