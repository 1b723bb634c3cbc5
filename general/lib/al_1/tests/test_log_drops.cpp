// Write failures of the central log: reported once to standard error and
// syslog with the path and the error, lost lines counted and the count
// written when writing works again, or reported at the close.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "general/lib/al_1/tests/test_log_util.h"
#include "general/lib/os/os_fault.h"

namespace {

// The descriptor this process holds open on `path`, or -1.
int fd_open_on(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (path == target) found = std::atoi(e->d_name);
  }
  closedir(d);
  return found;
}

std::vector<std::string> syslogged;
void capture_syslog(const char* text) { syslogged.push_back(text); }

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class LogDrops : public LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    log_set_user_source(tester);
    open_log_file("/opt/zre/bin/tlog", LOG_FILE);
    log_set_syslog(capture_syslog);
    syslogged.clear();
    path_ = dir_ + "/tlog.log";
  }
  void TearDown() override {
    os_fault_clear_all();
    LogDirTest::TearDown();
  }
  // Writes to the log file fail with `err` (0: they work again); those to
  // standard error, where the failure is reported, still work.
  void fail_writes(int err) {
    if (!err) {
      os_fault_clear(OS_FAULT_FD);
      return;
    }
    int fd = fd_open_on(path_);
    ASSERT_GE(fd, 3) << path_;
    os_fault_set(OS_FAULT_FD, err, 0, -1, fd);
  }
  std::string path_;
};

TEST_F(LogDrops, FullDiskIsReportedOnceAndTheLostLinesCounted) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {{ENOSPC, "No space left on device"}, {EIO, "Input/output error"}, {EDQUOT, "Disk quota exceeded"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    syslogged.clear();
    Log_mesg(LOG_HERE, "kw", 0, "<first line>");
    fail_writes(c.err);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 3; ++k) Log_mesg(LOG_HERE, "kw", 0, "lost %d", k);
    std::string err = testing::internal::GetCapturedStderr();
    std::string want = "cannot write the central log '" + path_ + "': " + c.text;
    EXPECT_EQ(count(err, want), 1u) << err;
    ASSERT_EQ(syslogged.size(), 1u);
    EXPECT_NE(syslogged[0].find(want), std::string::npos) << syslogged[0];
    // Writing works again: the count comes first, then the message.
    fail_writes(0);
    Log_mesg(LOG_HERE, "kw", 0, "<line after the fault>");
    std::string file = read_file(path_);
    EXPECT_EQ(file.find("lost 0"), std::string::npos);
    size_t note = file.find(" lines of the central log were lost (" + std::string(c.text) + ")\n");
    ASSERT_NE(note, std::string::npos) << file;
    // The markers cannot occur in a log line's source path.
    EXPECT_LT(file.find("<first line>"), note);
    EXPECT_LT(note, file.find("<line after the fault>"));
    EXPECT_EQ(syslogged.size(), 1u);
  }
}

TEST_F(LogDrops, CountStillPendingAtTheCloseIsReported) {
  fail_writes(ENOSPC);
  testing::internal::CaptureStderr();
  Log_mesg(LOG_HERE, "kw", 0, "lost");
  log_close_file();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "cannot write the central log"), 1u) << err;
  EXPECT_EQ(count(err, "lines of the central log '" + path_ + "' were lost (No space left on device)"), 1u) << err;
  ASSERT_EQ(syslogged.size(), 2u);
  EXPECT_NE(syslogged[1].find("were lost"), std::string::npos);
}

}  // namespace
