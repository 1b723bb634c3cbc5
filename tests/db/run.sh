#!/bin/bash
# Runs one database case of tolvex in a fresh sample installation whose
# tables are all kept by the installation's driver, in process (D) or on a
# pipe (P), and checks the run-time logs.
#   run.sh CASE D|P BIN_DIR FAULTS_DIR
# FAULTS_DIR holds the driver's build with the fault switches
# (tvxdrv_faults, libtvxdrv_faults.so), which the cases that set
# TVXDRV_FAULTS install in place of the shipped driver.
# The retry cases take some seconds: the run time waits one to four seconds
# (at random) before each retry.
set -u
case_name=$1 kind=$2 bin=$3 faults=$4
tolvex=$bin/tolvex objasm=$bin/objasm shmserv=$bin/shmserv shmadm=$bin/shmadm
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_db
db_env
# The run times of a case run a few times each: no leak report at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
progs=
for p in "$here"/*.s; do [ -e "$p" ] && progs="$progs $p"; done
case $kind in D | P) ;; *) echo "unknown driver kind $kind"; exit 2 ;; esac
db_install "$kind" $progs
with_shm


# The holder in the background: it has the table's write lock once it says so.
start_holder() {
  timeout 60 "$tolvex" -server -logfile "$tmp/hold.log" ottdbhold </dev/null &
  holder=$!
  wait_for_log "$tmp/hold.log" "hold: holding, insert gives 0" || { echo "FAILED: the holder did not start"; cat "$tmp/hold.log"; fail=1; }
}
release_holder() {
  touch "$zre/tmp/release"
  wait $holder
  check "the holder ends with status 0" [ $? = 0 ]
  check "the holder commits" has "$tmp/hold.log" "hold: commit gives 0"
}

# Another program holds the store's write lock (BEGIN IMMEDIATE) for $1
# seconds, from once $tmp/held exists; `wait $outsider` ends it. With
# `released` for $1 it holds the lock until unhold_store (at most 60 s),
# for checks that need the lock held however slowly a run time starts.
hold_store() {
  rm -f "$tmp/held" "$tmp/unhold"
  local hold="sleep $1"
  if [ "$1" = released ]; then
    printf 'for _ in $(seq 1200); do [ -f %s ] && exit 0; sleep 0.05; done\n' "$tmp/unhold" >"$tmp/hold.sh"
    hold="sh $tmp/hold.sh"
  fi
  sqlite3 "$zre/db/$driver.sqlite" ".timeout 5000" "BEGIN IMMEDIATE;" ".shell touch $tmp/held; $hold" \
    "ROLLBACK;" >"$tmp/outsider.out" 2>&1 &
  outsider=$!
  for _ in $(seq 100); do [ -f "$tmp/held" ] && return 0; sleep 0.05; done
  echo "FAILED: the outsider did not take the lock"; cat "$tmp/outsider.out"; fail=1
}
unhold_store() {
  touch "$tmp/unhold"
  wait $outsider
}
# The installation's driver becomes its build with the fault switches.
fault_driver() {
  cp "$faults/tvxdrv_faults" "$zre/bin/tvxdrv" && cp "$faults/libtvxdrv_faults.so" "$zre/shlib/libtvxdrv.so" ||
    { echo "FAILED: no driver with the fault switches in $faults"; exit 1; }
}
took() { sed -n 's/.*wait: took \([0-9]*\) ms$/\1/p' "$1"; }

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
  retry)
    # B meets the holder's lock at its commit, is rolled back and retried
    # at its retry point, and gets through once the holder has committed.
    start_holder
    TVX_LOCK_WAIT=300 timeout 60 "$tolvex" -server -logfile "$tmp/retry.log" ottdbretry </dev/null &
    retrier=$!
    check "a second try" wait_for_log "$tmp/retry.log" "retry: try 1"
    release_holder
    wait $retrier
    check "the retrier ends with status 0" [ $? = 0 ]
    check "the first try" has "$tmp/retry.log" "retry: try 0"
    check "the commit after the retries" has "$tmp/retry.log" "retry: commit gives 0 and the retry count is now 0"
    [ $fail = 0 ] || { cat "$tmp/retry.log" "$tmp/hold.log"; tail -30 "$central"; }
    ;;
  max_retry)
    # With MAX_RETRY 1 the third failure ends the retrier.
    start_holder
    MAX_RETRY=1 TVX_LOCK_WAIT=300 run_log "$tmp/retry.log" ottdbretry
    # Tries 0 and 1 fail and jump back; the failure of try 2 finds the
    # count above the maximum.
    check "the last try" has "$tmp/retry.log" "retry: try 2"
    check "no more" lacks "$tmp/retry.log" "retry: try 3"
    check "the retries exceeded" grep -Eq "Error 107 .* \(Max retries \(1\) exceeded\)" "$tmp/retry.log" "$central"
    check "no commit" lacks "$tmp/retry.log" "retry: commit gives"
    release_holder
    [ $fail = 0 ] || { cat "$tmp/retry.log" "$tmp/hold.log"; tail -30 "$central"; }
    ;;
  server_exit)
    # The driver on its pipe exits during a read that follows an insert:
    # the run time reports it and stops with status 1, and the next run
    # does not find the row.
    fault_driver
    TVXDRV_FAULTS=exit=EXE_ROW_CNTR run_log "$tmp/crash.log" ottdbcrash
    check "exit 1" [ $rc = 1 ]
    check "the insert" has "$tmp/crash.log" "crash: insert gives 0"
    check "the read began" has "$tmp/crash.log" "crash: reading Z1"
    check "no answer to the read" lacks "$tmp/crash.log" "crash: read Z1 gives"
    check "the termination" has "$tmp/crash.log" "Detected database server termination"
    [ $fail = 0 ] || { cat "$tmp/crash.log"; tail -30 "$central"; }
    run_log "$tmp/check.log" ottdbcrash look
    check "the next run exits 0" [ $rc = 0 ]
    expect_texts "the next run" "$tmp/check.log" <<'EOF'
crash: reading Z1
crash: read Z1 gives 111
EOF
    ;;
  lost_connection)
    # 522 from the driver stops the run time.
    fault_driver
    TVXDRV_FAULTS=EXE_ROW_CNTR=522 run_log "$tmp/lost.log" ospsmpdb
    check "the text" grep -q "Lost connection to database engine." "$tmp/lost.log" "$central"
    check "a failed end (exit 1)" [ $rc = 1 ]
    check "nothing after the read" lacks "$tmp/lost.log" "db sample: insert"
    [ $fail = 0 ] || { cat "$tmp/lost.log"; tail -30 "$central"; }
    ;;
  dict)
    # The dictionary built-ins and check.all.domain on the sample dictionary.
    run_log "$tmp/dict.log" ottdbdict
    check "exit 0" [ $rc = 0 ]
    expect_texts "the dictionary's answers" "$tmp/dict.log" <<'EOF'
dict: rdi.table gives 0 with keys 1 columns 7 record 52 row 46
dict: an unknown table gives -1
dict: rdi.column gives 0 domain spcode position 9 size 8 type 6
dict: rdi.reference gives 0 to spsmp100.code kind 2 error no parent
dict: rdi.domain.enum.value gives 0 closed Closed 2
dict: rdi.permission gives 30
dict: check.all.domain gives 2 spsmp100.code A code of letters and digits
dict: filled, check.all.domain gives 0 -
dict: of an unknown table check.all.domain gives 1
dict: check.domain gives 1
EOF
    ;;
  monitor)
    # toggle.cpu's monitor commands: the process list with both processes,
    # and the client's protocol trace switched on by a database resource.
    timeout 60 "$tolvex" -server -logfile "$tmp/mon.log" ottdbmon </dev/null 2>"$tmp/mon.err"
    rc=$?
    check "exit 0" [ $rc = 0 ]
    check "the command" has "$tmp/mon.log" "Command 1 (arg '') issued internally"
    check "the list's header" has "$tmp/mon.log" "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM"
    check "the program" has "$tmp/mon.log" "object: ottdbmon"
    check "the partner" has "$tmp/mon.log" "object: ospsmpecho"
    check "the resource command" has "$tmp/mon.log" "Command 7 (arg 'kdm_debug=2') issued internally"
    # The client traces to the standard error output, which the run time
    # sends into its log.
    check "the switch" grep -q -- "---- KDM_DEBUG set to 02" "$tmp/mon.log" "$tmp/mon.err"
    check "the traced request" grep -q -- "-> EXE_ROW_CNTR on cursor" "$tmp/mon.log" "$tmp/mon.err"
    check "the end" has "$tmp/mon.log" "monitor: done"
    [ $fail = 0 ] || { cat "$tmp/mon.log" "$tmp/mon.err"; tail -30 "$central"; }
    ;;
  session)
    # A session code whose rows a setup program wrote starts its object:
    # the database sample, which reads its table and ends as usual.
    run_log "$tmp/setup.log" ottdbsetup
    check "the setup exits 0" [ $rc = 0 ]
    check "the rows" has "$tmp/setup.log" "setup: the session's rows are written, e 0"
    run_log "$tmp/session.log" spsmp1000m000
    check "the session exits 0" [ $rc = 0 ]
    expect_texts "the session's object" "$tmp/session.log" <"$samples/ospsmpdb.expected"
    # A code without rows starts the object of its name, which is missing.
    run_log "$tmp/none.log" spsmp1009m000
    check "no object for a code without rows" has "$tmp/none.log" "Cannot execute process spsmp1009m000"
    [ $fail = 0 ] || { cat "$tmp/setup.log" "$tmp/session.log" "$tmp/none.log"; tail -30 "$central"; }
    ;;
  forms)
    # A session with a form: its object reads the form's dump (formasm's
    # text, under the path table's forms line) and describes it.
    echo 'f:${ZRE}/forms' >>"$zre/lib/fd6.2.tst"
    mkdir -p "$zre/forms/fsmpfr2"
    "$bin/formasm" "$here/fsmpfrm.form" -o "$zre/forms/fsmpfr2/fpfrm1000m0002" || fail=1
    run_log "$tmp/setup.log" ottdbformset
    check "the setup exits 0" [ $rc = 0 ]
    check "the rows" has "$tmp/setup.log" "formset: the session's rows are written, e 0"
    run_log "$tmp/form.log" spsmp1001m000
    check "the session exits 0" [ $rc = 0 ]
    expect_texts "the session's form" "$tmp/form.log" <<'EOF2'
form: read.fast.form gives 0 and number.forms 1
form: rdi.session.form gives 1 fsmpfrm1000m000 The sample form
form: a second form gives 0
form: check.domain gives 1 and option table 100 -1
form: done
EOF2
    check "the process list names the form" has "$tmp/form.log" "forms:"
    check "the form in the list" has "$tmp/form.log" "	fsmpfrm1000m000"
    [ $fail = 0 ] || { cat "$tmp/setup.log" "$tmp/form.log"; tail -30 "$central"; }
    ;;
  walk)
    # db.first and db.next read the table in key order, whatever the order
    # of the inserts; the read after the last row gives 110.
    run_log "$tmp/walk.log" ottdbwalk
    check "the walk exits 0" [ $rc = 0 ]
    expect_texts "the walk" "$tmp/walk.log" <<'EOF2'
walk: W1
walk: W2
walk: W3
walk: W4
walk: the end gives 110
EOF2
    ;;
  batch)
    # The ordered reads come three rows a round trip: a change that another
    # run time commits between two batches is in the next one, read on
    # forwards (rows inserted, a row renamed) and backwards (a row deleted),
    # where the driver would otherwise go on with its read of the batch
    # before.
    run_log "$tmp/walk.log" ottdbwalk
    check "the rows are there" [ $rc = 0 ]
    run_log "$tmp/change0.log" ottdbchange 0
    check "and three more" has "$tmp/change0.log" "change: done 0"
    rm -f "$zre/tmp/changed1" "$zre/tmp/changed2"
    timeout 60 "$tolvex" -server -logfile "$tmp/batch.log" ottdbbatch </dev/null &
    reader=$!
    check "the first batch is read" wait_for_log "$tmp/batch.log" "batch: waiting 1"
    run_log "$tmp/change1.log" ottdbchange 1
    check "the first change commits" has "$tmp/change1.log" "change: done 0"
    touch "$zre/tmp/changed1"
    check "the last batch is read" wait_for_log "$tmp/batch.log" "batch: waiting 2"
    run_log "$tmp/change2.log" ottdbchange 2
    check "the second change commits" has "$tmp/change2.log" "change: done 0"
    touch "$zre/tmp/changed2"
    wait $reader
    check "the reader exits 0" [ $? = 0 ]
    expect_texts "the batches" "$tmp/batch.log" <<'EOF2'
batch: W1 walked
batch: W2 walked
batch: W3 walked
batch: W4 walked
batch: W5 walked
batch: W6 walked
batch: waiting 1
batch: W65 inserted
batch: W7 changed
batch: W8 inserted
batch: the end gives 110
batch: W8 inserted
batch: W7 changed
batch: W65 inserted
batch: W6 walked
batch: W5 walked
batch: W4 walked
batch: waiting 2
batch: W2 walked
batch: W1 walked
batch: the end gives 110
EOF2
    [ $fail = 0 ] || { cat "$tmp"/change*.log; tail -30 "$central"; }
    ;;
  locks)
    # Lock waits against other programs and run times, in one store:
    # A reader's first use of a table while another program holds the
    # store's write lock: its dictionary is in the store already, so the
    # reader writes nothing and waits for nobody, and reads the table then
    # and later.
    run_log "$tmp/walk.log" ottdbwalk
    check "the rows are there" [ $rc = 0 ]
    hold_store 3
    run_log "$tmp/scan.log" ottdbscan
    check "the reader exits 0" [ $rc = 0 ]
    expect_texts "the scans" "$tmp/scan.log" <<'EOF2'
scan: 4 rows, the end gives 110
scan: 4 rows, the end gives 110
scan: 4 rows, the end gives 110
EOF2
    wait $outsider
    # A write waits for the lock of another program (3 s, within a wait of
    # 10 s) and gets it; one held longer than the wait (TVX_LOCK_WAIT 300
    # ms) answers 107 after the wait, not at once and not for as long as
    # it is held. The lock of another run time is waited for the same way.
    hold_store 3
    TVX_LOCK_WAIT=10000 run_log "$tmp/wait1.log" ottdbwait
    wait $outsider
    check "the insert waits and gives 0" has "$tmp/wait1.log" "wait: insert gives 0"
    hold_store released
    TVX_LOCK_WAIT=300 run_log "$tmp/wait2.log" ottdbwait
    check "the insert gives 107" has "$tmp/wait2.log" "wait: insert gives 107"
    t=$(took "$tmp/wait2.log")
    check "after the wait (${t:-?} ms)" test "${t:-0}" -ge 250 -a "${t:-0}" -lt 2500
    unhold_store
    start_holder
    TVX_LOCK_WAIT=300 run_log "$tmp/wait3.log" ottdbwait
    t=$(took "$tmp/wait3.log")
    check "another run time's lock: 107" has "$tmp/wait3.log" "wait: insert gives 107"
    check "after the wait (${t:-?} ms)" test "${t:-0}" -ge 250 -a "${t:-0}" -lt 2500
    # A SIGTERM ends the run time within a second also while it waits.
    TVX_LOCK_WAIT=30000 timeout 60 "$tolvex" -server -logfile "$tmp/stop.log" ottdbwait </dev/null &
    waiter=$!
    sleep 3
    t0=$(date +%s%N)
    kill -TERM $waiter
    wait $waiter
    t=$((($(date +%s%N) - t0) / 1000000))
    check "SIGTERM ends a wait ($t ms)" test "$t" -lt 1500
    check "the stop is the SIGTERM's" has "$central" "tolvex received SIGTERM"
    check "the insert did not get through" lacks "$tmp/stop.log" "wait: insert gives 0"
    release_holder
    run_log "$tmp/wait4.log" ottdbwait
    check "the lock is free again (the row of the first is there)" has "$tmp/wait4.log" "wait: insert gives 100"
    # The first request of a run time sends the company mapping (the store
    # has none for its identity) while another program holds the lock for
    # longer than the wait: the lock error goes to the retry point, and the
    # retry gets through once the lock is gone.
    sqlite3 "$zre/db/$driver.sqlite" "DELETE FROM _tvx_compnr;"
    hold_store released
    TVX_LOCK_WAIT=300 timeout 60 "$tolvex" -server -logfile "$tmp/retry.log" ottdbretry </dev/null &
    retrier=$!
    check "a retry" wait_for_log "$tmp/retry.log" "retry: try 1"
    unhold_store
    wait $retrier
    rc=$?
    check "the retrier exits 0" [ $rc = 0 ]
    check "the first try" has "$tmp/retry.log" "retry: try 0"
    check "the commit" has "$tmp/retry.log" "retry: commit gives 0 and the retry count is now 0"
    check "no internal error" lacks "$tmp/retry.log" "Error 215"
    check "no dictionary failure in the central log" lacks "$central" "Sending DD"
    [ $fail = 0 ] || { cat "$tmp"/scan.log "$tmp"/wait*.log "$tmp/retry.log"; tail -30 "$central"; }
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit $fail
