#!/bin/bash
# Runs one start-up case of tolvex in a fresh installation tree with a
# shared-memory segment, and checks its exit status, logs and files.
#   run.sh CASE TOLVEX OBJASM SHMSERV SHMADM IDLE_SOURCE TSSCOMP CHARSET_DESCRIPTION
set -u
case_name=$1 tolvex=$2 objasm=$3 shmserv=$4 shmadm=$5 idle_src=$6 tsscomp=$7 charsets=$8
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_start
syslog_pid=
bindir=$(dirname "$tolvex")
# Besides the tree and the shared-memory server: the test's rsyslogd and
# its performance block.
startup_cleanup() {
  if [ -n "$syslog_pid" ]; then
    kill "$syslog_pid" 2>/dev/null
    wait "$syslog_pid" 2>/dev/null
  fi
  [ -n "${ZRE_PERF_DATA:-}" ] && "$bindir/kolpestat" remove 2>/dev/null
  e2e_cleanup
}
trap startup_cleanup EXIT
mkdir -p "$zre/lib/defaults" "$zre/lib/user" "$zre/log" "$zre/tmp" "$zre/objs/ottmid"
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
user=$(id -un)
export USER=$user
# The object path table and the character sets of release 6.2.
printf '%s\n' 'ottiex:${ZRE}/tools/TT7.1_A' '*:${ZRE}/objs' >"$zre/lib/fd6.2.tst"
printf 'usertype: S\npacc: tst\nlocale: ISO-8859-15\n' >"$zre/lib/defaults/all"
echo "# no boot processes" >"$zre/lib/hmq_mask"
echo "# no options" >"$zre/lib/dtopt2"
"$tsscomp" -o "$zre" "$charsets" >/dev/null || { echo "character sets failed"; exit 1; }
"$objasm" "$idle_src" -o "$zre/objs/ottmid/omidsleeping" >/dev/null || { echo "assembling failed"; exit 1; }
# The development tools' release object of the database logon.
mkdir -p "$zre/tools/TT7.1_A/ottiex"
"$objasm" "$samples/tools/ottiex1287.s" -o "$zre/tools/TT7.1_A/ottiex/oiex1287" >/dev/null || { echo "assembling failed"; exit 1; }

user_file() { printf 'language: 2\n' >"$zre/lib/user/u$user"; }

# The run time of process id $1 is up once it holds its message window and
# waits in its multiplexer (it has then installed every handler). Where the
# kernel hides wchan, a run time that sleeps five seconds after its window
# is taken as up.
wait_until_up() {
  local win="$zre/tmp/tolvex-$(id -u)/VeskWnd$1" i
  for i in $(seq 600); do
    kill -0 "$1" 2>/dev/null || return 0
    if [ -e "$win" ]; then
      grep -Eq 'poll|select' "/proc/$1/wchan" 2>/dev/null && return 0
      [ "$i" -gt 50 ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = S ] && return 0
    fi
    sleep 0.1
  done
}

