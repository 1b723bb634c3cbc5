/*
 * Exercises the message window, a Unix datagram socket named by process id through which processes
 * send each other a code and data, and the window station and processor affinity state beside it.
 * The fixture gives each test its own socket directory, and a callback records what arrived and
 * computes an answer the sender can check. Forked children act as other processes, with a pipe
 * telling the parent when their windows exist. The station and affinity tests work through
 * environment variables and a settings file, which they undo at their end.
 */
#include "general/lib/al_1/al_msgwin.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_sockset.h"
#include "general/lib/al_1/al_winsta.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/os/os_sock.h"

namespace {

// Written by echo_cb and read by the tests. After a fork each process has its own copy, so a
// child's calls do not show in the parent.
std::string last_data;
int32_t last_pid, calls;

// The answer depends on both the code and the length, so a wrong value of either shows at the
// sender: code 20 with "abc" gives 20 * 2 + 3 = 43.
int echo_cb(int32_t pid, int32_t code, const void* data, uint32_t len) {
  calls++;
  last_pid = pid;
  last_data.assign(static_cast<const char*>(data), len);
  return code * 2 + static_cast<int32_t>(len);
}

class MsgWin : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    std::string t = os_tmp_dir() + "/msgwXXXXXX";
    dir = mkdtemp(t.data());
    // The socket directory is a subdirectory that does not exist yet, so that its mode comes from
    // the code under test and not from mkdtemp.
    dir += "/w";
    al_msgwin_set_dir(dir.c_str());
    // Removes a credential hook that an earlier test may have left in the table.
    al_test_tables().sys.msgwin_cred = nullptr;
    al_test_install();
    al_winstation_reset();
    calls = 0;
  }
  void TearDown() override {
    al_close_msg_window();
    // Cutting the two characters "/w" off gives the directory made by mkdtemp, so that it goes
    // together with everything below it.
    std::system(("rm -rf '" + dir.substr(0, dir.size() - 2) + "'").c_str());
  }
};

TEST_F(MsgWin, WindowIsAPrivateSocketNamedByPid) {
  intptr_t w = al_create_msg_window(echo_cb);
  ASSERT_GT(w, 0);
  // Asking again while the window exists returns the same handle.
  EXPECT_EQ(al_create_msg_window(echo_cb), w);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string sock = dir + "/VeskWnd" + std::to_string(getpid());
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  al_close_msg_window();
  EXPECT_NE(stat(sock.c_str(), &st), 0);
}

TEST_F(MsgWin, SendToSelfIsServedWhileWaiting) {
  ASSERT_GT(al_create_msg_window(echo_cb), 0);
  // Sender and receiver are the same thread here, so the wait for the answer has to serve the own
  // window too, or it would never get one.
  EXPECT_EQ(al_send_to_process(getpid(), 20, "abc", 3), 43);
  EXPECT_EQ(last_data, "abc");
  EXPECT_EQ(last_pid, getpid());
  // Without a callback the answer is 0.
  al_create_msg_window(nullptr);
  EXPECT_EQ(al_send_to_process(getpid(), 20, "abc", 3), 0);
}

TEST_F(MsgWin, MissingWindowFailsAndKeepsTheStation) {
  // The return value is the station that was current before the call. The failed send must leave
  // station 2 in place.
  EXPECT_EQ(al_switch_winstation(2), 2);
  EXPECT_EQ(al_send_to_process(999999999, 1, "x", 1), -1);
  EXPECT_EQ(al_current_winstation(), 2);
}

TEST_F(MsgWin, AnotherProcessReachesTheCallback) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The fork comes before any window is made, so the child makes one under its own pid.
  pid_t child = fork();
  if (child == 0) {
    calls = 0;
    intptr_t w = al_create_msg_window(echo_cb);
    char c = w > 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // At most 100 polls of 100 ms, so the child gives up after about ten seconds if no message
    // comes.
    for (int i = 0; i < 100 && calls == 0; i++) {
      pollfd p{static_cast<int>(w), POLLIN, 0};
      if (poll(&p, 1, 100) > 0) al_msg_window_dispatch(w);
    }
    al_close_msg_window();
    _exit(calls == 1 && last_data == "monitor" ? 0 : 5);
  }
  char c = 0;
  // Waiting for the child's byte makes sure its socket exists before the send.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The child's callback answers 7 * 2 + 7 = 21.
  EXPECT_EQ(al_send_to_process(child, 7, "monitor", 7), 21);
  int st;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(ready[0]);
  close(ready[1]);
}

