# The file server's directory reads: a directory of N files read entry by
# entry through peers/fs ("localhost!", the server booted by the program of
# bench/grow/grow_fsdir.cpp), with the local read of the same directory as
# its yardstick. Runs that only make the directory are taken off. The time
# is the processor time of the client and the server, which the program
# waits for (bench/grow/cpu.bash).
. bench/grow/cpu.bash
fsdir_targets() { echo grow_fsdir tolvex_fs; }
fsdir_run() {
  local s m make got runs
  for s in $(grow_sizes 1000 10000 100000 1000000); do
    runs=$((s < 100000 ? 3 : 1))
    grow_cpu_best_program "$runs" grow_fsdir "$s" 0
    make=$cpu_us
    for m in 1:fs-dir-read 2:local-dir-read; do
      grow_cpu_best_program "$runs" grow_fsdir "$s" "${m%%:*}"
      [ "$got" = "$s" ] || { echo "fsdir: ${m#*:} read $got of $s" >&2; return 1; }
      grow_row "${m#*:}" linear "$s" "$s" $((cpu_us - make)) "$peak_kb"
    done
  done
}
