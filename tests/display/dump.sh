#!/bin/bash
# The screen dump end to end: a run that stops at once (its option table
# is missing) dumps the processes and the screen: the size and the dump of
# the initial main window are asked of dsrv, which answers from its model,
# and its 24 blank rows of 80 columns stand in the log between the marks.
#   dump.sh TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
tolvex=$1 dsrv=$2 objasm=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_dump "$here/ottdsphello.s"
display_mode plain
rm -f "$zre/lib/dtopt2"
printf '%s\n' ack "status 1" >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug -logfile "$rtlog" \
  ottdsphello >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: tolvex stopped with 1" [ $? = 0 ]
check "the size asked" has "$transcript" '^> 1 GetMainWindow pid=0 object=11 DsNtype=30 DsNflags=384$'
check "and answered" has "$transcript" '^< 3 GetMainWindow pid=0 object=11 DsNwidth=80 DsNheight=24 DsNflags=384$'
check "the dump asked for the rows" has "$transcript" '^> 1 GetMainWindow pid=0 object=11 DsNtype=23 DsNobject=11 DsNsize=1945$'
check "and answered" has "$transcript" '^< 3 GetMainWindow pid=0 object=11 DsNdata=<20.*> DsNrows=24 DsNcolumns=80$'
# The rows between the marks (the first one behind a line's head).
sed -n '/S T A R T  Screen dump/,/E N D  Screen dump/p' "$rtlog" | sed '1d;$d' | sed 's/^B:[0-9]*:[^(]*([-0-9]*)://' >"$tmp/rows"
check "the end mark on a line of its own" has "$rtlog" '^B:[0-9]*:::([0-9]*):\*\*\*\* E N D  Screen dump \*\*\*\*$'
check "24 rows" [ "$(wc -l <"$tmp/rows")" = 24 ]
check "of 80 blanks" [ "$(grep -c '^ \{80\}$' "$tmp/rows")" = 24 ]
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-300; }
  done
fi
exit $fail
