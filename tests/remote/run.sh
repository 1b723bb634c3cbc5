#!/bin/bash
# Runs the sample with its objects on "localhost!": the run time boots the
# file server through a login (our daemon with PAM over pam_pwdfile, GSSAPI
# against a KDC of the test's own, or rexec on the daemon's opt-in port),
# and checks that the results equal the local run's.
#   run.sh CASE BIN_DIR
# As root the daemon authenticates "nobody" and the file server runs as that
# account; otherwise the account of the test.
set -u
case_name=$1 bin=$2
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
tolvex=$bin/tolvex shmserv=$bin/shmserv shmadm=$bin/shmadm logind=$bin/logind

. "$here/../e2e_lib.sh"
e2e_init tlx_remote
daemon_pid= kdc_pid=
remote_cleanup() {
  for p in $daemon_pid $kdc_pid; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  e2e_cleanup
}
trap remote_cleanup EXIT
# The account on the far side must read both trees.
chmod 755 "$tmp"
if [ "$(id -u)" = 0 ]; then acct=nobody; else acct=$(id -un); fi
user=$(id -un)
export USER=$user
zre2=$tmp/zre2
for t in "$zre" "$zre2"; do
  bash "$samples/install.sh" "$t" "$bin" >/dev/null || { echo "sample installation failed"; exit 1; }
done
chmod 1777 "$zre2/log"
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER

# The daemon's PAM service: pam_pwdfile over a file hashed now.
password="Remote pw 7"
pam_service "$acct" "$password"

# A realm of the test's own: the KDC on a free loopback port, the daemon's
# keytab for host/localhost, a ticket for the account.
start_kdc() {
  local k=$tmp/krb port
  mkdir -p "$k"
  # A loopback port that nothing answers on.
  for port in $(shuf -i 20000-60000 -n 20); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  cat >"$k/krb5.conf" <<EOF
[libdefaults]
 default_realm = TOLVEX.TEST
 dns_canonicalize_hostname = false
 rdns = false
 dns_lookup_kdc = false
 dns_lookup_realm = false
[realms]
 TOLVEX.TEST = {
  kdc = 127.0.0.1:$port
 }
[domain_realm]
 localhost = TOLVEX.TEST
EOF
  cat >"$k/kdc.conf" <<EOF
[kdcdefaults]
 kdc_ports = $port
 kdc_tcp_ports = $port
[realms]
 TOLVEX.TEST = {
  database_name = $k/principal
  key_stash_file = $k/stash
  acl_file = $k/kadm5.acl
 }
[logging]
 kdc = FILE:$k/kdc.log
EOF
  : >"$k/kadm5.acl"
  export KRB5_CONFIG=$k/krb5.conf KRB5_KDC_PROFILE=$k/kdc.conf KRB5CCNAME=FILE:$k/ccache
  {
    /usr/sbin/kdb5_util create -s -r TOLVEX.TEST -P "master $$" &&
      /usr/sbin/kadmin.local -q "addprinc -pw kerberos-$$ $acct" &&
      /usr/sbin/kadmin.local -q "addprinc -randkey host/localhost" &&
      /usr/sbin/kadmin.local -q "ktadd -k $k/keytab host/localhost"
  } >"$k/setup.log" 2>&1 || { cat "$k/setup.log"; echo "realm set-up failed"; exit 1; }
  /usr/sbin/krb5kdc -n >"$k/kdc.out" 2>&1 &
  kdc_pid=$!
  for _ in $(seq 600); do
    echo "kerberos-$$" | /usr/bin/kinit "$acct" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "no ticket from the test KDC"
  exit 1
}

start_daemon() { start_logind "$@"; }  # extra options

# lib/user/r<user>: the line for localhost.
remote_line() { echo "$1" >"$zre/lib/user/r$user"; chmod 600 "$zre/lib/user/r$user"; }
scrambled() { echo "$1" | "$bin/tlxscramble"; }
# The objects come through the file server: a remote directory of this
# tree, or a host-only entry that the server resolves in its own tree.
remote_objects() {
  printf 'd:${ZRE}/dict\nottiex:${ZRE}/tools/TT7.1_A\n*:%s\n' "$1" >"$zre/lib/fd6.2.tst"
}
same_as_local() {
  run_program ospsmpmain
  messages >"$tmp/got"
  check "the sample's results equal the local run's" diff "$samples/ospsmpmain.expected" "$tmp/got"
  check "the login daemon ran the boot program for $acct" has "$tmp/logind.log" "for '$acct'"
  check "the file server runs as $acct" [ "$(stat -c %U "$zre2/log/fs6.log" 2>/dev/null)" = "$acct" ]
}

with_shm
case $case_name in
  vesk)
    start_daemon
    remote_line "localhost VESK:$port!$zre2 $acct $(scrambled "$password") no no"
    remote_objects 'localhost!${ZRE}/objs'
    same_as_local
    check "no password in the daemon's log" lacks "$tmp/logind.log" "$password"
    ;;
  vesk_host_only)
    # The client's tree has no objects: the server's tree has them.
    start_daemon
    remote_line "localhost VESK:$port!$zre2 $acct $(scrambled "$password") no no"
    remote_objects 'localhost!'
    rm -rf "$zre/objs"
    same_as_local
    ;;
  sspi)
    start_kdc
    start_daemon -k "$tmp/krb/keytab"
    remote_line "localhost SSPI:$port!$zre2"
    remote_objects 'localhost!${ZRE}/objs'
    same_as_local
    check "the daemon took the security exchange" has "$tmp/logind.log" "sspi '$zre2/bin/ipc_boot' for '$acct'"
    ;;
  unilog)
    start_daemon
    remote_line "localhost UNILOG:$rexec_port!$zre2 $acct $(scrambled "$password") no no"
    remote_objects 'localhost!${ZRE}/objs'
    same_as_local
    check "rexec asked for the versioned boot program" has "$tmp/logind.log" "bin/ipc_boot6.2"
    ;;
  wrong_password)
    start_daemon
    remote_line "localhost VESK:$port!$zre2 $acct $(scrambled "not the password") no no"
    remote_objects 'localhost!${ZRE}/objs'
    "$tolvex" -server -logfile "$rtlog" ospsmpmain </dev/null
    rc=$?
    check "exit 1" [ $rc = 1 ]
    check "the login's failure line" has "$central" \
      "Error 3 (Login incorrect) : vesklogin failed host 'localhost' username '$acct' command '$zre2/bin/ipc_boot'."
    check "no password in the central log" lacks "$central" "not the password"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if [ $fail != 0 ]; then
  for f in "$rtlog" "$central" "$tmp/logind.log" "$zre2/log/fs6.log"; do
    [ -e "$f" ] && { echo "--- $f:"; head -n 200 "$f"; }
  done
fi
exit $fail
