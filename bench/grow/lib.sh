# The helpers of the growth workloads (bench/grow/*.sh), which bench/grow.sh
# sources after bench/lib.sh and bench/bench_tree.sh. A workload file NAME.sh
# defines two functions:
#   NAME_targets   prints the build targets it needs beyond the tools
#   NAME_run       runs the workload at each of its sizes and prints one row
#                  per size with grow_row; anything else it prints is shown
#                  but not tabled
# and runs in a subshell of its own, after the sample installation $zre is
# made and its shared-memory server started ($bin, $build, $tmp are set).
#   grow_sizes DEFAULT..   the sizes to run: GROW_SIZES when set, else the
#                          defaults, each capped by GROW_MAX when set
#   grow_measure CMD..     runs CMD through bench_usage; sets wall_us and
#                          peak_kb (the largest process waited for); fails
#                          when CMD does
#   grow_tolvex PROG ARG.. runs a program with tolvex -server through
#                          grow_measure; its run-time log is $tmp/grow.log
#   grow_logged            the "S" lines of the last grow_tolvex's log
#   grow_row WORKLOAD KIND SIZE ITEMS US PEAK_KB
#                          one row: KIND is linear or nlogn, US the time of
#                          the ITEMS items alone (subtract what does not grow
#                          with the size, such as the start-up: time an
#                          empty run and take it off)
grow_sizes() {
  local s out=()
  for s in ${GROW_SIZES:-$*}; do
    if [ -n "${GROW_MAX:-}" ] && [ "$s" -gt "$GROW_MAX" ]; then continue; fi
    out+=("$s")
  done
  echo "${out[@]}"
}
grow_measure() {
  local m=$tmp/grow.usage
  "$build/bench/bench_usage" "$m" "$@" || {
    echo "grow: failed: $*" >&2
    return 1
  }
  read -r wall_us peak_kb <"$m"
}
grow_tolvex() {
  rm -f "$tmp/grow.log"
  grow_measure "$bin/tolvex" -server -keeplog -logfile "$tmp/grow.log" "$@" </dev/null >"$tmp/grow.err" 2>&1 || {
    cat "$tmp/grow.err" "$tmp/grow.log" >&2 2>/dev/null || true
    return 1
  }
}
grow_logged() { sed -n 's/^S:[0-9]*:::([0-9]*)://p' "$tmp/grow.log"; }
grow_row() {
  printf 'row\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"
}
