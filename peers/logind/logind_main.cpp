// The login daemon: runs a command for an authenticated account with the
// connection as the command's descriptors 0 and 1.
//
// On its port it speaks "VesKLogin" (user and password checked by PAM under
// a service of its own) and "VesKSSPI" (GSSAPI from its keytab, the
// principal mapped to an account by gss_localname); rexec only on a second
// port, and only with -r. It listens on loopback unless given an address:
// a scrambled password travels as good as clear. As root it switches to the
// account; otherwise it serves only its own account. Passwords are never
// logged. Each connection is served by a child of its own under a time
// limit. Children that have not authenticated yet are capped, in all (-m,
// default 100) and per peer address (-M, default 10): a connection beyond
// either cap is closed at once, so that a flood of idle connections holds
// neither processes nor the logins of other peers.
//
//   logind [-a addr] [-p port] [-r rexec-port] [-f port-file] [-s service]
//          [-P pam-dir] [-k keytab] [-g packages] [-t seconds]
//          [-m max-unauthenticated] [-M max-unauthenticated-per-peer]
//
// -p 0 and -r 0 choose free ports; -f writes "port rexec-port\n" once both
// listen. -g lists the accepted packages, comma-separated (default
// "negotiate,kerberos").
#include <arpa/inet.h>
#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc_login.h"
#include "peers/logind/logind.h"

namespace {

struct options {
  std::string addr = "127.0.0.1";
  int port = LOGIN_DEFAULT_PORT;
  int rexec_port = -1;  // off
  std::string port_file, service = "tolvex-login", pam_dir, keytab;
  std::vector<std::string> packages{"negotiate", "kerberos"};
  int timeout = 30;
  int max_unauth = 100, max_unauth_peer = 10;
} opt;

// In a child: the write end of its pipe to the daemon, closed once the peer
// has authenticated (or by the child's end), which takes the child off the
// daemon's count of unauthenticated ones.
int g_unauth_fd = -1;
void authenticated() {
  if (g_unauth_fd >= 0) close(g_unauth_fd);
  g_unauth_fd = -1;
}

int listen_on(const std::string& addr, int port, int* chosen) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1) {
    Log_mesg(LOG_HERE, "logind", 0, "bad address '%s'", addr.c_str());
    close(s);
    return -1;
  }
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Log_mesg(LOG_HERE, "logind", 0, "cannot listen on %s:%d: %s", addr.c_str(), port, std::strerror(errno));
    close(s);
    return -1;
  }
  *chosen = ntohs(a.sin_port);
  return s;
}

// ---- accounts ----

struct pam_secret {
  const char* password;
};

int conv(int n, const pam_message** msg, pam_response** resp, void* data) {
  auto* sec = static_cast<pam_secret*>(data);
  auto* r = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!r) return PAM_BUF_ERR;
  for (int i = 0; i < n; i++) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      r[i].resp = strdup(sec->password);
      if (!r[i].resp) {
        for (int j = 0; j < i; j++) std::free(r[j].resp);
        std::free(r);
        return PAM_BUF_ERR;
      }
    }
  }
  *resp = r;
  return PAM_SUCCESS;
}

bool pam_check(const std::string& account, const char* password) {
  pam_secret sec{password};
  pam_conv c{conv, &sec};
  pam_handle_t* h = nullptr;
  int rc = opt.pam_dir.empty() ? pam_start(opt.service.c_str(), account.c_str(), &c, &h)
                               : pam_start_confdir(opt.service.c_str(), account.c_str(), &c, opt.pam_dir.c_str(), &h);
  if (rc != PAM_SUCCESS) {
    Log_mesg(LOG_HERE, "logind", 0, "pam_start failed: %d", rc);
    return false;
  }
  rc = pam_authenticate(h, PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, PAM_DISALLOW_NULL_AUTHTOK);
  if (rc != PAM_SUCCESS) Log_mesg(LOG_HERE, "logind", 0, "authentication of '%s' failed: %s", account.c_str(), pam_strerror(h, rc));
  pam_end(h, rc);
  return rc == PAM_SUCCESS;
}

