#!/bin/bash
# Runs a program in a fresh, empty installation tree and checks its exit
# status and output.
#   expect.sh STATUS [--out RE | --err RE | --no-out | --no-err]... -- PROGRAM [ARGS...]
# Each RE (grep -E) must match some line of standard output or error.
set -u
want_rc=$1
shift
checks=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --out | --err) checks+=("$1" "$2"); shift 2 ;;
    --no-out | --no-err) checks+=("$1" ""); shift ;;
    *) echo "expect.sh: bad argument $1" >&2; exit 2 ;;
  esac
done
shift

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tlx_cli_XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/zre/lib" "$tmp/zre/tmp"
export ZRE="$tmp/zre"
unset ZRE_TMP ZRE_LOG ZRE_REM ZRE_NAME

"$@" >"$tmp/out" 2>"$tmp/err" </dev/null
rc=$?
fail=0
if [ "$rc" != "$want_rc" ]; then
  echo "exit status $rc, expected $want_rc"
  fail=1
fi
set -- "${checks[@]+"${checks[@]}"}"
while [ $# -gt 0 ]; do
  case $1 in
    --out) grep -Eq -- "$2" "$tmp/out" || { echo "standard output lacks: $2"; fail=1; } ;;
    --err) grep -Eq -- "$2" "$tmp/err" || { echo "standard error lacks: $2"; fail=1; } ;;
    --no-out) [ -s "$tmp/out" ] && { echo "standard output not empty"; fail=1; } ;;
    --no-err) [ -s "$tmp/err" ] && { echo "standard error not empty"; fail=1; } ;;
  esac
  shift 2
done
if [ $fail != 0 ]; then
  echo "--- standard output:"; cat "$tmp/out"
  echo "--- standard error:"; cat "$tmp/err"
fi
exit $fail
