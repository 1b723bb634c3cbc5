# Ordered reads on an index with duplicates of a text and a floating-point
# part: db.first, then db.next to the end of spgrw100 on index 4 (grp, amt).
. bench/grow/db/grw_lib.sh
ordered_double_targets() { echo tvxdrv tvxdrvlib; }
ordered_double_run() { grw_walk ordered-double 4 1; }
