#!/bin/bash
# Query runs end to end: in a fresh sample installation whose tables are
# kept by the installation's driver, in process (D) or on a pipe (P), or
# with the orders on a second driver on a pipe and the rest in process (DP), a
# setup program inserts the fixture rows and a query program runs the
# statements of "cases" through the SQL built-ins, logging every row. The
# same rows go into a plain SQLite database, where the sqlite3 tool runs
# the same statements; the row lists must agree (sorted where the case
# says "unordered").
#   run.sh D|P|DP BIN_DIR
# A case marked "pending" needs a step the engine answers with 215 today
# (a client step): while it does, the case and its SQLite statement are
# left out and named on the output; once it runs, it is compared. A case
# "refused N" must fail with error N (and the run go on), without SQLite.
set -u
kind=$1 bin=$2
tolvex=$bin/tolvex objasm=$bin/objasm shmserv=$bin/shmserv shmadm=$bin/shmadm
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)

. "$here/../e2e_lib.sh"
e2e_init tlx_sql
db_env
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
command -v sqlite3 >/dev/null || { echo "FAILED: the sqlite3 tool is missing (scripts/debian-packages.txt)"; exit 1; }

# The setup program, from the fixture rows.
setup=$tmp/ottsqlset.s
{
  cat <<'EOF'
; Made by run.sh from the fixture rows: creates the tables and inserts.
.object
.var tsqcus100 long extern table
.var tsqord100 long extern table
.var sqcus100.code string 8 extern fixed ddname
.var sqcus100.name string 20 extern fixed ddname
.var sqcus100.city string 20 extern fixed ddname
.var sqcus100.credit long extern ddname
.var sqord100.ordno long extern ddname
.var sqord100.cust string 8 extern fixed ddname
.var sqord100.qty long extern ddname
.var sqord100.price long extern ddname
.var error.bypass long extern
.var e long extern
.function main
.externs tsqcus100 tsqord100 sqcus100.code sqcus100.name sqcus100.city sqcus100.credit sqord100.ordno sqord100.cust sqord100.qty sqord100.price error.bypass e
        LINE 1 "setup"
        PUSH error.bypass
        PUSHINT 1
        MOVE
        PUSH tsqcus100
        JSR_P db.create.table 1
        PUSH tsqord100
        JSR_P db.create.table 1
        PUSH error.bypass
        PUSHINT 0
        MOVE
EOF
  while read -r what a b c d; do
    case $what in
      cus)
        printf '        PUSH sqcus100.code\n        PUSHS "%s"\n        MOVE\n' "$a"
        printf '        PUSH sqcus100.name\n        PUSHS "%s"\n        MOVE\n' "$b"
        printf '        PUSH sqcus100.city\n        PUSHS "%s"\n        MOVE\n' "$c"
        printf '        PUSH sqcus100.credit\n        PUSHINT %s\n        MOVE\n' "$d"
        printf '        PUSH tsqcus100\n        JSR_P db.insert 1\n' ;;
      ord)
        printf '        PUSH sqord100.ordno\n        PUSHINT %s\n        MOVE\n' "$a"
        printf '        PUSH sqord100.cust\n        PUSHS "%s"\n        MOVE\n' "$b"
        printf '        PUSH sqord100.qty\n        PUSHINT %s\n        MOVE\n' "$c"
        printf '        PUSH sqord100.price\n        PUSHINT %s\n        MOVE\n' "$d"
        printf '        PUSH tsqord100\n        JSR_P db.insert 1\n' ;;
    esac
  done < <(grep -v '^#' "$here/data")
  cat <<'EOF'
        JSR_0P commit.transaction
        PUSHS "|"
        PUSHS "setup: done"
        PUSH e
        JSR concat$ 3
        JSR_P tlx.mesg$ 1
        JSR_0P abort
.end
EOF
} >"$setup"

