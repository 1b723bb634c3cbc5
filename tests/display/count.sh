#!/bin/bash
# Who runs while a field is edited, end to end: ottdspcount's counter
# (process 1) and its session (process 2) against dsrv answering from its
# model. input.field waits by re-run: the script types the field's keys
# only once the counter's window shows "counted", which it reaches only
# by counting while the session waits. #input waits in place: the script
# gives the counter time to run before it types, and the session finds
# that the count stood still (count.log.expected).
#   count.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
SAMPLE_EXTRA_FORMS="$here/store/fspsmp102.frm" display_init tlx_count "$here/ottdspcount.s"
unset ZRE_LOCALE
display_mode plain
# Window 12 is the counter's, 13 the session's form.
printf '%s\n' ack 'await grid 12 1 "counted"' "press group=1 window=13 4 2 Return" \
  "wait 300" "press group=1 window=13 o k Return" "status 0" >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspcount >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the keys, the close and exit 0" [ $? = 0 ]
expect_texts "the programs' lines" "$rtlog" <"$here/count.log.expected"
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