// Becomes the account (as root) or checks that it is ours. False with a
// log line otherwise.
bool become(const std::string& account) {
  passwd pw{}, *res = nullptr;
  char buf[4096];
  if (getpwnam_r(account.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) {
    Log_mesg(LOG_HERE, "logind", 0, "no account '%s'", account.c_str());
    return false;
  }
  if (geteuid() != 0) {
    if (res->pw_uid != geteuid()) {
      Log_mesg(LOG_HERE, "logind", 0, "refused '%s': not running as root, only the own account is served", account.c_str());
      return false;
    }
    return true;
  }
  if (initgroups(res->pw_name, res->pw_gid) != 0 || setgid(res->pw_gid) != 0 || setuid(res->pw_uid) != 0) {
    Log_mesg(LOG_HERE, "logind", 0, "cannot switch to '%s': %s", account.c_str(), std::strerror(errno));
    return false;
  }
  if (setuid(0) == 0) {  // must be gone for good
    Log_mesg(LOG_HERE, "logind", 0, "switch to '%s' is reversible; refused", account.c_str());
    return false;
  }
  if (chdir(res->pw_dir) != 0 && chdir("/") != 0) return false;
  return true;
}

// Checks the command for the account now in force. The argument vector or
// false.
bool runnable(const std::string& command, std::vector<std::string>* argv) {
  if (!logind_split_command(command, argv)) {
    Log_mesg(LOG_HERE, "logind", 0, "command refused: not an absolute program path");
    return false;
  }
  if (access((*argv)[0].c_str(), X_OK) != 0) {
    Log_mesg(LOG_HERE, "logind", 0, "cannot run '%s': %s", (*argv)[0].c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Replaces this process by the command with the connection on 0 and 1, or
// (keep false) runs it detached and returns.
void run(int sock, const std::vector<std::string>& args, bool keep) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A login passes no environment of the peer; sanitizer settings of our
  // own test builds pass through.
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  for (const char* keep_var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "KRB5_CONFIG"})
    if (const char* v = std::getenv(keep_var)) env.push_back(std::string(keep_var) + "=" + v);
  if (const passwd* pw = getpwuid(getuid())) {
    env.push_back(std::string("HOME=") + pw->pw_dir);
    env.push_back(std::string("USER=") + pw->pw_name);
    env.push_back(std::string("LOGNAME=") + pw->pw_name);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (!keep) {
    pid_t p = fork();
    if (p != 0) return;
    setsid();
    int nul = open("/dev/null", O_RDWR);
    sock = nul;
  }
  dup2(sock, 0);
  dup2(sock, 1);
  if (sock > 1) close(sock);
  // The command starts clean: neither the connection's time limit nor the
  // daemon's ignored signals go with it (an ignored SIGCHLD would break
  // every wait of the command for its own children).
  alarm(0);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// ---- VesKLogin ----

void reply(login_conn* c, uint16_t status, const char* text) {
  size_t len = 2 + std::strlen(text) + 1;
  qe_send_u16(c, 1);
  qe_send_u16(c, static_cast<uint16_t>(len));
  qe_send_u16(c, status);
  qe_send_string(c, text);
}

// The password check and the switch for the own protocol and rexec: the
// account or "" after a log line. Bad users and bad passwords look alike.
std::string authenticate(const std::string& user, const char* password) {
  std::string account;
  if (!logind_account(user, &account)) {
    Log_mesg(LOG_HERE, "logind", 0, "login refused: invalid account name");
    return "";
  }
  if (!pam_check(account, password) || !become(account)) return "";
  authenticated();
  return account;
}

void serve_login(login_conn* c) {
  uint16_t version, length;
  if (qe_recv_u16(c, &version) != 0 || qe_recv_u16(c, &length) != 0) return;
  if (version != 1) {
    Log_mesg(LOG_HERE, "logind", 0, "protocol version %d not spoken", version);
    reply(c, 4, "Protocol version not supported");
    return;
  }
  if (length > LOGIND_BODY_MAX) {
    reply(c, 6, "Request too long");
    return;
  }
  std::vector<uint8_t> body(length);
  if (qe_recv_raw(c, body.data(), length) != 0) return;
  logind_request rq;
  const char* why = nullptr;
  if (logind_parse_request(body.data(), body.size(), &rq, &why) != 0) {
    Log_mesg(LOG_HERE, "logind", 0, "bad request block: %s", why);
    reply(c, 6, "Bad request block");
    return;
  }
  explicit_bzero(body.data(), body.size());
  char user[256], password[256];
  if (qe_decrypt(rq.user.c_str(), user, sizeof user, rq.method) != 0 ||
      qe_decrypt(rq.password.c_str(), password, sizeof password, rq.method) != 0) {
    Log_mesg(LOG_HERE, "logind", 0, "cannot decrypt the request (crypt method %d)", rq.method);
    reply(c, 6, "Bad request block");
    return;
  }
  std::string account = authenticate(user, password);
  explicit_bzero(password, sizeof password);
  std::vector<std::string> argv;
  if (account.empty()) {
    reply(c, 3, "Login incorrect");
    return;
  }
  // Action 0 with no command is a password check: the login is the answer.
  if (rq.action == 0 && rq.command.empty()) {
    reply(c, 0, "");
    return;
  }
  if (!runnable(rq.command, &argv)) {
    reply(c, 5, "Command cannot be run");
    return;
  }
  Log_mesg(LOG_HERE, "logind", 0, "running '%s' for '%s'", argv[0].c_str(), account.c_str());
  reply(c, 0, "");
  run(c->sock, argv, rq.action == 1);
}

// ---- rexec ----

bool recv_bounded(login_conn* c, char* buf, size_t size) {
  if (qe_recv_string(c, buf, size) != 0) return false;
  return std::strlen(buf) + 1 < size;  // a cut text is refused
}

void rexec_fail(login_conn* c, const char* text) {
  uint8_t one = 1;
  qe_send_raw(c, &one, 1);
  qe_send_raw(c, text, std::strlen(text));
  qe_send_raw(c, "\n", 1);
}

void serve_rexec(login_conn* c) {
  char port[16], user[256], password[256];
  static char command[LOGIN_COMMAND_MAX + 2];
  if (!recv_bounded(c, port, sizeof port) || !recv_bounded(c, user, sizeof user) ||
      !recv_bounded(c, password, sizeof password) || !recv_bounded(c, command, sizeof command)) {
    explicit_bzero(password, sizeof password);
    rexec_fail(c, "Bad request");
    return;
  }
  if (port[0]) {  // connecting back to a port the peer names is not done
    explicit_bzero(password, sizeof password);
    rexec_fail(c, "Error port not supported");
    return;
  }
  std::string account = authenticate(user, password);
  explicit_bzero(password, sizeof password);
  std::vector<std::string> argv;
  if (account.empty()) return rexec_fail(c, "Login incorrect");
  if (!runnable(command, &argv)) return rexec_fail(c, "Command cannot be run");
  Log_mesg(LOG_HERE, "logind", 0, "rexec '%s' for '%s'", argv[0].c_str(), account.c_str());
  uint8_t zero = 0;
  if (qe_send_raw(c, &zero, 1) != 0) return;
  run(c->sock, argv, true);
}

// ---- VesKSSPI ----

void send_code(login_conn* c, uint16_t code, const void* data, size_t n) {
  qe_send_u16(c, code);
  qe_send_u16(c, static_cast<uint16_t>(n));
  qe_send_raw(c, data, n);
}
void send_text(login_conn* c, uint16_t code, const char* text) { send_code(c, code, text, std::strlen(text) + 1); }

void gss_log(const char* what, OM_uint32 major, OM_uint32 minor) {
  std::string text;
  for (int kind : {GSS_C_GSS_CODE, GSS_C_MECH_CODE}) {
    OM_uint32 ctx = 0, m;
    do {
      gss_buffer_desc b{};
      if (gss_display_status(&m, kind == GSS_C_GSS_CODE ? major : minor, kind, GSS_C_NO_OID, &ctx, &b) != 0) break;
      text += std::string(static_cast<char*>(b.value), b.length) + "; ";
      gss_release_buffer(&m, &b);
    } while (ctx);
  }
  Log_mesg(LOG_HERE, "logind", 0, "%s: %s", what, text.c_str());
}

bool accepted(const std::string& pkg) {
  for (const std::string& p : opt.packages)
    if (p == pkg) return true;
  return false;
}

// Reads one block {package, u16 length, token}.
bool recv_token(login_conn* c, std::string* pkg, std::vector<uint8_t>* token) {
  char name[64];
  uint16_t n;
  if (!recv_bounded(c, name, sizeof name) || qe_recv_u16(c, &n) != 0) return false;
  token->resize(n);
  if (qe_recv_raw(c, token->data(), n) != 0) return false;
  *pkg = name;
  return true;
}

void serve_sspi(login_conn* c) {
  std::string pkg;
  std::vector<uint8_t> token;
  if (!recv_token(c, &pkg, &token)) return;
  for (int restarts = 0; !accepted(pkg) || logind_token_package(token.data(), token.size()) != pkg; restarts++) {
    if (restarts >= 3 || opt.packages.empty()) {
      send_text(c, 0, "No common security package");
      return;
    }
    Log_mesg(LOG_HERE, "logind", 0, "package '%s' not accepted here; offering '%s'", pkg.c_str(), opt.packages[0].c_str());
    send_text(c, 1, opt.packages[0].c_str());
    if (!recv_token(c, &pkg, &token)) return;
  }
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t src = GSS_C_NO_NAME;
  gss_OID mech = GSS_C_NO_OID;
  OM_uint32 minor, major, flags = 0;
  for (int steps = 0;; steps++) {
    gss_buffer_desc in{token.size(), token.data()}, out{};
    major = gss_accept_sec_context(&minor, &ctx, GSS_C_NO_CREDENTIAL, &in, GSS_C_NO_CHANNEL_BINDINGS, &src, &mech,
                                   &out, &flags, nullptr, nullptr);
    if (GSS_ERROR(major)) {
      gss_log("gss_accept_sec_context", major, minor);
      if (out.length) gss_release_buffer(&minor, &out);
      send_text(c, 0, "Authentication failed");
      return;
    }
    if (!(major & GSS_S_CONTINUE_NEEDED) && (!(flags & GSS_C_MUTUAL_FLAG) || out.length == 0)) {
      // Without a last token the client could not complete its side.
      gss_release_buffer(&minor, &out);
      send_text(c, 0, "Mutual authentication required");
      return;
    }
    send_code(c, 2, out.value, out.length);
    gss_release_buffer(&minor, &out);
    if (!(major & GSS_S_CONTINUE_NEEDED)) break;
    std::string p2;
    if (steps > 8 || !recv_token(c, &p2, &token)) return;
  }
  gss_buffer_desc local{};
  major = gss_localname(&minor, src, mech, &local);
  if (GSS_ERROR(major)) {
    gss_log("gss_localname", major, minor);
    send_text(c, 0, "Principal has no local account");
    return;
  }
  std::string name(static_cast<char*>(local.value), local.length), account;
  gss_release_buffer(&minor, &local);
  gss_release_name(&minor, &src);
  gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
  static char command[LOGIN_COMMAND_MAX + 2];
  if (!recv_bounded(c, command, sizeof command)) return;
  std::vector<std::string> argv;
  if (!logind_account(name, &account) || !become(account)) {
    send_text(c, 0, "Login incorrect");
    return;
  }
  authenticated();
  if (!runnable(command, &argv)) {
    send_text(c, 0, "Command cannot be run");
    return;
  }
  Log_mesg(LOG_HERE, "logind", 0, "sspi '%s' for '%s'", argv[0].c_str(), account.c_str());
  send_text(c, 0, "");
  run(c->sock, argv, true);
}

void serve(int s, bool rexec) {
  alarm(static_cast<unsigned>(opt.timeout));
  login_conn c;
  login_conn_init(&c, s);
  if (rexec) return serve_rexec(&c);
  char magic[16];
  if (!recv_bounded(&c, magic, sizeof magic)) return;
  if (std::strcmp(magic, "VesKLogin") == 0) return serve_login(&c);
  if (std::strcmp(magic, "VesKSSPI") == 0) return serve_sspi(&c);
  Log_mesg(LOG_HERE, "logind", 0, "unknown protocol");
}

int usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: logind [-a addr] [-p port] [-r rexec-port] [-f port-file] [-s service] [-P pam-dir]\n"
               "              [-k keytab] [-g packages] [-t seconds] [-m max-unauthenticated]\n"
               "              [-M max-unauthenticated-per-peer]\n");
  return out == stdout ? 0 : 2;
}

// The children that have not authenticated yet: the read end of each one's
// pipe and its peer's address.
struct unauth_child {
  int fd;
  in_addr_t peer;
};
std::vector<unauth_child> unauth;

int peer_count(in_addr_t peer) {
  int n = 0;
  for (const unauth_child& c : unauth) n += c.peer == peer;
  return n;
}

// A refusal is logged at most once a second: the flood itself must not
// flood the log.
void log_refusal(in_addr_t peer, const char* which, int limit) {
  static int64_t last = -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (last >= 0 && now.tv_sec - last < 1) return;
  last = now.tv_sec;
  char text[INET_ADDRSTRLEN] = "?";
  in_addr a{peer};
  inet_ntop(AF_INET, &a, text, sizeof text);
  Log_mesg(LOG_HERE, "logind", 0, "connection from %s refused: %d unauthenticated connections %s", text, limit, which);
}

// Accepts one connection and serves it in a child, unless a cap refuses it.
void accept_one(int listener, bool rexec, int ls, int rs) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  int s = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (s < 0) return;
  in_addr_t peer = from.sin_addr.s_addr;
  if (int(unauth.size()) >= opt.max_unauth) {
    log_refusal(peer, "in all", opt.max_unauth);
    close(s);
    return;
  }
  if (peer_count(peer) >= opt.max_unauth_peer) {
    log_refusal(peer, "from this address", opt.max_unauth_peer);
    close(s);
    return;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    close(s);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(ls);
    if (rs >= 0) close(rs);
    for (const unauth_child& c : unauth) close(c.fd);
    close(p[0]);
    g_unauth_fd = p[1];
    serve(s, rexec);
    _exit(0);
  }
  close(p[1]);
  close(s);
  if (pid < 0) {
    close(p[0]);
    return;
  }
  unauth.push_back({p[0], peer});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout);
  int ch;
  while ((ch = getopt(argc, argv, "a:p:r:f:s:P:k:g:t:m:M:")) != -1) {
    switch (ch) {
      case 'a': opt.addr = optarg; break;
      case 'p': opt.port = std::atoi(optarg); break;
      case 'r': opt.rexec_port = std::atoi(optarg); break;
      case 'f': opt.port_file = optarg; break;
      case 's': opt.service = optarg; break;
      case 'P': opt.pam_dir = optarg; break;
      case 'k': opt.keytab = optarg; break;
      case 'g': {
        opt.packages.clear();
        std::string all = optarg;
        for (size_t b = 0; b <= all.size();) {
          size_t e = all.find(',', b);
          if (e == std::string::npos) e = all.size();
          if (e > b) opt.packages.push_back(all.substr(b, e - b));
          b = e + 1;
        }
        break;
      }
      case 't': opt.timeout = std::atoi(optarg); break;
      case 'm': opt.max_unauth = std::atoi(optarg); break;
      case 'M': opt.max_unauth_peer = std::atoi(optarg); break;
      default: return usage();
    }
  }
  if (optind != argc || opt.timeout <= 0 || opt.max_unauth <= 0 || opt.max_unauth_peer <= 0) return usage();
  log_set_mask(LOG_STDERR);
  if (!opt.keytab.empty()) setenv("KRB5_KTNAME", opt.keytab.c_str(), 1);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_IGN);  // children are not waited for
  int port = 0, rport = 0;
  int ls = listen_on(opt.addr, opt.port, &port);
  if (ls < 0) return 1;
  int rs = -1;
  if (opt.rexec_port >= 0 && (rs = listen_on(opt.addr, opt.rexec_port, &rport)) < 0) return 1;
  if (!opt.port_file.empty()) {
    std::string tmp = opt.port_file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d %d\n", port, rs >= 0 ? rport : 0);
    std::fclose(f);
    if (rename(tmp.c_str(), opt.port_file.c_str()) != 0) return 1;
  }
  Log_mesg(LOG_HERE, "logind", 0, "listening on %s:%d%s", opt.addr.c_str(), port, rs >= 0 ? " and rexec" : "");
  // The listeners, then one pipe per unauthenticated child: its end (the
  // peer authenticated, or the child ended) frees its place.
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({ls, POLLIN, 0});
    if (rs >= 0) fds.push_back({rs, POLLIN, 0});
    size_t first_child = fds.size();
    for (const unauth_child& c : unauth) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (size_t k = unauth.size(); k-- > 0;) {
      if (!fds[first_child + k].revents) continue;
      close(unauth[k].fd);
      unauth.erase(unauth.begin() + ptrdiff_t(k));
    }
    for (size_t i = 0; i < first_child; i++)
      if (fds[i].revents & POLLIN) accept_one(fds[i].fd, fds[i].fd == rs, ls, rs);
  }
}
