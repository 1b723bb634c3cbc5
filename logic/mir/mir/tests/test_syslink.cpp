// The run time's sources of the system layer's reports: the database error
// that log blocks and event texts show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_perf.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_syslink.h"

namespace {

TEST(SysLink, TheDatabaseErrorAndItsText) {
  // No performance block of this test exists, and no library is found.
  std::string block = "/tlx_syslink_" + std::to_string(getpid());
  setenv("ZRE_PERF_DATA", block.c_str(), 1);
  setenv("ZRE_LIB_PATH", "/nonexistent", 1);
  perf_reset_for_tests();
  log_reset_for_tests();
  // As the program's entry and the start-up do.
  al_hooks_install({.vm = &mr_al_hooks});
  mr_link_system_sources();
  const char* text = nullptr;
  kdm_errno = 0;
  EXPECT_EQ(log_db_error(&text), 0);
  EXPECT_STREQ(text, "");
  kdm_errno = 217;  // no table yet: the number itself
  EXPECT_EQ(log_db_error(&text), 217);
  EXPECT_STREQ(text, "kdm_errno 217");
  kdm_errno = 1012;
  EXPECT_EQ(log_db_error(&text), 1012);
  EXPECT_STREQ(text, "database error 12");
  char value[EV_VAR_SIZE];
  event_format_var(value, "kdmerrstr", 1);
  EXPECT_STREQ(value, "kdm_errno 1012 (database error 12)");
  kdm_errno = 0;
  log_reset_for_tests();
  perf_reset_for_tests();
  unsetenv("ZRE_PERF_DATA");
  unsetenv("ZRE_LIB_PATH");
}

}  // namespace