// A run time killed with SIGKILL leaves its socket; the next run time that
// makes its window removes it, and keeps the window of one that runs.
TEST_F(MsgWin, WindowsOfDeadProcessesAreRemovedAtCreation) {
  auto child_with_window = [](int ready_fd) {
    pid_t child = fork();
    if (child == 0) {
      char c = al_create_msg_window(echo_cb) > 0 ? 'y' : 'n';
      (void)!write(ready_fd, &c, 1);
      // Keeps the child and its window alive until the test kills it.
      pause();
      _exit(0);
    }
    return child;
  };
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t dead = child_with_window(ready[1]);
  pid_t live = child_with_window(ready[1]);
  char c[2] = {};
  ASSERT_EQ(read(ready[0], &c[0], 1), 1);
  ASSERT_EQ(read(ready[0], &c[1], 1), 1);
  ASSERT_EQ(std::string(c, 2), "yy");
  kill(dead, SIGKILL);
  // A killed child keeps its pid as a zombie until it is waited for, so it is reaped before the
  // next window is made.
  waitpid(dead, nullptr, 0);
  std::string dead_sock = dir + "/VeskWnd" + std::to_string(dead);
  std::string live_sock = dir + "/VeskWnd" + std::to_string(live);
  struct stat st;
  ASSERT_EQ(stat(dead_sock.c_str(), &st), 0);  // left behind
  ASSERT_GT(al_create_msg_window(echo_cb), 0);
  EXPECT_NE(stat(dead_sock.c_str(), &st), 0);
  EXPECT_EQ(stat(live_sock.c_str(), &st), 0);
  EXPECT_EQ(al_post_to_process(live, 1, "x", 1), 0);  // still reachable
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(MsgWin, ForkedChildNeitherReadsNorRemovesTheParentsWindow) {
  ASSERT_GT(al_create_msg_window(echo_cb), 0);
  std::string sock = dir + "/VeskWnd" + std::to_string(getpid());
  ASSERT_EQ(al_post_to_process(getpid(), 5, "p", 1), 0);
  pid_t child = fork();
  if (child == 0) {
    int taken = al_msg_window_dispatch(static_cast<intptr_t>(3));
    // The child inherits the parent's descriptor without knowing it as its own window. Trying each
    // number from 3 to 63 and adding up the results must still give 0 messages taken.
    for (int fd = 3; fd < 64; fd++) taken += al_msg_window_dispatch(fd);
    bool none = al_msg_window() == 0;
    al_close_msg_window();
    std::exit(taken == 0 && none ? 0 : 4);  // runs the exit handlers
  }
  int st;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  struct stat sb;
  EXPECT_EQ(stat(sock.c_str(), &sb), 0);  // still there
  EXPECT_EQ(al_msg_window_dispatch(al_msg_window()), 1);
  EXPECT_EQ(calls, 1);  // the message waited for its owner
}

TEST_F(MsgWin, ForeignUserIsRefused) {
  ASSERT_GT(al_create_msg_window(echo_cb), 0);
  // Changes the sender's uid to one that is surely different: 4242, or 4343 if the user is 4242
  // already.
  al_test_tables().sys.msgwin_cred = [](ucred* c) { c->uid = c->uid == 4242 ? 4343 : 4242; };
  al_test_install();
  al_sec_set_install_group(static_cast<gid_t>(-1));
  EXPECT_EQ(al_send_to_process(getpid(), 1, "kill", 4), -1);
  EXPECT_EQ(calls, 0);
  // A member of the installation's group by primary group is let in.
  al_test_tables().sys.msgwin_cred = [](ucred* c) {
    c->uid = 4242;
    c->gid = 4711;
  };
  al_test_install();
  al_sec_set_install_group(4711);
  // The uid is still foreign, but the gid now equals the installation's group, so the callback
  // runs and answers 1 * 2 + 4 = 6.
  EXPECT_EQ(al_send_to_process(getpid(), 1, "kill", 4), 6);
  EXPECT_EQ(calls, 1);
  // The fixture does not reset the group, so the test does it itself.
  al_sec_set_install_group(static_cast<gid_t>(-1));
}

TEST_F(MsgWin, DataIsBoundedByWhatArrived) {
  intptr_t w = al_create_msg_window(echo_cb);
  ASSERT_GT(w, 0);
  std::string path = dir + "/VeskWnd" + std::to_string(getpid());
  // Raw datagrams: four bytes of code and four of length, both big-endian, then the data. The
  // explicit size 11 keeps the zero bytes in the string. The first case claims 256 bytes where
  // three follow.
  struct {
    const char* name;
    std::string bytes;
    bool answered;
  } cases[] = {
      {"length beyond the datagram", std::string("\0\0\0\1\0\0\1\0abc", 11), false},
      {"short header", std::string("\0\0\0", 3), false},
      {"length within", std::string("\0\0\0\1\0\0\0\2abc", 11), true},
  };
  for (auto& c : cases) {
    calls = 0;
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    // One end of the socket pair travels with the datagram as the channel for the answer.
    ASSERT_EQ(os_unix_dgram_send(s, path.c_str(), c.bytes.data(), c.bytes.size(), sp[1]),
              static_cast<ssize_t>(c.bytes.size()));
    close(s);
    // With the test's own copy closed, the other end reads end of file once the receiver has
    // dropped its copy, which is how a refusal shows.
    close(sp[1]);
    EXPECT_EQ(al_msg_window_dispatch(w), 1) << c.name;
    unsigned char r[4];
    ssize_t n = recv(sp[0], r, 4, MSG_DONTWAIT);
    close(sp[0]);
    if (c.answered) {
      EXPECT_EQ(n, 4) << c.name;
      EXPECT_EQ(calls, 1) << c.name;
      // The header says two bytes, so the third one, 'c', is not handed on.
      EXPECT_EQ(last_data, "ab");
    } else {
      EXPECT_EQ(n, 0) << c.name;  // closed without an answer
      EXPECT_EQ(calls, 0) << c.name;
    }
  }
  std::string big(AL_MSG_MAX_DATA + 1, 'x');
  EXPECT_EQ(al_send_to_process(getpid(), 1, big.data(), big.size()), -1);
}

TEST_F(MsgWin, WakeUpMakesTheWindowReadable) {
  intptr_t w = al_create_msg_window(echo_cb);
  pollfd p{static_cast<int>(w), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  ASSERT_EQ(al_wake_process(getpid()), 0);
  EXPECT_EQ(poll(&p, 1, 0), 1);
  // A wake-up counts as a message taken, but the callback is not called for it.
  EXPECT_EQ(al_msg_window_dispatch(w), 1);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(al_post_to_process(getpid(), 3, "z", 1), 0);
  EXPECT_EQ(al_msg_window_dispatch(w), 1);
  EXPECT_EQ(calls, 1);
}

TEST(WinSta, SwitchKeepsStateOnly) {
  al_winstation_reset();
  unsetenv(AL_WINSTATION_ENV);
  // Station 3 is refused with 0, and the current station stays 2. In the calls that follow, each
  // result is the station the call before it had selected.
  EXPECT_EQ(al_switch_winstation(3), 0);
  EXPECT_EQ(al_current_winstation(), 2);
  EXPECT_EQ(al_switch_winstation(2), 2);
  EXPECT_EQ(al_switch_winstation(1), 2);
  EXPECT_EQ(al_switch_winstation(2), 1);
  // A process started on the own station knows it from the environment.
  al_winstation_reset();
  setenv(AL_WINSTATION_ENV, AL_OWN_WINSTATION, 1);
  EXPECT_EQ(al_switch_winstation(1), 1);
  al_winstation_reset();
  unsetenv(AL_WINSTATION_ENV);
  EXPECT_EQ(al_create_winstation(), 1);
  EXPECT_EQ(al_current_winstation(), 1);
  // Creating a station also sets the environment variable, so that processes started from here
  // know their station.
  EXPECT_STREQ(getenv(AL_WINSTATION_ENV), AL_OWN_WINSTATION);
  unsetenv(AL_WINSTATION_ENV);
  al_winstation_reset();
}

TEST(WinSta, AffinityFromTheInstallationSettings) {
  std::string t = os_tmp_dir() + "/affXXXXXX";
  std::string zre = mkdtemp(t.data());
  mkdir((zre + "/lib").c_str(), 0755);
  setenv("ZRE", zre.c_str(), 1);
  unsetenv("ZRE_NAME");
  al_env_reset();
  std::string reg = zre + "/lib/registry";
  // Replaces the whole settings file, so each step starts from exactly the text it passes.
  auto write = [&](const char* text) {
    FILE* f = fopen(reg.c_str(), "w");
    fputs(text, f);
    fclose(f);
  };
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  write("Zre\\ProcessAffinity\\tolvex: dword:0\nZre\\ProcessAffinity\\default: dword:0\n");
  EXPECT_EQ(al_set_affinity("tolvex"), 1);
  // Missing values are written as 0 and mean all processors.
  write("");
  EXPECT_EQ(al_set_affinity("tolvex"), 1);
  // 7 is a value the file never holds, so the 0 below must have been read from it.
  uint32_t v = 7;
  EXPECT_EQ(al_reg_get_dword("ProcessAffinity", "tolvex", &v), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(al_reg_get_dword("ProcessAffinity", "default", &v), 1);
  // Deferred (a start that may yet be refused): nothing is written until
  // the start is accepted, and then the same values.
  std::remove(reg.c_str());
  al_affinity_defer_writes();
  EXPECT_EQ(al_set_affinity("tolvex"), 1);
  // The file was removed above, so its absence shows that the call wrote nothing while writes were
  // deferred.
  EXPECT_NE(access(reg.c_str(), F_OK), 0);
  al_affinity_write_deferred();
  v = 7;
  EXPECT_EQ(al_reg_get_dword("ProcessAffinity", "tolvex", &v), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(al_reg_get_dword("ProcessAffinity", "default", &v), 1);
  // Processor 31 is very unlikely here: no processor in common.
  if (!CPU_ISSET(31, &before)) {
    // 0x80000000 has only bit 31 set, which selects processor 31 alone.
    write("Zre\\ProcessAffinity\\default: dword:0x80000000\n");
    EXPECT_EQ(al_set_affinity("other"), 0);
  }
  cpu_set_t after;
  sched_getaffinity(0, sizeof after, &after);
  // Neither the calls that mean all processors nor the refused mask may change where this process
  // can run.
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  unsetenv("ZRE");
  al_env_reset();
  std::system(("rm -rf '" + zre + "'").c_str());
}

}  // namespace
