#include "general/lib/nw_1/ipc_boot.h"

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
FakeBoot fake;
pid_t boot_child = -1;
int report[2];

// Reads NUL-ended texts until `count` texts (or the end).
std::vector<std::string> read_texts(int fd, size_t count) {
  std::vector<std::string> out;
  std::string cur;
  char c;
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

int fake_login(const ipc_server_info*, const char* command, int* sw1, int* sw2) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return -1;
  *sw1 = 1;
  *sw2 = 0;
  boot_child = fork();
  if (boot_child == 0) {
    close(sp[0]);
    int fd = sp[1];
    // Everything up to the count; the vector; then the answers and the path.
    std::vector<std::string> first = read_texts(fd, 1);
    std::string all;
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
  close(report[1]);
  while ((n = read(report[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(report[0]);
  waitpid(boot_child, nullptr, 0);
  return out;
}

class IpcBoot : public ::testing::Test {
 protected:
  ipc_server_info info{};
  void SetUp() override {
    log_set_mask(LOG_STDERR);
    ipc_set_login(fake_login);
    ipc_set_boot_path("");
    fake = FakeBoot{};
    unsetenv("IPC_BOOT_DEBUG");
    unsetenv("IPC_BOOT");
    ASSERT_EQ(pipe(report), 0);
    std::memset(&info, 0, sizeof info);
    info.flags = IPC_SOCKET | IPC_BOOTED | IPC_CLIENT;
    std::strcpy(info.name, "S");
    std::strcpy(info.host, "hostb");
    std::strcpy(info.rroot, "/rz");
    std::strcpy(info.ruser, "remote");
  }
  void TearDown() override {
    ipc_set_login(nullptr);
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
  std::string r = child_report();
  // debug, then the count, then the entries from the last down.
  EXPECT_EQ(r.rfind("debug|11|last|first|", 0), 0u) << r;
  // The two switches (1, 0) and the remote user, seen last first.
  EXPECT_NE(r.find("|0|1|remote|"), std::string::npos) << r;
  EXPECT_NE(r.find("[remote]@"), std::string::npos) << r;
  EXPECT_NE(r.find("cmd=/rz/bin/ipc_boot|"), std::string::npos) << r;
  EXPECT_NE(r.find("path=hosta!S,hostb!S"), std::string::npos) << r;
  EXPECT_NE(r.find("|S|"), std::string::npos) << r;
  ASSERT_NE(pair[0], nullptr);
  sclose(pair[0]);
  sclose(pair[1]);
}

TEST_F(IpcBoot, LoopsAreWholeEntries) {
  EXPECT_TRUE(ipc_boot_loop("hosta!S,hostb!S", "hostb!S"));
  EXPECT_TRUE(ipc_boot_loop("hostb!S,hosta!S", "hostb!S"));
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
      ASSERT_EQ(pipe(report), 0);
    }
    fake = FakeBoot{};
    (which == 0 ? fake.boot_ack : fake.server_ack)[3] ^= 1;  // one character differs
    al_stream* pair[2];
    set_server_start_error(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ipc_boot_server(&info, pair, 1, 0, nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_server_start_error(), 4);
    EXPECT_EQ(pair[0], nullptr);
    EXPECT_EQ(ipc_client_list(), nullptr);  // the record is gone too
    child_report();
  }
}

}  // namespace
