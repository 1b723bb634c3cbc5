#!/bin/bash
# Runs the XML SQL program of this folder in a fresh sample installation
# whose tables the installation's driver keeps in process (D) or on a pipe
# (P), and compares the lines it logs with expected.txt.
#   run.sh D|P BIN_DIR
set -u
kind=$1 bin=$2
tolvex=$bin/tolvex shmserv=$bin/shmserv shmadm=$bin/shmadm
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_xmlsql
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER MAX_RETRY TEST_RETRY TVXDRV_FAULTS
SAMPLE_EXTRA_PROGS="$here/ottxmlsql.s" bash "$samples/install.sh" "$zre" "$bin" >/dev/null ||
  { echo "sample installation failed"; exit 1; }
case $kind in
  D) driver=tesk_tvx ;;
  P) driver=tesk_tvxp ;;
  *) echo "unknown driver kind $kind"; exit 2 ;;
esac
echo "*:*:$driver" >"$zre/lib/tabledef6.2"
with_shm
run_program ottxmlsql
if ! diff "$here/expected.txt" <(messages) >"$tmp/diff"; then
  echo "FAILED: the program's lines"
  cat "$tmp/diff"
  echo "--- run-time log:"
  cat "$rtlog"
  [ -s "$central" ] && { echo "--- central log:"; tail -40 "$central"; }
  fail=1
fi
exit $fail
