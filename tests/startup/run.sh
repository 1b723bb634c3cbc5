#!/bin/bash
# Runs one start-up case of tolvex in a fresh installation tree with a
# shared-memory segment, and checks its exit status, logs and files.
#   run.sh CASE TOLVEX OBJASM SHMSERV SHMADM IDLE_SOURCE TSSCOMP CHARSET_DESCRIPTION
set -u
case_name=$1 tolvex=$2 objasm=$3 shmserv=$4 shmadm=$5 idle_src=$6 tsscomp=$7 charsets=$8
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tlx_start_$$_XXXXXX") || exit 2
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
echo "# no options" >"$zre/lib/dtopt2"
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
# The sample installation with the test programs of this folder beside the
# sample's own.
sample_tree() {
  SAMPLE_EXTRA_PROGS="$here/ottsttoggle.s $here/ottstargs.s $here/ottstlocals.s $here/ottstkill.s" \
    bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null || { echo "sample installation failed"; exit 1; }
}
# Runs tolvex -server with a program and its arguments; the run time must end
# by itself (within 30 s) with status 0.
run_program() {
  "$tolvex" -server -logfile "$rtlog" "$@" </dev/null &
  local pid=$! n
  for n in $(seq 300); do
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
  local rc=$?
  check "exit 0" [ $rc = 0 ]
}
# The texts of the program's "S" lines (tlx.mesg$), one a line.
messages() { sed -n 's/^S:[0-9]\{7\}:[^:]*:[^:]*:([-0-9]\{5\}):\(.*\)$/\1/p' "$rtlog"; }
no_errors() { [ ! -s "$central" ]; }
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
  no_option_file)
    user_file
    with_shm
    rm "$zre/lib/dtopt2"
    "$tolvex" -server -logfile "$rtlog" </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "stop logged" has "$central" "can't open options file (lib/dtopt2)"
    ;;
  norefs_refused)
    user_file
    with_shm
    "$tolvex" -server -norefs -logfile "$rtlog" </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "refusal sent" has "$rtlog" "norefs mode is not allowed"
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
  sample | sample_dbgcpu)
    # The debug interpreter must give the same results.
    sample_tree
    with_shm
    opt=
    [ "$case_name" = sample_dbgcpu ] && opt=-dbgcpu
    run_program $opt ospsmpmain
    messages >"$tmp/got"
    check "the sample's results" diff "$samples/ospsmpmain.expected" "$tmp/got"
    check "no errors in the central log" no_errors
    ;;
  toggle_cpu)
    # -dbginstr traces the instructions that the debug interpreter runs, and
    # only those: each one of them is a "B" line with its source line.
    sample_tree
    with_shm
    run_program -dbginstr ottsttoggle
    messages >"$tmp/got"
    printf '%s\n' "toggle: debug interpreter from 1000" "toggle: normal interpreter from 2000" \
      "toggle: sum 4501500 after 3001" >"$tmp/want"
    check "the loop ran to its end once" diff "$tmp/want" "$tmp/got"
    grep ' instr ' "$rtlog" >"$tmp/trace"
    # Iterations 1000 to 1999 ran in the debug interpreter: one X_INCR each.
    check "1000 iterations traced" [ "$(grep -c ':X_INCR ' "$tmp/trace")" = 1000 ]
    # It goes on right after the toggle.cpu call and leaves after the second.
    check "trace starts after the first toggle" has <(head -1 "$tmp/trace") " line 3 .*:PUSHS "
    check "trace ends at the second toggle" has <(tail -1 "$tmp/trace") " line 4 .*:JSR_P "
    check "nothing before the first toggle or after the second traced" [ -z "$(grep -E ' line (1|5) ' "$tmp/trace")" ]
    check "no errors in the central log" no_errors
    ;;
  arguments)
    # Options end at the object name: what follows are the program's arguments.
    sample_tree
    with_shm
    run_program ottstargs one -v "two  words" ""
    messages >"$tmp/got"
    printf '%s\n' "args: argc 5" "args: argv|0|ottstargs|end" "args: argv|1|one|end" "args: argv|2|-v|end" \
      "args: argv|3|two  words|end" "args: argv|4||end" "args: argv|5||end" >"$tmp/want"
    check "argc and argv\$" diff "$tmp/want" "$tmp/got"
    check "no errors in the central log" no_errors
    ;;
  mesg_kill)
    sample_tree
    with_shm
    run_program ottstkill
    check "the line is still written" diff <(echo "kill 15") <(messages)
    check "stop logged" has "$central" "tolvex received SIGTERM"
    ;;
  history)
    # history: 1 writes one usage line per ended process into TIME.HIS,
    # with the company number of the user's file.
    sample_tree
    with_shm
    printf 'language: 2\nhistory: 1\ncompnr: 417\n' >"$zre/lib/user/u$user"
    umask 007
    run_program ospsmpmain
    his=$zre/lib/TIME.HIS
    check "TIME.HIS written" [ -f "$his" ]
    check "TIME.HIS is 0660" [ "$(stat -c %a "$his" 2>/dev/null)" = 660 ]
    check "one line per ended process" [ "$(wc -l <"$his")" = 2 ]
    check "the user's company number" [ -z "$(grep -v "^417|${user:0:8}" "$his")" ]
    check "no errors in the central log" no_errors
    ;;
  main_locals)
    sample_tree
    with_shm
    run_program ottstlocals
    messages >"$tmp/got"
    check "the main function's locals" diff <(echo "locals 42") "$tmp/got"
    check "no errors in the central log" no_errors
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if [ $fail != 0 ]; then
  for f in "$tmp/err" "$rtlog" "$central" "$tmp/shmserv.out"; do
    [ -e "$f" ] && { echo "--- $f:"; head -n 400 "$f"; }
  done
fi
exit $fail
