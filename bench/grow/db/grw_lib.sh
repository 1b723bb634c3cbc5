# The helpers of the growth workloads on spgrw100 (bench/grow/db/dspgrw100),
# sourced by their files; they run inside bench/grow.sh.
#   grw_prepare        assembles the programs and installs the dictionary
#   grw_fill N         $zre/db with spgrw100 holding N rows (grwinsert),
#                      made once per size and run, then copied
#   grw_walk NAME K HOW [CODE]
#                      one row per size: the ordered walk of grwwalk on
#                      index K, way HOW, an empty table's walk taken off
grw_prepare() {
  mkdir -p "$zre/objs/ottben"
  local p
  for p in grwinsert grwwalk grweq; do
    "$bin/objasm" "bench/grow/db/$p.s" -o "$zre/objs/ottben/oben$p" >/dev/null
  done
  # a dictionary file dNAME lives in dict/<its first 6 characters>/dNAME
  mkdir -p "$zre/dict/dspgrw"
  cp bench/grow/db/dspgrw100 "$zre/dict/dspgrw/dspgrw100"
  echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
}
grw_fill() {
  local n=$1 keep=$tmp/grw-$1
  rm -rf "$zre/db"
  if [ -d "$keep" ]; then
    cp -a "$keep" "$zre/db"
    return
  fi
  grow_tolvex ottbengrwinsert "$n"
  [ "$(grow_logged)" = "$n" ] || { echo "grw: inserted $(grow_logged) rows of $n" >&2; return 1; }
  cp -a "$zre/db" "$keep"
}
grw_walk() {
  local name=$1 k=$2 how=$3 code=${4:-} s base got
  grw_prepare
  grw_fill 0
  grow_tolvex ottbengrwwalk "$k" "$how" $code
  base=$wall_us
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    grw_fill "$s"
    grow_tolvex ottbengrwwalk "$k" "$how" $code
    got=$(grow_logged)
    if [ -z "$code" ] && [ "$got" != "$s" ]; then
      echo "$name: read $got rows of $s" >&2
      return 1
    fi
    [ "$got" -gt 0 ] || { echo "$name: read no row" >&2; return 1; }
    grow_row "$name" linear "$s" "$got" $((wall_us - base)) "$peak_kb"
  done
}
