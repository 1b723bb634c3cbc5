#!/bin/bash
# One end-to-end case of the display link: tolvex in a fresh sample
# installation against dsrv, which is stopped by its pid.
#   run.sh CASE TOLVEX DSRV OBJASM SHMSERV SHMADM
set -u
case_name=$1 tolvex=$2 dsrv=$3 objasm=$4 shmserv=$5 shmadm=$6
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_disp
dsrv_pid=
display_cleanup() {
  if [ -n "$dsrv_pid" ]; then
    kill "$dsrv_pid" 2>/dev/null
    wait "$dsrv_pid" 2>/dev/null
  fi
  e2e_cleanup
}
trap display_cleanup EXIT
SAMPLE_EXTRA_PROGS="$here/ottdsphello.s $here/ottdsplink.s $here/ottdspsess.s" bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null ||
  { echo "sample installation failed"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
user=$(id -un)
pipes=$ZRE_TMP/tolvex-$(id -u)
transcript=$tmp/transcript
script=$tmp/script

# dsrv on the named pipes of a kind, in the background; it is up once both
# pipes are there.
serve_fifo() { # kind [dsrv option..]
  "$dsrv" "${@:2}" --fifo "$1" --script "$script" --transcript "$transcript" >"$tmp/dsrv.out" 2>&1 &
  dsrv_pid=$!
  for _ in $(seq 100); do
    [ -p "$pipes/$1.to.tolvex" ] && [ -p "$pipes/tolvex.to.$1" ] && return 0
    sleep 0.1
  done
  echo "dsrv made no pipes"
  exit 1
}
# dsrv's own end: its exit status.
dsrv_status() {
  wait "$dsrv_pid"
  local rc=$?
  dsrv_pid=
  return $rc
}
both_acks() { has "$transcript" '^< ack "O.K."$' && has "$transcript" '^> ack "O.K."$'; }
# The program's lines: from the run-time log, or (qz, qo: the output is not
# redirected there) from what tolvex printed.
program_ran() { # [file]
  local log=${1:-$rtlog}
  diff <(printf '%s\n' "hello from the display link" done) <(rtlog=$log messages)
}
# A pipe of the run time spoilt before it starts: it must refuse at once.
refused() { # what
  "$tolvex" -nodebug -qz -logfile "$rtlog" ottdsphello </dev/null >"$tmp/out" 2>&1
  local rc=$?
  check "$1: exit 2" [ $rc = 2 ]
  check "$1: the reason in the central log" has "$central" "refused"
  check "$1: the program did not run" lacks "$tmp/out" "hello from the display link"
}
fifo_pair() { # the directory and the qz pipes as dsrv would make them
  mkdir -p "$pipes" && chmod 0700 "$pipes"
  mkfifo -m 0600 "$pipes/tolvex.to.qz" "$pipes/qz.to.tolvex"
}
need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: giving a file to another user needs root"
    exit 77
  fi
}

# The script of ottdsphello's run: the initial window handed to it, the
# close, and any more lines given.
hello_script() { # [line..]
  printf '%s\n' ack "expect CreateMainWindow pid=0 object=11 DsNprocessGroup=0" 'expect CreateProcess pid=1 DsNname="ottdsphello"' \
    "expect LinkObject pid=0 object=11 DsNprocess=1" "expect ChangeMainWindow pid=1 object=11 DsNtype=44" \
    'expect ChangeMainWindow pid=1 object=11 DsNtype=42 DsNtitle="ottdsphello"' "expect DestroyWindow pid=0 object=11" \
    "expect ChangeMainWindow pid=1 object=11 DsNtype=43 DsNprocessGroup=1" "expect DestroyProcess pid=1" "expect CloseServer" \
    eof "$*"
}
# The start program, two sessions and a keymap that a signal changes (see
# ottdsplink.s and ottdspsess.s).
link_setup() {
  cat >>"$zre/lib/user/u$user" <<EOF
startprogram: ottdsplink $zre/lib/user/tkeys $zre/lib/user/tkeys2
sessions: tsess
keymap: tkeys
exec_perms: 11
EOF
  printf 'f5:process:ottdspsess third child\n' >"$zre/lib/user/tkeys"
  printf 'f6:process:ottdspsess fourth child\n' >"$zre/lib/user/tkeys2"
  printf '# two sessions\nottdspsess -geom 10 20 Alpha beta\n\nottdspsess -iconic gamma delta\n' >"$zre/lib/user/tsess"
}

