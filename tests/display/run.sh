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
SAMPLE_EXTRA_PROGS="$here/ottdsphello.s" bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null ||
  { echo "sample installation failed"; exit 1; }
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 DS_MAX_WAIT=20
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER DS_SERVER
user=$(id -un)
pipes=$ZRE_TMP/tolvex-$(id -u)
transcript=$tmp/transcript
script=$tmp/script

# dsrv on the named pipes of a kind, in the background; it is up once both
# pipes are there.
serve_fifo() { # kind
  "$dsrv" --fifo "$1" --script "$script" --transcript "$transcript" >"$tmp/dsrv.out" 2>&1 &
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
  "$tolvex" -qz -logfile "$rtlog" ottdsphello </dev/null >"$tmp/out" 2>&1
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

with_shm
case $case_name in
  exec)
    printf 'ack\neof\nstatus 0\n' >"$script"
    "$dsrv" --script "$script" --transcript "$transcript" --exec "$tolvex" -logfile "$rtlog" ottdsphello \
      >"$tmp/dsrv.out" 2>&1
    rc=$?
    check "dsrv exit 0" [ $rc = 0 ]
    check "both acknowledgements in the transcript" both_acks
    check "dsrv saw the close and the exit" has "$transcript" '^= exit 0$'
    check "the program ran" program_ran
    ;;
  fifo_qz | fifo_qo)
    kind=${case_name#fifo_}
    printf 'ack\neof\n' >"$script"
    serve_fifo "$kind"
    # qo moves -qz to the qo pipes.
    if [ "$kind" = qo ]; then export DS_SERVER=qo; fi
    "$tolvex" -qz -logfile "$rtlog" ottdsphello </dev/null >"$tmp/out" 2>&1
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
    "$dsrv" --script "$script" --transcript "$transcript" --exec "$tolvex" -logfile "$rtlog" ottdsphello \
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
  *) echo "unknown case $case_name"; exit 2 ;;
esac
if [ "$fail" != 0 ]; then
  for f in "$transcript" "$tmp/dsrv.out" "$tmp/out" "$rtlog" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done
fi
exit $fail
