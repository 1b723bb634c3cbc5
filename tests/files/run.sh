#!/bin/bash
# Runs one case of the file built-ins: tolvex -server on an assembled
# program in a fresh sample installation (with the shell server in its
# server table) and a shared-memory segment; the program's lines must equal
# the case's expected file.
#   run.sh CASE TOLVEX BIN_DIR SHMSERV SHMADM
set -u
case_name=$1 tolvex=$2 bin=$3 shmserv=$4 shmadm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_files
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 USER=$(id -un) ZRE_LISTEN_ADDRESS=127.0.0.1
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER SH_SERVER SH_DEBUG VESK_SCM_GRP
SAMPLE_EXTRA_PROGS="$here/ottfilmain.s $here/ottfilsock.s $here/ottfilrun.s" \
  bash "$samples/install.sh" "$zre" "$bin" >/dev/null || { echo "installation failed"; exit 1; }
check "the shell server is installed" [ -x "$zre/bin/sh_server" ]
mkdir -p "$ZRE_TMP"
with_shm

# A loopback port that is free just now.

case $case_name in
  files)
    mkdir -p "$ZRE_TMP/work"
    run_program ottfilmain "$ZRE_TMP/work"
    check "the directory is empty again" [ -z "$(ls -A "$ZRE_TMP/work")" ]
    ;;
  sockets)
    run_program ottfilsock "$(free_port)"
    ;;
  program_start)
    run_program ottfilrun
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
messages >"$tmp/got"
check "the program's lines" diff "$here/$case_name.expected" "$tmp/got"
if [ $fail != 0 ]; then
  for f in "$rtlog" "$central"; do
    [ -e "$f" ] && { echo "--- $f:"; head -n 200 "$f"; }
  done
fi
exit $fail
