# Bucket and message queues (bench/grow/queues/): N buckets, or N messages
# of the message system, queued to the process itself and then taken; and
# N processes that wait for a message under one mask, all woken by one.
# Small sizes repeat their rounds, so that every run handles about a
# million messages (ten thousand waiters); a run that sends nothing (for
# the waiters: with none) is the start-up. The time is the run time's time
# on the processor (bench/grow/cpu.bash).
. bench/grow/cpu.bash
queues_targets() { echo tolvex; }
queues_run() {
  mkdir -p "$zre/objs/ottben"
  local p s k reps
  for p in queue waiters waitc; do "$bin/objasm" "bench/grow/queues/$p.s" -o "$zre/objs/ottben/oben$p" >/dev/null; done
  grow_cpu_best 5 ottbenqueue 0 0 0
  local base=$cpu_us
  for k in 1:bucket-queue 2:message-queue; do
    for s in $(grow_sizes 1000 10000 100000 1000000); do
      reps=$((1000000 / s))
      grow_cpu_best 3 ottbenqueue "$s" "${k%%:*}" "$reps"
      [ "$(grow_logged)" = $((s * reps)) ] || { echo "queues: ${k#*:} took $(grow_logged) of $((s * reps))" >&2; return 1; }
      grow_row "${k#*:}" linear "$s" $((s * reps)) $((cpu_us - base)) "$peak_kb"
    done
  done
  grow_cpu_best 5 ottbenwaiters 0 0
  base=$cpu_us
  for s in $(grow_sizes 10 100 1000 10000); do
    reps=$((10000 / s))
    grow_cpu_best 2 ottbenwaiters "$s" "$reps"
    [ "$(grow_logged)" = $((s * reps)) ] || { echo "queues: $(grow_logged) of $((s * reps)) waiters answered" >&2; return 1; }
    grow_row message-waiters linear "$s" $((s * reps)) $((cpu_us - base)) "$peak_kb"
  done
}
