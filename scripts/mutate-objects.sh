#!/usr/bin/env bash
# Usage: scripts/mutate-objects.sh [-n COUNT] [-s FIRST] [-l LIST] [-j JOBS] [-t SECONDS] [-b BUILD_DIR] [-k KEEP_DIR]
#   Runs COUNT (default 400) damaged copies of four valid objects (a hello,
#   a loop, calls with parameters, a string switch; tests/mutate/*.s), each
#   assembled for release 61 and for release 60 (ottm60...), through
#   BUILD_DIR/bin/tolvex (default build/, a sanitized build), JOBS at a time
#   (default 4), each in an installation tree of its own with its own
#   shared-memory server. Copy k (k = FIRST .. FIRST+COUNT-1, FIRST default
#   0; or the numbers in the first column of the file LIST) is made by
#   objmutate from seed k, with its file
#   checksum made to match. Each run is counted as one of:
#     refused    the loader refused the object with a message
#     ran        the program ran (to its end or to a run-time error)
#     timeout    still running after SECONDS (default 3): an endless loop
#     sanitizer  a sanitizer report on standard error
#     crash      ended by a signal, or by the run time's own crash report
#                (an access violation it caught: status 255)
#   The mutants behind sanitizer reports and crashes, with their standard
#   error, are kept in KEEP_DIR (default: a directory that is named). The
#   exit status is 1 when any run gave a sanitizer report or a crash.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
count=400 base=0 list= jobs=4 limit=3 build=$root/build keep=
while getopts "n:s:l:j:t:b:k:" o; do
  case $o in
    n) count=$OPTARG ;;
    s) base=$OPTARG ;;
    l) list=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) limit=$OPTARG ;;
    b) build=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
