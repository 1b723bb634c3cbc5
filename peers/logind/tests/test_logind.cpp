// The login daemon on loopback, checking passwords through pam_pwdfile in a
// PAM directory of the test's own, with the clients of the connection
// library. As root it switches to "nobody"; otherwise it serves only the
// account it runs as.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_login.h"
#include "general/lib/nw_1/ipc_rlogin.h"
#include "general/lib/nw_1/ipc_sock.h"
#include "peers/logind/logind.h"
#include "peers/logind/tests/logind_test_util.h"

namespace {

std::string read_to_end(int s) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string own_name() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

const char* good_pw = "Good pw 42!";

// A daemon in a temporary directory: its PAM service, password file and
// log, started on free ports and stopped by its pid.
struct Daemon {
  std::string dir, account, other;
  pid_t pid = -1;
  int port = 0, rexec_port = 0;

  void Start(const std::vector<std::string>& extra) {
    char t[] = "/tmp/logindXXXXXX";
    dir = mkdtemp(t);
    chmod(dir.c_str(), 0755);
    account = geteuid() == 0 ? "nobody" : own_name();
    other = geteuid() == 0 ? "" : "nobody";
    mkdir((dir + "/pam").c_str(), 0755);
    crypt_data cd{};
    std::string hash = crypt_r(good_pw, "$6$testsalt$", &cd);
    std::ofstream(dir + "/passwd") << account << ":" << hash << "\n" << (other.empty() ? "x" : other) << ":" << hash
                                   << "\n";
    std::ofstream(dir + "/pam/tolvex-test") << "auth required pam_pwdfile.so nodelay pwdfile=" << dir << "/passwd\n"
                                            << "account required pam_permit.so\n";
    std::vector<std::string> args{TOLVEX_BIN_DIR "/logind", "-p", "0", "-f", dir + "/ports", "-s", "tolvex-test",
                                  "-P", dir + "/pam", "-t", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = spawn_logged(args, dir + "/log");
    for (int i = 0; i < 6000; i++) {
      std::ifstream f(dir + "/ports");
      if (f >> port >> rexec_port) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "daemon did not start: " << read_file(dir + "/log");
  }
  std::string Log() { return read_file(dir + "/log"); }
  void Stop() {
    stop_pid(&pid);
    if (!dir.empty() && !std::getenv("LOGIND_KEEP")) std::system(("rm -rf '" + dir + "'").c_str());
    dir.clear();
  }
  ~Daemon() { Stop(); }
};

class Logind : public ::testing::Test {
 protected:
  Daemon d;
  void SetUp() override {
    log_set_mask(LOG_STDERR);
    set_server_start_error(0);
  }
  // A login with action 1 running `id -un`: what the command wrote, or the
  // status and message of the refusal.
  std::string LoginRun(const std::string& user, const char* pw, const char* command = "/usr/bin/id -un") {
    int status = -1;
    char msg[128];
    int s = login_daemon_exec("127.0.0.1", d.port, user.c_str(), pw, 1, command, &status, msg, sizeof msg);
    if (s < 0) return "refused " + std::to_string(status) + " " + msg;
    std::string out = read_to_end(s);
    close(s);
    return out;
  }
};

}  // namespace

TEST_F(Logind, RunsTheCommandAsTheAuthenticatedAccount) {
  d.Start({});
  EXPECT_EQ(LoginRun(d.account, good_pw), d.account + "\n");
  EXPECT_EQ(LoginRun("DOMAIN\\" + d.account, good_pw), d.account + "\n");  // the domain is dropped
  // Arguments go to the program as they stand: no shell sees them.
  EXPECT_EQ(LoginRun(d.account, good_pw, "/bin/echo $HOME;x"), "$HOME;x\n");
  // Action 0 answers 0 and closes.
  int status = -1;
  char msg[64];
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, d.account.c_str(), good_pw, 0, "/bin/true", &status, msg,
                              sizeof msg),
            0);
  EXPECT_EQ(status, 0);
}

// Action 0 without a command checks the password and runs nothing.
TEST_F(Logind, ActionZeroWithoutACommandChecksThePassword) {
  d.Start({});
  int status = -1;
  char msg[64];
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, d.account.c_str(), good_pw, 0, "", &status, msg, sizeof msg), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(login_daemon_exec("127.0.0.1", d.port, d.account.c_str(), "wrong", 0, "", &status, msg, sizeof msg), -1);
  EXPECT_EQ(status, 3);
}

