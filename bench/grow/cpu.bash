# Processor time of a growth run, for the workloads whose run time waits for
# nothing but its own 4GL processes (or a peer it waits for): on a machine
# that others load, wall time stretches with their work, time on the
# processor does not. Sourced by the workload files that use it.
#   grow_cpu_us          user plus system time of the command that
#                        grow_measure (or grow_tolvex) ran last, and of
#                        what it waited for, in us
#   grow_cpu_best N PROG ARG..
#                        grow_tolvex N times; sets cpu_us to the least time
#                        and peak_kb to that run's peak (the start-up's
#                        jitter would swamp the small sizes otherwise)
#   grow_cpu_best_program N PROGRAM ARG..
#                        the same for build-bench/bench/PROGRAM through
#                        grow_measure; also sets got to what it printed
#   grow_cpu_best_with N CMD ARG..
#                        the same for any command that measures itself
#                        through grow_measure or grow_tolvex
grow_cpu_us() {
  local u s
  read -r u s <"$tmp/grow.usage.cpu"
  echo $((u + s))
}
grow_cpu_best_with() {
  local n=$1 i t best= kb=0
  shift
  for ((i = 0; i < n; i++)); do
    "$@" || return 1
    t=$(grow_cpu_us)
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t kb=$peak_kb; fi
  done
  cpu_us=$best peak_kb=$kb
}
grow_cpu_best() {
  local n=$1
  shift
  grow_cpu_best_with "$n" grow_tolvex "$@"
}
grow_run_program() {
  local p=$1
  shift
  grow_measure "$build/bench/$p" "$@" >"$tmp/grow.out"
}
grow_cpu_best_program() {
  local n=$1
  shift
  grow_cpu_best_with "$n" grow_run_program "$@" || return 1
  got=$(cat "$tmp/grow.out")
}
