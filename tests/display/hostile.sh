#!/bin/bash
# A display server that misbehaves, end to end: dsrv's script sends what a
# hostile server would (raw bytes, half frames, floods) while ottdsphost
# sits in the scheduler, on the handed-over socket pair or the named pipes,
# plain or with -dsunicode. The run time goes on (the program logs "done")
# or drops the link within its ds_max_wait; SIGTERM ends it within a
# second whatever was sent; what it logs and the memory it takes stay
# bounded.
#   hostile.sh LINK MODE TOLVEX DSRV OBJASM SHMSERV SHMADM
#   (LINK exec or fifo, MODE plain or unicode)
set -u
link=$1 mode=$2 tolvex=$3 dsrv=$4 objasm=$5 shmserv=$6 shmadm=$7
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
. "$here/display_lib.sh"
display_init tlx_host "$here/ottdsphost.s"
display_mode "$mode"
pipes=$ZRE_TMP/tolvex-$(id -u)
dsrv_pid= rt_pid=
host_cleanup() {
  [ -n "$rt_pid" ] && kill -KILL "$rt_pid" 2>/dev/null
  if [ -n "$dsrv_pid" ]; then
    kill "$dsrv_pid" 2>/dev/null
    wait "$dsrv_pid" 2>/dev/null
  fi
  e2e_cleanup
}
trap host_cleanup EXIT
# The memory checks compare peaks: the address sanitizer's quarantine of
# freed blocks would count the churn of dropped events as growth.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1
with_shm

# Frames of the server, in hex: a key press for group 1, an extended
# event with a count and attributes, a width attribute.
key() { printf '9AEA0004 0004 00000001 0000000B %08X 0000 ' "$1"; }
ext() { printf '9AEA000A 001D 00000001 0000000B %08X ' "$1"; }
width() { printf '0150 %08X ' "$1"; }
zeros() { head -c "$1" /dev/zero | od -An -v -tx1 | tr -d ' \n'; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Running: there and not a zombie that dsrv has not reaped yet.
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# The peak memory of a process in KiB (0 once it is gone).
peak_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status" 2>/dev/null || echo 0; }

# One run: dsrv with the script in $script, the run time with DS_MAX_WAIT
# $1; $2 "term" sends SIGTERM once dsrv has sent its last raw bytes. Sets
# rt_ms (the run time's life from the last raw bytes or the signal),
# eof_ms (from then until it closed the link),
# peak (KiB) and rt_status (the run time's exit status, from dsrv's
# transcript or its own wait).
run_case() { # max_wait [term]
  : >"$transcript"
  rm -f "$rtlog" "$central" "$tmp/out"
  export DS_MAX_WAIT=$1
  if [ "$link" = exec ]; then
    "$dsrv" "${uni[@]}" --timeout 90 --script "$script" --transcript "$transcript" \
      --exec "$tolvex" -nodebug "${opt[@]}" -logfile "$rtlog" ottdsphost >"$tmp/dsrv.out" 2>&1 &
    dsrv_pid=$!
    for _ in $(seq 200); do
      rt_pid=$(pgrep -P "$dsrv_pid" | head -1)
      [ -n "$rt_pid" ] && break
      sleep 0.05
    done
  else
    rm -rf "$pipes"
    "$dsrv" "${uni[@]}" --timeout 90 --script "$script" --transcript "$transcript" --fifo qz >"$tmp/dsrv.out" 2>&1 &
    dsrv_pid=$!
    for _ in $(seq 100); do
      [ -p "$pipes/qz.to.tolvex" ] && [ -p "$pipes/tolvex.to.qz" ] && break
      sleep 0.1
    done
    "$tolvex" -nodebug -qz "${opt[@]}" -logfile "$rtlog" ottdsphost </dev/null >"$tmp/out" 2>&1 &
    rt_pid=$!
  fi
  local sent= t0 t peak_now
  peak=0 eof_ms=
  for _ in $(seq 600); do
    if [ -z "$sent" ] && has "$transcript" '^< raw'; then
      sent=1
      t0=$(now_ms)
      if [ "${2:-}" = term ]; then
        sleep 1
        t0=$(now_ms)
        kill -TERM "$rt_pid"
      fi
    fi
    [ -n "$sent" ] && [ -z "$eof_ms" ] && has "$transcript" '^> eof$' && eof_ms=$(($(now_ms) - t0))
    # The peak of the program's life: a sample taken once it has logged
    # "done" may hold its ending (the leak check's scan at exit maps
    # megabytes, more of them the slower the machine), so it is dropped.
    peak_now=$(peak_kb "$rt_pid")
    done_logged && peak_now=0
    [ "${peak_now:-0}" -gt "$peak" ] && peak=$peak_now
    alive "$rt_pid" || break
    [ -n "$sent" ] && [ $(($(now_ms) - t0)) -gt 25000 ] && break
    sleep 0.1
  done
  t=$(now_ms)
  rt_ms=$((t - ${t0:-$t}))
  if alive "$rt_pid"; then
    rt_ms=999999
    kill -KILL "$rt_pid" 2>/dev/null
  fi
  if [ "$link" = fifo ]; then
    wait "$rt_pid"
    rt_status=$?
  fi
  rt_pid=
  wait "$dsrv_pid"
  dsrv_status=$?
  dsrv_pid=
  [ "$link" = exec ] && rt_status=$(sed -n 's/^= exit //p' "$transcript" | tail -1)
  : "${rt_status:=none}"
}
done_logged() { has "$rtlog" ":done$" || has "$tmp/out" "done"; }
lines_of() { grep -c -- "$1" "$central" 2>/dev/null; }
show() {
  for f in "$transcript" "$tmp/dsrv.out" "$rtlog" "$tmp/out" "$central"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 25 "$f" | cut -c1-300; }
  done
}
# Shows the logs of a case that failed; every case runs.
failures=0
end_case() {
  if [ "$fail" != 0 ]; then
    show
    failures=$((failures + 1))
  fi
  fail=0
}
# The script: the start as every run has it, then the lines given.
host_script() { printf '%s\n' "${pre[@]}" ack "expect CreateMainWindow" "expect CreateProcess" "$@" >"$script"; }

