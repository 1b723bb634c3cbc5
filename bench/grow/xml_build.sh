# Building XML trees through the node built-ins, trees of 1,000 to
# 1,000,000 items (as many trees as make a million items in all): data
# elements appended under a root, an attribute set on each, each item moved
# to another root's children and back behind the chain of the first, a
# copy of each tree kept, and everything deleted. Each step is
# timed inside the program over all the trees; items are all their items.
xml_build_targets() { echo; }
xml_build_run() {
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/grow/xml/xmlbuild.s -o "$zre/objs/ottben/obenxmlbuild" >/dev/null
  local s lines i reps
  local names=(xml-new-data-element xml-set-attribute xml-append-to-childs xml-append xml-duplicate xml-delete)
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    reps=$(((1000000 + s - 1) / s))
    grow_tolvex ottbenxmlbuild "$s" "$reps"
    mapfile -t lines < <(grow_logged)
    [ "${lines[*]:0:2}" = "$s $((s + 1))" ] || {
      echo "xml_build: $s items, children after the moves: ${lines[*]:0:2}" >&2
      return 1
    }
    for i in 0 1 2 3 4 5; do
      grow_row "${names[$i]}" linear "$s" $((s * reps)) $((${lines[$((2 + i))]} * 1000)) "$peak_kb"
    done
  done
}
