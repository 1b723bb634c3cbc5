// The SSPI login over GSSAPI against a KDC of its own: a temporary realm
// made with kdb5_util and kadmin.local, krb5kdc on a free loopback port,
// the daemon's keytab for host/localhost and a ticket from kinit. The KDC
// and the daemon are stopped by their pids.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_rlogin.h"
#include "general/lib/os/tests/file_environment.h"
#include "peers/logind/tests/logind_test_util.h"

namespace {

// Sets up one Kerberos realm for the whole test binary, then has the client code in this process
// log in to a daemon. Realm::Start builds the realm and sets ok only once a ticket has been
// obtained; the Gss fixture fails every test without it. Most tests start a daemon on the shared
// keytab with their own package list, while the last one talks to a scripted listener, OneAnswer.
// Client, KDC and helper commands find the realm through environment variables, so these must be
// set before any of them runs.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in a is 0, so the kernel picks a free one; getsockname then reads it back into a.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

const char* realm = "TOLVEX.TEST";

// One realm for the whole binary.
struct Realm {
  std::string dir, account;
  pid_t kdc = -1;
  bool ok = false;

  void Start() {
    char t[] = "/tmp/krbXXXXXX";
    dir = mkdtemp(t);
    // mkdtemp creates the directory with mode 0700; 0755 lets other accounts enter it.
    chmod(dir.c_str(), 0755);
    // The principal carries the name of a local account, so that the output of "id -un" after a
    // login can be compared with it. Root uses nobody instead of itself.
    account = geteuid() == 0 ? "nobody" : getpwuid(geteuid())->pw_name;
    int port = free_port();
    // Each temporary ofstream is closed at the end of its statement, so the files are complete
    // before a command reads them. With dns_canonicalize_hostname and rdns off, "localhost" stays
    // as it is and matches the principal host/localhost.
    std::ofstream(dir + "/krb5.conf") << "[libdefaults]\n default_realm = " << realm
                                      << "\n dns_canonicalize_hostname = false\n rdns = false\n"
                                         " dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                                         " udp_preference_limit = 1\n"
                                         "[realms]\n "
                                      << realm << " = {\n  kdc = 127.0.0.1:" << port << "\n }\n"
                                      << "[domain_realm]\n localhost = " << realm << "\n";
    std::ofstream(dir + "/kdc.conf") << "[kdcdefaults]\n kdc_ports = " << port << "\n kdc_tcp_ports = " << port
                                     << "\n[realms]\n " << realm << " = {\n  database_name = " << dir
                                     << "/principal\n  key_stash_file = " << dir << "/stash\n  acl_file = " << dir
                                     << "/kadm5.acl\n }\n[logging]\n kdc = FILE:" << dir << "/kdc.log\n";
    std::ofstream(dir + "/kadm5.acl") << "";
    setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (dir + "/kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + dir + "/ccache").c_str(), 1);
    std::string q = " >>" + dir + "/setup.log 2>&1";
    // The order matters: the database must exist before principals are added, and ktadd needs the
    // host principal. A failed ASSERT only leaves Start, with ok still false, which the fixture's
    // SetUp then reports. The stash file from -s lets the KDC open the database without asking for
    // the master password.
    ASSERT_EQ(run("/usr/sbin/kdb5_util create -s -r " + std::string(realm) + " -P master-pw-x" + q), 0)
        << read_file(dir + "/setup.log");
    ASSERT_EQ(run("/usr/sbin/kadmin.local -q 'addprinc -pw user-pw-x " + account + "'" + q), 0);
    ASSERT_EQ(run("/usr/sbin/kadmin.local -q 'addprinc -randkey host/localhost'" + q), 0);
    ASSERT_EQ(run("/usr/sbin/kadmin.local -q 'ktadd -k " + dir + "/keytab host/localhost'" + q), 0);
    if (geteuid() == 0) chmod((dir + "/keytab").c_str(), 0600);
    kdc = spawn_logged({"/usr/sbin/krb5kdc", "-n"}, dir + "/kdc.out");
    // kinit serves as the readiness probe for the KDC and also leaves the ticket that the logins
    // use. The sleeps add up to 60 s (1200 times 50 ms) before giving up.
    for (int i = 0; i < 1200; i++) {
      if (run("echo user-pw-x | /usr/bin/kinit " + account + q) == 0) {
        ok = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "no ticket from the test KDC: " << read_file(dir + "/setup.log");
  }
  void Stop() {
    // The KDC goes first because its database and log are in the directory removed next.
    stop_pid(&kdc);
    if (!dir.empty()) run("rm -rf '" + dir + "'");
    dir.clear();
  }
};
Realm realm_env;

class RealmEnv : public ::testing::Environment {
 public:
  void SetUp() override { realm_env.Start(); }
  void TearDown() override { realm_env.Stop(); }
};
TOLVEX_FILE_ENVIRONMENT(RealmEnv);

class Gss : public ::testing::Test {
 protected:
  pid_t daemon = -1;
  int port = 0;
  std::string log;
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no login is tried without a
    // realm.
    ASSERT_TRUE(realm_env.ok);
    log_set_mask(LOG_STDERR);
    // The value outlives a single test in this process, so an earlier error must not be taken for
    // a new one.
    set_server_start_error(0);
  }
  void StartDaemon(const char* packages) {
    std::string pf = realm_env.dir + "/ports";
    // All tests use the same port file. Without the unlink, the loop below could read the port of
    // the previous test's daemon.
    unlink(pf.c_str());
    log = realm_env.dir + "/logind.log";
    daemon = spawn_logged({TOLVEX_BIN_DIR "/logind", "-p", "0", "-f", pf, "-k", realm_env.dir + "/keytab", "-g", packages,
                    "-t", "10"},
                   log);
    for (int i = 0; i < 6000; i++) {
      int r;
      std::ifstream f(pf);
      // The file is reopened on each round and accepted only when two numbers can be read, so port
      // is never taken from a half-written file. Only the first number is used.
      if (f >> port >> r) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "daemon did not start";
  }
  void TearDown() override { stop_pid(&daemon); }
  // Gives everything the command wrote until the connection ended, including the newline of "id
  // -un", or "refused" when no connection was returned.
  std::string Login(int* status, char* msg, size_t size) {
    int s = sspi_login_exec("localhost", port, "/usr/bin/id -un", status, msg, size);
    if (s < 0) return "refused";
    std::string out;
    char buf[128];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(s);
    return out;
  }
};

}  // namespace

TEST_F(Gss, NegotiateLoginRunsAsThePrincipalsAccount) {
  StartDaemon("negotiate,kerberos");
  int status = -1;
  char msg[256];
  EXPECT_EQ(Login(&status, msg, sizeof msg), realm_env.account + "\n") << msg << read_file(log);
  EXPECT_EQ(status, 0);
}

// The client tries negotiate first, which this daemon does not offer; the login must still
// succeed, and the log must show the daemon's counter-offer.
TEST_F(Gss, DaemonOfferingOnlyKerberosMakesTheClientRestart) {
  StartDaemon("kerberos");
  int status = -1;
  char msg[256];
  EXPECT_EQ(Login(&status, msg, sizeof msg), realm_env.account + "\n") << msg << read_file(log);
  EXPECT_NE(read_file(log).find("offering 'kerberos'"), std::string::npos);
}

TEST_F(Gss, NoTicketIsRefusedWithTheMeaningOfTheStatus) {
  StartDaemon("negotiate,kerberos");
  // Copied into a string because setenv may invalidate the pointer from getenv.
  std::string saved = std::getenv("KRB5CCNAME");
  // Changed after the daemon has started, so only the client in this process sees the missing
  // cache. It is put back below, since later tests share this environment.
  setenv("KRB5CCNAME", ("FILE:" + realm_env.dir + "/no-such-cache").c_str(), 1);
  int status = -1;
  char msg[256];
  testing::internal::CaptureStderr();
  EXPECT_EQ(Login(&status, msg, sizeof msg), "refused");
  std::string err = testing::internal::GetCapturedStderr();
  setenv("KRB5CCNAME", saved.c_str(), 1);
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(msg, "Could not initialize SSPI");
  // negotiate and kerberos found no credentials; ntlm has no mechanism.
  EXPECT_NE(err.find(sec_status_text(SEC_E_NO_CREDENTIALS)), std::string::npos) << err;
  EXPECT_NE(err.find("ntlm: The requested security package does not exist"), std::string::npos) << err;
}

TEST_F(Gss, UnknownServicePrincipalFails) {
  StartDaemon("negotiate,kerberos");
  int status = -1;
  char msg[256];
  // 127.0.0.1 has no host principal in the realm.
  testing::internal::CaptureStderr();
  int s = sspi_login_exec("127.0.0.1", port, "/usr/bin/id", &status, msg, sizeof msg);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, -1);
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find(sec_status_text(SEC_E_TARGET_UNKNOWN)), std::string::npos) << err;
}

TEST_F(Gss, FinalConfirmationWithATextFails) {
  StartDaemon("negotiate,kerberos");
  int status = -1;
  char msg[256];
  set_server_start_error(0);
  // Realm, ticket and host are those of the successful logins; only the command differs, naming a
  // program that does not exist.
  EXPECT_EQ(sspi_login_exec("localhost", port, "/no/such/program", &status, msg, sizeof msg), -1);
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(msg, "Command cannot be run");
  EXPECT_EQ(get_server_start_error(), 2);
}

#include "general/lib/nw_1/ipc_login.h"

namespace {
// A daemon of one connection that takes the first block and answers with
// one block of its own.
struct OneAnswer {
  int fd = -1, port = 0;
  std::thread th;
  std::string first_package;
  OneAnswer(uint16_t code, std::string data) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Listening starts before the constructor returns, so a client can connect even if the thread
    // has not reached accept yet.
    listen(fd, 1);
    port = ntohs(a.sin_port);
    th = std::thread([this, code, data] {
      int s = accept(fd, nullptr, nullptr);
      if (s < 0) return;
      login_conn c;
      login_conn_init(&c, s);
      char magic[16], pkg[32];
      uint16_t n;
      // The length n is 16 bits, at most 65535, so a token always fits.
      std::vector<uint8_t> token(65536);
      if (qe_recv_string(&c, magic, sizeof magic) == 0 && qe_recv_string(&c, pkg, sizeof pkg) == 0 &&
          qe_recv_u16(&c, &n) == 0 && qe_recv_raw(&c, token.data(), n) == 0) {
        // Stored before the reply goes out, because the test reads it once the client has acted on
        // that reply.
        first_package = pkg;
        qe_send_u16(&c, code);
        qe_send_u16(&c, static_cast<uint16_t>(data.size()));
        qe_send_raw(&c, data.data(), data.size());
      }
      char rest[64];
      // Waits for the client to close. Closing with unread input could reset the connection and
      // lose the answer.
      while (read(s, rest, sizeof rest) > 0) {
      }
      close(s);
    });
  }
  ~OneAnswer() {
    // Wakes an accept that no client has reached, so that join returns. The descriptor is closed
    // only after the thread has ended.
    shutdown(fd, SHUT_RDWR);
    th.join();
    close(fd);
  }
};
}  // namespace

