// Write failures of the central log: reported once to standard error and
// syslog with the path and the error, lost lines counted and the count
// written when writing works again, or reported at the close.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "general/lib/al_1/tests/test_log_util.h"
#include "general/lib/os/os_fd.h"

namespace {

int fail_errno;
// Every write except those to standard output and error fails.
ssize_t failing_write(int fd, const void*, size_t) {
  if (fd <= 2 || !fail_errno) return 0;
  errno = fail_errno;
  return -1;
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
    os_write_fault = failing_write;
  }
  void TearDown() override {
    os_write_fault = nullptr;
    fail_errno = 0;
    LogDirTest::TearDown();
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
    Log_mesg(LOG_HERE, "kw", 0, "before");
    fail_errno = c.err;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 3; ++k) Log_mesg(LOG_HERE, "kw", 0, "lost %d", k);
    std::string err = testing::internal::GetCapturedStderr();
    std::string want = "cannot write the central log '" + path_ + "': " + c.text;
    EXPECT_EQ(count(err, want), 1u) << err;
    ASSERT_EQ(syslogged.size(), 1u);
    EXPECT_NE(syslogged[0].find(want), std::string::npos) << syslogged[0];
    // Writing works again: the count comes first, then the message.
    fail_errno = 0;
    Log_mesg(LOG_HERE, "kw", 0, "after");
    std::string file = read_file(path_);
    EXPECT_EQ(file.find("lost 0"), std::string::npos);
    size_t note = file.find(" lines of the central log were lost (" + std::string(c.text) + ")\n");
    ASSERT_NE(note, std::string::npos) << file;
    EXPECT_LT(file.find("before"), note);
    EXPECT_LT(note, file.find("after"));
    EXPECT_EQ(syslogged.size(), 1u);
  }
}

TEST_F(LogDrops, CountStillPendingAtTheCloseIsReported) {
  fail_errno = ENOSPC;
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
