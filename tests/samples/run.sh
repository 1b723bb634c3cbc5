#!/bin/bash
# Runs one case of the sample's scripts with the programs of BIN_DIR (no
# build: SAMPLE_NO_BUILD), in a build folder of its own.
#   run.sh CASE BIN_DIR
set -u
case_name=$1 bindir=$2
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_samples
build=$tmp/b
zre=$build/sample
pids=()
# The sample scripts this case started, by their process groups.
stop_runs() {
  local p
  for p in "${pids[@]+"${pids[@]}"}"; do
    kill -TERM -- "-$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
}
trap 'stop_runs; e2e_cleanup' EXIT
mkdir -p "$build"
ln -s "$bindir" "$build/bin"
export SAMPLE_NO_BUILD=1 BUILD_DIR=$build
unset ZRE ZRE_TMP ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
# A run time stopped by a signal leaves its blocks: no leak report.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
user=$(id -un)

# Starts the sample script with the idle object (it runs until stopped) in
# a process group of its own with SIGINT at its default, as a shell starts
# a command in the foreground (a background job would ignore it); sets
# run_pid, tolvex_pid and server_pid once the run time holds its message
# window.
start_idle() { # output prefix
  setsid env --default-signal=INT bash "$samples/run.sh" ottmidsleeping >"$tmp/$1.out" 2>"$tmp/$1.err" &
  run_pid=$!
  pids+=("$run_pid")
  tolvex_pid= server_pid=
  for _ in $(seq 600); do
    [ -z "$tolvex_pid" ] && tolvex_pid=$(pgrep -P "$run_pid" -x tolvex)
    [ -z "$server_pid" ] && server_pid=$(pgrep -P "$run_pid" -x shmserv)
    [ -n "$tolvex_pid" ] && [ -e "$zre/tmp/tolvex-$(id -u)/VeskWnd$tolvex_pid" ] && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAILED: the sample did not come up"
  cat "$tmp/$1.out" "$tmp/$1.err"
  exit 1
}
# Waits for the script to end (a bound only as a safety net); its status.
wait_end() { # pid
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  wait "$1"
}
gone() { ! kill -0 "$1" 2>/dev/null; }