# The sample installation with the test programs of this folder that a case
# names beside the sample's own.
sample_tree() { # the programs of this folder that the case runs
  local progs= name
  for name in "$@"; do progs="$progs $here/$name.s"; done
  SAMPLE_EXTRA_PROGS="$progs" \
    bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null || { echo "sample installation failed"; exit 1; }
}
# Starts tolvex -server without a program (the idle object) in the
# background, with options; pid is set once the run time holds its message
# window.
start_idle() {
  "$tolvex" -server -logfile "$rtlog" "$@" </dev/null &
  pid=$!
  wait_until_up $pid
}
no_errors() { [ ! -s "$central" ]; }
case $case_name in
  no_display)
    "$tolvex" >"$tmp/out" 2>"$tmp/err" </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "start refused text" has "$tmp/err" "Please start the user interface or enter any valid options (use -? for options)"
    ;;
  no_installation)
    # ZRE unset: the run time (here under a name of its own, which would key
    # its settings) writes nothing anywhere, above all not the settings file
    # of an empty root, /lib/registry.
    name=tlxnozre$$
    mkdir "$tmp/cwd"
    ln -s "$tolvex" "$tmp/cwd/$name"
    had=no
    [ -e /lib/registry ] && had=yes
    (cd "$tmp/cwd" && env -u ZRE -u ZRE_TMP -u ZRE_LOG "./$name" -server </dev/null >"$tmp/out" 2>"$tmp/err")
    check "refused: exit 1" [ $? = 1 ]
    check "nothing written where it ran" [ "$(ls -A "$tmp/cwd")" = "$name" ]
    check "no settings of an empty root" lacks /lib/registry "$name"
    [ $had = no ] && check "no /lib/registry made" [ ! -e /lib/registry ]
    ;;
  no_user_file)
    # Besides its logs (log/, and tmp/ for the run time's sockets) a refused
    # start writes nothing into the installation: no settings file there.
    tree() { (cd "$zre" && find . \( -path ./log -o -path ./tmp \) -prune -o -print | sort); }
    before=$(tree)
    "$tolvex" -server -logfile "$rtlog" </dev/null 2>"$tmp/err"
    rc=$?
    check "nothing written into the installation: $(diff <(echo "$before") <(tree) | tr '\n' ' ')" \
      [ "$before" = "$(tree)" ]
    check "no settings file" [ ! -e "$zre/lib/registry" ]
    check "exit 1" [ $rc = 1 ]
    check "refusal in the run-time log" has "$rtlog" "Not authorized to run as user '$user'"
    check "refusal in the central log" has "$central" "Not authorized to run as user '$user'"
    check "the terminal names both logs" has "$tmp/err" "^tolvex: (logged in $central and $rtlog)$"
    ;;
  terminal_reasons)
    # A start that fails says why on standard error, with the files that
    # hold the reason; the run-time log under its temporary name goes.
    # Each row: name, exit status, the reason line, the file line ("" none).
    reasons=$tmp/reasons
    printf '%s\n' \
      "no_zre|1|tolvex: Not authorized to run as user '$user': ZRE is not set: it names the installation directory|" \
      "empty|1|tolvex: Not authorized to run as user '$user': there is no user settings file $tmp/empty/lib/user/u$user|" \
      "no_user|1|tolvex: Not authorized to run as user '$user': there is no user settings file $zre/lib/user/u$user|tolvex: (logged in $central)" \
      "no_server|1|tolvex: Shared memory not linked in link_shm(): the installation's shared-memory server (shmserv) did not answer, or it has no segment (shmadm create)|tolvex: (logged in $central)" \
      "server_silent|1|tolvex: Shared memory not linked in link_shm(): the installation's shared-memory server (shmserv) did not answer, or it has no segment (shmadm create)|tolvex: (logged in $central)" \
      "no_object|1|tolvex: Cannot execute process nosuchobj: Can't read session or object (nosuchobj): the file nosuchobj does not exist|tolvex: (logged in $central)" \
      >"$reasons"
    mkdir -p "$tmp/empty"
    while IFS='|' read -r name status reason files; do
      rm -f "$central" "$zre/lib/user/u$user"
      mkdir -p "$tmp/t_$name"
      root=$zre
      args=()
      case $name in
        no_zre) root= ;;
        empty) root=$tmp/empty ;;
        no_server) user_file ;;
        server_silent)
          # A segment whose server has stopped answering: the run time
          # waits for it as long as SHM_SERVER_TIMEOUT says.
          user_file
          with_shm
          kill -STOP "$server_pid"
          ;;
        no_object)
          user_file
          with_shm
          args=(nosuchobj)
          ;;
      esac
      rc=0
      if [ -n "$root" ]; then
        ZRE=$root ZRE_TMP=$tmp/t_$name SHM_SERVER_TIMEOUT=500 "$tolvex" -server "${args[@]}" </dev/null \
          >"$tmp/out" 2>"$tmp/err" || rc=$?
      else
        env -u ZRE ZRE_TMP="$tmp/t_$name" "$tolvex" -server </dev/null >"$tmp/out" 2>"$tmp/err" || rc=$?
      fi
      check "$name: exit $status (got $rc)" [ "$rc" = "$status" ]
      check "$name: the reason on standard error" [ "$(head -n 1 "$tmp/err")" = "$reason" ]
      check "$name: the files it went to" [ "$(sed -n 2p "$tmp/err")" = "$files" ]
      check "$name: nothing more on standard error" [ "$(wc -l <"$tmp/err")" -le 2 ]
      # (The directory of the local sockets stays: it serves every run time.)
      left=$(cd "$tmp/t_$name" && ls -d tolvex.* 2>/dev/null)
      check "$name: no temporary run-time log left ($left)" [ -z "$left" ]
      [ -z "$files" ] || check "$name: the reason in the central log" has "$central" "${reason#tolvex: }"
      if [ -n "$server_pid" ]; then
        kill -CONT "$server_pid"
        e2e_cleanup_server
      fi
      [ $fail = 0 ] || { cat "$tmp/err"; break; }
    done <"$reasons"
    ;;
  missing_object)
    user_file
    with_shm
    "$tolvex" -server -logfile "$rtlog" nosuchobj arg1 </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "log line" has "$rtlog" "Cannot execute process nosuchobj"
    # The path table names a file that is not there: the central log names
    # it, beside the resolver's fixed line (a name that is no object's is
    # tried as it stands; an object's name under objs/).
    check "the missing file named" has "$central" ": The file nosuchobj does not exist$"
    rm -f "$central"
    "$tolvex" -server -logfile "$rtlog" onosuchprog </dev/null 2>"$tmp/err"
    check "an object's: exit 1" [ $? = 1 ]
    check "its file named on the terminal" has "$tmp/err" \
      "^tolvex: Cannot execute process onosuchprog: Can't read session or object (onosuchprog): the file $zre/objs/onosuc/osuchprog does not exist$"
    check "and in the central log" has "$central" ": The file $zre/objs/onosuc/osuchprog does not exist$"
    ;;
  fatal_status)
    # A run in which a 4GL process ended by a fatal error ends with status 3,
    # whatever the error, also when another process ends well after it; the
    # central log holds one block for each such error, with its text. The
    # two calls that objasm refuses are assembled with --unchecked.
    sample_tree ottfatret ottfatdict ottfatdiv ottfatkid
    for p in args pos; do
      "$objasm" --unchecked "$here/ottfat$p.s" -o "$zre/objs/ottfat/ofat$p" >/dev/null || { echo "assembling failed"; exit 1; }
    done
    with_shm
    printf '%s\n' \
      "ottfatargs|Illegal number of args (0) for function twice expected 1." \
      "ottfatpos|pos(): 2 arguments expected, 1 given" \
      "ottfatret|Return without a call in 'ottfatret'" \
      "ottfatdict|Undefined symbol dd_name 'zzfat100.key'" \
      "ottfatdiv|float exception in 'ottfatdiv'" \
      "ottfatkid|float exception in 'ottfatdiv'" >"$tmp/cases"
    while IFS='|' read -r name text; do
      rm -f "$central"
      run_log "$tmp/$name.log" "$name"
      check "$name: exit 3 (got $rc)" [ "$rc" = 3 ]
      check "$name: the error in the run-time log" has "$tmp/$name.log" "^$text\$"
      check "$name: one fatal block" [ "$(grep -c ": FATAL ERROR: " "$central")" = 1 ]
      check "$name: its text" has "$central" ": FATAL ERROR: $text\$"
    done <"$tmp/cases"
    check "the parent ended well" has "$tmp/ottfatkid.log" "fatal: the child has ended; the parent ends well"
    # A run without such an error still ends with 0.
    run_log "$tmp/clean.log" ospsmpmain
    check "a clean run: exit 0 (got $rc)" [ "$rc" = 0 ]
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
  shm_handshake_killed)
    # A run time killed inside the handshake with the shared-memory server
    # (parked there by its debug switch) blocks nobody: the next one links.
    user_file
    with_shm
    SHM_DEBUG_PARK=handshake "$tolvex" -server -logfile "$tmp/parked.log" </dev/null &
    parked=$!
    check "parked in the handshake" wait_for_log "$central" "Parked in the server handshake"
    kill -KILL $parked
    wait $parked 2>/dev/null
    start_idle
    check "the next run time links and runs" kill -0 $pid
    check "it took the handshake over" has "$central" "handshake recovered"
    kill -TERM $pid
    wait $pid
    check "exit 0" [ $? = 0 ]
    ;;
  sigterm | sigterm_keeplog | sigterm_dbgcpu)
    user_file
    with_shm
    keep=
    [ "$case_name" = sigterm_keeplog ] && keep=-keeplog
    [ "$case_name" = sigterm_dbgcpu ] && keep=-dbgcpu  # the debug interpreter stops the same way
    start_idle $keep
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
  idle_cpu)
    # The idle object blocks: the run time waits in its multiplexer and uses
    # next to no processor time while nothing happens.
    user_file
    with_shm
    start_idle
    cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
    before=$(cpu_ticks $pid)
    sleep 2
    after=$(cpu_ticks $pid)
    used=$((after - before))
    hz=$(getconf CLK_TCK)
    echo "idle run time: $used ticks of 1/$hz s in 2 s"
    # A spinning interpreter takes the whole 2 s; a blocked one a few ticks.
    check "idle CPU time under 5% of the wall time" [ $((used * 20)) -lt $((2 * hz)) ]
    check "still running" kill -0 $pid
    kill -TERM $pid
    wait $pid
    check "exit 0 after SIGTERM" [ $? = 0 ]
    ;;
  full_log)
    # The run-time log on a full disk (a 64 KiB tmpfs in a mount namespace of
    # its own): the run goes on and ends with 0, the failure is reported in
    # the central log, and every line is either in the log or counted lost.
    sample_tree ottstflood
    with_shm
    small=$tmp/small
    mkdir "$small"
    unshare -m bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
      "$2" -server -logfile "$1/rt.log" ottstflood </dev/null
      rc=$?
      cp "$1/rt.log" "$3"
      exit $rc' _ "$small" "$tolvex" "$tmp/kept.log"
    rc=$?
    check "exit 0" [ $rc = 0 ]
    check "write failure reported" has "$central" "cannot write the run-time log '$small/rt.log': No space left on device"
    lost=$(sed -n "s/.*: \([0-9]*\) lines of the run-time log '.*' were lost (No space left on device).*/\1/p" "$central")
    kept=$(grep -c ':flood line ' "$tmp/kept.log")
    echo "full log: $kept lines kept, ${lost:-no} lines counted lost"
    check "lines were kept" [ "$kept" -gt 0 ]
    check "lost lines counted" [ -n "$lost" ]
    check "every line kept or counted" [ $((kept + ${lost:-0})) -ge 20000 ]
    check "no line cut: the log ends with a whole line" [ "$(tail -c 1 "$tmp/kept.log" | od -An -c | tr -d ' ')" = '\n' ]
    check "no line cut: every flood line whole" [ -z "$(grep ':flood line ' "$tmp/kept.log" | grep -v ':flood line [0-9]*$')" ]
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
    sample_tree ottsttoggle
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
    sample_tree ottstargs
    with_shm
    run_program ottstargs one -v "two  words" ""
    messages >"$tmp/got"
    printf '%s\n' "args: argc 5" "args: argv|0|ottstargs|end" "args: argv|1|one|end" "args: argv|2|-v|end" \
      "args: argv|3|two  words|end" "args: argv|4||end" "args: argv|5||end" >"$tmp/want"
    check "argc and argv\$" diff "$tmp/want" "$tmp/got"
    check "no errors in the central log" no_errors
    ;;
  mesg_kill)
    sample_tree ottstkill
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
    # The clock before and after the run, as YYMMDDhhmm in the user's zone
    # (the setting's default): every start and end of a line lies between.
    before=$(TZ=Europe/Amsterdam date +%y%m%d%H%M)
    run_program ospsmpmain
    after=$(TZ=Europe/Amsterdam date +%y%m%d%H%M)
    his=$zre/lib/TIME.HIS
    check "TIME.HIS written" [ -f "$his" ]
    check "TIME.HIS is 0660" [ "$(stat -c %a "$his" 2>/dev/null)" = 660 ]
    check "one line per ended process" [ "$(wc -l <"$his")" = 2 ]
    check "the user's company number" [ -z "$(grep -v "^417|${user:0:8}" "$his")" ]
    fields_ok() { # every field of every line
      local company u session sd sm sy sh smin ed em ey eh emin start end
      while IFS='|' read -r company u session sd sm sy sh smin ed em ey eh emin; do
        [ "$company" = 417 ] && [ "$u" = "$(printf '%-8.8s' "$user")" ] || return 1
        case $session in "ospsmpmain   " | "ospsmpecho   ") ;; *) echo "session '$session'"; return 1 ;; esac
        start=$sy$sm$sd$sh$smin end=$ey$em$ed$eh$emin
        for f in "$sd" "$sm" "$sy" "$sh" "$smin" "$ed" "$em" "$ey" "$eh" "$emin"; do
          [[ $f =~ ^[0-9][0-9]$ ]] || return 1
        done
        [ "$sm" -ge 1 ] && [ "$sm" -le 12 ] && [ "$em" -ge 1 ] && [ "$em" -le 12 ] || { echo "month $sm $em"; return 1; }
        [[ ! $start < $before ]] && [[ ! $end < $start ]] && [[ ! $after < $end ]] ||
          { echo "times $before <= $start <= $end <= $after"; return 1; }
      done <"$his"
    }
    check "every field of the lines against the clock" fields_ok
    check "no errors in the central log" no_errors
    ;;
  main_locals)
    sample_tree ottstlocals
    with_shm
    run_program ottstlocals
    messages >"$tmp/got"
    check "the main function's locals" diff <(echo "locals 42") "$tmp/got"
    check "no errors in the central log" no_errors
    ;;
  multibyte)
    # An installation whose default locale is the Hebrew locale of the
    # right-to-left fixture: the program's lines hold the expected bytes.
    sample_tree ottstmb
    ASAN_OPTIONS=detect_leaks=0 "$tsscomp" -o "$zre" "$here/../../charsets/tests/fixtures/bidi.tss" >/dev/null ||
      { echo "character sets failed"; exit 1; }
    printf 'usertype: S\npacc: tst\nlocale: he_IL\n' >"$zre/lib/defaults/all"
    with_shm
    run_program ottstmb
    LC_ALL=C messages >"$tmp/got"
    printf '%b\n' \
      "mb: isbidi 1 hasbidi 1 latin 0" \
      "mb: rev 0 \xe0\xe1\xe2 123" \
      "mb: rev 4 123 \xe2\xe1\xe0" \
      "mb: rev 12 321 \xe2\xe1\xe0" \
      "mb: utf8 10 \xd7\x90\xd7\x91\xd7\x92 123" \
      "mb: uni 6 \x05\xd0\x05\xd1\x05\xd2" \
      "mb: width 7" >"$tmp/want"
    check "the multibyte built-ins' lines" cmp "$tmp/want" "$tmp/got"
    check "no errors in the central log" no_errors
    ;;
  directory)
    # The directory built-ins against a slapd of the test's own, named in
    # the installation's registry; ldapsearch shows what the program left.
    ldap_dir=$tmp/slapd
    slapd_fixture=$here/../dir/slapd-fixture.sh
    port=$(bash "$slapd_fixture" start "$ldap_dir") || { echo "FAILED: the slapd fixture did not start"; exit 1; }
    stop_ldap() { bash "$slapd_fixture" stop "$ldap_dir"; startup_cleanup; }
    trap stop_ldap EXIT
    sample_tree ottstdir
    printf 'Zre\\Services\\Directory\\DomainController: sz:127.0.0.1:%s\n' "$port" >"$zre/lib/registry"
    with_shm
    run_program ottstdir "127.0.0.1:$port" fixture-secret
    messages >"$tmp/got"
    printf '%s\n' \
      "dir: available 1" \
      "dir: read 0 mail ana@tolvex.test type 3" \
      "dir: created 0" \
      "dir: updated 0" \
      "dir: search 0" \
      "dir: row Ana Lima ana@tolvex.test" \
      "dir: row Bo Berg bo@tolvex.test" \
      "dir: row Di Eck eck@tolvex.test" \
      "dir: end -12 columns 0" \
      "dir: removed 0" \
      "dir: gone -4 last error 32" >"$tmp/want"
    # The rows come in the server's order: compared as a set, and the row
    # before the end must be the last one walked.
    check "the directory program's lines" diff <(sort "$tmp/want") <(sed 10d "$tmp/got" | sort)
    check "the program's lines in order" diff <(grep -v 'dir: row' "$tmp/want") <(grep -v 'dir: row' "$tmp/got")
    check "a row back from the end" test "$(sed -n 10p "$tmp/got" | cut -c1-9)" = "dir: row "
    check "back from the end is the last row" test "$(sed -n 8p "$tmp/got")" = "$(sed -n 10p "$tmp/got")"
    ldapsearch -x -LLL -H "ldap://127.0.0.1:$port" -b "ou=People,dc=tolvex,dc=test" -s one "(objectClass=*)" cn mail \
      >"$tmp/left" 2>&1
    check "the new entry is there, updated" grep -q "^mail: eck@tolvex.test" "$tmp/left"
    check "the removed entry is gone" sh -c "! grep -q 'Bo Berg' '$tmp/left'"
    check "the password is in no log" sh -c "! grep -rq fixture-secret '$rtlog' '$zre/log'"
    check "no errors in the central log" no_errors
    ;;
  zones)
    # Each process converts in its own zone, also after the other's switch.
    sample_tree ottstzone
    with_shm
    run_program ottstzone
    messages >"$tmp/got"
    printf '%s\n' \
      "zone: Europe/Amsterdam summer local 739071 50400 back 1720094400 utc 739071 43200 local again 739071 50400" \
      "zone: Europe/Amsterdam winter local 738900 46800 back 1705320000 utc 738900 43200 local again 738900 46800" \
      "zone: America/New_York summer local 739071 28800 back 1720094400 utc 739071 43200 local again 739071 28800" \
      "zone: America/New_York winter local 738900 25200 back 1705320000 utc 738900 43200 local again 738900 25200" \
      "zone: Europe/Amsterdam again local 739071 50400 back 1720094400 utc 739071 43200 local again 739071 50400" \
      "zone: the child said new york done" >"$tmp/want"
    check "conversions in the zones of the two processes" diff "$tmp/want" "$tmp/got"
    check "the child's lines are its own" [ "$(grep -c '^S:[0-9]*:::(00002):zone: America/New_York' "$rtlog")" = 2 ]
    check "no errors in the central log" no_errors
    ;;
  profiler)
    # The profiled exit starts the print object, which reads the closed
    # profile of its parent; records come sorted by CPU time.
    sample_tree ottstprof ottstpprofprint
    with_shm
    run_program ottstprof
    messages >"$tmp/got"
    check "the program ran" [ "$(head -1 "$tmp/got")" = "prof: called work 3 times" ]
    check "totals: the function records of the object" has "$tmp/got" "^print: total 0 ottstprof 2$"
    grep '^print: line' "$tmp/got" | sort >"$tmp/lines"
    printf '%s\n' "print: line main:ottstprof 1" "print: line work:ottstprof 3" >"$tmp/want"
    check "a line per function, the open main counted once" diff "$tmp/want" "$tmp/lines"
    check "no errors in the central log" no_errors
    ;;
  shared_logfile)
    # Two run times append to one log file: every line is whole, and each
    # one's lines are all there, in order, numbered without a gap.
    sample_tree ottstlines
    with_shm
    pids=
    for tag in one two; do
      "$tolvex" -server -appendlog -logtag $tag -logfile "$rtlog" ottstlines </dev/null &
      pids="$pids $!"
    done
    for pid in $pids; do
      for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -TERM "$pid" 2>/dev/null
      wait "$pid"
      check "exit 0 of $pid" [ $? = 0 ]
    done
    line='^S:[0-9]{7}:(one|two):[0-9]+:\(00001\):lines: [0-9]+$'
    check "every line whole" [ -z "$(grep -vE "$line" "$rtlog")" ]
    for tag in one two; do
      sed -nE "s/^S:([0-9]{7}):$tag:[0-9]+:\(00001\):lines: ([0-9]+)\$/\1 \2/p" "$rtlog" >"$tmp/$tag"
      seq 0 299 | awk '{ printf "%07d %d\n", $1, $1 + 1 }' >"$tmp/want"
      check "all lines of $tag in order" diff "$tmp/want" "$tmp/$tag"
    done
    check "no errors in the central log" no_errors
    ;;
  object_on_unreachable_host)
    # The objects of package yy live on a host that cannot be reached: the
    # start fails at once, with the loader's message.
    sample_tree
    echo "oyy:unreach.invalid!" >>"$zre/lib/fd6.2.tst"
    with_shm
    started=$(date +%s%N)
    "$tolvex" -server -logfile "$rtlog" oyymain </dev/null
    rc=$?
    took=$(( ($(date +%s%N) - started) / 1000000 ))
    check "exit 1" [ $rc = 1 ]
    check "at once (${took} ms)" [ "$took" -lt 5000 ]
    check "the loader's message" has "$rtlog" "Can't read session or object (oyymain)"
    ;;
  domain_length)
    # The object's domain reference takes its length from the sample dictionary.
    sample_tree ottstdomain
    with_shm
    run_program ottstdomain
    check "the domain's length" diff <(echo "domain: spname holds 30 characters") <(messages)
    check "no errors in the central log" no_errors
    ;;
  domain_unknown)
    sample_tree ottstnodomain
    with_shm
    "$tolvex" -server -logfile "$rtlog" ottstnodomain </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "the unknown domain is named" has "$rtlog" "Unknown program domain 'spnosuch'"
    check "the program did not run" [ -z "$(messages)" ]
    ;;
  java)
    # A program calls Java and swaps buckets with a Java listener, with our
    # jars and libjvm2qvr in the installation; HotSpot keeps its SIGSEGV.
    sample_tree ottstjava
    mkdir -p "$zre/java" "$zre/shlib"
    cp "$bindir/../java/tolvex-bridge.jar" "$bindir/../java-tests/tolvex-bridge-tests.jar" "$zre/java/"
    cp "$bindir/../shlib/libjvm2qvr.so" "$zre/shlib/"
    with_shm
    ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0 run_program -dbgjvmi ottstjava
    # The trace switch adds the time to every line: the program's own lines
    # are read past it.
    sed -n 's/^S:.*:(00001):\(java: .*\)$/\1/p' "$rtlog" >"$tmp/got"
    printf '%s\n' "java: add 42" "java: put 0" "java: echo 4 ping echo" >"$tmp/want"
    check "the call's result and the echo" diff "$tmp/want" "$tmp/got"
    # The bridge's trace, also of what Java threads did, and the stop.
    check "started traced" has "$rtlog" "JavaVM succesfully started"
    check "a Java thread's put traced" has "$rtlog" 'putJavaQueueBucket([0-9]*, "ping", "echo")'
    check "stopped traced" has "$rtlog" "Stop of JavaVM succeeded"
    ;;
  postbox)
    # Two run times exchange messages through post boxes.
    sample_tree ottpbown ottpbsnd
    with_shm
    own_log=$tmp/owner.log
    timeout 60 "$tolvex" -server -logfile "$own_log" ottpbown </dev/null &
    own_pid=$!
    check "the owner opened its post box" wait_for_log "$own_log" "owner: open"
    timeout 60 "$tolvex" -server -logfile "$rtlog" ottpbsnd </dev/null
    check "the sender ended by itself" [ $? = 0 ]
    wait $own_pid
    check "the owner ended by itself" [ $? = 0 ]
    printf '%s\n' "sender: second create -1 e 17" "sender: opened 49152 and its own 49153" "sender: sent 0 0" \
      "sender: notice 1 closed" "sender: send to the closed box 2 e 2" >"$tmp/want"
    messages >"$tmp/got"
    check "the sender's results" diff "$tmp/want" "$tmp/got"
    printf '%s\n' "owner: open 49152 e 0" "owner: kind 3 text first text" "owner: kind 5 gives -1 e 4" \
      "owner: held kind 3 text second text" "owner: told the sender 0" >"$tmp/want"
    rtlog=$own_log messages >"$tmp/got"
    check "the owner's results" diff "$tmp/want" "$tmp/got"
    check "post box sockets are gone" [ -z "$(ls "$zre/tmp/mslot" | grep -v '^atoms$')" ]
    ;;
  syslog)
    # Event mode: the run time's errors go to syslog through the message
    # library, here to an rsyslogd of this test on a socket of its own.
    user_file
    with_shm
    rs=$tmp/rsyslog
    mkdir -p "$rs" "$zre/shlib"
    cp "$bindir/libveskmsg.so" "$zre/shlib/"
    cat >"$rs/rsyslog.conf" <<EOC
