# The display event queues: N events of a server filed into a group's
# queue and taken in bursts of a thousand, and N filed while nothing takes
# them (the queue keeps its bound of 10,000; the rest is dropped and
# counted, so the memory stays flat). The program's start-up (its run
# with no event) is taken off; each figure is the least of three runs.
ds_queue_targets() { echo ds_queue_grow; }
# The least wall time of three runs of one size (and the peak of the last).
ds_queue_least() { # kind size
  local best= i
  for i in 1 2 3; do
    grow_measure "$build/bench/ds_queue_grow" "$1" "$2" >"$tmp/grow.out" 2>/dev/null || return 1
    [ -z "$best" ] || [ "$wall_us" -lt "$best" ] && best=$wall_us
  done
  wall_us=$best
}
ds_queue_run() {
  local kind s got base
  for kind in taken flood; do
    ds_queue_least "$kind" 0 || return 1
    base=$wall_us
    for s in $(grow_sizes 1000 10000 100000 1000000 10000000); do
      ds_queue_least "$kind" "$s" || return 1
      got=$(cat "$tmp/grow.out")
      if [ "$kind" = taken ]; then
        [ "$got" = "$s" ] || { echo "ds_queue: took $got events of $s" >&2; return 1; }
      elif [ "$s" -gt 10000 ] && [ "$got" != $((s - 10000)) ]; then
        echo "ds_queue: dropped $got events of $s" >&2
        return 1
      fi
      grow_row "event-queue-$kind" linear "$s" "$s" $((wall_us > base ? wall_us - base : 0)) "$peak_kb"
    done
  done
}
