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
db_env
case $kind in D | P) ;; *) echo "unknown driver kind $kind"; exit 2 ;; esac
db_install "$kind" "$here/ottxmlsql.s"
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
