#!/usr/bin/env bash
# A private PostgreSQL server for the tests of the PostgreSQL store.
#   pg-fixture.sh start DIR   makes DIR, creates a cluster in DIR/srv with
#                             one superuser "tolvex" whose password is new
#                             and random each time, starts the server on a
#                             Unix socket in DIR/srv (no TCP port), waits
#                             until it answers and prints the socket folder
#   pg-fixture.sh stop DIR    stops that server (SIGINT, a fast shutdown,
#                             by the pid it wrote), waits for its end and
#                             removes DIR
# Clients find the password in DIR/pgpass (mode 0600, the format of
# PGPASSFILE) and the socket folder in DIR/socket.
# The server refuses to run as root: as root the cluster belongs to the
# unprivileged user TOLVEX_PG_USER (default nobody), who gets DIR/srv
# and nothing else; otherwise to the caller. It never touches a server
# of the system's.
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?directory}
srv=$dir/srv

# The newest installed server version's programs: Debian keeps them off
# PATH, under /usr/lib/postgresql/VERSION/bin.
pg_bin() {
  local b
  b=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [ -n "$b" ] && [ -x "$b/initdb" ] || { echo "pg-fixture: initdb is missing (install postgresql)" >&2; exit 2; }
  echo "$b"
}
# Runs a command as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$owner" --regid="$(id -g "$owner")" --clear-groups -- "$@"
  else
    "$@"
  fi
}
stop_server() {
  [ -f "$srv/data/postmaster.pid" ] || return 0
  local pid
  pid=$(head -1 "$srv/data/postmaster.pid")
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
}

owner=$(id -un)
[ "$(id -u)" -ne 0 ] || owner=${TOLVEX_PG_USER:-nobody}

case $cmd in
start)
  bin=$(pg_bin)
  command -v psql >/dev/null || { echo "pg-fixture: psql is missing (install postgresql-client)" >&2; exit 2; }
  mkdir -p "$dir"
  # The owner passes through DIR to its own folder and sees nothing else.
  chmod 711 "$dir"
  mkdir -p "$srv"
  chmod 700 "$srv"
  [ "$(id -u)" -ne 0 ] || chown "$owner:" "$srv"
  as_owner test -w "$srv" || { echo "pg-fixture: $owner cannot reach $srv (a folder above it is closed to that user)" >&2; exit 2; }
  umask 077
  pw=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$pw" > "$srv/pw.tmp"
  [ "$(id -u)" -ne 0 ] || chown "$owner:" "$srv/pw.tmp"
  if ! as_owner "$bin/initdb" -D "$srv/data" -U tolvex --pwfile="$srv/pw.tmp" \
      --auth-local=scram-sha-256 --auth-host=reject -E UTF8 --locale=C >"$srv/initdb.log" 2>&1; then
    rm -f "$srv/pw.tmp"
    cat "$srv/initdb.log" >&2
    exit 1
  fi
  rm -f "$srv/pw.tmp"
  printf '%s:5432:*:tolvex:%s\n' "$srv" "$pw" > "$dir/pgpass"
  chmod 600 "$dir/pgpass"
  printf '%s\n' "$srv" > "$dir/socket"
  if ! as_owner "$bin/pg_ctl" -D "$srv/data" -l "$srv/server.log" -w -t 60 \
      -o "-c listen_addresses= -c unix_socket_directories=$srv -p 5432" start >"$srv/pg_ctl.log" 2>&1; then
    cat "$srv/pg_ctl.log" "$srv/server.log" >&2 || true
    stop_server
    exit 1
  fi
  echo "$srv"
  ;;
stop)
  stop_server
  rm -rf "$dir"
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
