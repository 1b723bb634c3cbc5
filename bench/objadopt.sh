#!/usr/bin/env bash
# Object adoption: the start of a run time whose objects another run time
# has put into the shared segment, against the same start reading them
# from their files. The program is a main object that calls a function in
# each of ADOPT_LIBS library objects (each ADOPT_SIZE instructions), so
# that loading the objects is a good part of the start. Prints the time of
# each side (best of ADOPT_RUNS, wall clock, whole process) and the ratio
# segment / files (< 1: adopting is faster).
#   BUILD_DIR   build directory (default build-bench/), configured here in Release
#   ADOPT_LIBS  library objects (default 40)
#   ADOPT_SIZE  instructions of each library's function (default 4000)
#   ADOPT_RUNS  runs per side (default 7)
# The files side empties the segment before each run, so that run also
# offers every file it read to the segment (as any first run time does).
. "$(dirname "$0")/lib.sh"
libs=${ADOPT_LIBS:-40}
size=${ADOPT_SIZE:-4000}
runs=${ADOPT_RUNS:-7}

. bench/bench_tree.sh
bench_tree_build
bench_tree_init tlx_adopt
# A segment with room for every object (offers keep a quarter free).
"$bin/shmadm" remove >/dev/null 2>&1
"$bin/shmadm" create 64m >/dev/null

# Objects ottadlNN (objs/ottadl/oadlNN) with a function workNN, and the
# main object ottadmain that calls each once and logs the total.
mkdir -p "$zre/objs/ottadl" "$zre/objs/ottadm" "$tmp/src"
main=$tmp/src/ottadmain.s
{
  echo ".object names"
  for i in $(seq -w 1 "$libs"); do echo ".library ottadl$i"; done
  echo ".var total long extern"
  for i in $(seq -w 1 "$libs"); do echo ".extern_function work$i lib=ottadl$i"; done
  echo ".function main"
  echo ".externs total"
  for i in $(seq -w 1 "$libs"); do echo "        S_JSR_0P work$i"; done
  echo "        PUSHS \" \""
  echo "        PUSHS \"adopt: total\""
  echo "        PUSH total"
  echo "        JSR concat\$ 3"
  echo "        JSR_P tlx.mesg\$ 1"
  echo "        JSR_0P abort"
  echo ".end"
} >"$main"
for i in $(seq -w 1 "$libs"); do
  {
    echo ".object names"
    echo ".var total long extern"
    echo ".function start"
    echo "        RET"
    echo ".end"
    echo ".function work$i"
    echo ".externs total"
    for _ in $(seq "$size"); do echo "        X_INCR total"; done
    echo "        RET"
    echo ".end"
  } >"$tmp/src/ottadl$i.s"
  "$bin/objasm" "$tmp/src/ottadl$i.s" -o "$zre/objs/ottadl/oadl$i" >/dev/null
done
"$bin/objasm" "$main" -o "$zre/objs/ottadm/oadmain" >/dev/null
want="adopt: total $((10#$libs * size))"

# One start: prints its microseconds; the program's line must be there,
# and the objects must have come from where the side says.
run_side() { # side: files or segment
  local log=$tmp/rt.log t0 t1
  rm -f "$log"
  [ "$1" = files ] && "$bin/shmadm" reset >/dev/null
  t0=$(now_us)
  "$bin/tolvex" -server -keeplog -dbgsrdduse -logfile "$log" ottadmain </dev/null >"$tmp/tolvex.err" 2>&1 || {
    echo "objadopt.sh: tolvex failed:" >&2
    cat "$tmp/tolvex.err" "$log" >&2 2>/dev/null || true
    return 1
  }
  t1=$(now_us)
  grep -q "$want" "$log" || { echo "objadopt.sh: no '$want' in the log" >&2; cat "$log" >&2; return 1; }
  local from=disk
  [ "$1" = segment ] && from=srdd
  local n
  n=$(grep -c "oadl[0-9]* load from $from" "$log" || true)
  [ "$n" = "$((10#$libs))" ] || { echo "objadopt.sh: $n of $libs objects from $from" >&2; return 1; }
  echo $((t1 - t0))
}
secs() { printf '%d.%03d' $(($1 / 1000000)) $(($1 / 1000 % 1000)); }

# Alternate the sides so that a drift of the machine hits both.
bf= bs=
for _ in $(seq "$runs"); do
  t=$(run_side files)  # leaves its copies for the segment side
  if [ -z "$bf" ] || [ "$t" -lt "$bf" ]; then bf=$t; fi
  t=$(run_side segment)
  if [ -z "$bs" ] || [ "$t" -lt "$bs" ]; then bs=$t; fi
done
ratio=$(awk -v a="$bs" -v b="$bf" 'BEGIN { printf "%.2f", a / b }')
printf '%-8s %6s %9s %10s %10s\n' objects instr files_s segment_s seg/files
printf '%-8s %6s %9s %10s %10s\n' "$libs" "$size" "$(secs "$bf")" "$(secs "$bs")" "$ratio"
