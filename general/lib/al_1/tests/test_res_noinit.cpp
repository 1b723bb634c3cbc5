// Resource files before the system layer has started: without the program's
// short name no class can be chosen, so nothing is read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_res.h"

namespace {

TEST(ResNoInit, LoadingNeedsTheProgramName) {
  ASSERT_STREQ(al_progname(), "");
  char path[] = "/tmp/tlx_res_noinit_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "timeslice: 5\n", 13), 13);
  close(fd);

  static int timeslice;
  static al_resource table[] = {
      {"timeslice", &timeslice, RES_INT, 0, "1024", nullptr, nullptr, nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  uint32_t old = log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_load_resources((std::string("@") + path).c_str(), table), -1);
  std::string err = testing::internal::GetCapturedStderr();
  log_set_mask(old);
  std::remove(path);
  EXPECT_NE(err.find("Program error: progname unknown"), std::string::npos) << err;
  EXPECT_EQ(timeslice, 0);  // the table was not even registered
}

}  // namespace
