#!/usr/bin/env bash
# Many users at once: N run times on one installation and one database.
# N / 4 of them read the orders in key order (bench/conc/ottbenconcread.s),
# the others are clerks (ottbenconcclerk.s): each inserts an order, locks
# and bumps a shared counter and commits, and a lock conflict aborts the
# transaction and tries it again at once. They run for CONC_SECONDS through
# the installation's driver in process (D) and on a pipe (P), and the same
# workload runs through Python's sqlite3 on one file in WAL mode, waiting
# on the write lock (py, bench/conc/yardstick.py). After each run the
# invariants are checked on the store (bench/conc/check.py): every commit a
# clerk reported is there, nothing is there twice, the counter equals the
# orders. Prints per side and size the commits a second, the failed tries
# per commit, the readers' scans a second and what the central log grew by.
#   BUILD_DIR     build directory (default build-bench/), configured here in Release
#   CONC_SIZES    run times of each run (default "1 16 64 128")
#   CONC_SECONDS  seconds of each run (default 5)
#   CONC_PAUSE    milliseconds a reader pauses after each scan (default 10)
#   CONC_KILL     clerks killed (SIGKILL) half-way through each run of the
#                 run time (default 0): their transactions in flight are
#                 lost, nothing they committed
#   CONC_KINDS    the sides (default "D P py")
#   CONC_READERS  one run time in CONC_READERS is a reader (default 4; 0: none)
#   CONC_WARM     1: the readers attach and have the dictionaries sent before
#                 the start, as the clerks do; 0 (default): their first scan
#                 does it, while the clerks write
# A run whose invariants do not hold, or whose clerks fail otherwise than
# by a lock conflict, fails the benchmark; the reads that fail otherwise
# than at the end of the rows are counted (read_errors).
. "$(dirname "$0")/lib.sh"
sizes=${CONC_SIZES:-1 16 64 128}
secs=${CONC_SECONDS:-5}
pause=${CONC_PAUSE:-10}
kills=${CONC_KILL:-0}
kinds=${CONC_KINDS:-D P py}
warm=${CONC_WARM:-0}
share=${CONC_READERS:-4}

. bench/bench_tree.sh
bench_tree_build
bench_build tvxdrv tvxdrvlib
bench_tree_init tlx_conc
here=$root/bench/conc
for d in "$here"/dict/d*; do
  name=$(basename "$d")
  mkdir -p "$zre/dict/${name:0:6}"
  cp "$d" "$zre/dict/${name:0:6}/$name"
done
mkdir -p "$zre/objs/ottben"
for p in concset concclerk concread; do
  "$bin/objasm" "$here/ottben$p.s" -o "$zre/objs/ottben/oben$p" >/dev/null
done
central=$zre/log/tolvex.log
run=$tmp/run

