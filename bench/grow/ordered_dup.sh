# Ordered reads on an index with duplicates: db.first, then db.next to the
# end of spgrw100 on index 2 (grp, 100 groups of equal values), through the
# driver in process (bench/grow/db/grw_lib.sh).
. bench/grow/db/grw_lib.sh
ordered_dup_targets() { echo tvxdrv tvxdrvlib; }
ordered_dup_run() { grw_walk ordered-dup 2 1; }
