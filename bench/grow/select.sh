# The full-table select through the SQL built-ins: every row of sqcus100 (a
# table of tests/sql) fetched from the driver in process, with the default
# rows per round trip, and with every row in one trip (the whole answer
# kept in the view's result set); then the same from the driver on a pipe
# (a copy of the store under its name); beside them the sqlite3 tool's
# select of the same rows from a plain table. The rows are inserted first
# (not timed); a size below 100,000 runs the select as often as it takes
# to fetch 100,000 rows in one program, and the same runs over an empty
# table are taken off as the start-up.
. bench/grow/db/sql.sh
select_targets() { echo tvxdrv tvxdrvlib; }
select_run() {
  local q="SELECT c.code :s1, c.name :s2, c.credit :l1 FROM sqcus100 c" s t one peak
  local sizes
  sizes=$(grow_sizes 1000 10000 100000 1000000 10000000)
  declare -A b_d b_d1 b_p b_p1
  sql_install D
  sql_fill 0 0
  cp "$zre/db/tesk_tvx.sqlite" "$zre/db/tesk_tvxp.sqlite"
  # the start-up of each kind of run, on the empty table
  for s in $sizes; do
    t=$(sql_times "$s" 100000)
    [ -n "${b_d[$t]:-}" ] && continue
    sql_count "$q" 0 "$t" && b_d[$t]=$wall_us
    sql_count "$q" 1 "$t" && b_d1[$t]=$wall_us
    echo "*:*:tesk_tvxp" >"$zre/lib/tabledef6.2"
    sql_count "$q" 0 "$t" && b_p[$t]=$wall_us
    sql_count "$q" 1 "$t" && b_p1[$t]=$wall_us
    echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
  done
  for s in $sizes; do
    t=$(sql_times "$s" 100000)
    sql_fill "$s" 0
    sql_row full-select linear "$s" "${b_d[$t]}" "$s" "$q" 0 "$t"
    sql_row full-select-one-trip linear "$s" "${b_d1[$t]}" "$s" "$q" $((s + 1)) "$t"
    cp "$zre/db/tesk_tvx.sqlite" "$zre/db/tesk_tvxp.sqlite"
    echo "*:*:tesk_tvxp" >"$zre/lib/tabledef6.2"
    sql_row full-select-pipe linear "$s" "${b_p[$t]}" "$s" "$q" 0 "$t"
    sql_row full-select-pipe-one-trip linear "$s" "${b_p1[$t]}" "$s" "$q" $((s + 1)) "$t"
    echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
    # the yardstick: the same rows in a plain SQLite table
    rm -f "$tmp/plain.db"
    sqlite3 "$tmp/plain.db" "CREATE TABLE t(code TEXT PRIMARY KEY, name TEXT, credit INTEGER);
      WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < $s)
      INSERT INTO t SELECT n, 'customer ' || n, n % 1000 FROM i;"
    grow_measure sqlite3 "$tmp/plain.db" "SELECT code, name, credit FROM t" >/dev/null
    one=$wall_us peak=$peak_kb
    grow_measure sqlite3 "$tmp/plain.db" "SELECT 1" >/dev/null
    grow_row full-select-sqlite3 linear "$s" "$s" $((one - wall_us)) "$peak"
  done
}
