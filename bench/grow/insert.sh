# Inserts through the driver in process, a commit every 1000: N rows into
# an empty spsmp100 (bench/db/dbinsert.s, the rows of bench/db.sh), the
# run of no rows taken off.
insert_targets() { echo tvxdrv tvxdrvlib; }
insert_run() {
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/db/dbinsert.s -o "$zre/objs/ottben/obendbinsert" >/dev/null
  echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
  rm -rf "$zre/db"
  grow_tolvex ottbendbinsert 0
  local base=$wall_us s
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    rm -rf "$zre/db"
    grow_tolvex ottbendbinsert "$s"
    [ "$(grow_logged)" = "$s" ] || { echo "insert: inserted $(grow_logged) rows of $s" >&2; return 1; }
    grow_row insert linear "$s" "$s" $((wall_us - base)) "$peak_kb"
  done
}
