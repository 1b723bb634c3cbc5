// The stop path and the crash report, with the services they call recorded.
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_stop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

// Names of the hooks that ran, in call order. The tests count them to see which services a stop
// closed.
std::vector<std::string> g_calls;
std::vector<std::string> g_logged;
// Thrown by the stop_exit hook in place of ending the process. It carries the exit status up to
// the test, which can then go on checking.
struct stopped {
  int status;
};

void capture(const char* text) { g_logged.push_back(text); }
bool logged_stop(const std::string& part) {
  for (const std::string& t : g_logged)
    if (t.find(part) != std::string::npos) return true;
  return false;
}
int count(const std::string& call) {
  int n = 0;
  for (const std::string& c : g_calls) n += c == call;
  return n;
}

// The lambda captures nothing, so it converts to the plain function pointer a hook table holds.
// The name therefore has to be usable without a capture, such as a string literal.
#define RECORD(name) [] { g_calls.push_back(name); }

// Each test runs the stop code against hook tables that only record their calls. The pause hook
// returns at once and the exit hook throws, so a stop unwinds into the test. The tables are static
// because the hooks structure refers to them by pointer.
class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_logged.clear();
    mr_reset_switches();
    stop_st.db_server_gone = stop_st.keep_display = 0;
    static const mr_xml_hooks xml = {.sql_exit = RECORD("xmlsql")};
    static const mr_db_hooks db = {.logoff = RECORD("logoff")};
    static const mr_ds_hooks ds = {.close_server = RECORD("ds_close")};
    static const mr_svc_hooks svc = {.sh_server_shutdown = RECORD("sh_shutdown"), .java_shutdown = RECORD("java")};
    static const mr_dbg_hooks dbg = {.exit_stack_trace = RECORD("stack_trace"), .dump_process_info = RECORD("dump")};
    mr_hooks h{};
    h.xml = &xml;
    h.db = &db;
    h.ds = &ds;
    h.svc = &svc;
    h.dbg = &dbg;
    static const mr_sys_hooks sys = {.pause = [](int) { g_calls.push_back("pause"); },
                                     .stop_exit = [](int status) { throw stopped{status}; }};
    h.sys = &sys;
    mr_hooks_install(h);
    al_test_tables().vm.log_hook = capture;
    al_test_install();
    // Log texts go to the hook, where capture collects them. The old mask is kept for TearDown.
    old_mask_ = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    mr_hooks_install({});
    log_set_mask(old_mask_);
    al_test_tables().vm.log_hook = nullptr;
    al_test_install();
    // NotedSignalStopsAtThePoll installs real handlers, which would otherwise stay in place for
    // the tests after it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // The crash report test points this and the stack registers at its own local variables, which
    // are gone by now.
    proces_header = nullptr;
    cpu = cpu_registers{};
    mr_reset_switches();
  }
  // Gives the exit status of the stop, or -100 if stop_tolvex returned without reaching the exit
  // hook.
  static int run_stop(int sig) {
    try {
      stop_tolvex(sig);
    } catch (const stopped& s) {
      return s.status;
    }
    return -100;
  }
  uint32_t old_mask_ = 0;
};

// SIGTERM and SIGINT are logged by name, while SIGHUP appears with its number, 1. The value -1
// stands for a stop without a signal: it logs no "received" line and ends with 0 too.
TEST_F(Stop, SignalsAreLoggedAndTheStopEndsWithZero) {
  struct Case {
    int sig;
    const char* text;
  } cases[] = {{SIGTERM, "tolvex received SIGTERM "}, {SIGINT, "tolvex received SIGINT "},
               {SIGHUP, "tolvex received (signal: 1)"}};
  for (const Case& c : cases) {
    g_logged.clear();
    EXPECT_EQ(run_stop(c.sig), 0);
    EXPECT_TRUE(logged_stop(c.text)) << c.text;
  }
  g_logged.clear();
  EXPECT_EQ(run_stop(-1), 0);
  EXPECT_FALSE(logged_stop("received"));
}

// Logoff depends on the database server alone. The display is closed if it is present, not to be
// kept and not the special server. The sh server shutdown follows the same conditions except that
// keeping the display does not prevent it. The java shutdown runs exactly once in each case.
TEST_F(Stop, WhatTheStopClosesDependsOnTheState) {
  struct Case {
    int gone, keep, present;
    const char* special;
    int logoff, ds_close, sh;
  } cases[] = {
      {0, 0, 1, nullptr, 1, 1, 1},
      {1, 0, 1, nullptr, 0, 1, 1},  // the database server died: no logoff
      {0, 1, 1, nullptr, 1, 0, 1},  // keep the display
      {0, 0, 0, nullptr, 1, 0, 0},  // no display server at all
      {0, 0, 1, "UIINDEPENDANT", 1, 0, 0},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    stop_st.db_server_gone = c.gone;
    stop_st.keep_display = c.keep;
    mr_opt.ds_present = c.present;
    mr_opt.special_server = c.special;
    EXPECT_EQ(run_stop(-1), 0);
    EXPECT_EQ(count("logoff"), c.logoff);
    EXPECT_EQ(count("ds_close"), c.ds_close);
    EXPECT_EQ(count("sh_shutdown"), c.sh);
    EXPECT_EQ(count("java"), 1);
  }
}

TEST_F(Stop, NotedSignalStopsAtThePoll) {
  install_signal_handlers();
  mr_stop_poll();  // nothing noted: returns
  // The handler has run by the time raise returns. It only notes the signal, and the stop itself
  // waits for the next mr_stop_poll.
  raise(SIGTERM);
  EXPECT_EQ(mr_stop_pending(), SIGTERM);
  try {
    mr_stop_poll();
    FAIL() << "no stop";
  } catch (const stopped& s) {
    EXPECT_EQ(s.status, 0);
  }
  EXPECT_TRUE(logged_stop("tolvex received SIGTERM "));
}

