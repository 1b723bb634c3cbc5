// Named segments, semaphores and robust mutexes of the Linux layer.
#include "general/lib/os/os_shm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Kills and reaps a forked child that a failed assertion left behind.
struct reaper {
  // Zero or less means there is nothing to reap; the check matters because kill with -1 signals
  // every process the caller may signal.
  pid_t pid;
  ~reaper() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Names are recorded as they are handed out, before anything is opened, so TearDown removes the
// objects even when an assertion ends the test early. Names that were never created are passed to
// the remove calls too.
class OsShm : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep parallel runs and other tests from meeting the same
    // system-wide names.
    prefix_ = "/tlx_os_shm_" + std::to_string(getpid()) + "_" + info->name();
  }
  void TearDown() override {
    for (const auto& n : segs_) os_shm_remove(n.c_str());
    for (const auto& n : sems_) os_sem_remove(n.c_str());
  }
  std::string seg(const char* tag) {
    segs_.push_back(prefix_ + tag);
    return segs_.back();
  }
  std::string sem(const char* tag) {
    sems_.push_back(prefix_ + tag);
    return sems_.back();
  }
  static int64_t elapsed_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  }

  std::string prefix_;
  std::vector<std::string> segs_, sems_;
};

TEST(OsShmNames, OnlyOneLeadingSlash) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"/a", true}, {"/a.b_c", true}, {"a", false}, {"/", false}, {"/a/b", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(os_shm_name_ok(c.name), c.ok) << c.name;
  // The slash and 252 characters make 253 in all, which is refused for length; the characters
  // themselves are fine.
  EXPECT_FALSE(os_shm_name_ok(("/" + std::string(252, 'x')).c_str()));
  EXPECT_FALSE(os_shm_name_ok(nullptr));
  EXPECT_EQ(os_shm_open("/a/b", true, 4096, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(OsShm, SegmentIsCreatedOnceAndMappedAtTheBase) {
  std::string n = seg(".s");
  // This umask would cut a requested 0660 down to 0600, so finding 0660 below shows that the mode
  // holds whatever the umask is. It is restored before the first assertion, which could leave the
  // test.
  mode_t old = umask(077);
  bool created = false;
  int fd = os_shm_open(n.c_str(), true, 8192, &created);
  umask(old);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(os_shm_size(fd), 8192);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  int fd2 = os_shm_open(n.c_str(), true, 4096, &created);  // exists: opened, not shrunk
  ASSERT_GE(fd2, 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(os_shm_size(fd2), 8192);

  void* base = reinterpret_cast<void*>(0x230000000000ULL);
  auto* a = static_cast<char*>(os_shm_map(fd, 8192, base));
  ASSERT_EQ(a, base);
  // The range is taken: a second mapping there fails instead of replacing it.
  errno = 0;
  EXPECT_EQ(os_shm_map(fd2, 8192, base), nullptr);
  EXPECT_EQ(errno, EEXIST);
  // A null base leaves the choice of address to the system, giving a second view of the same
  // segment.
  auto* b = static_cast<char*>(os_shm_map(fd2, 8192, nullptr));
  ASSERT_NE(b, nullptr);
  // Offset 5000 lies in the second 4096-byte page, the one discarded below, while "head" goes into
  // the first.
  strcpy(a + 5000, "shared");
  EXPECT_STREQ(b + 5000, "shared");
  // Discarded pages read as zero again; the first page is kept.
  strcpy(a, "head");
  ASSERT_EQ(os_shm_discard(fd, 4096, 4096), 0);
  // Read through b, though the discard went through fd: the pages are dropped from the segment,
  // not from one mapping.
  EXPECT_EQ(b[5000], 0);
  EXPECT_STREQ(b, "head");
  os_shm_unmap(a, 8192);
  os_shm_unmap(b, 8192);
  close(fd);
  close(fd2);
  EXPECT_EQ(os_shm_open(seg(".absent").c_str(), false, 0, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(OsShm, SemaphoreWaitsWithATimeLimitAndStaysBinary) {
  std::string n = sem(".1");
  mode_t old = umask(077);
  sem_t* s = os_sem_open(n.c_str(), true, 1);
  umask(old);
  ASSERT_NE(s, nullptr);
  struct stat st;
  // glibc keeps a semaphore named "/x" as /dev/shm/sem.x, hence the dropped leading slash.
  ASSERT_EQ(stat(("/dev/shm/sem." + n.substr(1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // The second argument is the maximum: the count is already 1, so the post adds nothing and
  // returns 1.
  EXPECT_EQ(os_sem_post(s, 1), 1);  // already at its maximum
  EXPECT_EQ(os_sem_value(s), 1);
  // Takes the count from 1 to 0, so the next wait can only end by its time limit.
  EXPECT_EQ(os_sem_wait(s, 0), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(os_sem_wait(s, 120), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Asks for 100 of the 120 ms, leaving room for clock and rounding differences.
  EXPECT_GE(elapsed_ms(t0), 100);
  // An existing semaphore is opened as it is, not reset.
  sem_t* again = os_sem_open(n.c_str(), true, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(os_sem_value(again), 0);
  os_sem_close(again);
  os_sem_close(s);
  EXPECT_EQ(os_sem_open(sem(".absent").c_str(), false, 0), nullptr);
}

TEST_F(OsShm, MutexOfADeadOwnerIsRecovered) {
  std::string n = seg(".0");
  os_mutex m;
  ASSERT_EQ(os_mutex_open(&m, n.c_str(), true), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  reaper guard{pid == 0 ? -1 : pid};
  if (pid == 0) {
    os_mutex c;
    if (os_mutex_open(&c, n.c_str(), false) != 0 || os_mutex_lock(&c, -1, nullptr) != 0) _exit(3);
    _exit(0);  // dies holding it
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child is already reaped, so the guard is disarmed; its pid could by now belong to another
  // process.
  guard.pid = -1;
  // A status of 0 means a normal exit with code 0, so the child really did get the lock before it
  // ended.
  ASSERT_EQ(status, 0);
  bool died = false;
  ASSERT_EQ(os_mutex_lock(&m, 1000, &died), 0);
  EXPECT_TRUE(died);
  EXPECT_EQ(os_mutex_unlock(&m), 0);
  // Consistent again: the next lock is an ordinary one.
  ASSERT_EQ(os_mutex_lock(&m, 1000, &died), 0);
  // died was still true from the first lock, so this also shows that the call writes false.
  EXPECT_FALSE(died);
  EXPECT_EQ(os_mutex_unlock(&m), 0);
  // The mutex calls return the error number itself; EPERM is for unlocking what the caller does
  // not hold.
  EXPECT_EQ(os_mutex_unlock(&m), EPERM);
  os_mutex_close(&m);
}

TEST_F(OsShm, MutexHeldByALiveProcessTimesOut) {
  std::string n = seg(".0");
  os_mutex m;
  ASSERT_EQ(os_mutex_open(&m, n.c_str(), true), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  reaper guard{pid == 0 ? -1 : pid};
  if (pid == 0) {
    os_mutex c;
    char x = 'F';
    // 'L' reports a held lock and 'F' a failure, so the parent does not time a wait on a free
    // mutex.
    if (os_mutex_open(&c, n.c_str(), false) == 0 && os_mutex_lock(&c, -1, nullptr) == 0) x = 'L';
    if (write(p[1], &x, 1) != 1) _exit(3);
    // Keeps the child alive and holding the mutex until the parent kills it.
    pause();
    _exit(0);
  }
  char x = 0;
  ASSERT_EQ(read(p[0], &x, 1), 1);
  EXPECT_EQ(x, 'L');
  EXPECT_EQ(os_mutex_lock(&m, 100, nullptr), ETIMEDOUT);
  kill(pid, SIGKILL);
  int status = 0;
  // Waiting for the child's end first makes sure the next lock meets a dead owner, not one still
  // being killed.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  guard.pid = -1;
  bool died = false;
  EXPECT_EQ(os_mutex_lock(&m, 1000, &died), 0);
  EXPECT_TRUE(died);
  os_mutex_unlock(&m);
  os_mutex_close(&m);
  close(p[0]);
  close(p[1]);
}

TEST_F(OsShm, MutexOpenWithoutCreateNeedsAnExistingOne) {
  os_mutex m;
  EXPECT_EQ(os_mutex_open(&m, seg(".none").c_str(), false), -1);
  // A failed open leaves block null, and locking such a mutex returns EINVAL.
  EXPECT_EQ(m.block, nullptr);
  EXPECT_EQ(os_mutex_lock(&m, 0, nullptr), EINVAL);
}

}  // namespace
