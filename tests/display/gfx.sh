#!/bin/bash
# The graphics end-to-end case: ottdspgfx in a fresh sample installation
# against dsrv answering from its model; the program's lines and the
# graphic window's SVG equal the golden files, in both encodings.
#   gfx.sh plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
mode=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_gfx "$here/ottdspgfx.s"
display_mode "$mode"
svg=$tmp/gfx.svg
# Every request the program makes, in order (gfx.script); the window is
# drawn once the program has set its end mark.
{
  echo ack
  sed "s|SVGFILE|$svg|" "$here/gfx.script"
  printf '%s\n' eof "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" "${opt[@]}" \
  -logfile "$rtlog" ottdspgfx >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: the end mark, the SVG, the close and exit 0" [ $? = 0 ]
expect_texts "the program's lines" "$rtlog" <"$here/gfx.log.expected"
[ -n "${GFX_KEEP_SVG:-}" ] && cp "$svg" "$GFX_KEEP_SVG"
if ! diff "$here/gfx.svg.expected" "$svg" >"$tmp/svg.diff" 2>&1; then
  echo "FAILED: the SVG"
  cat "$tmp/svg.diff"
  fail=1
fi
check "the SVG is well-formed" xmllint --noout "$svg"
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
