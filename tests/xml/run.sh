#!/bin/bash
# Runs the XML program of this folder in a sample installation, with the
# library it calls, on a copy of in.xml; compares its log lines and the
# file it writes with what they must be.
#   run.sh TOLVEX OBJASM SHMSERV SHMADM
set -u
tolvex=$1 objasm=$2 shmserv=$3 shmadm=$4
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_xml
SAMPLE_EXTRA_PROGS="$here/ottstxml.s $here/ottstxmllib.s" \
  bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null || { echo "sample installation failed"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
work=$tmp/work
mkdir -p "$work"
cp "$here/in.xml" "$work/in.xml"
with_shm
run_program ottstxml "$work" 2>"$tmp/stderr"
check "the program's lines" diff "$here/expected.txt" <(messages)
check "the file written" diff "$here/out.xml" "$work/out.xml"
check "the old name's message" grep -q "^Old style XML function not supported anymore" "$rtlog"
exit $fail
