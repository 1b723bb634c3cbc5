#!/usr/bin/env bash
# A private slapd for the directory tests.
#   slapd-fixture.sh start DIR   makes DIR, loads the configuration and the
#                                entries, starts slapd on a free port of
#                                127.0.0.1 and 127.0.0.2, waits until it
#                                answers, and prints the port
#   slapd-fixture.sh restart DIR stops that slapd and starts it again on
#                                the same port (a server that went away)
#   slapd-fixture.sh stop DIR    stops that slapd (SIGTERM, by its pid) and
#                                removes DIR
# slapd leaves its starter; a watch started with it stops it (by its pid)
# and removes DIR once the process that asked for the start (the caller
# of "start", or SLAPD_FIXTURE_OWNER) has gone without a "stop": a test
# that CTest kills at its time-out runs no clean-up of its own.
# It never touches the system's slapd. The root password is the fixture's
# own, given in TOLVEX_LDAP_ROOTPW (default "fixture-secret").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?start or stop}
dir=${2:?directory}
PATH=$PATH:/usr/sbin:/sbin
# Waits up to 60 s for the server on port $1 to answer.
wait_for() {
  for i in $(seq 1 1200); do
    ldapsearch -x -LLL -H "ldap://127.0.0.1:$1" -b "" -s base namingContexts >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
# Stops the server of $dir by its pid and waits for its end.
stop_server() {
  [ -f "$dir/slapd.pid" ] || return 0
  local pid
  pid=$(cat "$dir/slapd.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
}
case $cmd in
start)
  for tool in slapd slapadd slappasswd ldapsearch; do
    command -v $tool >/dev/null || { echo "slapd-fixture: $tool is missing (install slapd and ldap-utils)" >&2; exit 2; }
  done
  mkdir -p "$dir/config" "$dir/data"
  chmod 700 "$dir"
  pw=${TOLVEX_LDAP_ROOTPW:-fixture-secret}
  hash=$(slappasswd -s "$pw")
  {
    while IFS= read -r line; do
      if [ "$line" = "@SCHEMAS@" ]; then
        for s in core cosine inetorgperson; do
          grep -v '^#' /etc/ldap/schema/$s.ldif; echo
        done
      else
        line=${line//@DIR@/$dir}
        line=${line//@ROOTPW@/$hash}
        printf '%s\n' "$line"
      fi
    done < "$here/config.ldif.in"
  } > "$dir/config.ldif"
  slapadd -n0 -F "$dir/config" -l "$dir/config.ldif" >"$dir/slapadd.log" 2>&1 || { cat "$dir/slapadd.log" >&2; exit 1; }
  slapadd -n1 -F "$dir/config" -l "$here/data.ldif" >>"$dir/slapadd.log" 2>&1 || { cat "$dir/slapadd.log" >&2; exit 1; }
  for attempt in 1 2 3 4 5 6 7 8; do
    # A port of the dynamic range; slapd fails when it is taken, and the
    # next attempt takes another.
    port=$((20000 + RANDOM % 30000))
    slapd -F "$dir/config" -h "ldap://127.0.0.1:$port/ ldap://127.0.0.2:$port/" >>"$dir/slapd.log" 2>&1 || continue
    if wait_for "$port"; then
      echo "$port" > "$dir/port"
      owner=${SLAPD_FIXTURE_OWNER:-$PPID}
      (
        exec </dev/null >/dev/null 2>&1
        while kill -0 "$owner" 2>/dev/null && [ -d "$dir" ]; do sleep 1; done
        [ -d "$dir" ] || exit 0
        stop_server
        rm -rf "$dir"
      ) &
      echo "$port"
      exit 0
    fi
    [ -f "$dir/slapd.pid" ] && kill "$(cat "$dir/slapd.pid")" 2>/dev/null || true
  done
  echo "slapd-fixture: slapd did not start" >&2
  cat "$dir/slapd.log" >&2 || true
  exit 1
  ;;
stop)
  stop_server
  rm -rf "$dir"
  ;;
restart)
  stop_server
  port=$(cat "$dir/port")
  slapd -F "$dir/config" -h "ldap://127.0.0.1:$port/ ldap://127.0.0.2:$port/" >>"$dir/slapd.log" 2>&1
  wait_for "$port" || { echo "slapd-fixture: slapd did not start again" >&2; exit 1; }
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