// A stop after an error is not a success: the run time exits 1.
TEST_F(Stop, ErrorStopsEndWithOne) {
  struct Case {
    const char* what;
    void (*stop)();
  } cases[] = {
      {"failed", [] { stop_tolvex_failed(); }},
      {"run error", [] { run_error_stop("no %s", "options"); }},
      {"display timeout", [] { ds_timeout_handler(); }},
      {"display fatal", [] { ds_fatal_error_handler("gone"); }},
      {"charset", [] { charset_error_handler(1, "bad set"); }},
  };
  for (const Case& c : cases) {
    // The value -100 remains if the call returns without a stop, so that case fails the comparison
    // with 1.
    int status = -100;
    try {
      c.stop();
    } catch (const stopped& s) {
      status = s.status;
    }
    EXPECT_EQ(status, 1) << c.what;
  }
}

// A run in which a 4GL process ended by a fatal error is no success
// either: a stop that would end with 0 ends with 3, whatever ends it; an
// error stop keeps its 1.
TEST_F(Stop, AProcessEndedByAFatalErrorMakesTheRunFail) {
  // SetUp does not reset this counter, so the test saves it and puts it back at the end.
  int32_t before = fatal_st.process_ends;
  fatal_st.process_ends = 1;
  EXPECT_EQ(run_stop(-1), MR_EXIT_PROCESS_FAILED);
  // A stop by signal would also end with 0, so it is changed in the same way.
  EXPECT_EQ(run_stop(SIGTERM), MR_EXIT_PROCESS_FAILED);
  int status = -100;
  try {
    stop_tolvex_failed();
  } catch (const stopped& s) {
    status = s.status;
  }
  EXPECT_EQ(status, 1);
  fatal_st.process_ends = 0;
  EXPECT_EQ(run_stop(-1), 0);
  fatal_st.process_ends = before;
}

TEST_F(Stop, DatabaseDeathStopsOnceWithoutLogoff) {
  try {
    db_server_death_handler();
    FAIL() << "no stop";
  } catch (const stopped& s) {
    EXPECT_EQ(s.status, 1);
  }
  EXPECT_EQ(stop_st.db_server_gone, 1);
  EXPECT_EQ(count("logoff"), 0);
  EXPECT_EQ(count("pause"), 1);
  EXPECT_TRUE(logged_stop("Detected database server termination"));
  // This call stands outside a try block: a second stop would throw out of the test and fail it.
  db_server_death_handler();  // a second call returns at once
  EXPECT_EQ(count("pause"), 1);
}

TEST_F(Stop, CharsetErrorsWarnOrStop) {
  // The text holds a %s without an argument, so the call also covers a message that looks like a
  // format.
  charset_error_handler(2, "a warning %s");
  EXPECT_EQ(count("pause"), 0);
  charset_error_handler(7, "ignored");
  try {
    charset_error_handler(1, "fatal");
    FAIL() << "no stop";
  } catch (const stopped&) {
  }
  // The one pause belongs to the fatal call with code 1. The call with code 7 neither stopped nor
  // paused.
  EXPECT_EQ(count("pause"), 1);
}

// Last: the crash report runs once per program.
TEST_F(Stop, CrashReportWithACorruptStackRunsOnce) {
  process_record p{};
  p.pid = 5;
  std::snprintf(p.session, sizeof p.session, "%s", "tdsls4100m000");
  p.company = 812;
  process_record init{};
  initial_process = &init;
  proces_header = &p;
  symbol_stack_entry stack[4];
  // The base lies two entries into the array and the top at its start, so the depth is -2 while
  // both pointers stay inside the array.
  cpu.sym_base = stack + 2;
  cpu.sym_top = stack;  // below the base: corrupt
  char dir[] = "/tmp/tolvex-stop-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("ZRE_LOG", dir, 1);
  // The environment state is reset so that ZRE_LOG is read anew before the log file is opened.
  al_env_reset();
  open_log_file("tolvex", LOG_FILE);
  // Unlike the stops above, the report returns to its caller, so no exception is expected here.
  exit_tolvex(nullptr);
  log_close_file();
  log_set_mask(LOG_HOOK);
  std::ifstream in(std::string(dir) + "/tolvex.log");
  std::stringstream ss;
  ss << in.rdbuf();
  // The whole log is in memory before its directory is removed, so the checks below no longer need
  // the file.
  std::string all = ss.str();
  std::filesystem::remove_all(dir);
  unsetenv("ZRE_LOG");
  EXPECT_NE(all.find("Active session: tdsls4100m000"), std::string::npos) << all;
  EXPECT_NE(all.find("Company number: 812"), std::string::npos);
  EXPECT_NE(all.find("Symbol stack underflow/overflow"), std::string::npos);
  EXPECT_NE(all.find("Object Name: (unknown)"), std::string::npos);
  EXPECT_NE(all.find("4GL/3GL Stack Corrupt"), std::string::npos);
  // With a corrupt stack the trace is skipped, but the process information is still dumped.
  EXPECT_EQ(count("stack_trace"), 0);
  EXPECT_EQ(count("dump"), 1);
  EXPECT_EQ(count("logoff"), 1);  // the report always logs off
  EXPECT_EQ(count("ds_close"), 1);
  g_calls.clear();
  exit_tolvex(nullptr);
  // The second call reaches none of the recorded hooks, not even the logoff.
  EXPECT_TRUE(g_calls.empty());
  // The pointer refers to a local record and TearDown does not clear it.
  initial_process = nullptr;
}

}  // namespace