global(workDirectory="$rs")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="$rs/log.sock" CreatePath="on")
template(name="t" type="string" string="%syslogtag%|%syslogseverity-text%|%msg%\n")
*.* action(type="omfile" file="$rs/messages" template="t")
EOC
    rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
    "$rsyslogd" -n -f "$rs/rsyslog.conf" -i "$rs/rsyslogd.pid" >"$rs/out" 2>&1 &
    syslog_pid=$!
    for _ in $(seq 600); do
      [ -S "$rs/log.sock" ] && break
      sleep 0.1
    done
    check "rsyslogd listens" [ -S "$rs/log.sock" ]
    USE_LOGFILE=0 VESKMSG_SOCKET=$rs/log.sock "$tolvex" -server -logfile "$rtlog" nosuchobj </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "an error record with the program's tag" wait_for_log "$rs/messages" "^tolvex\[[0-9]*\]:|err|"
    check "it reports the missing object" has "$rs/messages" "nosuchobj"
    check "the context of the report" has "$rs/messages" "Prog#011 tolvex file"
    check "no central log file in event mode" [ ! -e "$central" ]
    [ $fail = 0 ] || cat "$rs/messages" "$rs/out"
    ;;
  crash_counters)
    # A fatal signal: the crash report, and counters 8 and 9 of the
    # performance block (made at start-up by the library in shlib) count
    # the abnormal end.
    user_file
    with_shm
    export ZRE_PERF_DATA=tlx_perf_$$_$RANDOM
    mkdir -p "$zre/shlib"
    cp "$bindir/libkolpedll.so" "$zre/shlib/"
    "$tolvex" -server -logfile "$rtlog" </dev/null &
    pid=$!
    wait_until_up $pid
    check "still running" kill -0 $pid
    before8=$("$bindir/kolpestat" get 0 8)
    before9=$("$bindir/kolpestat" get 0 9)
    check "the block was made at start-up" [ -n "$before8" -a -n "$before9" ]
    kill -SEGV $pid
    wait $pid
    rc=$?
    check "exit 255" [ $rc = 255 ]
    check "the crash report" has "$central" "Exception C0000005"
    check "counter 8 counted once" [ "$("$bindir/kolpestat" get 0 8)" = "$((before8 + 1))" ]
    check "counter 9 counted once" [ "$("$bindir/kolpestat" get 0 9)" = "$((before9 + 1))" ]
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
