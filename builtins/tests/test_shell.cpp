// Program start through the real shell server, started from the server
// table of a temporary installation: waiting starts that sleep while others
// run, background starts and their events, the word rule and the limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/bi_shell.h"
#include "builtins/tests/test_file_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "logic/mir/mir/mr_sched.h"

namespace vmtest {
namespace {

struct ended {
  int32_t pid, type, code, seq, status;
};
std::vector<ended> g_ended;
int32_t cap_post_to(int32_t pid, const int32_t* w) {
  g_ended.push_back({pid, w[0], w[1], w[2], w[3]});
  return pid;
}
const mr_ds_hooks k_capture_ds = {.post_event_to = cap_post_to};

class Shell : public FileTableTest {
 protected:
  void SetUp() override {
    ds_hooks_ = &k_capture_ds;
    FileTableTest::SetUp();
    zre_ = dir_ + "/zre";
    std::filesystem::create_directories(zre_ + "/lib");
    mkdir((zre_ + "/tmp").c_str(), 0700);
    std::ofstream(zre_ + "/lib/ipc_info") << "sh_server P " << TOLVEX_BINARY_DIR << "/bin/sh_server\n";
    setenv("ZRE", zre_.c_str(), 1);
    setenv("TMPDIR", (zre_ + "/tmp").c_str(), 1);
    al_env_reset();
    ipc_info_reset();
    ipc_io_reset();
    g_ended.clear();
  }
  void TearDown() override {
    sh_reset_for_tests();
    ipc_io_reset();
    FileTableTest::TearDown();
    ds_hooks_ = nullptr;
    unsetenv("ZRE");
    unsetenv("TMPDIR");
    al_env_reset();
    ipc_info_reset();
  }
  // run.prog in mode 1, waited for through the multiplexer: the status.
  int32_t run_waiting(const std::string& prog, const std::string& args, process_record* other = nullptr) {
    symbol* first = c.str(prog, 256);
    if (c.call(p_, "run.prog", {first, c.str(args, 4096), c.lng(1)})) return -1000 + c.lresult();
    EXPECT_EQ(p_->state, P_SLEEP);
    EXPECT_EQ(c.stack[0].sym, first) << "no result before the second run";
    // A wake-up before the program's end puts the caller back to sleep.
    make_running(p_);
    EXPECT_FALSE(c.call(p_, "run.prog", {first, c.str(args, 4096), c.lng(1)}));
    EXPECT_EQ(p_->state, P_SLEEP);
    if (other) {
      int32_t m = call("ims.openvba", {c.str("w+")}, other);
      EXPECT_EQ(call("ims.puts", {c.str("meanwhile"), c.lng(m)}, other), 0);
    }
    for (int i = 0; i < 1200 && p_->state != P_RUN; i++) ipc_wait_input(50000);
    EXPECT_EQ(p_->state, P_RUN);
    EXPECT_TRUE(c.call(p_, "run.prog", {c.str(prog, 256), c.str(args, 4096), c.lng(1)}));
    return c.lresult();
  }
  std::string zre_;
};

TEST_F(Shell, WaitingStartSleepsAndReturnsTheStatus) {
  process_record* other = new_process();
  EXPECT_EQ(run_waiting("sh", "-c \"exit 3\"", other), 3);
  EXPECT_EQ(run_waiting("sh", "-c \"exit 255\""), -1);
  EXPECT_EQ(run_waiting("sh", "-c \"kill -9 $$\""), 128 + 9);
}

TEST_F(Shell, ArgumentsAreWordsNotAShell) {
  std::string out = path("count");
  EXPECT_EQ(run_waiting("sh", "-c \"echo $# \\\"$2\\\" > " + out + "\" zero a \"b c\""), 0);
  EXPECT_EQ(read_file("count"), "2 b c\n");
  EXPECT_EQ(run_waiting("echo", "; touch " + path("x")), 0);
  EXPECT_FALSE(std::filesystem::exists(path("x"))) << "no shell saw the ';'";
  EXPECT_EQ(call("run.prog", {c.str("/no/such/program"), c.str(""), c.lng(0)}), -1);
  EXPECT_TRUE(logged("cannot start '/no/such/program'"));
}

TEST_F(Shell, BackgroundStartsPostTheirEnds) {
  int32_t a = call("run.prog", {c.str("sh"), c.str("-c \"exit 4\""), c.lng(2)});
  int32_t b = call("run.prog", {c.str("sh"), c.str("-c \"exit 5\""), c.lng(2)});
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  for (int i = 0; i < 1200 && g_ended.size() < 2; i++) ipc_wait_input(50000);
  ASSERT_EQ(g_ended.size(), 2u);
  for (const ended& x : g_ended) {
    EXPECT_EQ(x.pid, p_->pid);
    EXPECT_EQ(x.type, DsNprocess);
    EXPECT_EQ(x.code, 3);
    EXPECT_EQ(x.status, x.seq == a ? 4 : 5);
  }
  EXPECT_EQ(call("run.prog", {c.str("true"), c.str(""), c.lng(0)}), 0) << "mode 0 gives 0";
  EXPECT_EQ(call("pty.open", {c.str("x")}), -1);
  EXPECT_EQ(call("pipe.open", {c.str("x"), c.str("r")}), -1);
}

TEST_F(Shell, TheEventTableOverflows) {
  // The programs that fill the table cannot end before the test lets them:
  // each reads a line from a FIFO that the test holds open (so their opens
  // never block and what the test writes stays until read).
  std::string fifo = path("release");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int release = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(release, 0);
  std::string args = "-c \"read line <> '" + fifo + "'\"";
  int started = 0;
  for (int i = 1; i < SH_EVENT_PAIRS; i++, started++)
    ASSERT_GT(call("run.prog", {c.str("sh"), c.str(args, 4096), c.lng(2)}), 0) << i;
  EXPECT_EQ(call("run.prog", {c.str("sh"), c.str(args, 4096), c.lng(2)}), -1);
  EXPECT_TRUE(logged("Event-pid table overflow (128)."));
  // One line for each program, and every end is reported.
  std::string lines(static_cast<size_t>(started), '\n');
  EXPECT_EQ(write(release, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  for (int i = 0; i < 2400 && g_ended.size() < static_cast<size_t>(started); i++) ipc_wait_input(50000);
  EXPECT_EQ(g_ended.size(), static_cast<size_t>(started));
  close(release);
}

TEST_F(Shell, RemoteHostsNeedTheLoginDaemon) {
  EXPECT_EQ(call("run.vesk.prog", {c.str("hostA!prog"), c.str(""), c.lng(0)}), -1);
  EXPECT_TRUE(logged("Failed to connect to 'hostA!sh_server'"));
  std::string long_host(128, 'h');
  EXPECT_EQ(call("run.prog", {c.str(long_host + "!prog", 250), c.str(""), c.lng(0)}), -1);
  EXPECT_TRUE(logged("longer than 127 characters"));
}

TEST_F(Shell, DebugAndGroupSettingsReachTheServer) {
  setenv("SH_DEBUG", "1", 1);
  setenv("VESK_SCM_GRP", "grp", 1);
  EXPECT_EQ(run_waiting("sh", "-c \"exit 6\""), 6) << "the server takes its extra arguments";
  unsetenv("SH_DEBUG");
  unsetenv("VESK_SCM_GRP");
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// The run time's side of the protocol against a test that speaks for the
// server on a socket pair.
class ShellWire : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer_ = sv[1];
    sh_attach_for_tests(sv[0]);
  }
  void TearDown() override {
    // The stop's QUIT gets its answer from the bytes queued here (nothing
    // when the case has stopped the connection itself).
    const uint8_t zero[4] = {};
    (void)!write(peer_, zero, 4);
    Shell::TearDown();
    if (peer_ >= 0) close(peer_);
  }
  void put(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
      ASSERT_EQ(write(peer_, b, 4), 4);
    }
  }
  // Everything the run time has sent so far.
  std::string sent() {
    std::string out;
    char buf[4096];
    pollfd p{peer_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  static std::string request(const std::string& prog, const std::string& args, int32_t pid, uint32_t mode) {
    std::string r = prog + '\0' + args + '\0';
    for (uint32_t w : {uint32_t(pid), mode})
      for (int i = 3; i >= 0; i--) r += char(w >> (8 * i));
    return r + std::string(3, '\0');
  }
  int peer_ = -1;
};

TEST_F(ShellWire, NameRulesAndTheRequestBytes) {
  struct name_case {
    const char* fn;
    const char* given;
    const char* sent;
  };
  const name_case cases[] = {
      {"run.prog", "explode", "zox_explode"},
      {"run.prog", "tolvex", "tolvex"},
      {"run.vesk.prog", "tolvex", ":nttolvex"},
      {"run.vesk.prog", "prog", ":prog"},
  };
  for (const name_case& n : cases) {
    put({0});
    EXPECT_EQ(call(n.fn, {c.str(n.given), c.str("a b"), c.lng(0)}), 0) << n.given;
    EXPECT_EQ(sent(), request(n.sent, "a b", p_->pid, 0)) << n.fn << " " << n.given;
  }
}

TEST_F(ShellWire, ExitStatusBeforeTheAnswerIsHandledFirst) {
  // Pair 1 is the one this start takes; its end comes before the answer.
  put({2, uint32_t(-1), 7, 0});
  int32_t seq = call("run.prog", {c.str("x"), c.str(""), c.lng(2)});
  EXPECT_GT(seq, 0);
  ASSERT_EQ(g_ended.size(), 1u);
  EXPECT_EQ(g_ended[0].seq, seq);
  EXPECT_EQ(g_ended[0].status, 7);
}

TEST_F(ShellWire, RefusalsStraysAndForeignPids) {
  std::string msg = "cannot start 'x': No such file or directory";
  put({1, 2});
  ASSERT_EQ(write(peer_, msg.c_str(), msg.size() + 1), ssize_t(msg.size() + 1));
  EXPECT_EQ(call("run.prog", {c.str("x"), c.str(""), c.lng(0)}), -1);
  EXPECT_TRUE(logged("Shell server on 'localhost': " + msg + " (error 2)"));

  // An exit status for a process that does not wait in run.prog wakes
  // nothing; one for a free event slot posts nothing.
  process_record* idle = new_process();
  make_sleeping(idle);
  put({2, uint32_t(idle->pid), 0, 2, uint32_t(-5), 1, 9});
  for (int i = 0; i < 10; i++) ipc_wait_input(20000);
  EXPECT_EQ(idle->state, P_SLEEP);
  EXPECT_TRUE(logged("Can't find associated tolvex process - pid = " + std::to_string(idle->pid)));
  EXPECT_TRUE(g_ended.empty());
  EXPECT_TRUE(logged("Protocol violation - SH_EXITSTATUS (2) expected, 9 received"));
}

TEST_F(ShellWire, ShutdownSendsQuit) {
  sent();
  put({0});
  sh_server_shutdown();
  EXPECT_EQ(sent(), request("QUIT", "", 0, 0));
}

}  // namespace
}  // namespace vmtest