# The script up to the start program's child (pid 4): the initial window
# given to the start program, each session's window made by the initial
# process and handed to the session in a group of its own.
link_script() {
  printf '%s\n' "server values=[1,2,-3,4,5,6,7,8] flags=9" ack \
    'expect CreateMainWindow pid=0 object=11 DsNtitle="init process" DsNprocessGroup=0' \
    "expect CreateProcess pid=1" "expect LinkObject pid=0 object=11 DsNprocess=1" "expect ChangeMainWindow pid=1 object=11 DsNtype=44" \
    "expect CreateMainWindow pid=0 object=12 DsNx=10 DsNy=20 DsNiconic=0 DsNprocessGroup=0" \
    "expect CreateProcess pid=2" "expect LinkObject pid=0 object=12 DsNprocess=2" "expect ChangeMainWindow pid=2 object=12 DsNtype=44" \
    "expect ChangeMainWindow pid=2 object=12 DsNtype=43 DsNprocessGroup=2" \
    "expect DestroyWindow pid=0 object=12" \
    "expect CreateMainWindow pid=0 object=13 DsNiconic=1 DsNprocessGroup=0" \
    "expect CreateProcess pid=3" "expect LinkObject pid=0 object=13 DsNprocess=3" "expect ChangeMainWindow pid=3 object=13 DsNtype=44" \
    "expect ChangeMainWindow pid=3 object=13 DsNtype=43 DsNprocessGroup=3" \
    "expect DestroyWindow pid=0 object=13" \
    'expect ChangeMainWindow pid=1 object=11 DsNtype=42 DsNtitle="ottdsplink"' \
    "expect DestroyWindow pid=0 object=11" \
    "expect ChangeMainWindow pid=1 object=11 DsNtype=43 DsNprocessGroup=1" \
    "expect CreateProcess pid=4" "expect LinkObject pid=1 object=11 DsNprocess=4" "expect ChangeMainWindow pid=4 object=11 DsNtype=44"
}
# A process started by a key: its window made by the initial process and
# handed to it in a group of its own; then the link of its child, which
# tells that it has run.
key_frames() { # window pid
  local w=$1 p=$2
  printf '%s\n' "expect CreateMainWindow pid=0 object=$w DsNprocessGroup=0" "expect CreateProcess pid=$p" "expect LinkObject pid=0 object=$w DsNprocess=$p" "expect ChangeMainWindow pid=$p object=$w DsNtype=44" \
    "expect ChangeMainWindow pid=$p object=$w DsNtype=43 DsNprocessGroup=$p" "expect DestroyWindow pid=0 object=$w" \
    "expect CreateProcess pid=$((p + 1))" "expect LinkObject pid=$p object=$w DsNprocess=$((p + 1))" "expect ChangeMainWindow pid=$((p + 1)) object=$w DsNtype=44" \
    "expect DestroyProcess pid=$((p + 1))"
}
mapfile -t third_frames < <(key_frames 14 5)
mapfile -t fourth_frames < <(key_frames 15 7)

