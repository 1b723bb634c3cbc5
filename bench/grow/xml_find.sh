# The XML searches of the built-ins over one document of orders
# (bench/grow/xml/doc.inc.sh) of 100 KB to 100 MB, read once: xmlfindnodes
# by name, xmlfindfirst and xmlfindfirstmatch of what is not there (each
# walks the whole tree), xmlfindmatch collecting the first child of every
# order, xmlfindsetofsiblingnodes of the orders. Each search runs often enough to
# visit about six million nodes at every size and is timed inside the
# program; items are the nodes of the document visited.
. bench/grow/xml/doc.inc.sh
xml_find_targets() { echo; }
xml_find_run() {
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/grow/xml/xmlfind.s -o "$zre/objs/ottben/obenxmlfind" >/dev/null
  local s orders nodes reps lines w i
  local names=(xml-find-nodes xml-find-first xml-find-first-match xml-find-match xml-sibling-sets)
  for s in $(grow_sizes 100000 1000000 10000000 100000000); do
    xml_doc "$s" "$tmp/doc.xml" /dev/null
    orders=$(grep -c '^<order ' "$tmp/doc.xml")
    nodes=$((orders * 7 + 1))
    reps=$(((6000000 + nodes - 1) / nodes))
    grow_tolvex ottbenxmlfind "$tmp/doc.xml" "$reps"
    mapfile -t lines < <(grow_logged)
    lines=("${lines[@]:10}")  # the warm-up's lines first
    [ "${lines[*]:0:5}" = "$orders 0 0 $orders $orders" ] || {
      echo "xml_find: $orders orders, found: ${lines[*]:0:5}" >&2
      return 1
    }
    for i in 0 1 2 3 4; do
      w=${lines[$((5 + i))]}
      grow_row "${names[$i]}" linear "$s" $((nodes * reps)) $((w * 1000)) "$peak_kb"
    done
  done
  rm -f "$tmp/doc.xml"
}
