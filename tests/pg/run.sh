#!/usr/bin/env bash
# The private PostgreSQL server of pg-fixture.sh, proved on its own: it
# starts, answers the fixture's user with the password of DIR/pgpass on
# its Unix socket alone, refuses a wrong password, and is gone, with its
# folder, after a stop by its pid.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case=${1:?case}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tlx_pg.XXXXXX")
# The server's owner (nobody, when the tests run as root) passes through.
chmod 711 "$work"
dir=$work/pg
cleanup() { bash "$here/pg-fixture.sh" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
case $case in
fixture)
  sock=$(bash "$here/pg-fixture.sh" start "$dir")
  [ "$sock" = "$(cat "$dir/socket")" ] || fail "socket folder '$sock' is not the one in DIR/socket"
  [ "$(stat -c %a "$dir/pgpass")" = 600 ] || fail "pgpass is not 0600"
  got=$(PGPASSFILE=$dir/pgpass psql -X -h "$sock" -U tolvex -d postgres -Atc "select 40 + 2, current_setting('listen_addresses')")
  [ "$got" = "42|" ] || fail "query through the socket gave '$got'"
  # A wrong password is refused; so is no password at all.
  printf '%s:5432:*:tolvex:wrong\n' "$sock" > "$work/badpass"
  chmod 600 "$work/badpass"
  if PGPASSFILE=$work/badpass psql -X -w -h "$sock" -U tolvex -d postgres -Atc "select 1" >"$work/bad.out" 2>&1; then
    fail "a wrong password was let in"
  fi
  grep -q "password authentication failed" "$work/bad.out" || fail "wrong password: $(cat "$work/bad.out")"
  if PGPASSFILE=/dev/null psql -X -w -h "$sock" -U tolvex -d postgres -Atc "select 1" >/dev/null 2>&1; then
    fail "no password was let in"
  fi
  # No TCP port: the pid file's listen-address line is empty.
  [ -z "$(sed -n 6p "$dir/srv/data/postmaster.pid")" ] || fail "the server listens on TCP"
  pid=$(head -1 "$dir/srv/data/postmaster.pid")
  kill -0 "$pid" || fail "no server at pid $pid"
  bash "$here/pg-fixture.sh" stop "$dir"
  ! kill -0 "$pid" 2>/dev/null || fail "the server (pid $pid) outlived its stop"
  [ ! -e "$dir" ] || fail "the stop left $dir"
  ;;
*) fail "unknown case $case" ;;
esac
echo PASS