TEST_F(Logind, TheCommandInheritsNoTimeLimitAndNoIgnoredSignals) {
  // Later options win. The limit leaves a loaded machine time for the
  // login itself.
  d.Start({"-t", "2"});
  std::string status = LoginRun(d.account, good_pw, "/bin/grep SigIgn /proc/self/status");
  EXPECT_EQ(status, "SigIgn:\t0000000000000000\n");
  // The connection's two-second limit does not end a command that runs longer.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(LoginRun(d.account, good_pw, "/bin/sleep 2.5"), "");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2400));
}

TEST_F(Logind, BadUserAndBadPasswordLookAlike) {
  d.Start({});
  struct Case {
    std::string user;
    const char* pw;
  } cases[] = {
      {d.account, "wrong"},  {d.account, ""},         {"no_such_user_x", good_pw},
      {"../etc", good_pw},   {".hidden", good_pw},    {"a b", good_pw},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoginRun(c.user, c.pw), "refused 3 Login incorrect") << c.user;
    EXPECT_EQ(get_server_start_error(), 2);
  }
  if (!d.other.empty()) {
    // Not root: another account is refused even with its right password.
    EXPECT_EQ(LoginRun(d.other, good_pw), "refused 3 Login incorrect");
    EXPECT_NE(d.Log().find("only the own account"), std::string::npos);
  }
  EXPECT_EQ(d.Log().find(good_pw), std::string::npos) << "password in the log";
  EXPECT_EQ(d.Log().find("wrong"), std::string::npos) << "password in the log";
}

TEST_F(Logind, CommandsThatCannotRunAreRefused) {
  d.Start({});
  for (const char* cmd : {"id -un", "/no/such/program", "", "/bin/echo\x01x"})
    EXPECT_EQ(LoginRun(d.account, good_pw, cmd), "refused 5 Command cannot be run") << cmd;
}

TEST_F(Logind, MalformedRequestsGetAnAnswerAndNothingRuns) {
  d.Start({});
  auto raw = [&](const std::string& bytes) {
    char h[64] = "127.0.0.1";
    int s = sock_connect(h, sizeof h, nullptr, -d.port, 0, -1, nullptr);
    if (s < 0) return std::string("no connect");
    (void)!write(s, bytes.data(), bytes.size());
    shutdown(s, SHUT_WR);
    std::string r = read_to_end(s);
    close(s);
    return r;
  };
  // Version 2; an oversized length; a body without its NULs.
  auto status_of = [](const std::string& r) { return r.size() >= 6 ? (r[4] << 8 | r[5]) : -1; };
  EXPECT_EQ(status_of(raw(std::string("VesKLogin\0\0\2\0\0", 14))), 4);
  EXPECT_EQ(status_of(raw(std::string("VesKLogin\0\0\1\xff\xff", 14))), 6);
  EXPECT_EQ(status_of(raw(std::string("VesKLogin\0\0\1\0\4\0\1ab", 18))), 6);
  EXPECT_EQ(raw("Something else"), "");
}

TEST_F(Logind, RexecOnlyOnItsOptInPort) {
  d.Start({});
  EXPECT_EQ(d.rexec_port, 0);
  d.Stop();
  d.Start({"-r", "0"});
  ASSERT_GT(d.rexec_port, 0);
  char host[64] = "127.0.0.1";
  int s = rexec_exec(host, sizeof host, d.rexec_port, d.account.c_str(), good_pw, "/usr/bin/id -un", nullptr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(read_to_end(s), d.account + "\n");
  close(s);
  // A refusal: byte 1 and a text to the line feed, class 2, text logged.
  set_server_start_error(4);
  std::strcpy(host, "127.0.0.1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(rexec_exec(host, sizeof host, d.rexec_port, d.account.c_str(), "bad", "/usr/bin/id", nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Login incorrect"), std::string::npos) << err;
  EXPECT_EQ(get_server_start_error(), 2);
}

// Connections opened from `from` (a loopback address) to the daemon's port,
// which send nothing.
std::vector<int> idle_connections(const char* from, int port, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; i++) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "connection " << i << ": " << std::strerror(errno);
      if (s >= 0) close(s);
      continue;
    }
    out.push_back(s);
  }
  return out;
}

// How many of the connections the daemon has closed (a read sees the end),
// waiting until `want` are or a generous bound has passed.
size_t closed_by_daemon(const std::vector<int>& socks, size_t want) {
  std::vector<bool> seen(socks.size());
  size_t n = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (n < want && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> p;
    for (int s : socks) p.push_back({s, POLLIN, 0});
    if (poll(p.data(), p.size(), 200) <= 0) continue;
    for (size_t i = 0; i < socks.size(); i++) {
      char c;
      if (!seen[i] && (p[i].revents & (POLLIN | POLLHUP)) && read(socks[i], &c, 1) <= 0) {
        seen[i] = true;
        n++;
      }
    }
  }
  return n;
}

