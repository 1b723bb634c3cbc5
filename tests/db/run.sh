#!/bin/bash
# Runs one database case of tolvex in a fresh sample installation whose
# tables are all kept by the installation's driver, in process (D) or on a
# pipe (P), and checks the run-time logs.
#   run.sh CASE D|P BIN_DIR
set -u
case_name=$1 kind=$2 bin=$3
tolvex=$bin/tolvex objasm=$bin/objasm shmserv=$bin/shmserv shmadm=$bin/shmadm
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_db
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER MAX_RETRY TEST_RETRY TVXDRV_FAULTS
# The run times of a case run a few times each: no leak report at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
progs=
for p in "$here"/*.s; do [ -e "$p" ] && progs="$progs $p"; done
SAMPLE_EXTRA_PROGS="$progs" bash "$samples/install.sh" "$zre" "$bin" >/dev/null ||
  { echo "sample installation failed"; exit 1; }
case $kind in
  D) driver=tesk_tvx ;;
  P) driver=tesk_tvxp ;;
  *) echo "unknown driver kind $kind"; exit 2 ;;
esac
echo "*:*:$driver" >"$zre/lib/tabledef6.2"
with_shm

has() { grep -q -- "$2" "$1" 2>/dev/null; }
# The texts of the lines of one run-time log (tlx.mesg$).
texts() { sed -n 's/^S:[0-9]\{7\}:[^:]*:[^:]*:([-0-9]\{5\}):\(.*\)$/\1/p' "$1"; }
# tolvex -server with a program and its own log; it must end by itself.
run_log() { # log, program, args...: the exit status in $rc
  local log=$1
  shift
  timeout 60 "$tolvex" -server -logfile "$log" "$@" </dev/null
  rc=$?
}
expect_texts() { # what, log, expected lines on stdin
  local what=$1 log=$2
  if ! diff <(cat) <(texts "$log") >"$tmp/diff"; then
    echo "FAILED: $what"
    cat "$tmp/diff"
    echo "--- run-time log:"
    cat "$log"
    [ -s "$central" ] && { echo "--- central log:"; tail -40 "$central"; }
    fail=1
  fi
}

case $case_name in
  rows)
    # Rows inserted, read, updated, deleted and committed; an aborted insert
    # leaves nothing; a second run sees what the first committed.
    run_log "$tmp/first.log" ospsmpdb
    check "first run exit 0" [ $rc = 0 ]
    expect_texts "the first run" "$tmp/first.log" <"$samples/ospsmpdb.expected"
    run_log "$tmp/second.log" ospsmpdb
    check "second run exit 0" [ $rc = 0 ]
    expect_texts "the second run" "$tmp/second.log" <<'EOF'
db sample: started
db sample: found A1 changed
db sample: read B2 gives 111
db sample: read C3 gives 111
db sample: done
EOF
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit $fail
