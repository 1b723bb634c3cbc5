// Program start through the real shell server, started from the server
// table of a temporary installation: waiting starts that sleep while others
// run, background starts and their events, the word rule and the limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    for (int i = 0; i < 100 && p_->state != P_RUN; i++) ipc_wait_input(50000);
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
  for (int i = 0; i < 100 && g_ended.size() < 2; i++) ipc_wait_input(50000);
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
  for (int i = 1; i < SH_EVENT_PAIRS; i++)
    ASSERT_GT(call("run.prog", {c.str("sleep"), c.str("1"), c.lng(2)}), 0) << i;
  EXPECT_EQ(call("run.prog", {c.str("sleep"), c.str("1"), c.lng(2)}), -1);
  EXPECT_TRUE(logged("Event-pid table overflow (128)."));
}

TEST_F(Shell, RemoteHostsNeedTheLoginDaemon) {
  EXPECT_EQ(call("run.vesk.prog", {c.str("hostA!prog"), c.str(""), c.lng(0)}), -1);
  EXPECT_TRUE(logged("Failed to connect to 'hostA!sh_server'"));
}

}  // namespace
}  // namespace vmtest
