# The reverse reads on the primary key: db.last, then db.prev to the start
# of spgrw100 on index 1.
. bench/grow/db/grw_lib.sh
prev_targets() { echo tvxdrv tvxdrvlib; }
prev_run() { grw_walk prev 1 2; }
