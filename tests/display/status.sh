#!/bin/bash
# The status line and messages end to end: ottdspstat and its child
# against dsrv answering from its model. The frames they send are the
# golden file's, with the program's argument in its place: an e-acute of
# ISO-8859-15 plainly and through -dsunicode, and a double-width character
# of BIG5 through -dsunicode in that locale, so each reads back equal.
#   status.sh plain|unicode|big5 TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_stat "$here/ottdspstat.s" "$here/ottdspstkid.s"
# The argument as the program holds it, and as the transcript writes it.
case $mode in
  big5)
    display_mode unicode
    text=$'\x9b\x03\xa4\x40 wide' shown='\x9b\x03\xa4@ wide'
    export ZRE_LOCALE=zh_TW.BIG5
    uni+=(--locale zh_TW.BIG5)
    ;;
  *)
    display_mode "$mode"
    text=$'caf\xe9' shown='caf\xe9'
    ;;
esac
printf '%s\n' ack "status 0" >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ottdspstat "$text" >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the close and exit 0" [ $? = 0 ]
# The processes, their window, the status line and the messages, in order.
grep -E '^> 1 (CreateProcess|LinkObject|DestroyProcess|SetStatusField|ChangeMainWindow|SendMessage) ' "$transcript" \
  >"$tmp/frames"
if ! diff <(sed "s/@TEXT@/${shown//\\/\\\\}/" "$here/status.expected") "$tmp/frames" >"$tmp/frames.diff" 2>&1; then
  echo "FAILED: the frames"
  cat "$tmp/frames.diff"
  fail=1
fi
# toggle.cpu 10 echoes a message into the log; the mirrored log line is
# not echoed again.
check "the echo line in the log" has "$rtlog" '^B:.*:DS ERROR:       rdi_domain_combined() Not Yet Implemented\.$'
check "no echo of the mirrored line" lacks "$rtlog" 'DS MESSAGE:'
# Bytes, not characters of the shell's locale.
LC_ALL=C expect_texts "the programs' lines" "$rtlog" <<EOF2
msg $text
child done
done
EOF2
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
