# qss.sort and qss.search over a long array of N elements (bench/grow/qss/):
# sorting is n log n by nature, as is searching each of n values in the
# sorted array; a search that scans (ten times each filling) is linear.
# Small sizes repeat their work so that every run handles about a million
# elements; the same runs with the filling alone are taken off. The time is the run time's time on
# the processor (bench/grow/cpu.bash).
. bench/grow/cpu.bash
qss_targets() { echo tolvex; }
qss_run() {
  mkdir -p "$zre/objs/ottben"
  local s reps fill want
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    sed "s/@SIZE@/$s/" bench/grow/qss/qss.s >"$tmp/qss.s"
    "$bin/objasm" "$tmp/qss.s" -o "$zre/objs/ottben/obenqss" >/dev/null
    reps=$((s < 1000000 ? 1000000 / s : 1))
    grow_cpu_best 3 ottbenqss "$s" 0 "$reps"
    fill=$cpu_us
    grow_cpu_best 3 ottbenqss "$s" 1 "$reps"
    [ "$(grow_logged)" = 0 ] || { echo "qss: sort: $(grow_logged)" >&2; return 1; }
    grow_row qss-sort nlogn "$s" $((s * reps)) $((cpu_us - fill)) "$peak_kb"
    grow_cpu_best 3 ottbenqss "$s" 3 "$reps"
    [ "$(grow_logged)" = $((10 * reps)) ] || { echo "qss: scan: $(grow_logged) of $((10 * reps))" >&2; return 1; }
    grow_row qss-search-scan linear "$s" $((10 * s * reps)) $((cpu_us - fill)) "$peak_kb"
    # Each value searched in the sorted array, against the sorts alone.
    grow_cpu_best 3 ottbenqss "$s" 1 "$reps"
    fill=$cpu_us
    grow_cpu_best 3 ottbenqss "$s" 2 "$reps"
    [ "$(grow_logged)" = $((s * reps)) ] || { echo "qss: sorted search: $(grow_logged) of $((s * reps))" >&2; return 1; }
    grow_row qss-search-sorted nlogn "$s" $((s * reps)) $((cpu_us - fill)) "$peak_kb"
  done
}
