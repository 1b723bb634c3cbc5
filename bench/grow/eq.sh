# Key reads: db.eq on the primary key (one row request each) and on a
# unique index of two parts (one statement each) of every row of
# spgrw100 (bench/grow/db/grweq.s), an empty table's run taken off.
. bench/grow/db/grw_lib.sh
eq_targets() { echo tvxdrv tvxdrvlib; }
eq_run() {
  local k s base name
  grw_prepare
  for k in 1 3; do
    name=key-read-pk
    [ "$k" = 3 ] && name=key-read-index
    grw_fill 0
    grow_tolvex ottbengrweq 0 "$k"
    base=$wall_us
    for s in $(grow_sizes 1000 10000 100000 1000000); do
      grw_fill "$s"
      grow_tolvex ottbengrweq "$s" "$k"
      [ "$(grow_logged)" = "$s" ] || { echo "$name: found $(grow_logged) rows of $s" >&2; return 1; }
      grow_row "$name" linear "$s" "$s" $((wall_us - base)) "$peak_kb"
    done
  done
}