bin=$build/bin
for tool in tolvex objasm formasm objmutate shmserv shmadm tsscomp; do
  [ -x "$bin/$tool" ] || { echo "mutate-objects: $bin/$tool not found (build first)" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tlx_mutate_XXXXXX")
[ -n "$keep" ] || keep=$tmp/kept
mkdir -p "$keep"
keep=$(cd "$keep" && pwd)
progs=(ottmuthello ottmutloop ottmutcalls ottmutswitch ottm60hello ottm60loop ottm60calls ottm60switch)
servers=()
cleanup() {
  for w in $(seq "$jobs"); do
    ZRE=$tmp/w$w/zre "$bin/shmadm" remove >/dev/null 2>&1 || true
  done
  for p in "${servers[@]+"${servers[@]}"}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"/w* "$tmp/all"
  rmdir "$tmp/kept" "$tmp" 2>/dev/null || true
}
trap cleanup EXIT
export USER=$(id -un) SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
# Leaks are not looked for: a run time stopped by a time-out leaves its blocks.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
extra=$(printf '%s ' "$root"/tests/mutate/*.s)

# A tree, a segment and the good objects per worker.
for w in $(seq "$jobs"); do
  zre=$tmp/w$w/zre
  SAMPLE_EXTRA_PROGS="$extra" bash "$root/samples/install.sh" "$zre" "$bin" >/dev/null
  mkdir -p "$tmp/w$w/m" "$tmp/w$w/good"
  mkdir -p "$zre/objs/ottm60"
  for p in "${progs[@]:4}"; do
    "$bin/objasm" --release 60 "$root/tests/mutate/ottmut${p:6}.s" \
      -o "$zre/objs/ottm60/o${p:3}" >/dev/null
  done
  for p in "${progs[@]}"; do cp "$zre/objs/${p:0:6}/o${p:3}" "$tmp/w$w/good/$p"; done
  ZRE=$zre ZRE_TMP=$zre/tmp "$bin/shmserv" >"$tmp/w$w/shmserv.out" 2>&1 &
  servers+=($!)
  made=
  for _ in $(seq 600); do
    ZRE=$zre "$bin/shmadm" create 1m >/dev/null 2>&1 && { made=1; break; }
    sleep 0.1
  done
  [ -n "$made" ] || { echo "mutate-objects: no shared-memory segment for worker $w" >&2; exit 2; }
done

# The loader's texts; "Cannot execute process" follows a file of another
# format (its magic damaged), which no loader of this run time reads.
refusals='corrupted object|Corrupted Object header|corrupted tot_bytes|Object release|Illegal number of bytes in Object header|Not allowed to run|Illegal object|undefined function|Unknown program domain|Can.t read session or object|Cannot execute process'

# Worker w runs the mutants k = w-1, w-1+jobs, ... below count.
step=$(awk -v a="$jobs" -v b="${#progs[@]}" 'BEGIN { x = a; y = b; while (y) { t = x % y; x = y; y = t } print a * b / x }')
worker() {
  local w=$1 zre=$tmp/w$w/zre k p obj rc kind
  export ZRE=$zre ZRE_TMP=$zre/tmp
  local rt=$tmp/w$w/rt.log central=$zre/log/tolvex.log err=$tmp/w$w/err out=$tmp/w$w/results
  : >"$out"
  local numbers
  if [ -n "$list" ]; then
    numbers=$(awk -v w="$w" -v j="$jobs" 'NR % j == w % j { print $1 }' "$list")
  else
    numbers=$(seq $((base + w - 1)) "$jobs" $((base + count - 1)))
  fi
  for k in $numbers; do
    p=${progs[$((k % ${#progs[@]}))]}
    obj=$zre/objs/${p:0:6}/o${p:3}
    # Copies are made 200 at a time: the next ones of this program for this
    # worker lie lcm(jobs, programs) apart (a list takes them one by one).
    if [ ! -f "$tmp/w$w/m/m$k" ]; then
      if [ -n "$list" ]; then
        "$bin/objmutate" "$tmp/w$w/good/$p" "$tmp/w$w/m" "$k" 1
      else
        "$bin/objmutate" "$tmp/w$w/good/$p" "$tmp/w$w/m" "$k" 200 "$step"
      fi
    fi
    mv "$tmp/w$w/m/m$k" "$obj"
    rm -f "$rt" "$central"
    rc=0
    timeout -k 2 "$limit" "$bin/tolvex" -server -logfile "$rt" "$p" </dev/null >/dev/null 2>"$err" || rc=$?
    if grep -Eq 'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:' "$err"; then
      kind=sanitizer
    elif [ $rc = 124 ] || [ $rc = 137 ]; then
      kind=timeout
    elif [ $rc -gt 128 ]; then
      kind=crash
    elif grep -Eqs "$refusals" "$rt" "$central"; then
      kind=refused
    else
      kind=ran
    fi
    echo "$k $p $kind $rc" >>"$out"
    if [ $kind = sanitizer ] || [ $kind = crash ]; then
      cp "$obj" "$keep/m$k.$p"
      cp "$err" "$keep/m$k.$p.stderr"
    fi
  done
}

start=$(date +%s)
pids=()
for w in $(seq "$jobs"); do
  worker "$w" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
cat "$tmp"/w*/results >"$tmp/all"
n() { awk -v k="$1" '$3 == k' "$tmp/all" | wc -l; }
total=$(wc -l <"$tmp/all")
echo "mutate-objects: $total mutants in $(($(date +%s) - start)) s:" \
  "refused $(n refused), ran $(n ran), timeout $(n timeout), sanitizer $(n sanitizer), crash $(n crash)"
for p in "${progs[@]}"; do
  echo "  $p: refused $(awk -v p="$p" '$2 == p && $3 == "refused"' "$tmp/all" | wc -l)," \
    "ran $(awk -v p="$p" '$2 == p && $3 == "ran"' "$tmp/all" | wc -l)," \
    "timeout $(awk -v p="$p" '$2 == p && $3 == "timeout"' "$tmp/all" | wc -l)"
done
bad=$(($(n sanitizer) + $(n crash)))
if [ "$bad" -gt 0 ]; then
  echo "mutate-objects: kept in $keep" >&2
  exit 1
fi
[ -z "$list" ] || count=$(wc -l <"$list")
[ "$total" = "$count" ] || { echo "mutate-objects: only $total of $count mutants ran" >&2; exit 1; }
