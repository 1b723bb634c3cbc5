#!/bin/bash
# The check fails, naming the file and the command that regenerates it, when
# a committed reference differs from its tables, and names the row when a
# table lacks one; a fresh generation passes. Works on a copy of the files.
#   stale.sh REFDOC SOURCE_DIR
set -u
refdoc=$1 src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/refdoc_XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
mkdir -p "$tmp/tools/refdoc" "$tmp/tools/objasm" "$tmp/docs"
cp "$src"/tools/refdoc/*.txt "$tmp/tools/refdoc/"
fail=0
expect() { # what, status, text, command...
  local what=$1 want=$2 text=$3
  shift 3
  local rc=0
  "$@" >"$tmp/out" 2>&1 || rc=$?
  if [ "$rc" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$tmp/out"; }; then
    echo "FAILED: $what (status $rc)"
    cat "$tmp/out"
    fail=1
  fi
}
expect "no references yet" 1 "docs/builtins.md differs" "$refdoc" check "$tmp"
expect "write" 0 "wrote $tmp/docs/builtins.md" "$refdoc" write "$tmp"
expect "fresh" 0 "" "$refdoc" check "$tmp"
echo "one more line" >>"$tmp/tools/objasm/INSTRUCTIONS.md"
expect "edited by hand" 1 "refdoc_update" "$refdoc" check "$tmp"
"$refdoc" write "$tmp" >/dev/null
sed -i '/^concat\$ |/d' "$tmp/tools/refdoc/builtins.txt"
expect "a built-in without its row" 1 "no row for concat\$" "$refdoc" check "$tmp"
echo 'no.such.builtin | x | y' >>"$tmp/tools/refdoc/builtins.txt"
expect "a row of no built-in" 1 "'no.such.builtin' is not in the built-in table" "$refdoc" check "$tmp"
exit $fail
