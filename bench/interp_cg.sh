#!/usr/bin/env bash
# Machine instructions per loop turn of the loops of bench/interp/, through
# tolvex, through Lua 5.4 and through LuaJIT's interpreter (`luajit -joff`,
# when luajit is installed), counted by callgrind (valgrind): each loop
# runs at N and at 2N turns, and the difference of the two totals over N is
# the cost of one turn, start-up and end taken out. The first row, empty,
# is the total of the empty program against `lua5.4 -e ''` (and `luajit
# -joff -e ''`). Counts are
# repeatable whatever else the machine is doing.
#   BUILD_DIR  build directory (default build-bench/), configured here in Release
#   CG_N       turns of the shorter run (default 200000)
#   CG_LOOPS   the loops to count (default "empty arith calls strcat")
. "$(dirname "$0")/lib.sh"
n=${CG_N:-200000}
read -r -a loops <<<"${CG_LOOPS:-empty arith calls strcat}"
command -v valgrind >/dev/null || { echo "interp_cg.sh: valgrind is missing" >&2; exit 1; }
lua=$(command -v lua5.4) || { echo "interp_cg.sh: lua5.4 is missing" >&2; exit 1; }
luajit=$(command -v luajit || true)
# The loops are written for Lua 5.4; LuaJIT lacks math.tointeger, which
# they need only for a number that is whole already.
jit_shim='math.tointeger = math.tointeger or function(x) return x end'

. bench/bench_tree.sh
bench_tree_build
bench_tree_init tlx_interp_cg
mkdir -p "$zre/objs/ottben"
for l in "${loops[@]}"; do
  "$bin/objasm" "bench/interp/$l.s" -o "$zre/objs/ottben/oben$l" >/dev/null
done

# The instructions of one run of the command (callgrind's total).
count() {
  local f=$tmp/cg.out
  rm -f "$f"
  valgrind --tool=callgrind --callgrind-out-file="$f" "$@" </dev/null >/dev/null 2>"$tmp/cg.err" || {
    echo "interp_cg.sh: '$*' failed:" >&2
    cat "$tmp/cg.err" >&2
    return 1
  }
  sed -n 's/^summary: *//p' "$f"
}
ins_tolvex() { count "$bin/tolvex" -server -keeplog -logfile "$tmp/rt.log" "ottben$1" "$2"; }
ins_lua() {
  if [ "$1" = empty ]; then count "$lua" -e ''; else count "$lua" "bench/interp/$1.lua" "$2"; fi
}
ins_jit() {
  if [ "$1" = empty ]; then count "$luajit" -joff -e ''; else count "$luajit" -joff -e "$jit_shim" "bench/interp/$1.lua" "$2"; fi
}
per_turn() { awk -v d="$1" -v n="$n" 'BEGIN { printf "%.1f", d / n }'; }
ratio() { if [ "$2" = - ]; then echo -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi; }

printf '%-8s %14s %14s %14s %8s %8s\n' loop tolvex lua luajit tlx/lua tlx/jit
for l in "${loops[@]}"; do
  c=-
  if [ "$l" = empty ]; then
    a=$(ins_tolvex empty 0)
    b=$(ins_lua empty)
    [ -z "$luajit" ] || c=$(ins_jit empty)
  else
    a=$(per_turn $(($(ins_tolvex "$l" $((2 * n))) - $(ins_tolvex "$l" "$n"))))
    b=$(per_turn $(($(ins_lua "$l" $((2 * n))) - $(ins_lua "$l" "$n"))))
    [ -z "$luajit" ] || c=$(per_turn $(($(ins_jit "$l" $((2 * n))) - $(ins_jit "$l" "$n"))))
  fi
  printf '%-8s %14s %14s %14s %8s %8s\n' "$l" "$a" "$b" "$c" "$(ratio "$a" "$b")" "$(ratio "$a" "$c")"
done
echo "(empty: instructions of the whole run; the loops: instructions per turn, from $n and $((2 * n)) turns)"
