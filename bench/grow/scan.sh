# The key-order scan: db.first, then db.next to the end of spsmp100, through
# the driver in process. The rows are inserted first (not timed); an empty
# table's scan is taken off as the start-up. SCAN_BATCH sets the client's
# rows a trip (ssts_set_rows; unset: the installation's default).
scan_targets() { echo tvxdrv tvxdrvlib; }
scan_run() {
  mkdir -p "$zre/objs/ottben"
  local p s
  for p in dbinsert:bench/db/dbinsert.s dbscan:bench/grow/db/dbscan.s; do
    "$bin/objasm" "${p#*:}" -o "$zre/objs/ottben/oben${p%%:*}" >/dev/null
  done
  echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
  [ -z "${SCAN_BATCH:-}" ] || echo "ssts_set_rows: $SCAN_BATCH" >>"$zre/lib/defaults/db_resource"
  rm -rf "$zre/db"
  grow_tolvex ottbendbinsert 0
  grow_tolvex ottbendbscan
  local base=$wall_us
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    rm -rf "$zre/db"
    grow_tolvex ottbendbinsert "$s"
    grow_tolvex ottbendbscan
    [ "$(grow_logged)" = "$s" ] || { echo "scan: read $(grow_logged) rows of $s" >&2; return 1; }
    grow_row key-order-scan linear "$s" "$s" $((wall_us - base)) "$peak_kb"
  done
}
