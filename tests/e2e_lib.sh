# Helpers of the end-to-end cases, sourced by their run.sh scripts after
# they set tolvex, shmserv and shmadm:
#   e2e_init PREFIX  makes $tmp (removed at exit) with the tree $zre in it,
#                    $rtlog, $central and fail=0
#   check WHAT CMD.. runs CMD; when it fails, reports WHAT and sets fail=1
#   with_shm         starts the shared-memory server and makes the segment
#   e2e_cleanup_server  removes it again and stops the server
#   run_program ARG..  tolvex -server with a program: it must end by itself
#                    within 30 s, with status 0 (expect_status=3 when a 4GL
#                    process ends by a fatal error on purpose)
#   messages         the texts of the program's lines (tlx.mesg$), one a line
#   free_port        a loopback port where nobody listens just now
#   has FILE TEXT, lacks FILE TEXT   whether the file holds the text
#   wait_for_log FILE TEXT           waits up to 10 s for the text
#   db_env           the environment of a run against the installation's
#                    driver: ZRE and its kin set, the others cleared
#   texts LOG        the texts of one run-time log's program lines
#   run_log LOG ARG..  tolvex -server with a program and its own log, at
#                    most 60 s; the exit status in $rc
#   expect_texts WHAT LOG  compares texts LOG with the lines on stdin;
#                    reports WHAT with the logs and sets fail=1 otherwise
#   pam_service ACCT PASSWORD  the login daemon's PAM service tolvex-remote
#                    in $tmp/pam: pam_pwdfile with the password of ACCT
#   start_logind OPT..  our login daemon ($logind) on loopback with that
#                    service: $daemon_pid, $port and $rexec_port; its log
#                    in $tmp/logind.log (the caller stops it)
#   db_install KIND PROGS..  the sample installation in $zre with the extra
#                    programs PROGS (needs $samples and $bin), its tables
#                    kept by the driver $driver: in process (D) or on a
#                    pipe (P); a KIND of "D" followed by more letters
#                    leaves the table definitions to the caller
e2e_init() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1_$$_XXXXXX") || exit 2
  zre=$tmp/zre
  rtlog=$tmp/rt.log
  central=$zre/log/tolvex.log
  server_pid=
  fail=0
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  e2e_cleanup_server
  rm -rf "$tmp"
}
# Removes the segment and stops the shared-memory server of with_shm.
e2e_cleanup_server() {
  if [ -n "$server_pid" ]; then
    ZRE=$zre "$shmadm" remove >/dev/null 2>&1
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  server_pid=
}
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    fail=1
  fi
}
with_shm() {
  "$shmserv" >"$tmp/shmserv.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do
    "$shmadm" create 1m >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "no shared memory segment"
  exit 1
}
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
  local rc=$? want=${expect_status:-0}
  check "exit $want (got $rc)" [ $rc = "$want" ]
}
messages() { texts "$rtlog"; }
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  return 1
}
# The texts of the lines of one run-time log (tlx.mesg$).
# (byte by byte: a text in the run time's internal form is no UTF-8)
texts() { LC_ALL=C sed -n 's/^S:[0-9]\{7\}:[^:]*:[^:]*:([-0-9]\{5\}):\(.*\)$/\1/p' "$1"; }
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
has() { grep -q -- "$2" "$1" 2>/dev/null; }
lacks() { ! grep -q -- "$2" "$1" 2>/dev/null; }
wait_for_log() {
  for _ in $(seq 600); do
    has "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}
db_env() {
  export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
  unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER MAX_RETRY TEST_RETRY TVXDRV_FAULTS TVX_LOCK_WAIT
}
pam_service() {
  local hash
  mkdir -p "$tmp/pam"
  hash=$(printf '%s\n' "$2" | openssl passwd -6 -stdin 2>/dev/null)
  [ -n "$hash" ] || { echo "cannot hash the password"; exit 1; }
  echo "$1:$hash" >"$tmp/pam/passwd"
  printf 'auth required pam_pwdfile.so nodelay pwdfile=%s\naccount required pam_permit.so\n' \
    "$tmp/pam/passwd" >"$tmp/pam/tolvex-remote"
}
start_logind() {
  "$logind" -p 0 -r 0 -f "$tmp/ports" -s tolvex-remote -P "$tmp/pam" -t 30 "$@" 2>"$tmp/logind.log" &
  daemon_pid=$!
  for _ in $(seq 1200); do
    [ -s "$tmp/ports" ] && break
    sleep 0.05
  done
  read -r port rexec_port <"$tmp/ports"
}
db_install() {
  local kind=$1
  shift
  SAMPLE_EXTRA_PROGS="$*" bash "$samples/install.sh" "$zre" "$bin" >"$tmp/install.out" 2>&1 ||
    { echo "sample installation failed"; cat "$tmp/install.out"; exit 1; }
  case $kind in
    D*) driver=tesk_tvx ;;
    P) driver=tesk_tvxp ;;
    *) echo "unknown driver kind $kind"; exit 2 ;;
  esac
  [ "${#kind}" -gt 1 ] || echo "*:*:$driver" >"$zre/lib/tabledef6.2"
}
