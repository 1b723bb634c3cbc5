#!/bin/bash
# Runs one start-up case of tolvex in a fresh installation tree with a
# shared-memory segment, and checks its exit status, logs and files.
#   run.sh CASE TOLVEX OBJASM SHMSERV SHMADM IDLE_SOURCE TSSCOMP CHARSET_DESCRIPTION
set -u
case_name=$1 tolvex=$2 objasm=$3 shmserv=$4 shmadm=$5 idle_src=$6 tsscomp=$7 charsets=$8

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tlx_start_XXXXXX") || exit 2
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
mkdir -p "$zre/lib/defaults" "$zre/lib/user" "$zre/log" "$zre/tmp" "$zre/objs/ottmid"
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
user=$(id -un)
export USER=$user
# The object path table and the character sets of release 6.2.
echo "*:\${ZRE}/objs" >"$zre/lib/fd6.2.tst"
printf 'usertype: S\npacc: tst\nlocale: ISO-8859-15\n' >"$zre/lib/defaults/all"
echo "# no boot processes" >"$zre/lib/hmq_mask"
"$tsscomp" -o "$zre" "$charsets" >/dev/null || { echo "character sets failed"; exit 1; }
"$objasm" "$idle_src" -o "$zre/objs/ottmid/omidsleeping" >/dev/null || { echo "assembling failed"; exit 1; }

fail=0
check() { # description, condition...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    fail=1
  fi
}
has() { grep -q -- "$2" "$1" 2>/dev/null; }
with_shm() {
  "$shmserv" >"$tmp/shmserv.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do
    "$shmadm" create 1m >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "no shared memory segment"
  exit 1
}
user_file() { printf 'language: 2\n' >"$zre/lib/user/u$user"; }
wait_for_log() { # file, text: waits up to 10 s
  for _ in $(seq 100); do
    has "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

rtlog=$tmp/rt.log
central=$zre/log/tolvex.log
case $case_name in
  no_display)
    "$tolvex" >"$tmp/out" 2>"$tmp/err" </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "start refused text" has "$tmp/err" "Please start the user interface or enter any valid options (use -? for options)"
    ;;
  no_user_file)
    "$tolvex" -server -logfile "$rtlog" </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "refusal in the run-time log" has "$rtlog" "Not authorized to run as user '$user'"
    check "refusal in the central log" has "$central" "Not authorized to run as user '$user'"
    ;;
  missing_object)
    user_file
    with_shm
    "$tolvex" -server -logfile "$rtlog" nosuchobj arg1 </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "log line" has "$rtlog" "Cannot execute process nosuchobj"
    ;;
  sigterm | sigterm_keeplog | sigterm_dbgcpu)
    user_file
    with_shm
    keep=
    [ "$case_name" = sigterm_keeplog ] && keep=-keeplog
    [ "$case_name" = sigterm_dbgcpu ] && keep=-dbgcpu  # the debug interpreter stops the same way
    "$tolvex" -server -logfile "$rtlog" $keep </dev/null &
    pid=$!
    # The run time is up once it holds its message window.
    for _ in $(seq 100); do
      [ -e "$zre/tmp/tolvex-$(id -u)/VeskWnd$pid" ] && break
      sleep 0.1
    done
    sleep 0.3
    check "still running" kill -0 $pid
    kill -TERM $pid
    wait $pid
    rc=$?
    check "exit 0" [ $rc = 0 ]
    check "stop logged" has "$central" "tolvex received SIGTERM"
    if [ "$keep" = -keeplog ]; then
      check "empty log kept with -keeplog" [ -e "$rtlog" ]
    else
      check "empty log removed" [ ! -e "$rtlog" ]
    fi
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if [ $fail != 0 ]; then
  for f in "$tmp/err" "$rtlog" "$central" "$tmp/shmserv.out"; do
    [ -e "$f" ] && { echo "--- $f:"; cat "$f"; }
  done
fi
exit $fail
