# xmlread + xmlwrite of one document of orders (bench/grow/xml/doc.inc.sh),
# 100 KB to 100 MB, through tolvex from a file to a file: one document a
# process, as a program meets it, so that every size reads into memory of
# its own, after a small document that spends what the first one costs
# once. The row's time is processor time (bench/grow/cpu.bash), the least
# of a few runs less that of a run of the small document alone: on a loaded
# machine the wall time measures the load. The written file must be the
# document in plain layout. Items are KB of the document; the read and
# write times inside the program (wall, of the fastest run) and the peak
# memory against the document's size are printed beside the rows.
. bench/grow/xml/doc.inc.sh
. bench/grow/cpu.bash
xml_rw_targets() { echo; }
# xml_rw_best RUNS ARG..: the run of the least time (read and write) of
# RUNS runs: best_ms, its peak memory best_kb and its log lines; and the
# least processor time of them, best_cpu.
xml_rw_best() {
  local runs=$1 i ms t
  shift
  best_ms= best_cpu=
  for i in $(seq "$runs"); do
    grow_tolvex ottbenxmlrw "$@"
    t=$(grow_cpu_us)
    if [ -z "$best_cpu" ] || [ "$t" -lt "$best_cpu" ]; then best_cpu=$t; fi
    mapfile -t lines < <(grow_logged)
    ms=$((lines[1] + lines[2]))
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then
      best_ms=$ms best_kb=$peak_kb best_lines=("${lines[@]}")
    fi
  done
}
xml_rw_run() {
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/grow/xml/xmlrw.s -o "$zre/objs/ottben/obenxmlrw" >/dev/null
  printf '<orders><order id="1"/></orders>\n' >"$tmp/small.xml"
  local s bytes runs lines empty_cpu
  xml_rw_best 7 "$tmp/small.xml" "$tmp/out.xml" "$tmp/small.xml"
  empty_cpu=$best_cpu
  for s in $(grow_sizes 100000 1000000 10000000 100000000); do
    xml_doc "$s" "$tmp/doc.xml" "$tmp/plain.xml"
    rm -f "$tmp/out.xml"
    # Above 1 MB fewer runs, but more than one: on a loaded machine a
    # single run against the best of seven measures the load, not the cost.
    runs=7
    [ "$s" -le 1000000 ] || runs=3
    xml_rw_best "$runs" "$tmp/doc.xml" "$tmp/out.xml" "$tmp/small.xml"
    bytes=$(stat -c %s "$tmp/doc.xml")
    if ! cmp -s "$tmp/out.xml" "$tmp/plain.xml" || [ "${best_lines[0]}" != "$(stat -c %s "$tmp/plain.xml")" ]; then
      echo "xml_rw: the document of $s bytes was not written back (${best_lines[*]})" >&2
      return 1
    fi
    echo "xml_rw: $bytes bytes: read ${best_lines[1]} ms, write ${best_lines[2]} ms; peak $((best_kb / 1024)) MB," \
      "$(awk -v p="$best_kb" -v b="$bytes" 'BEGIN { printf "%.2f", p * 1024 / b }') times the document"
    grow_row xml-read-write linear "$s" $((bytes / 1000)) $((best_cpu - empty_cpu)) "$best_kb"
  done
  rm -f "$tmp/doc.xml" "$tmp/plain.xml" "$tmp/out.xml"
}
