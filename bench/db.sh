#!/usr/bin/env bash
# Runs N db.insert (a commit after every 1000) and then N db.eq as whole
# 4GL programs through tolvex against the installation's driver, in process
# (D) and on a pipe (P), and the same rows through SQLite from C
# (db_yardstick). Prints the time of each (best of DB_RUNS, wall clock,
# start-up included for tolvex) and the ratio tolvex / SQLite (> 1: tolvex
# is slower by that factor).
#   BUILD_DIR  build directory (default build-bench/), configured here in Release
#   DB_N       rows (default 20000)
#   DB_RUNS    runs per side (default 3)
# A program that does not report all N rows fails the run.
. "$(dirname "$0")/lib.sh"
n=${DB_N:-20000}
runs=${DB_RUNS:-3}

. bench/bench_tree.sh
bench_tree_build
bench_configure -DTOLVEX_BENCH=ON
bench_build tvxdrv tvxdrvlib db_yardstick
bench_tree_init tlx_db
# Object ottbenNAME lives in objs/ottben/obenNAME.
mkdir -p "$zre/objs/ottben"
for p in dbinsert dbeq; do
  "$bin/objasm" "bench/db/$p.s" -o "$zre/objs/ottben/oben$p" >/dev/null
done

# One program once: prints its microseconds; the count it logged must be n.
run_tolvex() { # program
  local log=$tmp/rt.log t0 t1 got
  rm -f "$log"
  t0=$(now_us)
  "$bin/tolvex" -server -keeplog -logfile "$log" "ottben$1" "$n" </dev/null >"$tmp/tolvex.err" 2>&1 || {
    echo "db.sh: tolvex failed on $1:" >&2
    cat "$tmp/tolvex.err" "$log" >&2 2>/dev/null || true
    return 1
  }
  t1=$(now_us)
  got=$(sed -n 's/^S:[0-9]*:::([0-9]*)://p' "$log")
  [ "$got" = "$n" ] || { echo "db.sh: $1 reported '$got' rows, not $n" >&2; return 1; }
  echo $((t1 - t0))
}
# Both programs on an empty table of the driver: "insert_us read_us".
run_pair() { # driver name
  echo "*:*:$1" >"$zre/lib/tabledef6.2"
  rm -rf "$zre/db"
  local ti tr
  ti=$(run_tolvex dbinsert) || return 1
  tr=$(run_tolvex dbeq) || return 1
  echo "$ti $tr"
}
best_pair() { # command...: the least insert and read times of $runs runs
  local bi= br= ti tr
  for _ in $(seq "$runs"); do
    read -r ti tr < <("$@") || return 1
    if [ -z "$bi" ] || [ "$ti" -lt "$bi" ]; then bi=$ti; fi
    if [ -z "$br" ] || [ "$tr" -lt "$br" ]; then br=$tr; fi
  done
  echo "$bi $br"
}
yardstick() {
  "$build/bench/db_yardstick" "$n" "$tmp/plain.sqlite" | awk '{ printf "%s ", $2 } END { print "" }'
}
secs() { printf '%d.%03d' $(($1 / 1000000)) $(($1 / 1000 % 1000)); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

read -r si sr < <(best_pair yardstick)
printf '%-8s %8s %10s %10s %12s %12s\n' driver n insert_s read_s insert/sqlite read/sqlite
printf '%-8s %8d %10s %10s %12s %12s\n' sqlite "$n" "$(secs "$si")" "$(secs "$sr")" 1.0 1.0
for kind in D P; do
  driver=tesk_tvx
  [ $kind = P ] && driver=tesk_tvxp
  read -r ti tr < <(best_pair run_pair "$driver")
  printf '%-8s %8d %10s %10s %12s %12s\n' "$kind" "$n" "$(secs "$ti")" "$(secs "$tr")" "$(ratio "$ti" "$si")" \
    "$(ratio "$tr" "$sr")"
done
