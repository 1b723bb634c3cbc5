# 4GL processes alive at once: N partners, each of which sums 1 to 100 and
# waits for a bucket, then a bucket to each and their answers back
# (bench/grow/procs/). A run with none is taken off as the start-up; the
# peak memory beyond it over N is the memory of one idle process. The time
# is the run time's time on the processor (bench/grow/cpu.bash).
. bench/grow/cpu.bash
procs_targets() { echo tolvex; }
procs_run() {
  mkdir -p "$zre/objs/ottben"
  local p s
  for p in procs procc; do "$bin/objasm" "bench/grow/procs/$p.s" -o "$zre/objs/ottben/oben$p" >/dev/null; done
  grow_cpu_best 5 ottbenprocs 0
  local base=$cpu_us base_kb=$peak_kb
  for s in $(grow_sizes 10 100 1000 10000); do
    grow_cpu_best $((s < 10000 ? 3 : 1)) ottbenprocs "$s"
    [ "$(grow_logged)" = "$s" ] || { echo "procs: $(grow_logged) answers of $s" >&2; return 1; }
    grow_row processes-alive linear "$s" "$s" $((cpu_us - base)) "$peak_kb"
    echo "procs: $s alive: $(((peak_kb - base_kb) * 1024 / s)) bytes of peak memory a process"
  done
}
