#!/bin/bash
# Field input of every kind of value end to end: ottdspinput's session
# against dsrv answering from its model, with the form store/fspsmp100.frm.
# put.var.to.field refuses 1234.5 for three digits before the point; keys
# store into a double with a divisor of 100 ("12345" is 123.45, "12.5"
# stays), a text from its third character, a date and an enumerate; "Bad
# date" and "Unknown enum" keep the edit going; an end key (F10) leaves
# its variable as it was and sets last.input; a zoomed field takes no
# input; form.control 27 makes the form taller. In the remote mode the
# server sets value 8 and edits each field itself (one FieldInput each,
# answered by the script, a refused date answered again); in the area
# mode it sets flag 0x10 and the local edits announce their fields.
#   form_store.sh plain|unicode|area|remote TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
# The form, named as the sample's form that it replaces.
SAMPLE_EXTRA_FORMS="$here/store/fspsmp100.frm" display_init tlx_form_store "$here/ottdspinput.s"
# Without the message program: the refusals go to the log (see the end).
rm -f "$zre/objs/ottstp/ostpmess"
unset ZRE_LOCALE
display_mode "$mode"
k="press group=1 window=12"
{
  if [ "$mode" = remote ]; then
    printf '%s\n' "server values=[0,0,325,260,0,0,0,8]" ack
    # Each input.field is one FieldInput; a refused value is answered again.
    printf '%s\n' 'field "12345"' 'field "" key=8' 'field "12.5"' 'field "XY"' 'field "999999"' 'field "311226"' \
      'field "Nope"' 'field "Closed"' 'field "7" key=1033'
  else
    # With server flag 0x10 each edit announces its field as an area.
    if [ "$mode" = area ]; then echo "server flags=16"; fi
    echo ack
    # The keys go once the session's form window stands.
    sed -n '/^expect/p' "$here/form_input.script" | sed '/CreateCWindow/q' | sed 's/"ospsmpform"/"ottdspinput"/g'
    printf '%s\n' "$k 1 2 3 4 5 Return" "$k Left" "$k 1 2 . 5 Return" "$k X Y Return" \
      "$k 9 9 9 9 9 9 Return 3 1 1 2 2 6 Return" "$k N o p e Return C l o s e d Return" "$k 7 F10"
  fi
  printf '%s\n' "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspinput >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the keys, the close and exit 0" [ $? = 0 ]
# 703456 is 31-12-26 (DDMMYY, the default) counted from 1 January of year 1.
# The server's edit hands back the key that ended it (8 for Left), the
# local one the display's own event (514).
expect_texts "the session's lines" "$rtlog" < <(
  if [ "$mode" = remote ]; then
    sed 's/last.input 8 event 4 514/last.input 8 event 4 8/' "$here/form_store.log.expected"
  else
    cat "$here/form_store.log.expected"
  fi
)
if [ "$mode" = plain ]; then
  # form.control 27 from 9 lines to 11: ESC 0x1E on the last line, its last
  # column cleared, the window resized and two lines inserted below the
  # fields' first line.
  grep -A6 '^> 1 PrintPrimitive pid=2 object=12 DsNdata=<1B1E>' "$transcript" | cut -d' ' -f3- >"$tmp/resize"
  check "the resize's requests" diff - "$tmp/resize" <<'END'
PrintPrimitive pid=2 object=12 DsNdata=<1B1E>
ChangeCWindow pid=2 object=12 DsNtype=2 DsNrow=0 DsNcolumn=49 DsNrows=8 DsNcolumns=1
ChangeCWindow pid=2 object=12 DsNtype=9 DsNrow=0 DsNcolumn=0
ChangeCWindow pid=2 object=12 DsNtype=25 DsNrows=11 DsNcolumns=50
ChangeCWindow pid=2 object=12 DsNtype=9 DsNrow=1 DsNcolumn=0
PrintPrimitive pid=2 object=12 DsNdata=<1B18>
PrintPrimitive pid=2 object=12 DsNdata=<1B18>
END
fi
if [ "$mode" = area ]; then
  check "the amount's area" grep -q '^> 1 CreateSubObject pid=2 .*DsNparent=12 DsNrow=1 DsNcolumn=11 DsNrows=1 DsNcolumns=6' "$transcript"
  # Seven edits and the two refused texts edited on: each area ends once.
  areas=$(grep -c '^> 1 CreateSubObject pid=2 ' "$transcript")/$(grep -c '^> 1 DestroySubObject pid=2 ' "$transcript")
  check "nine areas begun and ended, not $areas" [ "$areas" = 9/9 ]
fi
if [ "$mode" = remote ]; then
  # Seven edits, one FieldInput each, and a cancel after each refusal,
  # which dsrv answers with the next field line.
  check "one FieldInput per edit" [ "$(grep -c '^> 1 FieldInput .*DsNmaxl=[1-9]' "$transcript")" = 7 ]
  check "a cancel per refusal" [ "$(grep -c '^> 1 FieldInput .*DsNrow=255 DsNcolumn=255' "$transcript")" = 2 ]
fi
# Without a message program the refusals reach the log's error stream.
check "the refusals in order" [ "$(grep -x -e 'Bad date' -e 'Unknown enum' "$rtlog" | tr '\n' /)" = "Bad date/Unknown enum/" ]
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
