# Message waiters that stay alive (bench/grow/wakeups/): N processes hold
# one mask and wait for a message under it; each round one message wakes
# them all and each answers with a bucket. Every size answers about 100,000
# wake-ups (the rounds 100,000 / N), and a run of the same N processes
# with no rounds is taken off, so that the row is the cost of a wake-up
# alone: the start of the processes is the row processes-alive (procs.sh),
# which message-waiters (queues.sh) pays once for each waiter. The time is
# the run time's time on the processor (bench/grow/cpu.bash).
. bench/grow/cpu.bash
wakeups_targets() { echo tolvex; }
wakeups_run() {
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/grow/wakeups/wakes.s -o "$zre/objs/ottben/obenwakes" >/dev/null
  "$bin/objasm" bench/grow/wakeups/partner.s -o "$zre/objs/ottben/obenwaker" >/dev/null
  local s reps base
  for s in $(grow_sizes 10 100 1000 10000); do
    reps=$((100000 / s))
    grow_cpu_best 2 ottbenwakes "$s" 0
    base=$cpu_us
    grow_cpu_best 2 ottbenwakes "$s" "$reps"
    [ "$(grow_logged)" = $((s * reps)) ] || { echo "wakeups: $(grow_logged) of $((s * reps)) answered" >&2; return 1; }
    grow_row message-wakeups linear "$s" $((s * reps)) $((cpu_us - base)) "$peak_kb"
  done
}
