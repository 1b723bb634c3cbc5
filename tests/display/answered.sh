#!/bin/bash
# An end-to-end case against dsrv answering from its model: the program
# ottdspCASE in a fresh sample installation, every request it makes
# expected in order (CASE.script); the program's lines equal
# CASE.log.expected and, when there is a CASE.svg.expected, the SVG that the
# script writes (SVGFILE in it) equals it. In both encodings.
#   answered.sh CASE plain|unicode TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
name=$1 mode=$2 tolvex=$3 dsrv=$4 objasm=$5 shmserv=$6 shmadm=$7
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init "tlx_$name" "$here/ottdsp$name.s"
display_mode "$mode"
svg=$tmp/$name.svg
# The start, then every request of the program in order.
{
  echo ack
  sed "s|SVGFILE|$svg|" "$here/$name.script"
  printf '%s\n' eof "status 0"
} >"$script"
with_shm
"$dsrv" --answer "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
  -logfile "$rtlog" "ottdsp$name" >"$tmp/dsrv.out" 2>&1
check "dsrv exit 0: every request, the close and exit 0" [ $? = 0 ]
expect_texts "the program's lines" "$rtlog" <"$here/$name.log.expected"
if [ -f "$here/$name.svg.expected" ]; then
  [ -n "${GFX_KEEP_SVG:-}" ] && cp "$svg" "$GFX_KEEP_SVG"
  if ! diff "$here/$name.svg.expected" "$svg" >"$tmp/svg.diff" 2>&1; then
    echo "FAILED: the SVG"
    cat "$tmp/svg.diff"
    fail=1
  fi
  check "the SVG is well-formed" xmllint --noout "$svg"
fi
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
fi
exit $fail
