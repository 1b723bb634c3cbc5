#!/bin/bash
# Runs one case of the formatting built-ins: tolvex -server on an assembled
# program in a fresh sample installation whose lib/datecurr is written
# here, with a shared-memory segment.
#   run.sh CASE TOLVEX BIN_DIR SHMSERV SHMADM
set -u
case_name=$1 tolvex=$2 bin=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_fmt
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 USER=$(id -un)
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
SAMPLE_EXTRA_PROGS="$here/ottfmtmain.s $here/ottfmtfpe.s" \
  bash "$samples/install.sh" "$zre" "$bin" >/dev/null || { echo "installation failed"; exit 1; }
# The date and currency table: company 0's currency, an amount format, a
# date pattern.
printf '%s\n' "A|000|EUR|x" "C|ST1EUR|EUR|\$\$\$ZZZ9.V99" "D|0012|long date|%A %d %H" >"$zre/lib/datecurr"
with_shm

case $case_name in
  formats)
    # The run-time log equals the expected lines.
    run_program ottfmtmain
    messages >"$tmp/got"
    check "the program's results" diff "$here/ottfmtmain.expected" "$tmp/got"
    check "no errors in the central log" [ ! -s "$central" ]
    ;;
  float_exception)
    # The child ends by the fatal error: the run ends with status 3.
    expect_status=3 run_program ottfmtfpe
    messages >"$tmp/got"
    printf '%s\n' "fpe: the child takes log(0)" "fpe: the child has ended; the parent finishes" >"$tmp/want"
    check "the child stops at log(0), the parent finishes" diff "$tmp/want" "$tmp/got"
    # The whole text: a run without a display server never names a line.
    check "the float exception" grep -q ": FATAL ERROR: float exception in 'ottfmtfpe'\$" "$central"
    # "Can not continue in ..." follows a fatal error only inside a called
    # function (a call frame); log(0) is taken in the main function.
    check "no second fatal line without a call frame" lacks "$central" "Can not continue"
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