case $kind in D | P | DP) ;; *) echo "unknown driver kind $kind"; exit 2 ;; esac
db_install "$kind" "$setup" "$here/ottsqlrun.s"
for f in "$here"/dict/d*; do
  name=$(basename "$f")
  mkdir -p "$zre/dict/${name:0:6}"
  cp "$f" "$zre/dict/${name:0:6}/$name"
done
if [ "$kind" = DP ]; then
  # The orders on a second driver, another tvxdrv on a pipe: joins and
  # sub-queries over both tables run at the client.
  echo 'tesk_ord P ${ZRE}/bin/tvxdrv' >>"$zre/lib/ipc_info"
  printf 'sqord100:*:tesk_ord\n*:*:%s\n' "$driver" >"$zre/lib/tabledef6.2"
fi
with_shm

texts() { sed -n 's/^S:[0-9]\{7\}:[^:]*:[^:]*:([-0-9]\{5\}):\(.*\)$/\1/p' "$1"; }
run_log() { # log, program: the exit status in $rc
  local log=$1
  shift
  (cd "$tmp" && timeout 200 "$tolvex" -server -logfile "$log" "$@" </dev/null)
  rc=$?
}
show_logs() {
  echo "--- run-time log $1:"
  cat "$1"
  [ -s "$central" ] && { echo "--- central log:"; tail -40 "$central"; }
}

run_log "$tmp/setup.log" ottsqlset
check "setup exit 0" [ $rc = 0 ]
check "setup inserts the rows" grep -q "setup: done|0" "$tmp/setup.log"
[ $fail = 0 ] || { show_logs "$tmp/setup.log"; exit 1; }

# The cases: statement, SQLite statement and order, numbered from 1.
n=0
while IFS= read -r line; do
  case $line in
    "Q "*) n=$((n + 1)); printf '%s\n' "${line#Q }" >"$tmp/q.$n" ;;
    "S "*) printf '%s\n' "${line#S }" >"$tmp/s.$n" ;;
    ordered* | unordered* | refused*) printf '%s\n' "$line" >"$tmp/o.$n" ;;
  esac
done <"$here/cases"
for i in $(seq "$n"); do cat "$tmp/q.$i"; done >"$tmp/queries.txt"

run_log "$tmp/run.log" ottsqlrun
check "the query run ends with status 0" [ $rc = 0 ]
check "the query run gets through" grep -q "sqlrun: done" "$tmp/run.log"
if [ "$kind" = DP ]; then
  # each driver's store holds its own table only
  tables_of() { sqlite3 "$zre/db/$1.sqlite" .tables 2>/dev/null | tr -s ' ' '\n'; }
  check "the customers lie with tesk_tvx alone" \
    eval 'tables_of tesk_tvx | grep -qx t_sqcus100 && ! tables_of tesk_ord | grep -qx t_sqcus100'
  check "the orders lie with tesk_ord alone" \
    eval 'tables_of tesk_ord | grep -qx t_sqord100 && ! tables_of tesk_tvx | grep -qx t_sqord100'
fi

# Our side, split by statement: the lines of statement i in ours.i.
texts "$tmp/run.log" | awk -v dir="$tmp" '
  /^exec:|^parse failed:/ { i++ }
  i > 0 { print > (dir "/ours." i) }'

# SQLite: the same rows in a plain table each.
{
  echo "CREATE TABLE sqcus100 (code TEXT PRIMARY KEY, name TEXT, city TEXT, credit INTEGER);"
  echo "CREATE TABLE sqord100 (ordno INTEGER PRIMARY KEY, cust TEXT, qty INTEGER, price INTEGER);"
  grep -v '^#' "$here/data" | while read -r what a b c d; do
    case $what in
      cus) echo "INSERT INTO sqcus100 VALUES ('$a', '$b', '$c', $d);" ;;
      ord) echo "INSERT INTO sqord100 VALUES ($a, '$b', $c, $d);" ;;
    esac
  done
} | sqlite3 "$tmp/ref.db" || { echo "FAILED: the SQLite fixture"; exit 1; }

