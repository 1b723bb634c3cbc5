/*
 * Tests the start of a server on another host and the reading of the per-user file of remote
 * hosts. For the start, a login hook forks a child on a socket pair that plays the boot program:
 * it reads what the starter sends, answers with two acknowledgements and passes all it read back
 * through a pipe. A test sets the answers, calls ipc_boot_server and then collects the child's
 * report. The remote-host tests write a file into a temporary directory and compare the parsed
 * fields row by row.
 */
#include "general/lib/nw_1/ipc_boot.h"

#include <sys/stat.h>

#include <fstream>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_rand.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc_hooks.h"
#include "general/lib/nw_1/ipc_remote.h"
#include "general/lib/nw_1/tests/ipc_scramble.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc_wait.h"

namespace {

// A fake boot program on the far end of a socket pair: it records what the
// starter sent and answers with the given acknowledgements.
struct FakeBoot {
  std::string boot_ack = IPC_BOOT_ACK;
  std::string server_ack = IPC_SERVER_ACK;
};
// The child sees the copy made at fork, so a test must change these answers before it calls
// ipc_boot_server.
FakeBoot fake;
pid_t boot_child = -1;
int report[2];

// Reads NUL-ended texts until `count` texts (or the end).
std::vector<std::string> read_texts(int fd, size_t count) {
  std::vector<std::string> out;
  std::string cur;
  char c;
  // One byte at a time, so nothing beyond the last wanted text is taken from the socket; the next
  // call continues there. A text cut off by the end of input is dropped.
  while (out.size() < count && read(fd, &c, 1) == 1) {
    if (c == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

std::string login_password;
int fake_login(const ipc_server_info* info, const remote_info*, const char* command) {
  // Copied before the fork, in the test's own process; a copy made in the child would be lost to
  // the test.
  login_password = info->password;
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return -1;
  boot_child = fork();
  if (boot_child == 0) {
    // With its own copy of the starter's end open, the child would never see the end of input when
    // the starter gives up, and would wait for the path without end.
    close(sp[0]);
    int fd = sp[1];
    // Everything up to the count; the vector; then the answers and the path.
    std::vector<std::string> first = read_texts(fd, 1);
    std::string all;
    // The word "debug" is optional and comes before the count, so the count is then the next text.
    if (!first.empty() && first[0] == "debug") {
      all += "debug|";
      first = read_texts(fd, 1);
    }
    size_t n = first.empty() ? 0 : std::strtoul(first[0].c_str(), nullptr, 10);
    all += std::to_string(n) + "|";
    for (const std::string& t : read_texts(fd, n)) all += t + "|";
    all += std::string("cmd=") + command + "|";
    (void)!write(fd, fake.boot_ack.c_str(), fake.boot_ack.size() + 1);
    (void)!write(fd, fake.server_ack.c_str(), fake.server_ack.size() + 1);
    // When the starter closes early, as after a wrong acknowledgement, no text arrives and the
    // report has no "path=" part.
    std::vector<std::string> path = read_texts(fd, 1);
    if (!path.empty()) all += "path=" + path[0];
    (void)!write(report[1], all.data(), all.size());
    _exit(0);
  }
  close(sp[1]);
  return sp[0];
}

std::string child_report() {
  std::string out;
  char buf[4096];
  ssize_t n;
  // The read loop ends only when no write end is left, so the test's own must be closed first; the
  // child's goes when it exits.
  close(report[1]);
  while ((n = read(report[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(report[0]);
  waitpid(boot_child, nullptr, 0);
  return out;
}

TEST(Unscramble, RoundTrips) {
  for (const std::string& pw : std::vector<std::string>{"secret", "", "with blank", "tail\\", std::string("\xc8x"), "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"}) {
    std::string s = scramble(pw);
    ASSERT_EQ(s.size(), 32u) << pw;
    // Printable and never a blank, so the scrambled form can stand as one field of a
    // blank-separated line.
    for (char c : s) EXPECT_TRUE(c >= 33 && c <= 126) << pw;
    char out[33];
    ASSERT_EQ(ipc_unscramble_password(s.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), pw);
  }
  char out[33];
  EXPECT_EQ(ipc_unscramble_password("short", out, sizeof out), -1);
}

class IpcBoot : public ::testing::Test {
 protected:
  ipc_server_info info{};
  void SetUp() override {
    log_set_mask(LOG_STDERR);
    // Static, so that the address handed to the hooks stays valid after SetUp returns.
    static const ipc_login_hooks logins = {fake_login};
    ipc_hooks_install({.login = &logins});
    ipc_set_boot_path("");
    fake = FakeBoot{};
    unsetenv("IPC_BOOT_DEBUG");
    unsetenv("IPC_BOOT");
    // A new pipe for each test. child_report closes both ends; a test that does not call it must
    // close them itself.
    ASSERT_EQ(pipe(report), 0);
    std::memset(&info, 0, sizeof info);
    info.flags = IPC_SOCKET | IPC_BOOTED | IPC_CLIENT;
    std::strcpy(info.name, "S");
    std::strcpy(info.host, "hostb");
    std::strcpy(info.rroot, "/rz");
    std::strcpy(info.ruser, "remote");
    std::strcpy(info.password, scramble("secret").c_str());
  }
  void TearDown() override {
    ipc_hooks_install({});
    ipc_set_boot_path("");
    unsetenv("IPC_BOOT_DEBUG");
  }
};

TEST_F(IpcBoot, VectorGoesOutLastFirstAndThePathComesBack) {
  ipc_set_boot_path("hosta!S");
  setenv("IPC_BOOT_DEBUG", "1", 1);
  al_stream* pair[2];
  char* extra[] = {const_cast<char*>("first"), const_cast<char*>("last")};
  ASSERT_EQ(ipc_boot_server(&info, pair, 1, 2, extra), 0);
  // Can be read while the streams are still open: the child exits by itself once the path has
  // arrived.
  std::string r = child_report();
  // debug, then the count, then the entries from the last down.
  EXPECT_EQ(r.rfind("debug|11|last|first|", 0), 0u) << r;
  // The two switches and the remote user, seen last first.
  EXPECT_NE(r.find("|0|0|remote|"), std::string::npos) << r;
  // The login had the plain password, which is not kept after it.
  EXPECT_EQ(login_password, "secret");
  EXPECT_EQ(info.password[0], 0);
  EXPECT_NE(r.find("[remote]@"), std::string::npos) << r;
  EXPECT_NE(r.find("cmd=/rz/bin/ipc_boot|"), std::string::npos) << r;
  // The path passed on is the old one, a comma and this server's host!name: "hosta!S" becomes
  // "hosta!S,hostb!S".
  EXPECT_NE(r.find("path=hosta!S,hostb!S"), std::string::npos) << r;
  EXPECT_NE(r.find("|S|"), std::string::npos) << r;
  ASSERT_NE(pair[0], nullptr);
  sclose(pair[0]);
  sclose(pair[1]);
}

TEST_F(IpcBoot, LoopsAreWholeEntries) {
  EXPECT_TRUE(ipc_boot_loop("hosta!S,hostb!S", "hostb!S"));
  EXPECT_TRUE(ipc_boot_loop("hostb!S,hosta!S", "hostb!S"));
  // An entry that is longer at its tail, or at its head as in the next case, is no match; a plain
  // substring search would accept both.
  EXPECT_FALSE(ipc_boot_loop("hosta!S,hostb!SX", "hostb!S"));
  EXPECT_FALSE(ipc_boot_loop("xhostb!S", "hostb!S"));
  EXPECT_FALSE(ipc_boot_loop("", "hostb!S"));

  ipc_set_boot_path("hosta!S,hostb!S");
  al_stream* pair[2];
  testing::internal::CaptureStderr();
  EXPECT_EQ(ipc_boot_server(&info, pair, 1, 0, nullptr), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Loop detected at path 'hosta!S,hostb!S' server 'hostb!S'"), std::string::npos) << log;
  EXPECT_EQ(get_server_start_error(), 1);
  close(report[0]);
  close(report[1]);
}

TEST_F(IpcBoot, WrongAcknowledgementFailsAndClosesBothStreams) {
  for (int which = 0; which < 2; which++) {
    if (which == 1) {
      // The first round's child_report closed the pipe made by SetUp.
      ASSERT_EQ(pipe(report), 0);
    }
    // Restores both answers, so the second round fails on the server acknowledgement alone.
    fake = FakeBoot{};
    std::strcpy(info.password, scramble("secret").c_str());  // wiped by each login
    (which == 0 ? fake.boot_ack : fake.server_ack)[3] ^= 1;  // one character differs
    al_stream* pair[2];
    // Cleared so that the 4 expected below must come from this round.
    set_server_start_error(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ipc_boot_server(&info, pair, 1, 0, nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_server_start_error(), 4);
    EXPECT_EQ(pair[0], nullptr);
    EXPECT_EQ(ipc_client_list(), nullptr);  // the record is gone too
    // The text is not needed; the call closes the pipe and reaps the child.
    child_report();
  }
}

class RemoteInfo : public ::testing::Test {
 protected:
  std::string zre, file;
  void SetUp() override {
    char t[] = "/tmp/rinfoXXXXXX";
    zre = mkdtemp(t);
    mkdir((zre + "/lib").c_str(), 0755);
    mkdir((zre + "/lib/user").c_str(), 0755);
    setenv("ZRE", zre.c_str(), 1);
    al_env_reset();
    read_remote_info_reset();
    // The name selects the file "rtester" and is the user expected wherever a line gives none.
    std::strcpy(al_user_name, "tester");
    file = zre + "/lib/user/rtester";
    std::ofstream f(file);
    f << "# hosts\n"
         "sspihost SSPI!/r1\n"
         "unihost UNILOG!/r2\n"
         "nphost /r3 NP\n"
         "pwhost VESK:2001!/r4 " << scramble("pw3") << "\n"
         "accthost /r5 dom\\other " << scramble("pw4") << "\n"
         "plainacct /r6 someone " << scramble("pw5") << "\n"
         "sixhost /r7 joe " << scramble("pw6") << " yes no\n"
         "badproto /r8 notapassword\n";
    f.close();
    // Set explicitly because the mode of a new file depends on the umask, and the reader refuses a
    // file that others can read.
    chmod(file.c_str(), 0600);
    log_set_mask(LOG_STDERR);
  }
  void TearDown() override {
    unsetenv("ZRE");
    al_env_reset();
    al_user_name[0] = 0;
    std::system(("rm -rf '" + zre + "'").c_str());
  }
};

TEST_F(RemoteInfo, LineForms) {
  // The third field depends on the line's form: "someone" before a lone password is an account and
  // becomes "someone\tester", "dom\other" stays as it is, and "joe" in the six-field line is the
  // user. SSPIHOST in capitals shows that case is ignored in host names.
  struct {
    const char* host;
    int result, proto;
    const char* root;
    const char* user;
    const char* account;
    const char* password;
    int sw1, sw2;
  } cases[] = {
      {"SSPIHOST", 0, 2, "/r1", "tester", "", "", 0, 0},
      {"unihost", -1, 0, "", "", "", "", 0, 0},
      {"nphost", 0, 3, "/r3", "tester", "NP", "", 0, 0},
      {"pwhost", 0, 1, "/r4", "tester", "", "pw3", 0, 0},
      {"accthost", 0, 0, "/r5", "tester", "dom\\other", "pw4", 0, 0},
      {"plainacct", 0, 0, "/r6", "tester", "someone\\tester", "pw5", 0, 0},
      {"sixhost", 0, 0, "/r7", "joe", "", "pw6", 1, 0},
      {"badproto", -1, 0, "", "", "", "", 0, 0},
      {"nohost", -1, 0, "", "", "", "", 0, 0},
  };
  for (auto& c : cases) {
    remote_info ri;
    testing::internal::CaptureStderr();
    int r = read_remote_info(&ri, c.host);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, c.result) << c.host << log;
    // For a host that is refused or not found only the result counts; the fields are not compared.
    if (r != 0) continue;
    EXPECT_EQ(ri.proto, c.proto) << c.host;
    EXPECT_STREQ(ri.rroot, c.root) << c.host;
    EXPECT_STREQ(ri.user, c.user) << c.host;
    EXPECT_STREQ(ri.account, c.account) << c.host;
    EXPECT_STREQ(ri.password, c.password) << c.host;
    EXPECT_EQ(ri.sw1, c.sw1) << c.host;
    EXPECT_EQ(ri.sw2, c.sw2) << c.host;
  }
  remote_info ri;
  ASSERT_EQ(read_remote_info(&ri, "pwhost"), 0);
  EXPECT_STREQ(ri.port, "2001");
}

TEST_F(RemoteInfo, FileReadableByOthersIsNotUsed) {
  chmod(file.c_str(), 0644);
  remote_info ri;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_remote_info(&ri, "pwhost"), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("must belong to the user and have mode 0600"), std::string::npos) << log;
  // The refusal must not put the password into the log.
  EXPECT_EQ(log.find("pw3"), std::string::npos);
}

}  // namespace
