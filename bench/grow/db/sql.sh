# Helpers of the query workloads (select.sh, subquery.sh, clientsort.sh),
# sourced by them: the query tables of tests/sql, filled by a program.
#   sql_install LAYOUT   the dictionaries and the programs; LAYOUT D keeps
#                        both tables with the driver in process, DP the
#                        orders with a second driver on a pipe
#   sql_fill N M         an empty store, then N customers and M orders
#   sql_times N FLOOR    how many times a size-N query runs in one program
#                        so that it fetches at least FLOOR rows (the
#                        small sizes' time is not the start-up's noise)
#   sql_count SQL TRIP [TIMES]
#                        runs SQL TIMES times (default 1) in one program,
#                        fetching every row (TRIP rows a round trip, 0 the
#                        default), as grow_tolvex does but ended after
#                        GROW_TIMEOUT seconds (default 900); sets rows to
#                        the rows of all runs
#   sql_row WORKLOAD KIND SIZE BASE WANT SQL TRIP TIMES
#                        sql_count, and its grow_row of SIZE x TIMES items
#                        with the time beyond BASE, when it fetched WANT
#                        rows a run; a run that fails or fetches other rows
#                        is named, and the next goes on
sql_install() {
  local f name p
  for f in "$root"/tests/sql/dict/d*; do
    name=$(basename "$f")
    mkdir -p "$zre/dict/${name:0:6}"
    cp "$f" "$zre/dict/${name:0:6}/$name"
  done
  mkdir -p "$zre/objs/ottben"
  for p in sqlfill sqlcount; do
    "$bin/objasm" "$root/bench/grow/db/$p.s" -o "$zre/objs/ottben/oben$p" >/dev/null
  done
  if [ "$1" = DP ]; then
    grep -q '^tesk_ord ' "$zre/lib/ipc_info" || echo 'tesk_ord P ${ZRE}/bin/tvxdrv' >>"$zre/lib/ipc_info"
    printf 'sqord100:*:tesk_ord\n*:*:tesk_tvx\n' >"$zre/lib/tabledef6.2"
  else
    echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
  fi
}
sql_fill() {
  rm -rf "$zre/db"
  grow_tolvex ottbensqlfill "$1" "$2"
  [ "$(grow_logged)" = "$(($1 + $2))" ] || { echo "sql_fill: inserted $(grow_logged) of $(($1 + $2))" >&2; return 1; }
}
sql_times() { if [ "$1" -ge "$2" ]; then echo 1; else echo $(($2 / $1)); fi; }
sql_count() {
  rm -f "$tmp/grow.log"
  grow_measure timeout "${GROW_TIMEOUT:-900}" "$bin/tolvex" -server -keeplog -logfile "$tmp/grow.log" \
    ottbensqlcount "$1" "$2" "${3:-1}" </dev/null >"$tmp/grow.err" 2>&1 || {
    echo "sql_count: $1 failed (or ran out of its ${GROW_TIMEOUT:-900} s):" >&2
    tail -5 "$tmp/grow.err" "$tmp/grow.log" >&2 2>/dev/null || true
    return 1
  }
  local got
  got=$(grow_logged)
  case $got in
    rows\|*\|110 | rows\|*\|111) rows=${got#rows|}; rows=${rows%|*} ;;
    *) echo "sql_count: $1 ended with $got" >&2; return 1 ;;
  esac
}
sql_row() {
  local w=$1 kind=$2 size=$3 b=$4 want=$5 q=$6 trip=$7 times=$8
  sql_count "$q" "$trip" "$times" || { echo "$w at $size: failed" >&2; return 0; }
  [ "$rows" = $((want * times)) ] || { echo "$w at $size: $rows rows, not $((want * times))" >&2; return 0; }
  grow_row "$w" "$kind" "$size" $((size * times)) $((wall_us - b)) "$peak_kb"
}