case $case_name in
  lock)
    # A second start while the first runs is refused before it builds or
    # installs anything, and leaves the first alone.
    start_idle first
    rc=0
    bash "$samples/run.sh" ospsmpmain >"$tmp/second.out" 2>"$tmp/second.err" || rc=$?
    check "the second start ends with 1 (got $rc)" [ "$rc" = 1 ]
    check "it says why" has "$tmp/second.err" "^sample: another run of the sample is active (process $run_pid)"
    check "it installed nothing" [ ! -s "$tmp/second.out" ]
    check "the first still runs" kill -0 "$tolvex_pid"
    kill -INT -- "-$run_pid"
    wait_end "$run_pid"
    # Once it has ended, the sample starts again.
    rc=0
    SAMPLE_TIMEOUT=60 bash "$samples/run.sh" ospsmpmain >"$tmp/third.out" 2>"$tmp/third.err" || rc=$?
    check "a start after the end runs (got $rc)" [ "$rc" = 0 ]
    check "the sample's last line" has "$tmp/third.out" "sample: done"
    ;;
  ctrl_c)
    # Ctrl-C reaches the script's whole process group; the script ends the
    # run time and the shared-memory server before it ends itself.
    start_idle run
    check "the server runs" [ -n "$server_pid" ]
    kill -INT -- "-$run_pid"
    wait_end "$run_pid"
    rc=$?
    check "status 130 (got $rc)" [ "$rc" = 130 ]
    check "interrupted" has "$tmp/run.err" "^sample: interrupted"
    check "tolvex has ended" gone "$tolvex_pid"
    check "the server has ended" gone "$server_pid"
    # The run time was stopped while its server still answered: a server
    # gone first leaves it waiting for the server's time-out.
    check "the run time detached from a live server" [ -z "$(grep "did not answer" "$zre/log/tolvex.log" 2>/dev/null)" ]
    check "the segment is gone" bash -c '! ZRE=$1 "$2/shmadm" info >/dev/null 2>&1' _ "$zre" "$bindir"
    ;;
  readonly_log)
    # log/ on a read-only mount (in a mount namespace of its own: the
    # tests may run as root, whom permissions do not stop).
    bash "$samples/install.sh" "$zre" "$bindir" >/dev/null || { echo "installation failed"; exit 1; }
    rc=0
    unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 99
      exec bash "$2/run.sh" ospsmpmain' _ "$zre/log" "$samples" >"$tmp/out" 2>"$tmp/err" || rc=$?
    check "mounted read-only" [ "$rc" != 99 ]
    check "status 1 (got $rc)" [ "$rc" = 1 ]
    check "one line" [ "$(wc -l <"$tmp/err")" = 1 ]
    check "it names the directory" has "$tmp/err" "^sample: cannot write to $zre/log, where the run's logs go"
    check "it stopped before starting anything" [ -z "$(grep "^tolvex -server" "$tmp/out")" ]
    ;;
  fatal_status)
    # samples/run.sh passes tolvex's status on: 3 when the program ended by
    # a fatal error, and it shows the central log's report.
    rc=0
    SAMPLE_EXTRA_PROGS=$here/../startup/ottfatdiv.s bash "$samples/run.sh" ottfatdiv >"$tmp/run.out" 2>"$tmp/run.err" ||
      rc=$?
    check "status 3 (got $rc)" [ "$rc" = 3 ]
    check "it says so" has "$tmp/run.out" "^--- tolvex ended with status 3$"
    check "the error in the run-time log" has "$tmp/run.out" "^float exception in 'ottfatdiv'$"
    check "the central log shown" has "$tmp/run.out" ": FATAL ERROR: float exception in 'ottfatdiv'$"
    ;;
  docs)
    # The examples of samples/README.md ("A table of one's own", "A form of
    # one's own"), taken from the text itself: each block after a line
    # "<!-- docs-example KIND NAME -->" is a file of the example (KIND
    # file), the command that runs a program (run, run-tty) or the end of
    # what that run shows (log). The table's command runs as written, in a
    # folder that holds the example's files and the samples; the form's
    # command would run on a terminal, so its installation and program run
    # here under dsrv answering from its model, which types what the text
    # says: MILK, Return, buy milk, Return, F10.
    work=$tmp/docs
    mkdir -p "$work"
    ln -s "$samples" "$work/samples"
    kind= inblock=0 blocks=0
    while IFS= read -r line; do
      if [ $inblock = 1 ]; then
        if [ "$line" = '```' ]; then inblock=0 kind=; continue; fi
        printf '%s\n' "$line" >>"$out"
        continue
      fi
      case $line in
        '<!-- docs-example '*' -->') read -r _ _ kind name _ <<<"$line" ;;
        '```'*)
          [ -n "$kind" ] || continue
          if [ "$kind" = file ]; then out=$work/$name; else out=$work/$kind.$name; fi
          mkdir -p "$(dirname "$out")"
          : >"$out"
          inblock=1 blocks=$((blocks + 1))
          ;;
      esac
    done <"$samples/README.md"
    check "the examples' blocks are there ($blocks)" [ "$blocks" = 9 ]
    shown() { grep -E '^(S:[0-9]{7}:|--- tolvex ended with status )' "$1"; }
    # The table: its command, as written.
    (cd "$work" && bash run.onbnotrun) >"$tmp/table.out" 2>"$tmp/table.err"
    check "the table example's run shows what the text says" diff "$work/log.onbnotrun" <(shown "$tmp/table.out")
    # The form: the installation and the program of its command.
    cmd=$(tr -d '\\\n' <"$work/run-tty.onbnotform")
    program=${cmd##* }
    (
      cd "$work" || exit 1
      eval "export ${cmd%%bash *}"
      bash "$samples/install.sh" "$zre" "$bindir" >/dev/null
    ) >"$tmp/form.install" 2>&1 || { echo "FAILED: the form example's installation"; cat "$tmp/form.install"; exit 1; }
    export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
    shmserv=$bindir/shmserv shmadm=$bindir/shmadm
    with_shm
    printf '%s\n' ack 'await grid 12 0 "Key:"' 'press group=1 window=12 "MILK" Return "buy milk" Return F10' "status 0" \
      >"$tmp/form.script"
    rc=0
    "$bindir/dsrv" --answer --timeout 60 --script "$tmp/form.script" --transcript "$tmp/form.transcript" \
      --exec "$bindir/tolvex" -nodebug -logfile "$tmp/form.log" "$program" >"$tmp/form.out" 2>&1 || rc=$?
    check "the form's session ran to its end (dsrv $rc)" [ "$rc" = 0 ]
    { shown "$tmp/form.log"; echo "--- tolvex ended with status $rc"; } >"$tmp/form.shown"
    check "the form example shows what the text says" diff "$work/log.onbnotform" "$tmp/form.shown"
    e2e_cleanup_server
    ;;
  reinstall)
    # A second installation rewrites nothing; a changed program is the only
    # file written; the zone files are copied once.
    extra=$tmp/prog
    mkdir -p "$extra"
    printf '.function main\n        JSR_0P abort\n.end\n' >"$extra/ottsmpone.s"
    export SAMPLE_EXTRA_PROGS=$extra/ottsmpone.s
    env -u TZ bash "$samples/install.sh" "$zre" "$bindir" >/dev/null || { echo "installation failed"; exit 1; }
    check "the user file takes the machine's zone" has "$zre/lib/user/u$user" "^timezone: localtime$"
    [ -e /etc/localtime ] && check "which is the machine's" cmp -s /etc/localtime "$zre/lib/zoneinfo/localtime"
    touch -d '1 minute ago' "$tmp/mark"
    find "$zre" -exec touch -h -r "$tmp/mark" -d "-60 seconds" {} +
    env -u TZ bash "$samples/install.sh" "$zre" "$bindir" >/dev/null
    written=$(find "$zre" -newer "$tmp/mark" -type f)
    check "a second run writes nothing ($written)" [ -z "$written" ]
    printf '.function main\n        NOP\n        JSR_0P abort\n.end\n' >"$extra/ottsmpone.s"
    env -u TZ bash "$samples/install.sh" "$zre" "$bindir" >/dev/null
    written=$(find "$zre" -newer "$tmp/mark" -type f)
    check "only the changed program is written ($written)" [ "$written" = "$zre/objs/ottsmp/osmpone" ]
    find "$zre" -exec touch -h -r "$tmp/mark" -d "-60 seconds" {} +
    TZ=Asia/Tokyo bash "$samples/install.sh" "$zre" "$bindir" >/dev/null
    check "TZ names the zone" has "$zre/lib/user/u$user" "^timezone: Asia/Tokyo$"
    written=$(find "$zre" -newer "$tmp/mark" -type f)
    check "only the user file is written ($written)" [ "$written" = "$zre/lib/user/u$user" ]
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if [ $fail != 0 ]; then
  for f in "$tmp"/*.out "$tmp"/*.err "$tmp"/*.log "$zre"/log/tolvex.log; do
    [ -e "$f" ] && { echo "--- $f:"; head -n 100 "$f"; }
  done
fi
exit $fail
