# Helpers of the benchmark scripts that run whole programs through tolvex,
# sourced after lib.sh:
#   bench_tree_build          configures $build in Release and builds the tools
#   bench_tree_init PREFIX    makes $tmp (removed at exit) with the sample
#                             installation $zre, exports its environment,
#                             starts the shared-memory server and the segment
#   bench_best SIDE ARGS..    the least of $runs runs of run_SIDE ARGS (microseconds)
#   now_us                    the wall clock in microseconds
#   free_port                 a loopback port where nobody listens just now (e2e_lib.sh)
bench_tree_build() {
  bench_configure
  bench_build tolvex objasm formasm shmserv shmadm tsscomp
  bin=$build/bin
}
bench_tree_cleanup() {
  if [ -n "$server_pid" ]; then
    ZRE=$zre "$bin/shmadm" remove >/dev/null 2>&1 || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
bench_tree_init() {
  bench_tmp "$1"
  zre=$tmp/zre
  server_pid=
  trap bench_tree_cleanup EXIT
  export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 USER=$(id -un)
  unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER
  bash "$root/samples/install.sh" "$zre" "$bin" >/dev/null
  "$bin/shmserv" >"$tmp/shmserv.out" 2>&1 &
  server_pid=$!
  local shm=
  for _ in $(seq 50); do
    "$bin/shmadm" create 1m >/dev/null 2>&1 && { shm=1; break; }
    sleep 0.1
  done
  [ -n "$shm" ] || { echo "$(basename "$0"): no shared-memory segment" >&2; exit 1; }
}
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
bench_best() {
  local side=$1 b= t
  shift
  for _ in $(seq "$runs"); do
    t=$("run_$side" "$@") || return 1
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
# free_port is the end-to-end tests' own.
. "$root/tests/e2e_lib.sh"
