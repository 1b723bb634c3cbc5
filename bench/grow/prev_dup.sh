# The reverse reads on an index with duplicates: db.last, then db.prev to
# the start of spgrw100 on index 2 (grp).
. bench/grow/db/grw_lib.sh
prev_dup_targets() { echo tvxdrv tvxdrvlib; }
prev_dup_run() { grw_walk prev-dup 2 2; }
