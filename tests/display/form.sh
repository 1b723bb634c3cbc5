#!/bin/bash
# The form sample end to end: ospsmpform in a fresh sample installation
# against dsrv answering from its model. The session reads its form, which
# here has one more background text with a double-width character, under
# the locale zh_TW.BIG5 on both sides: the requests come in order
# (form.script), the form's window and the screen equal the golden grid
# (form.grid.expected), F10 leaves the form and ends the session, in both
# encodings.
#   form.sh plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_form
# The sample's form and a text of a BIG5 character (font 2, internal form
# 0x9B 03 A4 40), which takes two cells.
{
  cat "$samples/forms/fspsmp100.frm"
  printf '%s\n' 'text 30 6 0 "\x9b\x03\xa4\x40 wide"'
} >"$tmp/fspsmp100.frm"
SAMPLE_EXTRA_FORMS="$tmp/fspsmp100.frm" bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >"$tmp/install.out" 2>&1 ||
  { echo "sample installation failed"; cat "$tmp/install.out"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20 ZRE_LOCALE=zh_TW.BIG5
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
transcript=$tmp/transcript
script=$tmp/script
uni=(--timeout 60 --locale zh_TW.BIG5) opt=()
if [ "$mode" = unicode ]; then uni+=(--unicode) opt=(-dsunicode); fi
{
  echo ack
  cat "$here/form.script"
  printf '%s\n' "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" ospsmpform >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the requests in order, the key, the close and exit 0" [ $? = 0 ]
expect_texts "the sample's lines" "$rtlog" <"$here/form.log.expected"
grep -E '^= (grid|screen) |^= \|' "$transcript" >"$tmp/grid"
[ -n "${FORM_KEEP_GRID:-}" ] && cp "$tmp/grid" "$FORM_KEEP_GRID"
if ! diff "$here/form.grid.expected" "$tmp/grid" >"$tmp/grid.diff" 2>&1; then
  echo "FAILED: the grid"
  cat "$tmp/grid.diff"
  fail=1
fi
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
