#!/bin/bash
# Field input on a character window with the run time's own editor (the
# server edits no fields): ottdspfield's data.input, get and #input take
# keys from dsrv, and each logs what it got (field.log.expected): the
# local edit hands data.input the display's own event (Return's key press).
#   field.sh plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_field "$here/ottdspfield.s"
display_mode "$mode"
# BIG5 on both sides: its character 0xA440 is 0x9B03A440 inside, four
# bytes; with --unicode it goes as U+4E00 and is mapped back.
export ZRE_LOCALE=zh_TW.BIG5
uni+=(--locale zh_TW.BIG5)
if [ "$mode" = unicode ]; then
  wide=$(printf 'key group=1 window=12 "\x9b\x03\xa4\x40"')  # in the internal form
else
  wide='press group=1 window=12 2600707136'
fi
{
  echo ack
  # The keys go once the window stands: data.input's, get's, #input's.
  sed -n '/^expect/p' "$here/cwin.script" | sed '/CreateCWindow/q' | sed 's/"ottdspcwin"/"ottdspfield"/g; s/DsNcolumns=20/DsNcolumns=30/'
  printf '%s\n' "press group=1 window=12 x y Return c Return h i Return" "$wide" "press group=1 window=12 Return" \
    "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspfield >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the keys, the close and exit 0" [ $? = 0 ]
expect_texts "the program's lines" "$rtlog" < <(
  cat "$here/field.log.expected"
  printf 'wide [\x9b\x03\xa4\x40]\n'
)
check "no FieldInput: the run time edits" lacks "$transcript" FieldInput
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
