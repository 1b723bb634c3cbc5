#!/usr/bin/env bash
# The speed yardsticks in one run, one table: each figure is a ratio (or a
# time) taken round by round against its yardstick in the same run, with
# its median and its least and largest value.
#   start-up and interpreter: interp.sh (whole processes against Lua 5.4,
#     in pairs) and interp_cg.sh (callgrind instructions);
#   how cost grows: grow.sh, every workload of bench/grow/ at sizes a factor
#     of ten apart;
#   the Google Benchmark programs: bench_tvxdrv (a driver on a pipe P
#     against the same driver in process D), bench_sqlfetch (the full-table
#     select against SQLite from C), bench_fs (the file server against local
#     files), bench_java (a synchronous call) and bench_expr (an expression
#     against the same condition in C++), each with its repetitions
#     interleaved at random; repetition i of one side is paired with
#     repetition i of the other.
#   and the floors under the driver's and the file server's figures in the
#     same run (bench/rtt/, nothing of tolvex): the in-process request's
#     time of work on the far side of a pipe or socket against that work in
#     process, and 16 MB from a server by splice against a local read.
# Every aim is in the one table AIMS below; the run ends with one line for
# each of its rows: the figure, the aim and whether it is met (the median
# at or under the aim), or "-" when the part that gives it was left out.
#   BUILD_DIR     benchmark build directory (default build-bench/), configured here in Release
#   TARGET_REPS   repetitions of each Google Benchmark (default 7)
#   TARGET_SKIP   words of the parts to leave out: interp cg grow gb (default none;
#                 grow, the table "How cost grows" of grow.sh, takes the longest)
. "$(dirname "$0")/lib.sh"
reps=${TARGET_REPS:-7}
skip=" ${TARGET_SKIP:-} "
command -v jq >/dev/null || { echo "targets.sh: jq is missing" >&2; exit 1; }

bench_configure -DTOLVEX_BENCH=ON
progs=(bench_tvxdrv bench_sqlfetch bench_fs bench_java bench_expr)
bench_build "${progs[@]}"

bench_tmp tlx_targets

# The aims: key | what is measured | the aim, an upper bound on the median.
# Keys: cg.LOOP.jit, callgrind instructions of a loop turn (or of the empty
# program's whole run) over LuaJIT's interpreter's; wall.LOOP.lua and
# wall.LOOP.jit, whole runs in pairs over Lua 5.4 and over `luajit -joff`;
# gb.NAME, the Google Benchmark ratios below.
AIMS='
cg.arith.jit      | arith, instructions a turn / LuaJIT -joff        | 1
cg.calls.jit      | calls, instructions a turn / LuaJIT -joff        | 1
cg.strcat.jit     | strcat, instructions a turn / LuaJIT -joff       | 1
wall.empty.lua    | empty program, wall / lua5.4 -e ""               | 1.5
wall.calls.jit    | calls, wall / LuaJIT -joff                       | 1
wall.strcat.jit   | strcat, wall / LuaJIT -joff                      | 1
gb.inserts        | driver inserts, pipe / in process                | 2
gb.reads          | driver key reads, pipe / in process              | 2
gb.select         | full-table select / SQLite                       | 3
gb.read16         | 16 MB read, server / local                       | 3
gb.stat           | stat, server / local                             | 5
gb.java_us        | Java synchronous call (us)                       | 10
gb.expr           | expression / C++                                 | 10
'
# The figures, by key: "median least-largest" (one number when there is no spread).
declare -A fig=()
# The rows of interp.sh's table as figures wall.LOOP.SUFFIX.
take_wall() { # suffix, file
  while read -r l _ _ _ r spread; do
    fig[wall.$l.$1]="$r ${spread:-}"
  done < <(awk 'NR > 1 && $5 ~ /^[0-9.]+$/' "$2")
}

case $skip in *" interp "*) ;; *)
  echo "== whole programs against Lua 5.4 (interp.sh)"
  BUILD_DIR=$build bash bench/interp.sh | tee "$tmp/interp.lua"
  take_wall lua "$tmp/interp.lua"
  echo "== whole programs against LuaJIT's interpreter (interp.sh)"
  BUILD_DIR=$build INTERP_LUA=luajit INTERP_LOOPS="calls strcat" bash bench/interp.sh | tee "$tmp/interp.jit"
  take_wall jit "$tmp/interp.jit"
  ;;
esac
case $skip in *" cg "*) ;; *)
  echo "== instructions (interp_cg.sh)"
  BUILD_DIR=$build bash bench/interp_cg.sh | tee "$tmp/cg"
  while read -r l _ _ _ _ rj; do
    [ "$rj" = - ] || fig[cg.$l.jit]=$rj
  done < <(awk 'NR > 1 && NF == 6' "$tmp/cg")
  ;;
esac
case $skip in *" grow "*) ;; *)
  echo "== how cost grows (grow.sh)"
  BUILD_DIR=$build bash bench/grow.sh
  ;;
esac
# The closing table, from AIMS and fig.
verdicts() {
  echo "== aims"
  printf '%-52s %20s %8s  %s\n' figure 'median (range)' aim met
  while IFS='|' read -r key what aim; do
    key=$(echo $key) what=$(echo $what) aim=$(echo $aim)
    [ -n "$key" ] || continue
    local f=${fig[$key]:-}
    if [ -z "$f" ]; then
      printf '%-52s %20s %8s  %s\n' "$what" - "$aim" -
      continue
    fi
    read -r m range <<<"$f"
    printf '%-52s %20s %8s  %s\n' "$what" "$m${range:+ ($range)}" "$aim" \
      "$(awk -v m="$m" -v a="$aim" 'BEGIN { print (m <= a) ? "yes" : "no" }')"
  done <<<"$AIMS"
}
case $skip in *" gb "*) verdicts; exit 0 ;; esac

