# Ordered reads on a unique index of two integer parts: db.first, then
# db.next to the end of spgrw100 on index 3 (day, num).
. bench/grow/db/grw_lib.sh
ordered_multi_targets() { echo tvxdrv tvxdrvlib; }
ordered_multi_run() { grw_walk ordered-multi 3 1; }
