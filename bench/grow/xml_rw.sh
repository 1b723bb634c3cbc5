# xmlread + xmlwrite of one document of orders (bench/grow/xml/doc.inc.sh),
# 100 KB to 100 MB, through tolvex from a file to a file: one document a
# process, as a program meets it, so that every size reads into memory of
# its own, after a small document that spends what the first one costs
# once. Timed inside the program, the best of a few runs. The written file
# must be the document in plain layout. Items are KB of the document; the
# read and write times and the peak memory against the document's size
# are printed beside the rows.
. bench/grow/xml/doc.inc.sh
xml_rw_targets() { echo; }
# xml_rw_best RUNS ARG..: the run of the least time (read and write) of
# RUNS runs: best_ms, its peak memory best_kb and its log lines.
xml_rw_best() {
  local runs=$1 i ms
  shift
  best_ms=
  for i in $(seq "$runs"); do
    grow_tolvex ottbenxmlrw "$@"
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
  local s bytes runs lines
  for s in $(grow_sizes 100000 1000000 10000000 100000000); do
    xml_doc "$s" "$tmp/doc.xml" "$tmp/plain.xml"
    rm -f "$tmp/out.xml"
    runs=7
    [ "$s" -le 1000000 ] || runs=3
    [ "$s" -le 10000000 ] || runs=1
    xml_rw_best "$runs" "$tmp/doc.xml" "$tmp/out.xml" "$tmp/small.xml"
    bytes=$(stat -c %s "$tmp/doc.xml")
    if ! cmp -s "$tmp/out.xml" "$tmp/plain.xml" || [ "${best_lines[0]}" != "$(stat -c %s "$tmp/plain.xml")" ]; then
      echo "xml_rw: the document of $s bytes was not written back (${best_lines[*]})" >&2
      return 1
    fi
    echo "xml_rw: $bytes bytes: read ${best_lines[1]} ms, write ${best_lines[2]} ms; peak $((best_kb / 1024)) MB," \
      "$(awk -v p="$best_kb" -v b="$bytes" 'BEGIN { printf "%.2f", p * 1024 / b }') times the document"
    grow_row xml-read-write linear "$s" $((bytes / 1000)) $((best_ms * 1000)) "$best_kb"
  done
  rm -f "$tmp/doc.xml" "$tmp/plain.xml" "$tmp/out.xml"
}
