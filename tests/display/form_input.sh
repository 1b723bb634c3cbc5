#!/bin/bash
# The form sample filled in, end to end: ospsmpform against dsrv answering
# from its model. The session makes its form current and shows its
# fields; keys fill the code and the name, Return goes on to the count,
# Left at its start back to the name, F10 leaves. Each input.field is a line of the
# run-time log with both variables (form_input.log.expected); the pane of
# form_tty.sh shows them on a terminal.
#   form_input.sh plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_form_input
bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >"$tmp/install.out" 2>&1 ||
  { echo "sample installation failed"; cat "$tmp/install.out"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER ZRE_LOCALE
transcript=$tmp/transcript
script=$tmp/script
uni=(--timeout 60) opt=()
if [ "$mode" = unicode ]; then uni+=(--unicode) opt=(-dsunicode); fi
{
  echo ack
  cat "$here/form_input.script"
  # The requests of the edits are not listed: the grid and the log show
  # what they did.
  printf '%s\n' "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ospsmpform >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the keys, the close and exit 0" [ $? = 0 ]
expect_texts "the sample's lines" "$rtlog" <"$here/form_input.log.expected"
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 60 "$f"; }
  done
fi
exit $fail
