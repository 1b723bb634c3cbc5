#include "general/lib/nw_1/ipc_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_msgwin.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/os/os_sock.h"

namespace {

using clk = std::chrono::steady_clock;

int64_t ms_since(clk::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
}

std::vector<std::pair<intptr_t, intptr_t>> served;
void record_cb(intptr_t h, intptr_t user) { served.emplace_back(h, user); }

int timer_runs;
void timer_cb(al_timer*) { timer_runs++; }

// One connection over a socket pair: `conn` is ours, `peer` the other end.
struct Pair {
  ipc_conn* conn = nullptr;
  int peer = -1;
  explicit Pair(uint32_t flags = IPC_SOCKET) {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return;
    conn = ipc_fd_connection(sp[0], flags, -1);
    peer = sp[1];
  }
  ~Pair() {
    if (conn) {
      IpcRemoveInputStream(conn->rd);
      al_stream* w = conn->wr;
      sclose(conn->rd);
      sclose(w);
    }
    if (peer >= 0) close(peer);
  }
  al_stream* rd() const { return conn->rd; }
  void send(const char* s) const { ASSERT_EQ(write(peer, s, strlen(s)), static_cast<ssize_t>(strlen(s))); }
};

class IpcWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_io_reset();
    served.clear();
    timer_runs = 0;
    timer_init();
    log_set_mask(LOG_STDERR);
  }
  void TearDown() override {
    timer_kill_process(77);
    ipc_io_reset();
  }
};

TEST_F(IpcWait, StreamBufferIsServedWithoutSystemWaitOrTimers) {
  Pair p;
  ASSERT_TRUE(p.conn);
  p.send("hello");
  EXPECT_EQ(sgetc(p.rd()), 'h');  // the rest now sits in the stream's buffer
  ASSERT_GT(p.rd()->rcnt, 0);
  IpcAddInputStream(p.rd(), record_cb, 5);
  timer_create(77, 1, TIMER_ONESHOT, timer_cb);
  usleep(3000);  // the timer is due
  uint64_t polls = os_poll_calls;
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_EQ(os_poll_calls, polls);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].first, reinterpret_cast<intptr_t>(p.rd()));
  EXPECT_EQ(served[0].second, 5);
  EXPECT_EQ(timer_runs, 0);
  EXPECT_TRUE(ipc_input_ready(p.rd()));
}

TEST_F(IpcWait, BytesOnTheConnectionAreServedBeforeAnyWait) {
  Pair a, b;
  IpcAddInputStream(a.rd(), record_cb, 1);
  IpcAddInputStream(b.rd(), record_cb, 2);
  b.send("xyz");
  uint64_t polls = os_poll_calls;
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_EQ(os_poll_calls, polls);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].second, 2);
  EXPECT_TRUE(ipc_input_ready(b.rd()));
  EXPECT_FALSE(ipc_input_ready(a.rd()));
  char buf[8];
  EXPECT_EQ(sread(buf, 3, b.rd()), 3);
  EXPECT_EQ(std::string(buf, 3), "xyz");
}

TEST_F(IpcWait, ReadinessWakesTheWaitAndMarksTheStream) {
  Pair a, b;
  IpcAddInputStream(a.rd(), record_cb, 1);
  IpcAddInputStream(b.rd(), record_cb, 2);
  EXPECT_EQ(ipc_wait_input(0), 0);  // both reads are now pending
  // Timed from before the fork: the child writes at least 20 ms after it
  // however late either side is scheduled.
  auto t0 = clk::now();
  pid_t child = fork();
  if (child == 0) {
    usleep(20000);
    (void)!write(b.peer, "q", 1);
    _exit(0);
  }
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_GE(ms_since(t0), 15);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].second, 2);
  EXPECT_TRUE(ipc_input_ready(b.rd()));
  EXPECT_EQ(sgetc(b.rd()), 'q');
  waitpid(child, nullptr, 0);
}