logged() { sed -n 's/^S:[0-9]*:::([0-9]*)://p' "$1"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# One run of n run times on the driver of kind D or P:
# "tx_per_s failed_per_commit scans_per_s central_log_bytes".
run_tolvex() { # kind n
  local kind=$1 n=$2 driver=tesk_tvx
  [ "$kind" = P ] && driver=tesk_tvxp
  echo "*:*:$driver" >"$zre/lib/tabledef6.2"
  rm -rf "$zre/db" "$run" "$zre/tmp/conc.go" "$zre/tmp/conc.stop"
  mkdir -p "$run"
  "$bin/tolvex" -server -keeplog -logfile "$run/set.log" ottbenconcset </dev/null >/dev/null 2>&1 || true
  [ "$(logged "$run/set.log")" = "set up" ] || { echo "conc: the set-up failed:" >&2; cat "$run/set.log" >&2; return 1; }
  local readers=0 clerks i
  [ "$share" -gt 0 ] && readers=$((n / share))
  clerks=$((n - readers))
  local -a pids=() cpids=()
  for i in $(seq "$clerks"); do
    "$bin/tolvex" -server -keeplog -logfile "$run/c$i.log" ottbenconcclerk "$i" </dev/null >/dev/null 2>&1 &
    pids+=($!)
    cpids+=($!)
  done
  for i in $(seq "$readers"); do
    "$bin/tolvex" -server -keeplog -logfile "$run/r$i.log" ottbenconcread "$pause" "$warm" </dev/null >/dev/null 2>&1 &
    pids+=($!)
  done
  local f ready=0
  for _ in $(seq 1200); do
    ready=0
    for f in "$run"/c*.log "$run"/r*.log; do
      [ -f "$f" ] && grep -q ':ready$' "$f" && ready=$((ready + 1))
    done
    [ "$ready" = "$n" ] && break
    sleep 0.1
  done
  [ "$ready" = "$n" ] || { echo "conc: only $ready of $n run times became ready" >&2; kill "${pids[@]}" 2>/dev/null; return 1; }
  local before t0 t1 killed=
  before=$(size_of "$central")
  t0=$(now_us)
  touch "$zre/tmp/conc.go"
  if [ "$kills" -gt 0 ]; then
    sleep "$(awk -v s="$secs" 'BEGIN { print s / 2 }')"
    killed=$(printf '%s\n' $(seq "$clerks") | shuf -n "$kills" | tr '\n' ' ')
    for i in $killed; do kill -9 "${cpids[$((i - 1))]}" 2>/dev/null || true; done
    sleep "$(awk -v s="$secs" 'BEGIN { print s / 2 }')"
  else
    sleep "$secs"
  fi
  touch "$zre/tmp/conc.stop"
  t1=$(now_us)
  for i in "${pids[@]}"; do wait "$i" 2>/dev/null || true; done
  local commits=0 failed=0 scans=0 errors=0 line how s x
  : >"$run/results"
  for i in $(seq "$clerks"); do
    line=$(logged "$run/c$i.log" | grep -E '^(done|error) ' | tail -1 || true)
    case " $killed " in
      *" $i "*)
        s=$(logged "$run/c$i.log" | sed -n 's/^progress //p' | tail -1)
        echo "$i killed ${s:-0}" >>"$run/results"
        continue ;;
    esac
    read -r how s x <<<"$line"
    [ "$how" = done ] || { echo "conc: clerk $i: ${line:-no end}" >&2; tail -5 "$run/c$i.log" >&2; return 1; }
    echo "$i done $s" >>"$run/results"
    commits=$((commits + s))
    failed=$((failed + x))
  done
  for i in $(seq "$readers"); do
    read -r how s x f <<<"$(logged "$run/r$i.log" | grep '^done ' | tail -1 || true)"
    [ "$how" = done ] || { echo "conc: reader $i did not end" >&2; tail -5 "$run/r$i.log" >&2; return 1; }
    scans=$((scans + s))
    errors=$((errors + f))
  done
  python3 "$here/check.py" tvx "$zre/db/$driver.sqlite" "$run/results" >"$run/check.out" ||
    { echo "conc: the invariants of $kind $n do not hold:" >&2; cat "$run/check.out" >&2; return 1; }
  awk -v c="$commits" -v f="$failed" -v s="$scans" -v e="$errors" -v us=$((t1 - t0)) \
    -v grew=$(($(size_of "$central") - before)) \
    'BEGIN { printf "%.0f %.2f %.0f %d %d\n", c / (us / 1e6), f / (c ? c : 1), s / (us / 1e6), e, grew }'
}

row() { printf '%-4s %6s %10s %14s %10s %12s %12s\n' "$@"; }
row side n tx/s failed/commit scans/s read_errors central_log
for kind in $kinds; do
  for n in $sizes; do
    if [ "$kind" = py ]; then
      read -r tx fpc c < <(python3 "$here/yardstick.py" "$n" "$secs" "$tmp/plain.sqlite" "$pause" "$share") || exit 1
      row py "$n" "$tx" "$fpc" - - -
    else
      read -r tx fpc sc er lg < <(run_tolvex "$kind" "$n") || exit 1
      row "$kind" "$n" "$tx" "$fpc" "$sc" "$er" "$lg"
    fi
  done
done