# The rows of a log block as SQLite writes them: "a|b|c|d", blanks at the
# ends of fields dropped.
rows_of() { sed -n 's/^row:|//p' "$1" | sed 's/ *|/|/g; s/ *$//'; }
skipped=
for i in $(seq "$n"); do
  q=$(cat "$tmp/q.$i")
  order=$(cat "$tmp/o.$i")
  ours=$tmp/ours.$i
  [ -f "$ours" ] || { echo "FAILED: statement $i gave nothing: $q"; fail=1; continue; }
  if [ "${order%% *}" = refused ]; then
    # refused with that error number at the parse, the execution or a fetch
    if ! grep -Eq "^(parse failed:|(exec|end):\|-?[0-9]+)\|${order#refused }\$" "$ours"; then
      echo "FAILED: statement $i is not refused with ${order#refused }: $q"
      cat "$ours"
      fail=1
    fi
    continue
  fi
  if grep -Eq '^(exec|end):\|-?[0-9]+\|215$' "$ours" && [ "${order#* }" = pending ]; then
    skipped="$skipped $i"
    echo "left out (215, a step the engine does not run yet): $q"
    continue
  fi
  if ! grep -Eq '^exec:\|(0|[1-9][0-9]*)\|0$' "$ours"; then
    echo "FAILED: statement $i does not execute: $q"
    cat "$ours"
    fail=1
    continue
  fi
  # a fetch that fails is no end of the rows
  if ! grep -Eq '^end:\|-?[0-9]+\|0$' "$ours"; then
    echo "FAILED: statement $i ends with an error: $q"
    cat "$ours"
    fail=1
    continue
  fi
  sqlite3 -separator '|' "$tmp/ref.db" <"$tmp/s.$i" >"$tmp/want.$i" 2>&1 ||
    { echo "FAILED: SQLite refuses statement $i"; cat "$tmp/want.$i"; fail=1; continue; }
  rows_of "$ours" >"$tmp/got.$i"
  if [ "${order%% *}" = unordered ]; then
    sort -o "$tmp/got.$i" "$tmp/got.$i"
    sort -o "$tmp/want.$i" "$tmp/want.$i"
  fi
  if ! diff "$tmp/want.$i" "$tmp/got.$i" >"$tmp/diff.$i"; then
    echo "FAILED: statement $i, rows differ from SQLite's (< SQLite, > ours): $q"
    cat "$tmp/diff.$i"
    fail=1
  fi
done
[ $fail = 0 ] || show_logs "$tmp/run.log"

# The query trace (TT_SQL_TRACE, here the distribution plan and the final
# dump) is standard error output: the run-time log under -server, and
# nothing of it in the central log.
before=$(stat -c %s "$central" 2>/dev/null || echo 0)
echo "SELECT c.code :s1 FROM sqcus100 c WHERE c.code = 'c1'" >"$tmp/queries.txt"
TT_SQL_TRACE=200004 run_log "$tmp/trace.log" ottsqlrun
check "the traced run gets through" grep -q "sqlrun: done" "$tmp/trace.log"
# the drivers and the run time register the query codes once each
check "no query code is registered twice" eval '! grep -q "^Dumplicate entry" "$tmp/run.log" "$tmp/trace.log"'
check "the distribution plan goes to the run-time log" grep -q "^Query Distribution Plan (QID : " "$tmp/trace.log"
check "the final dump goes to the run-time log" grep -q "^Dump of Query - Id : " "$tmp/trace.log"
if tail -c +$((before + 1)) "$central" 2>/dev/null | grep -q "Distribution Plan\|Dump of Query\|Final dump"; then
  echo "FAILED: the query trace went to the central log"
  tail -c +$((before + 1)) "$central" | head -20
  fail=1
fi
[ -n "$skipped" ] && echo "statements left out:$skipped"
exit $fail