with_shm
case $case_name in
  exec)
    hello_script status 0 >"$script"
    "$dsrv" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug -logfile "$rtlog" ottdsphello \
      >"$tmp/dsrv.out" 2>&1
    rc=$?
    check "dsrv exit 0" [ $rc = 0 ]
    check "both acknowledgements in the transcript" both_acks
    check "dsrv saw the close and the exit" has "$transcript" '^= exit 0$'
    check "the program ran" program_ran
    ;;
  debugger_off_env | debugger_off_resource)
    # The program carries LINE instructions: without the switch it would
    # stop in the debugger at its first line and the script would fail.
    hello_script status 0 >"$script"
    if [ "$case_name" = debugger_off_env ]; then
      export DISABLE_DEBUGGER=1
    else
      printf 'disable_debugger: 1\n' >>"$zre/lib/user/u$user"
    fi
    "$dsrv" --script "$script" --transcript "$transcript" --exec "$tolvex" -logfile "$rtlog" ottdsphello \
      >"$tmp/dsrv.out" 2>&1
    rc=$?
    check "dsrv exit 0" [ $rc = 0 ]
    check "the program ran" program_ran
    check "no debugger window" [ -z "$(grep ' CreateCWindow ' "$transcript")" ]
    ;;
  fifo_qz | fifo_qo)
    kind=${case_name#fifo_}
    hello_script >"$script"
    serve_fifo "$kind"
    # qo moves -qz to the qo pipes.
    if [ "$kind" = qo ]; then export DS_SERVER=qo; fi
    "$tolvex" -nodebug -qz -logfile "$rtlog" ottdsphello </dev/null >"$tmp/out" 2>&1
    rc=$?
    check "tolvex exit 0" [ $rc = 0 ]
    dsrv_status
    check "dsrv exit 0" [ $? = 0 ]
    check "both acknowledgements in the transcript" both_acks
    check "dsrv saw the close" has "$transcript" '^> eof$'
    check "the program ran" program_ran "$tmp/out"
    check "dsrv removed its pipes" [ ! -e "$pipes/$kind.to.tolvex" ]
    ;;
  no_user_file)
    rm -f "$zre/lib/user/u$user"
    printf 'nack "Not authorized to run as user '"'%s'"'\\n"\neof\nstatus 1\n' "$user" >"$script"
    "$dsrv" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug -logfile "$rtlog" ottdsphello \
      >"$tmp/dsrv.out" 2>&1
    rc=$?
    check "dsrv exit 0: the refusal came and tolvex ended with 1" [ $rc = 0 ]
    check "the refusal in the transcript" has "$transcript" "^> nack \"Not authorized to run as user '$user'\\\\n\"$"
    ;;
  pipe_regular_file)
    fifo_pair
    rm "$pipes/tolvex.to.qz" && : >"$pipes/tolvex.to.qz" && chmod 0600 "$pipes/tolvex.to.qz"
    refused "a regular file"
    ;;
  pipe_symlink)
    fifo_pair
    mv "$pipes/tolvex.to.qz" "$tmp/elsewhere" && ln -s "$tmp/elsewhere" "$pipes/tolvex.to.qz"
    refused "a symbolic link"
    ;;
  pipe_open_to_all)
    fifo_pair
    chmod 0666 "$pipes/qz.to.tolvex"
    # Opened for reading, as a server would, so only the mode is wrong.
    exec 3<>"$pipes/qz.to.tolvex"
    refused "a pipe anyone may open"
    exec 3<&-
    ;;
  pipe_dir_of_another)
    need_root
    fifo_pair
    chown nobody "$pipes"
    refused "another owner's directory"
    ;;
  pipe_of_another)
    need_root
    fifo_pair
    chown nobody "$pipes/tolvex.to.qz"
    refused "another owner's pipe"
    ;;
  link_exec | link_exec_unicode | link_fifo | link_fifo_unicode)
    link_setup
    # Seven seconds of the close and one of the start are sleeps: a loaded
    # machine gets more than dsrv's default time.
    uni=(--timeout 60) opt=()
    case $case_name in *_unicode) uni+=(--unicode) opt=(-dsunicode) ;; esac
    link_script >"$script"
    printf '%s\n' "expect DestroyProcess pid=1" "expect DestroyProcess pid=4" "dump windows" "key group=2 f5" "${third_frames[@]}" "signal 7" "key group=2 f5" "key group=2 f6" \
      "${fourth_frames[@]}" "dump windows" "signal 2 2" "signal 2 3" "signal 2 5" "signal 2 7" \
      "expect DestroyProcess pid=2" "expect DestroyProcess pid=3" "expect DestroyProcess pid=5" "expect DestroyProcess pid=7" \
      "expect CloseServer" eof >>"$script"
    case $case_name in
      link_exec*)
        echo "status 0" >>"$script"
        "$dsrv" "${uni[@]}" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug "${opt[@]}" \
          -logfile "$rtlog" >"$tmp/dsrv.out" 2>&1
        check "dsrv exit 0: every frame came, then CloseServer and exit 0" [ $? = 0 ]
        lines=$rtlog
        ;;
      *)
        serve_fifo qz "${uni[@]}"
        "$tolvex" -nodebug -qz "${opt[@]}" -logfile "$rtlog" </dev/null >"$tmp/out" 2>&1
        lines=$tmp/out
        check "tolvex exit 0" [ $? = 0 ]
        dsrv_status
        check "dsrv exit 0: every frame came, then CloseServer" [ $? = 0 ]
        ;;
    esac
    check "the start block's encoding" has "$transcript" "InitServer pid=0 object=0 $([ ${#opt[@]} = 0 ] && echo DsNdata || echo DsNstringArray)="
    # Each session's window in its own group, held by it alone.
    check "the sessions' windows" has "$transcript" '^= window 12 group=2 title="ottdspsess" holders=\[2\]$'
    check "the sessions' windows" has "$transcript" '^= window 13 group=3 title="ottdspsess" holders=\[3\]$'
    # A key's process in its own group too; its child held the window as
    # well until it ended.
    check "the keys' windows" has "$transcript" '^= window 14 group=5 title="ottdspsess third child" holders=\[5\]$'
    check "the keys' windows" has "$transcript" '^= window 15 group=7 title="ottdspsess fourth child" holders=\[7\]$'
    # The changed keymap no longer binds f5: one third process only.
    expect_texts "the programs' lines" "$lines" <<EOF
