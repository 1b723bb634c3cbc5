// The fixture of the formatting, math, argument, bit, array and expression
// built-in tests: the access harness, a temporary installation whose
// lib/datecurr is written here as text, the settings the printf engine
// reads, and the captured log.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_fmt.h"
#include "builtins/tests/bi_wire.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/tests/test_access_harness.h"

namespace fmttest {

// Lines of kinds 1 (A), 3 (C), 5 (D) and 9 (U).
inline const char* const k_datecurr =
    "A|001|EUR|D01|x|U01\n"
    "A|002|USD|D01|x|U01\n"
    "C|ST1EUR|EUR|$$$ZZZ9DV99\n"
    "C|ST1USD|$|$$$ZZZ9DV99\n"
    "C|NEGEUR||-ZZZ9\n"
    "D|0012|numbers|%d-%m-%Y\n"
    "D|0013|names|%A %d %H\n"
    "D|WK 2|week|%W/%y\n"
    "U|0012|clock|%02H%x%02m\n";

// SetUp empties the list, so a test finds only the lines logged since its own start. Being inline,
// it is one vector for all test files that include this header.
inline std::vector<std::string> g_logged;
inline void capture_log(const char* text) { g_logged.push_back(text); }

// The installation is built once for the whole suite, while the settings and hooks are set anew
// for each test. GoogleTest makes a new fixture object per test, so the harness h starts fresh
// too.
class FmtTest : public ::testing::Test {
 protected:
  // The order matters: the datecurr file must exist and ZRE must name its directory before the
  // environment is reset and read_datecurr runs.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-fmt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir((root_ + "/lib").c_str(), 0700);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(root_ + "/lib/datecurr") << k_datecurr;
    setenv("ZRE", root_.c_str(), 1);
    al_env_reset();
    al_init("tolvex");
    read_datecurr();
    bi_test_register();
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + root_).c_str()); }

  // Each setting is written again here, so a test may change one without affecting the next.
  void SetUp() override {
    al_settings.language = '2';
    snprintf(al_settings.dateformat, sizeof al_settings.dateformat, "DDMMYY");
    al_settings.datesep = '-';
    al_settings.timesep = ':';
    al_settings.first_dow = '1';
    al_settings.overflow_ch = '!';
    al_settings.radixchar = '.';
    al_settings.thousep = ',';
    snprintf(al_settings.timeam, sizeof al_settings.timeam, "am");
    snprintf(al_settings.timepm, sizeof al_settings.timepm, "pm");
    al_set_first_weekday(6);
    h.proc->company = 1;
    snprintf(h.proc->session, sizeof h.proc->session, "ottsess");
    vmwire::sent.clear();
    g_logged.clear();
    // The hook is put in the tables before al_test_install, and the mask is then narrowed to
    // LOG_HOOK; the previous mask is kept for TearDown.
    al_test_tables().vm.log_hook = capture_log;
    al_test_install();
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    bi_hooks_install({});
  }

  // The process's messages ("level:text"), as the display link got them.
  static std::vector<std::string>& proc_messages() { return vmwire::sent; }
  // Counts captured lines, not occurrences: a line that holds the text twice adds 1, because the
  // comparison yields 0 or 1.
  static size_t logged(const std::string& part) {
    size_t n = 0;
    for (const std::string& t : g_logged) n += t.find(part) != std::string::npos;
    return n;
  }

  // The arguments of the previous call are dropped first, so the built-in sees exactly this list,
  // in this order.
  symbol* call(const char* name, std::initializer_list<symbol*> args) {
    h.reset_args();
    for (symbol* s : args) h.push(s);
    return h.call(name);
  }
  // Only the string bit is tested, so a string that carries further flags passes; lcall and dcall
  // compare the whole flag word.
  std::string scall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_TRUE(r->flags & SYMF_STRING) << name;
    return access_harness::text(r);
  }
  int32_t lcall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_EQ(r->flags, SYMF_LONG) << name;
    return r->value.l;
  }
  double dcall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_EQ(r->flags, SYMF_DOUBLE) << name;
    return r->value.d;
  }
  // The bytes of a string symbol's storage.
  static std::string bytes(const symbol* s, int32_t n) { return std::string(s->value.s, static_cast<size_t>(n)); }

  access_harness h;
  static inline std::string root_;
  uint32_t old_mask_ = 0;
};

}  // namespace fmttest
