#!/bin/bash
# Runs one case of the services that tolvex's own start-up wires, through
# build/bin/tolvex on assembled programs in a temporary installation: the
# shared segment's copies of objects (both releases), character sets,
# locales and Unicode maps; get.ref.var and put.ref.var between two
# processes; compnr.check against the installation's driver; table.round;
# and a host!program start through the login daemon and the shell server.
#   run.sh CASE BIN_DIR
set -u
case_name=$1 bin=$2
tolvex=$bin/tolvex objasm=$bin/objasm shmserv=$bin/shmserv shmadm=$bin/shmadm logind=$bin/logind
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_wire
daemon_pid=
holder=
wire_cleanup() {
  for p in $holder $daemon_pid; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  e2e_cleanup
}
trap wire_cleanup EXIT
db_env
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
user=$(id -un)
export USER=$user
progs=
for p in "$here"/ottwr*.s; do [ "$(basename "$p")" = ottwr60.s ] || progs="$progs $p"; done

# How many lines of the log hold the text.
count() { grep -c -- "$2" "$1" 2>/dev/null; }

case $case_name in
  shared)
    # The first run time reads everything from disk and offers it to the
    # segment; a second one, started while the first still runs, takes
    # the objects of both releases, the character sets, the locales and
    # (offered with LOAD_UNI_MAP by the first conversion) the Unicode maps
    # from there.
    db_install D $progs
    mkdir -p "$zre/objs/ottwr6"
    "$objasm" --release 60 "$here/ottwr60.s" -o "$zre/objs/ottwr6/owr60" >/dev/null || { echo "release 60 failed"; exit 1; }
    with_shm
    LOAD_UNI_MAP=1 timeout 60 "$tolvex" -server -dbgsrdduse -dbgtss -logfile "$tmp/first.log" ottwrhold \
      </dev/null 2>"$tmp/first.err" &
    holder=$!
    wait_for_log "$tmp/first.log" "shared: holding" || { echo "FAILED: the first run did not start"; cat "$tmp/first.log"; exit 1; }
    check "the first run reads its object from disk" has "$tmp/first.log" "objs/ottwrh/owrhold load from disk"
    check "and the release-60 object" has "$tmp/first.log" "objs/ottwr6/owr60 load from disk"
    run_log "$tmp/second.log" -dbgsrdduse -dbgtss ottwrhold again 2>"$tmp/second.err"
    check "the second run exits 0" [ $rc = 0 ]
    expect_texts "the second run" "$tmp/second.log" <<'EOF2'
shared: started
release 60: ran
shared: done
EOF2
    cat "$tmp/second.err" >>"$tmp/second.log"
    check "the second run takes its object from the segment" has "$tmp/second.log" "objs/ottwrh/owrhold load from srdd"
    check "and the release-60 object" has "$tmp/second.log" "objs/ottwr6/owr60 load from srdd"
    check "and the character sets" has "$tmp/second.log" "TSS: Found charactersets in shared memory"
    check "and the locales" has "$tmp/second.log" "Found locales in shared memory"
    check "and both Unicode maps" [ "$(count "$tmp/second.log" "UNI: Found unicode mapping table")" = 2 ]
    # A changed object file: its older copy is not taken; the file is.
    touch -d '+2 seconds' "$zre/objs/ottwrh/owrhold"
    run_log "$tmp/third.log" -dbgsrdduse ottwrhold again
    check "the third run exits 0" [ $rc = 0 ]
    check "a changed file is read from disk" has "$tmp/third.log" "objs/ottwrh/owrhold load from disk"
    check "the unchanged one still comes from the segment" has "$tmp/third.log" "objs/ottwr6/owr60 load from srdd"
    expect_texts "the third run" "$tmp/third.log" <<'EOF2'
shared: started
release 60: ran
shared: done
EOF2
    touch "$zre/tmp/release"
    wait $holder
    check "the first run exits 0" [ $? = 0 ]
    holder=
    [ $fail = 0 ] || { cat "$tmp/first.log" "$tmp/first.err" "$tmp/second.log"; }
    ;;
  refvar)
    # A session whose main table is spsmp100 and a child that binds it:
    # get.ref.var takes the child's key, put.ref.var gives it the parent's.
    db_install D $progs
    with_shm
    run_log "$tmp/setup.log" ottwrsetup
    check "the setup exits 0" [ $rc = 0 ]
    run_log "$tmp/refvar.log" spsmp1001m000
    check "the session exits 0" [ $rc = 0 ]
    expect_texts "get.ref.var and put.ref.var" "$tmp/refvar.log" <<'EOF2'
parent: get.ref.var gives 0 and the key field reads C1
parent: put.ref.var gives 0
child: the key field now reads P2
parent: the child has ended
EOF2
    ;;
  compnr)
    db_install D $progs
    with_shm
    run_log "$tmp/comp.log" ottwrcomp
    check "the program exits 0" [ $rc = 0 ]
    expect_texts "compnr.check" "$tmp/comp.log" <<'EOF2'
comp: insert in 0 gives 0
comp: to 100 gives 1 and get.compnr 100
comp: insert in 100 gives 0
comp: in 0 db.eq of K1 gives 0 and reads company zero
comp: in 100 db.eq of K1 gives 0 and reads company hundred
comp: the same company again gives 1
EOF2
    ;;
  round)
    db_install D $progs
    with_shm
    run_log "$tmp/round.log" ottwrround
    check "the program exits 0" [ $rc = 0 ]
    expect_texts "table.round" "$tmp/round.log" <<'EOF2'
round: by the table 0 12.350000
round: by the column 1.000000
EOF2
    ;;
  host_program)
    # run.prog of 127.0.0.1!sh: the shell server of a second installation,
    # booted through our login daemon (PAM over pam_pwdfile), runs it.
    chmod 755 "$tmp"
    if [ "$(id -u)" = 0 ]; then acct=nobody; else acct=$user; fi
    zre2=$tmp/zre2
    db_install D $progs
    bash "$samples/install.sh" "$zre2" "$bin" >/dev/null || { echo "second installation failed"; exit 1; }
    chmod 1777 "$zre2/log"
    password="Shell pw 9"
    pam_service "$acct" "$password"
    start_logind
    echo "127.0.0.1 VESK:$port!$zre2 $acct $(echo "$password" | "$bin/tlxscramble") no no" >"$zre/lib/user/r$user"
    chmod 600 "$zre/lib/user/r$user"
    with_shm
    run_log "$tmp/host.log" ottwrhost
    check "the program exits 0" [ $rc = 0 ]
    expect_texts "host!program" "$tmp/host.log" <<'EOF2'
host: the remote program's exit status is 7
host: the second one's is 4
EOF2
    check "the login daemon booted the shell server for $acct" has "$tmp/logind.log" "ipc_boot' for '$acct'"
    check "no password in the daemon's log" lacks "$tmp/logind.log" "$password"
    [ $fail = 0 ] || cat "$tmp/logind.log"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit $fail
