# Reads from a key in the middle: db.ge on code "5" of spgrw100 (index 1),
# then db.next to the end (the rows from "5" on, more than half of them);
# the time per row read.
. bench/grow/db/grw_lib.sh
middle_targets() { echo tvxdrv tvxdrvlib; }
middle_run() { grw_walk from-middle 1 3 5; }