// The daemon's children now.
int children_of(pid_t parent) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string stat = read_file(e.path().string() + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    n += ppid == parent;
  }
  return n;
}

// A flood of idle connections from one address is capped: beyond -M the
// daemon closes each new one at once and keeps no child for it, and a real
// login from another address still gets through. The cap in all (-m)
// refuses every address; places come free when connections end.
TEST_F(Logind, AFloodOfIdleConnectionsIsCappedAndALoginStillGetsThrough) {
  d.Start({"-M", "5", "-m", "20"});
  std::vector<int> flood = idle_connections("127.0.0.2", d.port, 60);
  ASSERT_EQ(flood.size(), 60u);
  EXPECT_EQ(closed_by_daemon(flood, 55), 55u);
  EXPECT_LE(children_of(d.pid), 5);
  EXPECT_EQ(LoginRun(d.account, good_pw), d.account + "\n");
  EXPECT_NE(d.Log().find("connection from 127.0.0.2 refused: 5 unauthenticated connections from this address"),
            std::string::npos)
      << d.Log();
  for (int s : flood) close(s);
  d.Stop();

  d.Start({"-M", "10", "-m", "3"});
  flood = idle_connections("127.0.0.2", d.port, 10);
  EXPECT_EQ(closed_by_daemon(flood, 7), 7u);
  EXPECT_EQ(LoginRun(d.account, good_pw).rfind("refused", 0), 0u) << "all places are taken";
  for (int s : flood) close(s);
  // The children of the closed connections end; their places come free.
  std::string got;
  for (int i = 0; i < 100 && (got = LoginRun(d.account, good_pw)) != d.account + "\n"; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(got, d.account + "\n");
}

TEST(LogindDecoders, RequestBodies) {
  auto body = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  logind_request rq;
  const char* why;
  auto ok = body(std::string("\0\1user\0pw\0\0\1/bin/x a\0" "6.2\0", 25));
  ASSERT_EQ(logind_parse_request(ok.data(), ok.size(), &rq, &why), 0);
  EXPECT_EQ(rq.method, 1);
  EXPECT_EQ(rq.user, "user");
  EXPECT_EQ(rq.password, "pw");
  EXPECT_EQ(rq.action, 1);
  EXPECT_EQ(rq.command, "/bin/x a");
  EXPECT_EQ(rq.version, "6.2");
  struct Case {
    std::string bytes;
    const char* why;
  } bad[] = {
      {std::string("\0", 1), "no crypt method"},
      {std::string("\0\1user", 6), "bad user or password field"},
      {std::string("\0\1u\0p\0\0\2c\0v\0", 12), "illegal action code"},
      {std::string("\0\1u\0p\0\0\0c\0v", 11), "bad version field"},
      {std::string("\0\1u\0p\0\0\0c\0v\0x", 13), "bytes behind the version text"},
      {std::string("\0\1", 2) + std::string(300, 'u') + std::string("\0p\0\0\0c\0v\0", 9), "bad user or password field"},
  };
  for (const Case& c : bad) {
    auto b = body(c.bytes);
    EXPECT_EQ(logind_parse_request(b.data(), b.size(), &rq, &why), -1);
    EXPECT_STREQ(why, c.why);
  }
}

TEST(LogindDecoders, AccountsCommandsAndTokens) {
  std::string a;
  EXPECT_TRUE(logind_account("DOM\\joe", &a));
  EXPECT_EQ(a, "joe");
  for (const char* bad : {"", "DOM\\", "../x", ".x", "a/b", "a b"}) EXPECT_FALSE(logind_account(bad, &a)) << bad;
  EXPECT_FALSE(logind_account(std::string("joe\0/../x", 10), &a));
  std::vector<std::string> argv;
  ASSERT_TRUE(logind_split_command("/bin/x  a\tb", &argv));
  EXPECT_EQ(argv, (std::vector<std::string>{"/bin/x", "a", "b"}));
  EXPECT_FALSE(logind_split_command("x", &argv));
  EXPECT_FALSE(logind_split_command("  ", &argv));
  EXPECT_FALSE(logind_split_command("/bin/x\n", &argv));
  const uint8_t krb[] = {0x60, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
  const uint8_t spnego[] = {0x60, 0x81, 0x08, 0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
  EXPECT_EQ(logind_token_package(krb, sizeof krb), "kerberos");
  EXPECT_EQ(logind_token_package(spnego, sizeof spnego), "negotiate");
  EXPECT_EQ(logind_token_package(krb, 5), "");
  EXPECT_EQ(logind_token_package(spnego, 3), "");
  const uint8_t junk[] = {0x60, 0x85, 0, 0};
  EXPECT_EQ(logind_token_package(junk, sizeof junk), "");
}
