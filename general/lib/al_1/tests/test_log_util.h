// Shared pieces of the log's tests: a temporary log directory named by
// ZRE_LOG with the log reset around each test, and file reading.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_log_int.h"

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/log_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZRE_LOG", dir_.c_str(), 1);
    unsetenv("USE_LOGFILE");  // file mode, whatever the caller's environment says
    log_reset_for_tests();
  }
  void TearDown() override {
    log_reset_for_tests();
    unsetenv("ZRE_LOG");
    if (!std::getenv("KEEP_LOG_DIR")) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  // The user name every prefix of these tests shows.
  static void tester(log_user_info* u) { u->name = "tester"; }

  std::string dir_;
};
