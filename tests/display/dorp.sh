#!/bin/bash
# Where an empty field's edit starts, end to end: ottdspdorp's session
# against dsrv answering from its model. Each edit is only accepted, so
# the variables take what it started with (dorp.log.expected): the
# previous value for dorp 0, the default for dorp 1, 0 for dorp 1 without
# a default. In the remote mode the server sets value 8 and edits each
# field itself: the FieldInput requests carry those start texts.
#   dorp.sh plain|remote TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
SAMPLE_EXTRA_FORMS="$here/store/fspsmp103.frm" display_init tlx_dorp "$here/ottdspdorp.s"
unset ZRE_LOCALE
display_mode plain
{
  if [ "$mode" = remote ]; then
    printf '%s\n' "server values=[0,0,325,260,0,0,0,8]" ack 'field "7"' 'field "42"' 'field "0"' 'field "abc"'
  else
    # The keys go once the form's texts stand.
    printf '%s\n' ack 'await grid 12 0 "Word:"' "press group=1 window=12 Return Return Return Return"
  fi
  echo "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspdorp >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the edits, the close and exit 0" [ $? = 0 ]
expect_texts "the session's lines" "$rtlog" <"$here/dorp.log.expected"
if [ "$mode" = remote ]; then
  starts=$(grep '^> 1 FieldInput .*DsNmaxl=[1-9]' "$transcript" | grep -o 'DsNoinp="[^"]*"' | tr '\n' ' ')
  check "the start texts, not $starts" [ "$starts" = 'DsNoinp="7" DsNoinp="42" DsNoinp="0" DsNoinp="abc" ' ]
fi
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