display 2 2 1 2 -3 4 5 6 7 9
session alpha beta
session gamma delta
session once more
session third child
session once third
session fourth child
session once fourth
EOF
    ;;
  start_refused)
    # A reply error to the start request ends the run before any program.
    printf '%s\n' "reply-error InitServer" ack eof "status 1" >"$script"
    "$dsrv" --script "$script" --transcript "$transcript" --exec "$tolvex" -nodebug -logfile "$rtlog" ottdsphello \
      >"$tmp/dsrv.out" 2>&1
    check "dsrv exit 0: the reply error, then exit 1" [ $? = 0 ]
    check "the reply error in the transcript" has "$transcript" "^< 5 InitServer"
    check "the reason in the central log" has "$central" "No response of display server"
    check "no window and no program" lacks "$transcript" "CreateMainWindow"
    ;;
  killed)
    link_setup
    link_script >"$script"
    serve_fifo qz --timeout 60
    "$tolvex" -nodebug -qz -logfile "$rtlog" </dev/null >"$tmp/out" 2>&1 &
    tolvex_pid=$!
    # dsrv is killed once it has seen the start program's child.
    for _ in $(seq 300); do
      has "$transcript" "LinkObject pid=1 object=11 DsNprocess=4" && break
      sleep 0.1
    done
    check "the start went through" has "$transcript" "LinkObject pid=1 object=11 DsNprocess=4"
    kill -9 "$dsrv_pid"
    wait "$dsrv_pid" 2>/dev/null
    dsrv_pid=
    # The sessions sleep for a day: only the lost link ends the run.
    for _ in $(seq 600); do kill -0 "$tolvex_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$tolvex_pid" 2>/dev/null; then kill -9 "$tolvex_pid"; fi
    wait "$tolvex_pid"
    rc=$?
    check "tolvex exit 1" [ $rc = 1 ]
    check "the termination is logged" has "$central" "Detected Display Server Termination"
    check "no CloseServer was sent" lacks "$transcript" "CloseServer"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$tmp/out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done
fi
exit $fail