# A case whose run time must go on: "done" logged, exit 0, the given log
# line at most the given number of times.
goes_on() { # name, text, at most, raw hex..
  local name=$1 text=$2 most=$3
  shift 3
  pre=()
  host_script "raw $*"
  run_case 2
  check "$name: the program goes on" done_logged
  check "$name: exit 0 (got $rt_status)" [ "$rt_status" = 0 ]
  local n
  n=$(lines_of "$text")
  check "$name: '$text' logged once (got $n)" [ "$n" -ge 1 ] && check "$name: at most $most such lines (got $n)" [ "$n" -le "$most" ]
  end_case
}
# A case whose frame never completes: the link is dropped after DS_MAX_WAIT
# (2 s), the run time ends as failed, and the reason is logged once.
dropped() { # name, raw hex.. (pre set)
  local name=$1
  shift
  host_script "raw $*"
  run_case 2
  check "$name: ended within its wait (${rt_ms} ms)" [ "$rt_ms" -lt 6000 ]
  check "$name: exit 1 (got $rt_status)" [ "$rt_status" = 1 ]
  check "$name: the incomplete frame logged once" [ "$(lines_of "incomplete after 2 seconds")" = 1 ]
  end_case
}

# Every case runs on the socket pair plain and on the pipes with
# -dsunicode; the other two pairings run the core of them (a cut frame,
# stray bytes, a count no server means, SIGTERM), so that the cases cost
# what they must in CI.
full=0
[ "$link/$mode" = exec/plain ] || [ "$link/$mode" = fifo/unicode ] && full=1
pre=()
dropped "7 bytes of a key event" 9AEA0004000400
if [ "$full" = 1 ]; then
pre=("server hold")
printf '%s\n' "server hold" ack "expect InitServer" "raw 9AEA0003 0000 00000000 00000000 00000004 0105 0000" >"$script"
run_case 2
check "half the start reply: ended within its wait (${rt_ms} ms)" [ "$rt_ms" -lt 6000 ]
check "half the start reply: exit status not 0 (got $rt_status)" [ "$rt_status" != 0 ]
check "half the start reply: the incomplete frame logged once" [ "$(lines_of "incomplete after 2 seconds")" = 1 ]
end_case