# Runs one program with interleaved repetitions; its JSON goes to $tmp/PROG.json.
run_gb() { # program, filter
  "$build/bench/$1" --benchmark_filter="$2" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json >"$tmp/$1.json" 2>"$tmp/$1.err" || {
    echo "targets.sh: $1 failed:" >&2
    cat "$tmp/$1.err" >&2
    return 1
  }
}
# The real times (ns) of each repetition of one benchmark, in repetition order.
times_of() { # program, benchmark name
  jq -r --arg n "$2" '.benchmarks[] | select(.run_type == "iteration" and (.run_name == $n or (.run_name | startswith($n + "/"))))
    | [.repetition_index, (.real_time * (if .time_unit == "ms" then 1e6 elif .time_unit == "us" then 1e3 else 1 end))]
    | @tsv' "$tmp/$1.json" | sort -n | cut -f2
}
# Median, least and largest of the numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "%10.2f %8.2f-%-8.2f", m, v[1], v[NR] }'; }
# One row: a benchmark against its yardstick, repetition by repetition.
row() { # label, target, program, benchmark, yardstick benchmark
  paste <(times_of "$3" "$4") <(times_of "$3" "$5") | awk '$1 > 0 && $2 > 0 { printf "%.4f\n", $1 / $2 }' >"$tmp/r"
  if [ ! -s "$tmp/r" ]; then
    printf '%-34s %10s %19s %s\n' "$1" - - "$2 (no figures: $(head -c 200 "$tmp/$3.err" | tr '\n' ' '))"
    return
  fi
  printf '%-34s %s %s\n' "$1" "$(stats <"$tmp/r")" "$2"
  [ -z "${6:-}" ] || fig[$6]=$(stats <"$tmp/r" | awk '{ print $1, $2 }')
}
# One row of a time alone, in microseconds.
row_us() { # label, target, program, benchmark
  times_of "$3" "$4" | awk '{ printf "%.4f\n", $1 / 1e3 }' >"$tmp/r"
  printf '%-34s %s %s\n' "$1" "$(stats <"$tmp/r")" "$2"
  [ -z "${5:-}" ] || fig[$5]=$(stats <"$tmp/r" | awk '{ print $1, $2 }')
}

run_gb bench_tvxdrv 'tvx_(inserts|reads)/(D|P)/'
run_gb bench_sqlfetch 'full_table'
run_gb bench_fs '.'
run_gb bench_java '.' || true
run_gb bench_expr 'BM_expr_eval|BM_native'

echo "== ratios, $reps repetitions each, interleaved at random"
printf '%-34s %10s %17s  %s\n' figure median 'least-largest' target
row "driver inserts, pipe / in process" "at most 2" bench_tvxdrv tvx_inserts/P tvx_inserts/D gb.inserts
row "driver key reads, pipe / in process" "at most 2" bench_tvxdrv tvx_reads/P tvx_reads/D gb.reads
row "full-table select / SQLite" "at most 3" bench_sqlfetch tvx_full_table sqlite_full_table gb.select
row "16 MB read, server / local" "at most 3" bench_fs BM_Read16MB_Remote BM_Read16MB_Local gb.read16
row "stat, server / local" "at most 5" bench_fs BM_Stat_Remote BM_Stat_Local gb.stat
row_us "Java synchronous call (us)" "at most 10 us" bench_java BM_SyncCallOfEmptyMethod gb.java_us
row "Java synchronous / direct call" "-" bench_java BM_SyncCallOfEmptyMethod BM_DirectCallStaticVoidMethod
row "expression / C++" "at most 10" bench_expr BM_expr_eval BM_native gb.expr
# The floors, nothing of tolvex, FLOOR_RUNS runs each (default 5): the
# request's in-process time of work on the far side of the transport that
# the benchmark runs over (the driver: a pair of pipes; the file server:
# the Unix-domain socket of its benchmark's login) against the same work in
# process, and 16 MB from a server by splice against a local read
# (bench/rtt/bulk_floor.cpp).
median_us() { times_of "$1" "$2" | stats | awk '{ print $1 / 1e3 }'; }
c++ -O2 -I. -o "$tmp/rtt_floor" bench/rtt/rtt_floor.cpp
c++ -O2 -I. -o "$tmp/bulk_floor" bench/rtt/bulk_floor.cpp
floor_row() { # label, figure it bounds, work us, transport
  for _ in $(seq "${FLOOR_RUNS:-5}"); do
    "$tmp/rtt_floor" 20000 300 "$3" "$4"
  done | awk -v k="$4" '$1 == "work" { w = $2 } $1 == k { printf "%.4f\n", $2 / w }' >"$tmp/r"
  printf '%-34s %s %s\n' "$1" "$(stats <"$tmp/r")" "under: $2"
}
echo "== floors, this run: the same work across the transport, nothing of tolvex"
printf '%-34s %10s %17s  %s\n' figure median 'least-largest' ''
floor_row "pipe trip, insert's work / work" "driver inserts" "$(median_us bench_tvxdrv tvx_inserts/D)" pipes
floor_row "pipe trip, read's work / work" "driver key reads" "$(median_us bench_tvxdrv tvx_reads/D)" pipes
floor_row "socket trip, stat's work / work" "stat" "$(median_us bench_fs BM_Stat_Local)" unix
"$tmp/bulk_floor" "$tmp/bulk_file" "$((2 * ${FLOOR_RUNS:-5} + 1))" |
  awk '$1 == "bulk" { b = $2 } $1 == "local" { printf "%.4f\n", b / $2 }' >"$tmp/r"
printf '%-34s %s %s\n' "16 MB by splice / local read" "$(stats <"$tmp/r")" "under: 16 MB read"
verdicts
