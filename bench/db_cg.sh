#!/usr/bin/env bash
# Machine instructions a row of the key-order scan (bench/grow/scan.sh) and
# of the ordered reads of bench/grow/ (ordered_double ... eq), through
# tolvex and the driver in process, counted by callgrind (valgrind). The
# scan's figure is the whole run over its rows (start-up included, as the
# earlier figures of RESULTS.md) and the run's difference to an empty
# table's over the rows; an ordered read's is the run's difference to an
# empty table's over its rows. Counts are repeatable whatever else the
# machine is doing.
#   BUILD_DIR  build directory (default build-bench/), configured here in Release
#   CG_SCAN    rows of the scan (default 30000)
#   CG_ROWS    rows of the ordered reads (default 2000)
#   CG_ONLY    the workloads to count (default "scan sqlite3 double dup multi
#              prev prev_dup middle eq_pk eq_index")
#   CG_KEEP    a directory to keep callgrind's files in (for callgrind_annotate)
#   CG_BATCH   rows a trip of the client's key-order reads (the ssts_set_rows
#              setting; unset: the default, three)
. "$(dirname "$0")/lib.sh"
n_scan=${CG_SCAN:-30000}
n_rows=${CG_ROWS:-2000}
read -r -a only <<<"${CG_ONLY:-scan sqlite3 double dup multi prev prev_dup middle eq_pk eq_index}"
command -v valgrind >/dev/null || { echo "db_cg.sh: valgrind is missing" >&2; exit 1; }

. bench/bench_tree.sh
. bench/grow/lib.sh
. bench/grow/db/grw_lib.sh
bench_tree_build
bench_configure -DTOLVEX_BENCH=ON
bench_build tvxdrv tvxdrvlib bench_usage
bench_tree_init tlx_db_cg
mkdir -p "$zre/objs/ottben"
for p in dbinsert:bench/db/dbinsert.s dbscan:bench/grow/db/dbscan.s; do
  "$bin/objasm" "${p#*:}" -o "$zre/objs/ottben/oben${p%%:*}" >/dev/null
done
grw_prepare
[ -z "${CG_KEEP:-}" ] || mkdir -p "$CG_KEEP"
[ -z "${CG_BATCH:-}" ] || echo "ssts_set_rows: $CG_BATCH" >>"$zre/lib/defaults/db_resource"

# The instructions of one run of a command (callgrind's total), kept as
# TAG.cg in CG_KEEP.
count_cmd() {
  local tag=$1 f=$tmp/cg.out
  shift
  rm -f "$f"
  # shellcheck disable=SC2086
  valgrind --tool=callgrind ${CG_OPTS:-} --callgrind-out-file="$f" "$@" </dev/null >/dev/null 2>"$tmp/cg.err" || {
    echo "db_cg.sh: '$*' failed:" >&2
    cat "$tmp/cg.err" "$tmp/grow.log" >&2 2>/dev/null
    return 1
  }
  [ -z "${CG_KEEP:-}" ] || cp "$f" "$CG_KEEP/$tag.cg"
  sed -n 's/^summary: *//p' "$f"
}
# The same of one run of tolvex; the rows it logged are checked against the
# second argument when it is not "-".
count() {
  local tag=$1 want=$2 n
  shift 2
  rm -f "$tmp/grow.log"
  n=$(count_cmd "$tag" "$bin/tolvex" -server -keeplog -logfile "$tmp/grow.log" "$@") || return 1
  if [ "$want" != - ] && [ "$(grow_logged)" != "$want" ]; then
    echo "db_cg.sh: $tag read $(grow_logged) rows of $want" >&2
    return 1
  fi
  echo "$n"
}
# The sqlite3 tool's key-order select of the scan's rows, copied as
# bench/grow/scan_sqlite3.sh copies them.
count_sqlite3() {
  local y=$tmp/yardstick.sqlite
  rm -f "$y"
  sqlite3 "$zre/db/tesk_tvx.sqlite" "ATTACH '$y' AS y; CREATE TABLE y.t AS SELECT _compnr, _key, _row FROM t_spsmp100;
    CREATE UNIQUE INDEX y.t_key ON t(_compnr, _key);"
  [ "$(sqlite3 "$y" "SELECT count(*) FROM t")" = "$1" ] || { echo "db_cg.sh: the copy lacks rows" >&2; return 1; }
  count_cmd "sqlite3-$1" sqlite3 "$y" "SELECT _row FROM t WHERE _compnr = 0 ORDER BY _key"
}
scan_fill() {
  rm -rf "$zre/db"
  grow_tolvex ottbendbinsert "$1"
}
per() { awk -v d="$1" -v n="$2" 'BEGIN { printf "%.0f", d / n }'; }

printf '%-10s %8s %14s %10s %12s\n' workload rows instructions a_row a_row-empty
for w in "${only[@]}"; do
  case $w in
    scan)
      scan_fill 0
      e=$(count scan-empty 0 ottbendbscan)
      scan_fill "$n_scan"
      a=$(count scan "$n_scan" ottbendbscan)
      printf '%-10s %8s %14s %10s %12s\n' scan "$n_scan" "$a" "$(per "$a" "$n_scan")" "$(per $((a - e)) "$n_scan")"
      ;;
    sqlite3)
      command -v sqlite3 >/dev/null || { echo "db_cg.sh: no sqlite3 tool" >&2; exit 1; }
      scan_fill 0
      e=$(count_sqlite3 0)
      scan_fill "$n_scan"
      a=$(count_sqlite3 "$n_scan")
      printf '%-10s %8s %14s %10s %12s\n' sqlite3 "$n_scan" "$a" "$(per "$a" "$n_scan")" "$(per $((a - e)) "$n_scan")"
      ;;
    *)
      case $w in
        double) args=(ottbengrwwalk 4 1) ;;
        dup) args=(ottbengrwwalk 2 1) ;;
        multi) args=(ottbengrwwalk 3 1) ;;
        prev) args=(ottbengrwwalk 1 2) ;;
        prev_dup) args=(ottbengrwwalk 2 2) ;;
        middle) args=(ottbengrwwalk 1 3 5) ;;
        eq_pk) args=(ottbengrweq @ 1) ;;
        eq_index) args=(ottbengrweq @ 3) ;;
        *) echo "db_cg.sh: no workload $w" >&2; exit 1 ;;
      esac
      want=$n_rows
      [ "$w" != middle ] || want=-
      grw_fill 0
      e=$(count "$w-empty" - "${args[@]//@/0}")
      grw_fill "$n_rows"
      a=$(count "$w" "$want" "${args[@]//@/$n_rows}")
      got=$(grow_logged)
      printf '%-10s %8s %14s %10s %12s\n' "$w" "$got" "$a" "$(per "$a" "$got")" "$(per $((a - e)) "$got")"
      ;;
  esac
done
