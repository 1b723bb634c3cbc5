#!/bin/bash
# Runs one case of the debugger's traces and dumps: tolvex -server on an
# assembled program in a fresh sample installation with a shared-memory
# segment.
#   run.sh CASE TOLVEX BIN_DIR SHMSERV SHMADM
set -u
case_name=$1 tolvex=$2 bin=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_dbg
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 USER=$(id -un)
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
SAMPLE_EXTRA_PROGS="$here/ottdbgtrc.s $here/ottdbgfpe.s" \
  bash "$samples/install.sh" "$zre" "$bin" >/dev/null || { echo "installation failed"; exit 1; }
with_shm

# The texts of the run-time log's general lines, with the clock readings
# and elapsed times of the traces masked.
traces() {
  sed -n 's/^B:[0-9]\{7\}:[^:]*:[^:]*:([-0-9]\{5\}):\(.*\)$/\1/p' "$rtlog" | sed 's/^ *[0-9][0-9]*: /       #: /'
}

case $case_name in
  traces | traces_names)
    level=2 want=$here/traces.expected
    [ "$case_name" = traces_names ] && level=0 want=$here/traces_names.expected
    run_program -dbgcpu -dbgfun -dbgflow -dbgstack -tracelevel $level ottdbgtrc
    traces >"$tmp/got"
    check "the traces of -dbgfun, -dbgflow and -dbgstack" diff "$want" "$tmp/got"
    check "the program's line" [ "$(messages)" = sum ]
    ;;
  float_exception)
    # The process ends by the fatal error: the run time says so (status 3).
    expect_status=3 run_program ottdbgfpe
    # Without a display server no debugger record is made: no line number.
    # One block holds the whole report, in this order, and names the file
    # that reported by its path in the repository; no system error, no
    # "Windows error" line.
    block=$(sed 's/^[^ ]* //' "$central")
    check "one block for one fatal error" [ "$(grep -c 'S T A R T of' "$central")" = 1 ]
    check "the report in order" diff <(printf '%s\n' "Process state:" "FATAL ERROR: float exception in 'ottdbgfpe'" \
      "Can not continue in ottdbgfpe (main)") <(grep -E '^(Process state|FATAL ERROR|Can not continue)' <<<"$block")
    check "the reporting file from the repository" grep -q "^Log message called from logic/mir/mir/mr_fatal.cpp: #" <<<"$block"
    check "no system error line" lacks "$central" "Windows error"
    check "the user told where" grep -qx "Can not continue in ottdbgfpe (main)\[\]" "$rtlog"
    sed -n '/^variables:$/,/^\*\*\*\* E N D/p' <(traces) >"$tmp/got"
    printf '%s\n' "variables:" "LONG    n                   7" "LONG    zero                0" \
      "STRING  text()              " "stack trace:" "Stack trace:" " main() (object ottdbgfpe)" \
      "End Stack trace" "**** E N D  Proces Information ****" >"$tmp/want"
    check "the process dump's variables and stack trace" diff "$tmp/want" "$tmp/got"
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
