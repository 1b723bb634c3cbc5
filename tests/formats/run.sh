#!/bin/bash
# Runs one case of the formatting built-ins: tolvex -server on an assembled
# program in a fresh sample installation whose lib/datecurr is written
# here, with a shared-memory segment; the run-time log must equal the
# expected lines.
#   run.sh CASE TOLVEX BIN_DIR SHMSERV SHMADM
set -u
case_name=$1 tolvex=$2 bin=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tlx_fmt_$$_XXXXXX") || exit 2
zre=$tmp/zre
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    ZRE=$zre "$shmadm" remove >/dev/null 2>&1
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 USER=$(id -un)
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
SAMPLE_EXTRA_PROGS="$here/ottfmtmain.s $here/ottfmtfpe.s" \
  bash "$samples/install.sh" "$zre" "$bin" >/dev/null || { echo "installation failed"; exit 1; }
# The date and currency table: company 0's currency, an amount format, a
# date pattern.
printf '%s\n' "A|000|EUR|x" "C|ST1EUR|EUR|\$\$\$ZZZ9.V99" "D|0012|long date|%A %d %H" >"$zre/lib/datecurr"

"$shmserv" >"$tmp/shmserv.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  "$shmadm" create 1m >/dev/null 2>&1 && break
  sleep 0.1
done

rtlog=$tmp/rt.log
central=$zre/log/tolvex.log
fail=0
check() { # description, command...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    fail=1
  fi
}
# tolvex -server with a program; it must end by itself within 30 s, status 0.
run_program() {
  "$tolvex" -server -logfile "$rtlog" "$@" </dev/null &
  local pid=$!
  for _ in $(seq 300); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then
    echo "FAILED: the run time did not end by itself"
    kill -TERM $pid
    wait $pid
    fail=1
    return
  fi
  wait $pid
  check "exit 0" [ $? = 0 ]
}
# The texts of the program's lines (tlx.mesg$), one a line.
messages() { sed -n 's/^S:[0-9]\{7\}:[^:]*:[^:]*:([-0-9]\{5\}):\(.*\)$/\1/p' "$rtlog"; }

case $case_name in
  formats)
    run_program ottfmtmain
    messages >"$tmp/got"
    check "the program's results" diff "$here/ottfmtmain.expected" "$tmp/got"
    check "no errors in the central log" [ ! -s "$central" ]
    ;;
  float_exception)
    run_program ottfmtfpe
    messages >"$tmp/got"
    printf '%s\n' "fpe: the child takes log(0)" "fpe: the child has ended; the parent finishes" >"$tmp/want"
    check "the child stops at log(0), the parent finishes" diff "$tmp/want" "$tmp/got"
    check "the float exception" grep -q "FATAL ERROR: float exception in 'ottfmtfpe'" "$central"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if [ $fail != 0 ]; then
  for f in "$rtlog" "$central" "$tmp/shmserv.out"; do
    [ -e "$f" ] && { echo "--- $f:"; head -n 200 "$f"; }
  done
fi
exit $fail
