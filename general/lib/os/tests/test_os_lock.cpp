/*
 * Checks byte-range file locks that belong to an open file description, using a fresh temporary
 * file for each test. Most tests open that file twice: one descriptor takes a lock and the other
 * tries for a conflicting one, or probes without taking it. Because ownership goes with the
 * description, a single process is enough to create contention; only the waiting case forks, since
 * one side has to block while the other lets go.
 */
#include "general/lib/os/os_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "general/lib/os/os_fd.h"

namespace {

class OsLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/os_lock_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/f";
  }
  // The file has to go first, because rmdir removes only an empty directory.
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Each call makes a new open file description, which is what lets two results conflict; a dup of
  // one descriptor would share its locks.
  os_fd open_rw() { return os_fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); }

  std::string dir_, path_;
};

// Two descriptions of one file in one process contend like two processes.
TEST_F(OsLock, DescriptionsConflictAndUnlockFrees) {
  os_fd a = open_rw(), b = open_rw();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_EXCLUSIVE, 0, 100, false), 0);
  errno = 0;
  // The first lock covers bytes 0 to 99, so byte 50 lies inside it, while byte 100 below is the
  // first free one.
  EXPECT_EQ(os_lock(b.get(), OS_LOCK_EXCLUSIVE, 50, 1, false), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
  EXPECT_EQ(os_lock(b.get(), OS_LOCK_SHARED, 50, 1, false), -1);
  // Outside the range there is no conflict.
  EXPECT_EQ(os_lock(b.get(), OS_LOCK_EXCLUSIVE, 100, 10, false), 0);
  int holder = -1;
  // The probe returns 1 on a conflict and reports the type of the lock in the way, not the type
  // asked for.
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_SHARED, 0, 1, &holder), 1);
  EXPECT_EQ(holder, OS_LOCK_EXCLUSIVE);
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_UNLOCK, 0, 100, false), 0);
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, 0, 100, nullptr), 0);
  EXPECT_EQ(os_lock(b.get(), OS_LOCK_EXCLUSIVE, 0, 100, false), 0);
}

TEST_F(OsLock, SharedLocksCoexist) {
  os_fd a = open_rw(), b = open_rw();
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_SHARED, 0, 10, false), 0);
  // Bytes 0-9 and 5-14 overlap in 5-9, which two shared locks may do.
  EXPECT_EQ(os_lock(b.get(), OS_LOCK_SHARED, 5, 10, false), 0);
  EXPECT_EQ(os_lock(b.get(), OS_LOCK_EXCLUSIVE, 0, 1, false), -1);
}

// Exclusive 0-99 then shared 50-59 on the same description splits the range.
TEST_F(OsLock, SplitOnConversion) {
  os_fd a = open_rw(), b = open_rw();
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_EXCLUSIVE, 0, 100, false), 0);
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_SHARED, 50, 10, false), 0);
  int holder = -1;
  // The probes sit on both sides of each border: 49 and 50, then 59 and 60, so a split that is off
  // by one byte shows up.
  struct Probe {
    int64_t at;
    int want;  // holder type seen by an exclusive probe
  } probes[] = {{0, OS_LOCK_EXCLUSIVE}, {49, OS_LOCK_EXCLUSIVE}, {50, OS_LOCK_SHARED},
                {59, OS_LOCK_SHARED}, {60, OS_LOCK_EXCLUSIVE}, {99, OS_LOCK_EXCLUSIVE}};
  for (const Probe& p : probes) {
    ASSERT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, p.at, 1, &holder), 1) << p.at;
    EXPECT_EQ(holder, p.want) << p.at;
  }
  // Byte 55 is now only shared, so a shared probe finds no conflict there.
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_SHARED, 55, 1, nullptr), 0);
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, 100, 1, nullptr), 0);
}

// Length 0 covers the file to its end and beyond.
TEST_F(OsLock, LengthZeroRunsPastEnd) {
  os_fd a = open_rw(), b = open_rw();
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_EXCLUSIVE, 10, 0, false), 0);
  // Nothing was ever written to the file, so this offset is far past its end and still locked;
  // byte 9, just before the start, is free.
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, 1 << 30, 1, nullptr), 1);
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, 9, 1, nullptr), 0);
}

// Closing another descriptor of the file keeps the lock (classic fcntl
// locks would be dropped here).
TEST_F(OsLock, SurvivesCloseOfOtherDescriptor) {
  os_fd a = open_rw(), b = open_rw();
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_EXCLUSIVE, 0, 0, false), 0);
  { os_fd other = open_rw(); }
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, 0, 1, nullptr), 1);
  a.reset();  // closing the owner releases
  EXPECT_EQ(os_lock_test(b.get(), OS_LOCK_EXCLUSIVE, 0, 1, nullptr), 0);
}

TEST_F(OsLock, BadArgumentsFail) {
  os_fd a = open_rw();
  errno = 0;
  EXPECT_EQ(os_lock(a.get(), 3, 0, 1, false), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(os_lock_test(a.get(), OS_LOCK_UNLOCK, 0, 1, nullptr), -1);
  EXPECT_EQ(os_lock(-1, OS_LOCK_EXCLUSIVE, 0, 1, false), -1);
  EXPECT_EQ(errno, EBADF);
  // An exclusive lock needs a descriptor open for writing.
  os_fd ro(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(os_lock(ro.get(), OS_LOCK_EXCLUSIVE, 0, 1, false), -1);
  EXPECT_EQ(errno, EBADF);
}

// A waiting lock in another process blocks until the holder lets go.
TEST_F(OsLock, WaitBlocksAcrossProcesses) {
  os_fd a = open_rw();
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_EXCLUSIVE, 0, 0, false), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child needs its own description: the inherited copy of a shares the parent's, and would
    // not conflict with the parent's lock.
    os_fd b = open_rw();
    int busy = os_lock(b.get(), OS_LOCK_EXCLUSIVE, 0, 0, false) == -1 && (errno == EAGAIN || errno == EACCES);
    (void)!write(ready[1], "x", 1);
    int ok = os_lock(b.get(), OS_LOCK_EXCLUSIVE, 0, 0, true) == 0;
    // _exit skips the fixture's TearDown, which would otherwise delete the file while the parent
    // still uses it.
    _exit(busy && ok ? 0 : 1);
  }
  char c;
  // The byte arrives only after the child's non-waiting attempt, so the parent cannot unlock too
  // early and spoil that check.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  usleep(50 * 1000);
  int status = 0;
  // With WNOHANG, 0 means the child is still running, here after 50 ms in which to enter the
  // waiting call.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "child did not wait";
  // The unlock must be explicit: the child holds an inherited copy of a, so closing it here alone
  // would keep the description and its lock alive.
  ASSERT_EQ(os_lock(a.get(), OS_LOCK_UNLOCK, 0, 0, false), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