TEST_F(Gss, AnswersOfADaemonThatTheClientCannotFollow) {
  struct Case {
    uint16_t code;
    // The explicit lengths in the table keep the terminating NUL: "ntlm" is sent as 5 bytes and
    // "Refused here" as 13. The bad token goes out as 11 bytes without one.
    std::string data;
    int status;
    std::string msg;
  } cases[] = {
      {1, std::string("ntlm\0", 5), 7, "Could not process other security package"},
      {2, "not a token", 2, std::string("client: ") + sec_status_text(SEC_E_INVALID_TOKEN)},
      {9, "", 7, "Unknown reply from server"},
      {0, std::string("Refused here\0", 13), 2, "Refused here"},
  };
  for (const Case& c : cases) {
    int status = -1;
    char msg[256];
    std::string first;
    {
      OneAnswer d(c.code, c.data);
      // Captured only to keep the expected error text out of the test output.
      testing::internal::CaptureStderr();
      EXPECT_EQ(sspi_login_exec("localhost", d.port, "/usr/bin/id", &status, msg, sizeof msg), -1);
      testing::internal::GetCapturedStderr();
      first = d.first_package;
    }
    EXPECT_EQ(first, "negotiate");  // the first package tried
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(std::string(msg), c.msg) << c.code;
  }
}