fi
goes_on "4 zero bytes behind a whole event" "No message found in stream" 1 "$(key 65) 00000000"
[ "$full" = 1 ] && goes_on "one byte 01" "No message found in stream" 1 01
goes_on "an extended event counting 0x7FFFFFFF" "Too many attributes received" 1 "$(ext 2147483647) $(width 1)"
if [ "$full" = 1 ]; then
goes_on "1000 attributes with 8 sent and 200,000 zero bytes" "Too many attributes received" 1 \
  "$(ext 1000) $(for i in 1 2 3 4 5 6 7 8; do width $i; done) $(zeros 200000)"
check "1000 attributes: the central log stays short" [ "$(wc -l <"$central")" -lt 40 ]

# A flood of key presses while the program sits in suspend: the group's
# queue is bounded; the drop is logged once; the memory stays flat.
flood=$(yes "$(key 120)" | head -n 200000 | tr -d ' \n')
# (Once the program's main window is in its group 1.)
pre=()
# The full queue is held a second before the event that ends the suspend,
# so that the samples see it.
host_script "expect LinkObject" "expect ChangeMainWindow DsNtype=44" "expect ChangeMainWindow DsNtype=42" \
  "expect DestroyWindow" "expect ChangeMainWindow DsNtype=43 DsNprocessGroup=1" "raw $flood" "wait 1000" "raw 9AEA0007"
run_case 2
check "200,000 key presses: the program goes on" done_logged
check "200,000 key presses: exit 0 (got $rt_status)" [ "$rt_status" = 0 ]
check "200,000 key presses: the overflow logged once" [ "$(lines_of "Event queue overloading")" = 1 ]
flood_peak=$peak
host_script "wait 1000" "raw 9AEA0007"
run_case 2
echo "200,000 key presses: peak memory ${flood_peak} KiB, ${peak} KiB without them"
check "200,000 key presses: peak memory ${flood_peak} KiB against ${peak} KiB without them" \
  [ $((flood_peak - peak)) -lt 8192 ]
end_case
fi

# SIGTERM inside an incomplete frame, with a long ds_max_wait: the run
# time closes the link as soon as with a server that sent nothing odd (its
# stop logs off and ends the rest first, which takes what it takes on a
# loaded machine), and then ends. A run time that waited for the rest of
# the frame would close it only after the 30 s of ds_max_wait; the margin
# of 5 s keeps a busy machine's spread (1.5 s against 0.3 s has been seen
# on two loaded cores) from reading as that wait.
host_script "raw 9AEA0007"
run_case 30 term
quiet_ms=${eof_ms:-99999}
host_script "raw 9AEA0004000400"
run_case 30 term
echo "SIGTERM: the link closed after ${eof_ms:-never} ms inside a frame, ${quiet_ms} ms after a whole one"
check "SIGTERM inside a frame: the link closed within 5 s of a quiet server's (${eof_ms:-never} ms against ${quiet_ms} ms)" \
  [ "${eof_ms:-99999}" -lt $((quiet_ms + 5000)) ]
check "SIGTERM inside a frame: ended (${rt_ms} ms)" [ "$rt_ms" -lt 10000 ]
check "SIGTERM inside a frame: logged" has "$central" "received SIGTERM"
end_case
echo "hostile $link $mode: $failures cases failed"
[ "$failures" = 0 ]