TEST_F(IpcWait, TimersCapTheWaitAndRunAfterIt) {
  Pair p;
  IpcAddInputStream(p.rd(), record_cb, 1);
  timer_create(77, 5, TIMER_ONESHOT, timer_cb);
  auto t0 = clk::now();
  EXPECT_EQ(ipc_wait_input(-1), 0);
  int64_t took = ms_since(t0);
  // The timer clock counts whole milliseconds: made just before one ends,
  // a 5 ms timer is due a little over 4 ms later, which the truncating
  // count above can read as 3.
  EXPECT_GE(took, 3);
  EXPECT_LT(took, 1000);
  EXPECT_EQ(timer_runs, 1);

  // A shorter time-out of the caller stays. The timer is far off, so that
  // a loaded machine's delays cannot pass for waiting on it.
  timer_create(77, 20000, TIMER_ONESHOT, timer_cb);
  t0 = clk::now();
  EXPECT_EQ(ipc_wait_input(2000), 0);
  took = ms_since(t0);
  EXPECT_GE(took, 1);
  EXPECT_LT(took, 10000);
  EXPECT_EQ(timer_runs, 1);
  // A poll stays a poll.
  t0 = clk::now();
  EXPECT_EQ(ipc_wait_input(0), 0);
  EXPECT_LT(ms_since(t0), 10000);
}

// Under a simulated clock a wait never sleeps: input already there is
// served, otherwise the clock moves on by the wait (capped by the next
// timer) and the timers run.
int64_t sim_now;
void sim_advance(int32_t ms) { sim_now += ms; }

