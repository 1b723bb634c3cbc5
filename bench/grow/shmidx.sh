# The shared segment's indexes (bench/grow/grow_shmidx.cpp): N files added
# to the directory of shared things and found again by name, and N objects
# added to the object-version list and found again by their status, in a
# segment of the program's own. Runs that only make the segment are taken
# off. The time is the program's time on the processor (bench/grow/cpu.bash).
. bench/grow/cpu.bash
shmidx_targets() { echo grow_shmidx; }
shmidx_run() {
  local s m make got runs
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    runs=$((s < 100000 ? 3 : 1))
    grow_cpu_best_program "$runs" grow_shmidx "$s" 0
    make=$cpu_us
    for m in 1:shm-directory 2:shm-object-list; do
      grow_cpu_best_program "$runs" grow_shmidx "$s" "${m%%:*}"
      [ "$got" = "$s" ] || { echo "shmidx: ${m#*:} found $got of $s" >&2; return 1; }
      grow_row "${m#*:}" linear "$s" "$s" $((cpu_us - make)) "$peak_kb"
    done
  done
}
