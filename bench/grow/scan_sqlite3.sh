# The yardstick of the key-order scan (scan.sh): the same rows of spsmp100
# (inserted through tolvex by bench/db/dbinsert.s) copied into a plain
# SQLite table with a unique index on company and key, and read in key
# order by the sqlite3 tool (SELECT ... ORDER BY, the index walked, every
# row printed to /dev/null); an empty table's select taken off.
scan_sqlite3_targets() { echo tvxdrv tvxdrvlib; }
scan_sqlite3_run() {
  command -v sqlite3 >/dev/null || { echo "scan_sqlite3: no sqlite3 tool" >&2; return 1; }
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/db/dbinsert.s -o "$zre/objs/ottben/obendbinsert" >/dev/null
  echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
  local s base y=$tmp/yardstick.sqlite
  local select="SELECT _row FROM t WHERE _compnr = 0 ORDER BY _key"
  for s in 0 $(grow_sizes 1000 10000 100000 1000000); do
    rm -rf "$zre/db" "$y"
    grow_tolvex ottbendbinsert "$s"
    sqlite3 "$zre/db/tesk_tvx.sqlite" "ATTACH '$y' AS y; CREATE TABLE y.t AS SELECT _compnr, _key, _row FROM t_spsmp100;
      CREATE UNIQUE INDEX y.t_key ON t(_compnr, _key);"
    [ "$(sqlite3 "$y" "SELECT count(*) FROM t")" = "$s" ] || { echo "scan_sqlite3: the copy lacks rows" >&2; return 1; }
    grow_measure sh -c "exec sqlite3 '$y' '$select' >/dev/null"
    if [ "$s" = 0 ]; then
      base=$wall_us
      continue
    fi
    grow_row key-order-scan-sqlite3 linear "$s" "$s" $((wall_us - base)) "$peak_kb"
  done
}