TEST_F(IpcWait, SimulatedClockLetsTheWaitPassWithoutSleeping) {
  sim_now = 5'000'000;
  al_test_tables().sys.timer_now_ms = [] { return sim_now; };
  al_test_tables().sys.timer_advance_ms = sim_advance;
  al_test_install();
  Pair p;
  IpcAddInputStream(p.rd(), record_cb, 1);
  timer_create(77, 90'000, TIMER_ONESHOT, timer_cb);
  int64_t t0 = timer_clock();
  uint64_t polls = os_poll_calls;
  auto real0 = clk::now();
  EXPECT_EQ(ipc_wait_input(-1), 0);
  EXPECT_EQ(timer_clock() - t0, 90'000);
  EXPECT_EQ(timer_runs, 1);
  EXPECT_EQ(ipc_wait_input(30'000'000), 0);  // nothing due: the caller's time passes
  EXPECT_EQ(timer_clock() - t0, 120'000);
  EXPECT_EQ(os_poll_calls - polls, 2u);
  p.send("x");
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_EQ(timer_clock() - t0, 120'000);
  EXPECT_LT(ms_since(real0), 5000);
  // The pause of a retrying link is a step of the same clock.
  timer_sleep(1500);
  EXPECT_EQ(timer_clock() - t0, 121'500);
  al_test_tables().sys.timer_now_ms = nullptr;
  al_test_tables().sys.timer_advance_ms = nullptr;
  al_test_install();
  EXPECT_GE(timer_clock() - t0, 121'500);  // the timer clock never goes back
}

TEST_F(IpcWait, NothingRegistered) {
  auto t0 = clk::now();
  EXPECT_EQ(ipc_wait_input(-1), 0);  // a wait would never end
  EXPECT_LT(ms_since(t0), 10000);
  t0 = clk::now();
  EXPECT_EQ(ipc_wait_input(3000), 0);
  EXPECT_GE(ms_since(t0), 2);
}

TEST_F(IpcWait, SixtyFourHandlesAndNoMore) {
  std::vector<int> fds;
  for (int i = 0; i < 65; i++) fds.push_back(eventfd(0, EFD_CLOEXEC));
  for (int i = 0; i < 64; i++) IpcAddSimpleObject(fds[i], record_cb, i);
  EXPECT_EQ(ipc_wait_input(0), 0);
  uint64_t one = 1;
  ASSERT_EQ(write(fds[40], &one, 8), 8);
  EXPECT_EQ(ipc_wait_input(0), 1);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].second, 40);

  IpcAddSimpleObject(fds[64], record_cb, 64);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ipc_wait_input(-1), -1);
  EXPECT_EQ(ipc_wait_input(0), -1);  // repeated at once: not logged again
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Wait4MultipleObjects() can only handle 64 objects (MAXIMUM_WAIT_OBJECTS as defined at "
                     "NT-level).\nCurrently 65 objects have been registered. Abort."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Currently 65", log.find("Currently 65") + 1), std::string::npos) << log;
  EXPECT_EQ(ipc_io_count(), 65);  // the table is unchanged
  for (int fd : fds) close(fd);
}

TEST_F(IpcWait, SlotsAreUpdatedInPlaceAndReused) {
  Pair a, b;
  IpcAddInputStream(a.rd(), record_cb, 1);
  IpcAddInputStream(a.rd(), record_cb, 9);
  EXPECT_EQ(ipc_io_count(), 1);
  EXPECT_EQ(ipc_io_table()[0].user, 9);
  int efd = eventfd(0, EFD_CLOEXEC);
  EXPECT_EQ(IpcAddSimpleObject(efd, record_cb, 3), 1);
  IpcRemoveInputStream(a.rd());
  EXPECT_EQ(ipc_io_table()[0].kind, IO_FREE);
  IpcAddInputStream(b.rd(), record_cb, 2);
  EXPECT_EQ(ipc_io_count(), 2);
  EXPECT_EQ(ipc_io_table()[0].handle, reinterpret_cast<intptr_t>(b.rd()));
  IpcRemoveObject(efd);
  IpcCloseSyncObject(efd);

  // Only connection streams may be registered; descriptors never.
  al_stream* plain = sfdopen(open("/dev/null", O_RDWR | O_CLOEXEC), "r", 0, -1, nullptr);
  testing::internal::CaptureStderr();
  IpcAddInputStream(plain, record_cb, 0);
  IpcAddInputFd(0, record_cb, 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("IpcAddInputStream() called for non-ipc stream"), std::string::npos);
  EXPECT_NE(log.find("Invalid to use IpcAddInputFd() without calling EnableSelect()"), std::string::npos);
  EXPECT_EQ(ipc_io_count(), 2);
  sclose(plain);
  EXPECT_FALSE(ipc_select_mode());
}

al_stream* replacement;
void swap_cb(intptr_t h, intptr_t user) {
  record_cb(h, user);
  IpcRemoveInputStream(reinterpret_cast<al_stream*>(h));
  IpcAddInputStream(replacement, record_cb, 99);
}

TEST_F(IpcWait, SlotsRemovedDuringAWaitAreFreedAfterIt) {
  Pair a, b, c;
  replacement = b.rd();
  IpcAddInputStream(a.rd(), swap_cb, 1);
  a.send("x");
  EXPECT_EQ(ipc_wait_input(0), 1);
  // The removed slot was not reused inside the wait...
  EXPECT_EQ(ipc_io_count(), 2);
  EXPECT_EQ(ipc_io_table()[1].handle, reinterpret_cast<intptr_t>(b.rd()));
  // ...and is free once it returned.
  EXPECT_EQ(ipc_io_table()[0].kind, IO_FREE);
  IpcAddInputStream(c.rd(), record_cb, 3);
  EXPECT_EQ(ipc_io_table()[0].handle, reinterpret_cast<intptr_t>(c.rd()));
  EXPECT_EQ(ipc_io_count(), 2);
}

TEST_F(IpcWait, PreCheckMakesAnObjectReady) {
  int efd = eventfd(0, EFD_CLOEXEC);
  IpcAddObject(
      efd, [](intptr_t, intptr_t u) { return static_cast<int>(u == 7 ? 0x101 : 0x100); }, record_cb, 7);
  uint64_t polls = os_poll_calls;
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_EQ(os_poll_calls, polls);
  EXPECT_EQ(served.size(), 1u);
  // Only the low byte counts.
  IpcAddObject(
      efd, [](intptr_t, intptr_t) { return 0x100; }, record_cb, 8);
  EXPECT_EQ(ipc_wait_input(0), 0);
  close(efd);
}

void overflow_child() {
  add_exit_handler([](void*) { (void)!write(2, "exit handler ran\n", 17); }, nullptr);
  std::vector<int> fds;
  for (int i = 0; i < IO_TABLE_SIZE + 1; i++) IpcAddSimpleObject(1000 + i, record_cb, i);
}

TEST_F(IpcWait, TableOverflowEndsTheProcessWithFailure) {
  EXPECT_EXIT(overflow_child(), testing::ExitedWithCode(1),
              "IpcAddObject\\(\\) - IO table overflow, abort(.|\n)*exit handler ran");
}

TEST_F(IpcWait, PeerCloseIsTheNormalEndAndLosesTheConnection) {
  {
    Pair p(IPC_SOCKET);  // neither client nor server: the lost rule returns
    close(p.peer);
    p.peer = -1;
    char b;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ipc_pipe_read(p.conn, &b, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  for (uint32_t side : {IPC_CLIENT, IPC_SERVER}) {
    EXPECT_EXIT(
        {
          Pair p(IPC_SOCKET | side);
          ipc_set_lost_callback(
              p.rd(), [](al_stream*, void*) { (void)!write(2, "lost callback\n", 14); }, nullptr);
          IpcAddInputStream(p.rd(), record_cb, 0);
          close(p.peer);
          ipc_wait_input(-1);
        },
        testing::ExitedWithCode(side == IPC_CLIENT ? 1 : 0), "lost callback");
  }
}

int window_calls;
int window_cb(int32_t, int32_t code, const void*, uint32_t len) {
  window_calls++;
  return code + static_cast<int32_t>(len);
}

class IpcWindow : public IpcWait {
 protected:
  std::string dir;
  void SetUp() override {
    IpcWait::SetUp();
    std::string t = os_tmp_dir() + "/ipcwXXXXXX";
    dir = mkdtemp(t.data());
    al_msgwin_set_dir((dir + "/w").c_str());
    window_calls = 0;
    IpcSetMsgWindow(1, al_create_msg_window(window_cb));
  }
  void TearDown() override {
    al_close_msg_window();
    std::system(("rm -rf '" + dir + "'").c_str());
    IpcWait::TearDown();
  }
};

TEST_F(IpcWindow, WakeUpFromAnotherProcessEndsTheWait) {
  Pair p;
  IpcAddInputStream(p.rd(), record_cb, 1);
  pid_t parent = getpid();
  auto t0 = clk::now();  // before the fork, as above
  pid_t child = fork();
  if (child == 0) {
    usleep(20000);
    _exit(al_wake_process(parent) == 0 ? 0 : 3);
  }
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_GE(ms_since(t0), 15);
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(window_calls, 0);
  int st;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(IpcWindow, MonitorMessageFromAnotherRunTimeReachesTheCallback) {
  // No stream at all: the window alone is waited on.
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) _exit(al_send_to_process(parent, 40, "ab", 2) == 42 ? 0 : 3);
  EXPECT_EQ(ipc_wait_input(5000000), 1);
  EXPECT_EQ(window_calls, 1);
  int st;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(IpcWindow, AllQueuedMessagesAreDispatchedAtOnce) {
  for (int i = 0; i < 3; i++) ASSERT_EQ(al_post_to_process(getpid(), i, "x", 1), 0);
  EXPECT_EQ(ipc_wait_input(-1), 1);
  EXPECT_EQ(window_calls, 3);
  IpcSetMsgWindow(0, al_msg_window());
  ASSERT_EQ(al_post_to_process(getpid(), 1, "x", 1), 0);
  EXPECT_EQ(ipc_wait_input(0), 0);  // switched off: not waited on
  EXPECT_EQ(window_calls, 3);
}

}  // namespace
