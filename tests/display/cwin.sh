#!/bin/bash
# The character-window end-to-end case: ottdspcwin in a fresh sample
# installation against dsrv answering from its model, with server field
# input on. dsrv's grid dumps of both windows, the program's lines, the aux
# printer's file and the field input's type-ahead equal what is expected,
# in both encodings.
#   cwin.sh plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_cwin "$here/ottdspcwin.s"
display_mode "$mode"
aux=$tmp/aux
# Every request the program makes, in order (cwin.script), with the keys,
# the click and the field's answer where it waits for them.
{
  printf '%s\n' "server values=[0,0,325,260,0,0,0,8]" ack
  cat "$here/cwin.script"
  printf '%s\n' eof "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --aux "$aux" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspcwin >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: every request, the field, the close and exit 0" [ $? = 0 ]
if ! diff "$here/cwin.grid.expected" <(grep -E '^= (grid|\|)' "$transcript") >"$tmp/grid.diff" 2>&1; then
  echo "FAILED: the grids"
  cat "$tmp/grid.diff"
  fail=1
fi
expect_texts "the program's lines" "$rtlog" <"$here/cwin.log.expected"
check "the aux printer got both lines" diff <(printf 'printed\npp\n') "$aux"
check "the field input took the key typed before it" \
  has "$transcript" '^> 1 FieldInput pid=1 object=13 DsNrow=2 DsNcolumn=1 DsNdata=<00000071> DsNoinp="old"'
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
