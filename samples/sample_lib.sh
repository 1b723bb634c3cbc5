# The parts that samples/run.sh and samples/run-tty.sh share, sourced after
# they set $root, $build and $here:
#   sample_lock            the one-run lock ($build/sample.lock), or exit 1
#   sample_build TARGET..  the normal build of tolvex, its tools and these
#                          targets (unless SAMPLE_NO_BUILD=1), or exit 1
#   sample_install         the installation in $build/sample: $zre, $bin,
#                          $rtlog, $central and the environment of a run
#   sample_start_server    the shared-memory server and its segment
#                          ($server_pid), or exit 1
#   sample_stop_server     the segment removed and the server stopped
#   sample_show_logs RC    the run's logs and tolvex's status RC

# The lock is the open file: it goes with the script, however it ends.
# The programs it starts do not inherit it (9>&-), so that nothing left
# behind can hold it.
sample_lock() {
  mkdir -p "$build"
  local lockfile=$build/sample.lock holder
  exec 9<>"$lockfile"
  if ! flock -n 9; then
    holder=$(head -c 64 "$lockfile" | tr -cd '0-9')
    echo "sample: another run of the sample is active${holder:+ (process $holder)}; wait for it to end or stop it with Ctrl-C" >&2
    exit 1
  fi
  printf '%s\n' "$$" >"$lockfile"
}

sample_build() {
  bin=$build/bin
  [ "${SAMPLE_NO_BUILD:-}" != 1 ] || return 0
  # The normal build, with this configuration spelt out so that a build
  # directory made for tests (sanitizers, tests on) is not inherited silently.
  local t targets=()
  for t in tolvex objasm formasm tsscomp shmserv shmadm tolvex_fs ipc_boot sh_server tvxdrv tvxdrvlib "$@"; do
    targets+=(-t "$t")
  done
  echo "sample: building tolvex and its tools in $build"
  bash "$root/scripts/build.sh" -q "${targets[@]}" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=OFF \
    -DTOLVEX_TESTS=OFF 9>&- || { echo "sample: the build failed" >&2; exit 1; }
}

sample_install() {
  echo "sample: making the sample installation in $build/sample"
  zre=$(bash "$here/install.sh" "$build/sample" "$bin" 9>&-)
  export ZRE=$zre ZRE_TMP=$zre/tmp
  unset ZRE_LOG ZRE_REM ZRE_NAME ZRE_USER SHMTYPE CORE SPECIAL_SERVER
  rtlog=$zre/log/sample.log
  central=$zre/log/tolvex.log
  # Both logs and the server's output go to log/: without it writable nothing
  # of a run could be shown.
  local probe=$zre/log/.sample-write-probe.$$
  if ! { : >"$probe"; } 2>/dev/null; then
    echo "sample: cannot write to $zre/log, where the run's logs go (is it read-only, or owned by another user?)" >&2
    exit 1
  fi
  rm -f "$probe"
}

# The server runs in a session of its own, so that Ctrl-C reaches only the
# script, which stops the run time first, while the server still answers
# its detach (a server gone first would keep the run time waiting for it).
sample_start_server() {
  server_pid=
  setsid "$bin/shmserv" >"$zre/log/shmserv.out" 2>&1 9>&- &
  server_pid=$!
  local made=
  for _ in $(seq 100); do
    if "$bin/shmadm" create 1m >/dev/null 2>&1; then made=1; break; fi
    # One server serves an installation: a server that ends at once found
    # another one there.
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$made" ]; then
    kill -0 "$server_pid" 2>/dev/null || server_pid=
    echo "sample: no shared-memory segment could be made for $zre:" >&2
    cat "$zre/log/shmserv.out" >&2
    [ -s "$central" ] && cat "$central" >&2
    exit 1
  fi
  rm -f "$rtlog" "$central"  # only this run's lines are shown
}

sample_stop_server() {
  [ -n "${server_pid:-}" ] || return 0
  # A server that a Ctrl-C ended already cannot remove the segment: the
  # names go then (the run time has ended, nothing is attached).
  "$bin/shmadm" remove >/dev/null 2>&1 || "$bin/shmadm" purge >/dev/null 2>&1 || true
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

sample_show_logs() { # rc
  echo "--- run-time log ($rtlog):"
  if [ -s "$rtlog" ]; then cat "$rtlog"; else echo "(empty)"; fi
  if [ -s "$central" ]; then  # it only gets entries when something went wrong
    echo "--- central log ($central):"
    cat "$central"
  fi
  echo "--- tolvex ended with status $1"
}
