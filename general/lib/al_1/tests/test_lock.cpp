// Record locks: range algebra read back from a second open file
// description, the close, bad requests, a changed descriptor and two
// processes contending.
#include "general/lib/al_1/al_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// The log hook is a plain function without a context argument, so the texts it receives are
// gathered in a global.
std::vector<std::string> g_logged;
void capture(const char* text) { g_logged.push_back(text); }

// Locks are taken through a_ and looked at through b_. These are separate opens of one file, so
// each has its own open file description and the locks of one conflict with those of the other,
// even within one process.
class Lock : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/al_lock_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/f";
    a_ = open_rw();
    b_ = open_rw();
    ASSERT_GE(a_, 0);
    ASSERT_GE(b_, 0);
    // Requests relative to the end of the file rely on this size.
    ASSERT_EQ(ftruncate(a_, 200), 0);
    g_logged.clear();
    al_test_tables().vm.log_hook = capture;
    al_test_install();
    // With only LOG_HOOK in the mask, messages reach capture and no other destination.
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    // al_close rather than close: it also drops what is remembered about the descriptor number,
    // which the next test's open is likely to get again. A test that closed a_ itself sets it to
    // -1.
    if (a_ >= 0) al_close(a_);
    if (b_ >= 0) al_close(b_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  int open_rw() { return ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

  // whence comes late here so that it can default to 0, the start of the file; in lock_request it
  // sits between type and start.
  static int set(int fd, int16_t type, int32_t start, int32_t len, int16_t whence = 0, int cmd = AL_F_SETLK) {
    lock_request r{type, whence, start, len};
    return al_fcntl(fd, cmd, &r);
  }
  // What another description finds at `off`: 'E', 'S' or '-', and the
  // extent of the lock found as "start+len" (len 0: to the end).
  std::string probe(int64_t off) {
    // The zeroed structure matters: F_OFD_GETLK requires l_pid to be 0.
    struct flock fl{};
    // Asking for a write lock finds shared and exclusive locks alike, since it conflicts with
    // both. The query itself takes no lock.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off;
    fl.l_len = 1;
    if (fcntl(b_, F_OFD_GETLK, &fl) != 0) return "error";
    if (fl.l_type == F_UNLCK) return "-";
    return std::string(fl.l_type == F_WRLCK ? "E" : "S") + std::to_string(fl.l_start) + "+" + std::to_string(fl.l_len);
  }

  std::string dir_, path_;
  int a_ = -1, b_ = -1;
  uint32_t old_mask_ = 0;
};

TEST_F(Lock, RangeAlgebra) {
  struct Step {
    int16_t type;
    int32_t start, len;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Offsets to probe once all steps are done, with the expected answers. After an exclusive
    // 0+100 and a shared 50+10, byte 49 gives "E0+50", byte 50 "S50+10" and byte 60 "E60+40". A
    // length of -10 from 50 covers bytes 40 to 49.
    std::vector<std::pair<int64_t, std::string>> probes;
  } cases[] = {
      {"a shared lock inside an exclusive one splits it",
       {{AL_F_WRLCK, 0, 100}, {AL_F_RDLCK, 50, 10}},
       {{0, "E0+50"}, {49, "E0+50"}, {50, "S50+10"}, {59, "S50+10"}, {60, "E60+40"}, {99, "E60+40"}, {100, "-"}}},
      {"an unlock inside a range leaves both sides",
       {{AL_F_WRLCK, 0, 100}, {AL_F_UNLCK, 10, 10}},
       {{9, "E0+10"}, {10, "-"}, {19, "-"}, {20, "E20+80"}}},
      {"a covered request changes nothing",
       {{AL_F_WRLCK, 0, 100}, {AL_F_WRLCK, 20, 10}},
       {{0, "E0+100"}, {25, "E0+100"}}},
      {"length 0 runs past the end of the file",
       {{AL_F_WRLCK, 150, 0}},
       {{149, "-"}, {150, "E150+0"}, {1 << 30, "E150+0"}}},
      {"a negative length locks the bytes before the start",
       {{AL_F_RDLCK, 50, -10}},
       {{39, "-"}, {40, "S40+10"}, {49, "S40+10"}, {50, "-"}}},
      {"an unlock of the whole file frees everything",
       {{AL_F_WRLCK, 0, 10}, {AL_F_RDLCK, 20, 0}, {AL_F_UNLCK, 0, 0}},
       {{0, "-"}, {25, "-"}}},
  };
  for (const Case& c : cases) {
    for (const Step& s : c.steps) ASSERT_EQ(set(a_, s.type, s.start, s.len), 0) << c.what;
    for (const auto& [off, want] : c.probes) EXPECT_EQ(probe(off), want) << c.what << " at " << off;
    // Clears the file for the next case, whose steps assume that no locks are held.
    ASSERT_EQ(set(a_, AL_F_UNLCK, 0, 0), 0);
  }
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(Lock, PositionAndEndRelativeStarts) {
  ASSERT_EQ(lseek(a_, 30, SEEK_SET), 30);
  // Whence 1 counts from the file position: 30 + 5 gives byte 35.
  ASSERT_EQ(set(a_, AL_F_WRLCK, 5, 10, 1), 0);
  EXPECT_EQ(probe(35), "E35+10");
  // Whence 2 counts from the end: 200 - 10 gives byte 190.
  ASSERT_EQ(set(a_, AL_F_RDLCK, -10, 5, 2), 0);  // the file has 200 bytes
  EXPECT_EQ(probe(190), "S190+5");
  EXPECT_EQ(lseek(a_, 0, SEEK_CUR), 30);  // the position stays
}

TEST_F(Lock, CloseFreesEveryLockAlsoOfADuplicate) {
  // The duplicate keeps the open file description alive, so closing a_ alone would not end its
  // locks; al_close has to release them itself.
  int dup_fd = dup(a_);
  ASSERT_GE(dup_fd, 0);
  ASSERT_EQ(set(a_, AL_F_WRLCK, 0, 10), 0);
  ASSERT_EQ(set(a_, AL_F_RDLCK, 50, 0), 0);
  EXPECT_EQ(al_close(a_), 0);
  a_ = -1;
  EXPECT_EQ(probe(0), "-");
  EXPECT_EQ(probe(60), "-");
  ::close(dup_fd);
}

TEST_F(Lock, BadRequests) {
  struct Case {
    int cmd;
    int16_t type, whence;
    int32_t start, len;
    int err;
    // Null where the test makes no claim about logging.
    const char* log;
  } cases[] = {
      {5, AL_F_WRLCK, 0, 0, 1, EINVAL, nullptr},
      {8, AL_F_WRLCK, 0, 0, 1, EINVAL, nullptr},
      {AL_F_SETLK, 3, 0, 0, 1, EINVAL, "Unsupported action 3"},
      {AL_F_SETLK, -1, 0, 0, 1, EINVAL, "Unsupported action -1"},
      {AL_F_SETLK, AL_F_WRLCK, 3, 0, 1, EINVAL, nullptr},
      {AL_F_SETLK, AL_F_WRLCK, 0, -5, 1, EINVAL, nullptr},
      {AL_F_SETLK, AL_F_WRLCK, 0, 5, -10, EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    g_logged.clear();
    lock_request r{c.type, c.whence, c.start, c.len};
    // Cleared so that a value left by the previous case cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(al_fcntl(a_, c.cmd, &r), -1) << c.cmd << " " << c.type;
    EXPECT_EQ(errno, c.err) << c.cmd << " " << c.type;
    if (c.log) {
      ASSERT_EQ(g_logged.size(), 1u);
      EXPECT_NE(g_logged[0].find(c.log), std::string::npos) << g_logged[0];
    }
  }
  // None of the refused requests may leave a lock behind.
  EXPECT_EQ(probe(0), "-");
  // A descriptor that is not open for writing cannot hold an exclusive lock.
  int ro = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  errno = 0;
  EXPECT_EQ(set(ro, AL_F_WRLCK, 0, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(set(ro, AL_F_RDLCK, 0, 1), 0);
  EXPECT_EQ(al_close(ro), 0);
  errno = 0;
  EXPECT_EQ(set(-1, AL_F_WRLCK, 0, 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(Lock, ADescriptorWhoseFileChangedIsRefused) {
  // This first request ties the descriptor number to the file it names now; later requests are
  // checked against that.
  ASSERT_EQ(set(a_, AL_F_WRLCK, 0, 1), 0);
  // The number now names another file, the old locks are gone.
  int other = ::open((dir_ + "/g").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  // dup2 closes the old description, and its locks with it, without going through al_close, so the
  // remembered file is now out of date.
  ASSERT_EQ(dup2(other, a_), a_);
  ::close(other);
  errno = 0;
  EXPECT_EQ(set(a_, AL_F_WRLCK, 0, 1), -1);
  EXPECT_EQ(errno, EBADF);
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_NE(g_logged[0].find("WinSetlk( ): File Handle has changed"), std::string::npos);
  // al_close forgets the entry: the number can be used again.
  EXPECT_EQ(al_close(a_), 0);
  // open returns the lowest free number, so this is normally the one just closed, now naming the
  // first file again.
  a_ = open_rw();
  EXPECT_EQ(set(a_, AL_F_WRLCK, 0, 1), 0);
}

// A child opens the file itself (a forked copy would share the parent's
// description and its locks): a non-waiting request fails at once, a
// waiting one goes through once the parent lets go.
TEST_F(Lock, AnotherProcessFailsAtOnceOrWaits) {
  ASSERT_EQ(set(a_, AL_F_WRLCK, 10, 20), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    int fd = open_rw();
    auto t0 = std::chrono::steady_clock::now();
    // Byte 15 lies within the parent's exclusive range of 10 to 29, so even a shared request
    // conflicts.
    lock_request r{AL_F_RDLCK, 0, 15, 1};
    int rc = al_fcntl(fd, AL_F_SETLK, &r);
    bool quick = std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1);
    // 'a' means refused with EACCES within a second, 'x' anything else. The child reports through
    // the pipe because a failed expectation in it would not reach the parent's test result.
    char report = rc == -1 && errno == EACCES && quick ? 'a' : 'x';
    if (write(pipefd[1], &report, 1) != 1) _exit(2);
    rc = al_fcntl(fd, AL_F_SETLKW, &r);
    report = rc == 0 ? 'b' : 'y';
    if (write(pipefd[1], &report, 1) != 1) _exit(2);
    // _exit skips the test framework and the fixture's TearDown, which would delete the directory
    // the parent still uses.
    _exit(0);
  }
  ::close(pipefd[1]);
  char got = 0;
  ASSERT_EQ(read(pipefd[0], &got, 1), 1);
  EXPECT_EQ(got, 'a');
  pollfd p{pipefd[0], POLLIN, 0};
  // Silence for 200 ms shows that the child is blocked in its second request; a report this early
  // would make poll return 1.
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the waiting request did not wait";
  ASSERT_EQ(set(a_, AL_F_UNLCK, 10, 20), 0);
  // The time limit turns a wait that never ends into a failure instead of a hang. If the child
  // dies, poll returns as well, since the parent has closed its own write end, and the read below
  // then gets 0 bytes.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  ASSERT_EQ(read(pipefd[0], &got, 1), 1);
  EXPECT_EQ(got, 'b');
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(pipefd[0]);
}

}  // namespace
