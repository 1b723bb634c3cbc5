// The run-time log: line format, the log file's creation and removal, the
// -norefs gate and the control built-ins.
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_rtlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/os/os_fault.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/tests/test_access_harness.h"

namespace {

// A path that cannot be opened gives an empty string, the same as an empty file, so tests that
// care whether a file exists ask access or stat instead.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard error (and output) into a file for the life of the object.
struct capture_stderr {
  std::string path;
  // saved_err also tells whether the capture is still on: restore sets it to -1.
  int saved_err, saved_out;
  // Flushing first sends text already buffered to the old target. Descriptor 2 is moved to the
  // file; descriptor 1 is just saved, so that restore can put it back if the code under test moves
  // it. O_TRUNC makes a second capture in the same directory start empty.
  capture_stderr(const std::string& dir) : path(dir + "/captured") {
    std::fflush(stderr);
    saved_err = dup(2);
    saved_out = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~capture_stderr() { restore(); }
  // Runs from a test that wants its descriptors back early and again from the destructor; the
  // second call returns at once. Both streams are flushed before dup2, or their buffered text
  // would come out on the restored descriptors.
  void restore() {
    if (saved_err < 0) return;
    std::fflush(stderr);
    std::fflush(stdout);
    dup2(saved_err, 2);
    dup2(saved_out, 1);
    close(saved_err);
    close(saved_out);
    saved_err = -1;
  }
  // Reads through a descriptor of its own, so it can be called while the capture goes on. Once the
  // log has taken over descriptor 2, later lines go there and are not in this text.
  std::string text() {
    std::fflush(stderr);
    return slurp(path);
  }
};

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvex-rtlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mkdir((dir_ + "/lib").c_str(), 0700);
    mkdir((dir_ + "/lib/defaults").c_str(), 0700);
    // ZRE has to name the new directory before al_env_reset and al_init run, so that they work on
    // this installation.
    setenv("ZRE", dir_.c_str(), 1);
    al_env_reset();
    al_init("tolvex");
    mr_reset_switches();
    // Starts the line counter again at 0; the tests compare whole lines, number included.
    mr_rtlog_reset();
    proces_header = nullptr;
  }
  void TearDown() override {
    mr_reset_switches();
    mr_rtlog_reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  // The mode is set with chmod because the umask would strip bits from a newly created file, such
  // as the write bits of 0666 that NorefsGate needs.
  void write(const std::string& rel, const std::string& body, mode_t mode = 0600) {
    std::string p = dir_ + "/" + rel;
    std::ofstream(p) << body;
    chmod(p.c_str(), mode);
  }
  std::string dir_;
};

TEST_F(RunLog, LineFormatWithAndWithoutTag) {
  capture_stderr cap(dir_);
  // An arbitrary value that must survive the call: logging may not disturb the errno of the code
  // around it.
  errno = 42;
  log_line("B", "", "no process\n");
  EXPECT_EQ(errno, 42);
  process_record p{};
  p.pid = 3;
  proces_header = &p;
  log_line("A", "t1", "tagged\n");
  log_line("J", "", "java\n");
  proces_header = nullptr;
  // With no tag passed in, the line takes this one. The system's process id appears just on tagged
  // lines, while the number in parentheses is proces_header's pid, or -1 (printed -0001) when
  // there is none.
  std::snprintf(mr_opt.log_tag, sizeof mr_opt.log_tag, "%s", "tag");
  log_printf("%s %d\n", "printf", 7);
  char pid[16];
  std::snprintf(pid, sizeof pid, "%05d", static_cast<int>(getpid()));
  EXPECT_EQ(cap.text(), std::string("B:0000000:::(-0001):no process\n") + "A:0000001:t1:" + pid +
                            ":(00003):tagged\n" + "J:0000002:::(-0001):java\n" + "B:0000003:tag:" + pid +
                            ":(-0001):printf 7\n");
}

TEST_F(RunLog, LogTimeAddsATimeText) {
  capture_stderr cap(dir_);
  mr_opt.run_flags |= RUN_LOGTIME;
  log_line("B", "", "x\n");
  std::string t = cap.text();
  // B:0000000:YYYY-MM-DD[hh:mm:ss.mmm]:::(-0001):x
  ASSERT_EQ(t.size(), 47u) << t;
  // The prefix fills 0 to 9 and the date 10 to 19, so '[' is at 20; twelve characters of time put
  // ']' at 33. The remaining 13 characters, newline included, make 47.
  EXPECT_EQ(t.substr(0, 10), "B:0000000:");
  EXPECT_EQ(t[20], '[');
  EXPECT_EQ(t[33], ']');
  EXPECT_EQ(t.substr(34), ":::(-0001):x\n") << t;
}

TEST_F(RunLog, EmptyLogFileIsRemovedUnlessKept) {
  for (bool keep : {false, true}) {
    std::string path = dir_ + (keep ? "/kept.log" : "/gone.log");
    // Taken before the redirect, which moves standard error onto the log file; the capture holds
    // the descriptors to return to.
    capture_stderr cap(dir_);
    mr_rtlog_reset();
    mr_opt.run_flags = keep ? uint32_t{RUN_KEEPLOG} : 0u;
    std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", path.c_str());
    ASSERT_EQ(redirect_output_to_logfile(), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    cleanup_logfile();
    // Done before the check, so that what a failed check prints goes to the original output.
    cap.restore();
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, keep) << path;
  }
  // A log that received a line stays.
  std::string used = dir_ + "/used.log";
  {
    capture_stderr cap(dir_);
    mr_rtlog_reset();
    // The loop above ended with RUN_KEEPLOG set. It must be cleared here, or the file would stay
    // because of the flag and not because of its line.
    mr_opt.run_flags = 0;
    std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", used.c_str());
    ASSERT_EQ(redirect_output_to_logfile(), 0);
    log_printf("line\n");
    cleanup_logfile();
  }
  EXPECT_EQ(slurp(used), "B:0000000:::(-0001):line\n");
}

TEST_F(RunLog, LogFileDoesNotFollowALink) {
  write("victim", "precious\n");
  std::string link = dir_ + "/tolvex.link";
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), link.c_str()), 0);
  capture_stderr cap(dir_);
  std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", link.c_str());
  // Refusing the link is not enough: the unchanged victim below shows that it was neither emptied
  // nor written to on the way.
  EXPECT_EQ(redirect_output_to_logfile(), -1);
  cap.restore();
  EXPECT_EQ(slurp(dir_ + "/victim"), "precious\n");
}

TEST_F(RunLog, AppendKeepsWhatIsThere) {
  write("app.log", "old\n");
  {
    capture_stderr cap(dir_);
    // The number counts the lines of this run and not those of the file, so the line added after
    // "old" is still 0000000.
    mr_opt.run_flags = RUN_APPENDLOG;
    std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s/app.log", dir_.c_str());
    ASSERT_EQ(redirect_output_to_logfile(), 0);
    log_printf("new\n");
    cleanup_logfile();
  }
  EXPECT_EQ(slurp(dir_ + "/app.log"), "old\nB:0000000:::(-0001):new\n");
}

// A global, because the syslog hook is a plain function without a context argument. Tests clear it
// before they count reports.
std::vector<std::string> rtlog_syslog;
void rtlog_capture_syslog(const char* text) { rtlog_syslog.push_back(text); }

// A full disk under the log: one report through syslog (standard error is
// the full log itself), the lost lines counted and their count written as a
// line of the log once writing works again, or reported at the stop.
TEST_F(RunLog, WriteFailuresAreReportedAndLostLinesCounted) {
  std::string path = dir_ + "/full.log";
  al_test_tables().sys.syslog = rtlog_capture_syslog;
  al_test_install();
  // Both rounds use the same path. The second expects a single "kept" line, so it also relies on
  // the redirect emptying the file of the first.
  for (bool recovers : {true, false}) {
    SCOPED_TRACE(recovers ? "writing works again" : "full to the stop");
    rtlog_syslog.clear();
    {
      capture_stderr cap(dir_);
      mr_rtlog_reset();
      mr_opt.run_flags = RUN_KEEPLOG;
      std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", path.c_str());
      ASSERT_EQ(redirect_output_to_logfile(), 0);
      log_printf("kept\n");
      // Standard error is the log: its writes fail as on a full disk.
      os_fault_set(OS_FAULT_FD, ENOSPC, 0, -1, 2);
      // Lost lines still use up numbers: "kept" is 0, these are 1 to 3, the line with their count
      // is 4 and "after" is 5.
      for (int k = 0; k < 3; ++k) log_printf("lost %d\n", k);
      if (recovers) {
        os_fault_clear(OS_FAULT_FD);
        log_printf("after\n");
      }
      // In the second round the fault must still be in force here, so that the count cannot go
      // into the log and is reported through syslog instead. That is why it is cleared after this
      // call.
      cleanup_logfile();
      os_fault_clear(OS_FAULT_FD);
    }
    std::string want = "cannot write the run-time log '" + path + "': No space left on device";
    ASSERT_GE(rtlog_syslog.size(), 1u);
    EXPECT_NE(rtlog_syslog[0].find(want), std::string::npos) << rtlog_syslog[0];
    if (recovers) {
      // Three failed writes make one report, and the count went into the log, so syslog gets
      // nothing more.
      EXPECT_EQ(rtlog_syslog.size(), 1u);
      EXPECT_EQ(slurp(path), "B:0000000:::(-0001):kept\n"
                             "B:0000004:::(-0001):3 lines of the run-time log were lost (No space left on device)\n"
                             "B:0000005:::(-0001):after\n");
    } else {
      ASSERT_EQ(rtlog_syslog.size(), 2u);
      EXPECT_EQ(rtlog_syslog[1], "3 lines of the run-time log '" + path + "' were lost (No space left on device)");
      EXPECT_EQ(slurp(path), "B:0000000:::(-0001):kept\n");
    }
  }
  al_test_tables().sys.syslog = nullptr;
  al_test_install();
}

// A log that cannot be opened (its directory is missing) is said so on
// standard error and through syslog; the lines then stay on standard error.
TEST_F(RunLog, UnopenableLogFileIsReported) {
  std::string path = dir_ + "/no/such/dir/rt.log";
  al_test_tables().sys.syslog = rtlog_capture_syslog;
  al_test_install();
  rtlog_syslog.clear();
  capture_stderr cap(dir_);
  std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", path.c_str());
  EXPECT_EQ(redirect_output_to_logfile(), -1);
  std::string want = "cannot open the run-time log '" + path + "': No such file or directory";
  // Finding the message in the capture also shows that descriptor 2 was not moved by the failed
  // redirect.
  EXPECT_NE(cap.text().find(want), std::string::npos) << cap.text();
  ASSERT_EQ(rtlog_syslog.size(), 1u);
  EXPECT_NE(rtlog_syslog[0].find(want), std::string::npos);
  al_test_tables().sys.syslog = nullptr;
  al_test_install();
}

// Each step of opening the log that fails is reported and the output stays
// where it was: the open, emptying the file, moving standard error onto it.
TEST_F(RunLog, FailedStepsOfTheRedirectAreReported) {
  struct Case {
    // Chooses the step that fails: with 0 the open itself, with 1 the open works and emptying the
    // file fails, with 2 both work and moving standard error fails.
    int skip;  // descriptor calls that work first
    const char* said;
  } cases[] = {
      {0, "cannot open the run-time log '%s': Input/output error"},
      {1, "Cannot empty log file '%s'"},
      {2, "Cannot redirect output to log file '%s'"},
  };
  std::string path = dir_ + "/rt.log";
  // The later steps report to the central log.
  setenv("ZRE_LOG", dir_.c_str(), 1);
  unsetenv("USE_LOGFILE");
  log_reset_for_tests();
  open_log_file("/opt/zre/bin/central", LOG_FILE);
  al_test_tables().sys.syslog = rtlog_capture_syslog;
  al_test_install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    char want[512];
    std::snprintf(want, sizeof want, c.said, path.c_str());
    mr_rtlog_reset();
    mr_opt.run_flags = 0;
    std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", path.c_str());
    capture_stderr cap(dir_);
    int r;
    {
      // The scope ends the fault right after the redirect, so the writes and reads of the checks
      // below are not hit by it.
      os_fault_scope f(OS_FAULT_FD, EIO, c.skip, 1);
      r = redirect_output_to_logfile();
    }
    EXPECT_EQ(r, -1);
    std::fprintf(stderr, "still here\n");
    // The first case reports on standard error, the later ones in the central log; joining the two
    // texts lets one check serve all cases.
    std::string err = cap.text() + slurp(log_file_path());
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_NE(err.find("still here"), std::string::npos) << "standard error moved";
    // Also holds when the open failed and there is no file, since slurp then gives an empty
    // string.
    EXPECT_EQ(slurp(path).find("still here"), std::string::npos);
  }
  al_test_tables().sys.syslog = nullptr;
  al_test_install();
  log_reset_for_tests();
  unsetenv("ZRE_LOG");
}

TEST_F(RunLog, NorefsGate) {
  // The word has to stand at the start of the file, and text after it does no harm; one letter
  // short is refused. A file that passes the mode check is removed whether or not its word is
  // right, so a permission works once. One that group or others can write is refused and left in
  // place.
  struct Case {
    const char* body;
    mode_t mode;
    int allowed;
    bool removed;
  } cases[] = {
      {"quit_checks_at_own_perils and more", 0600, 1, true},
      {"quit_checks_at_own_peril", 0600, 0, true},
      {"quit_checks_at_own_perils", 0666, 0, false},  // writable by others: not trusted
      {"quit_checks_at_own_perils", 0620, 0, false},
  };
  std::string path = dir_ + "/lib/defaults/migrations";
  for (const Case& c : cases) {
    write("lib/defaults/migrations", c.body, c.mode);
    EXPECT_EQ(norefs_allowed(), c.allowed) << c.body << " " << c.mode;
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.removed) << c.body;
    // Clears away what a refused mode left behind, so each round creates its file anew and the
    // call after the loop finds none.
    unlink(path.c_str());
  }
  EXPECT_EQ(norefs_allowed(), 0);  // used up
}

TEST_F(RunLog, MessagesWithoutADisplayGoToStandardError) {
  capture_stderr cap(dir_);
  mr_send_message(4, 3, "%s", "broken");
  // From here a message is also written as a log line, after its plain form. The first message,
  // sent before this, appears once.
  rtlog_st.ds_echo_messages = 1;
  // This call takes finished text, not a format: the %s must come out unchanged.
  mr_send_text(4, 2, "careful %s");
  EXPECT_EQ(cap.text(), "DS ERROR:       broken\nDS WARNING:     careful %s\nB:0000000:::(-0001):DS WARNING:     careful %s\n");
}

TEST_F(RunLog, MonitorRecordWireForm) {
  m_help_request req{};
  req.version = M_HELP_VERSION;
  req.code = 7;
  std::snprintf(req.user, sizeof req.user, "%s", "alice");
  std::snprintf(req.arg, sizeof req.arg, "%s", "A=1");
  uint8_t wire[M_HELP_WIRE_SIZE];
  mr_m_help_encode(&req, wire);
  // These three checks pin byte positions, which a round trip alone would not: encoder and decoder
  // could move a field together and still agree.
  EXPECT_EQ(wire[0], 10);
  EXPECT_EQ(wire[76], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire + 80)), "A=1");
  m_help_request back{};
  // One byte short of the full record must be refused.
  EXPECT_FALSE(mr_m_help_decode(wire, M_HELP_WIRE_SIZE - 1, &back));
  ASSERT_TRUE(mr_m_help_decode(wire, M_HELP_WIRE_SIZE, &back));
  EXPECT_EQ(back.code, 7u);
  EXPECT_STREQ(back.user, "alice");
  EXPECT_STREQ(back.arg, "A=1");
}

// The type that a signal handler may portably write while the main code reads it.
volatile sig_atomic_t g_raised;
void note(int sig) { g_raised = sig; }

TEST_F(RunLog, MesgControlWordsOnlyAtTheStart) {
  builtin_install_list(rtlog_builtins);
  struct sigaction sa{}, old_term{}, old_usr{};
  sa.sa_handler = note;
  // With handlers in place a raised signal is recorded instead of ending the test program.
  // SIGUSR1, number 10 on common Linux platforms, is caught so that a wrongly obeyed "kill 10"
  // shows up as a failed check.
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGUSR1, &sa, &old_usr);
  struct Case {
    const char* text;
    int trace;
    int raised;
  } cases[] = {
      {"tracelevel 4", 4, 0},
      {"input: tracelevel 9", 0, 0},
      {"user typed kill 15", 0, 0},
      {"kill 10", 0, 0},  // only SIGINT and SIGTERM
      {"kill 15", 0, SIGTERM},
  };
  for (const Case& c : cases) {
    capture_stderr cap(dir_);
    access_harness h;
    // Reset for each case, or the level 4 set by the first would still be there in the next, which
    // expects 0.
    mr_opt.trace_level = 0;
    g_raised = 0;
    h.push(h.str(c.text));
    h.call("tlx.mesg$");
    EXPECT_EQ(mr_opt.trace_level, c.trace) << c.text;
    EXPECT_EQ(g_raised, c.raised) << c.text;
    // The text is logged in every case, whether or not it was acted on as a control word.
    EXPECT_NE(cap.text().find(std::string(":(00000):") + c.text + "\n"), std::string::npos) << cap.text();
  }
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGUSR1, &old_usr, nullptr);
}

TEST_F(RunLog, ToggleCpu) {
  builtin_install_list(rtlog_builtins);
  access_harness h;
  cpu.ticks = 100;
  h.push(h.lng(1));
  h.call("toggle.cpu");
  EXPECT_TRUE(dbg_flags & DBG_dbgcpu);
  EXPECT_TRUE(cpu.flags & CPUF_LEAVE);
  EXPECT_EQ(cpu.ticks, 0);

  // Flag and ticks are set back by hand, so that a change seen after the second call can come from
  // that call alone.
  cpu.flags = 0;
  cpu.ticks = 100;
  h.call("toggle.cpu");  // already the debug interpreter
  EXPECT_EQ(cpu.flags & CPUF_LEAVE, 0u);
  EXPECT_EQ(cpu.ticks, 100);

  h.reset_args();
  // 12 must leave the debug flags as they were, including the one switched on above.
  uint32_t before = dbg_flags;
  h.push(h.lng(12));
  h.call("toggle.cpu");
  EXPECT_EQ(dbg_flags, before);

  h.reset_args();
  std::snprintf(mr_opt.logfile_name, sizeof mr_opt.logfile_name, "%s", "/tmp/some.log");
  // An output argument: the call with 6 and 1 keeps the log file and returns its name here.
  symbol* out = h.str("", 40);
  h.push(h.lng(6));
  h.push(h.lng(1));
  h.push(out);
  h.call("toggle.cpu");
  EXPECT_TRUE(mr_opt.run_flags & RUN_KEEPLOG);
  EXPECT_EQ(std::string(out->value.s), "/tmp/some.log");

  h.reset_args();
  h.push(h.lng(10));
  h.push(h.lng(1));
  h.call("toggle.cpu");
  EXPECT_EQ(rtlog_st.ds_echo_messages, 1);
}

}  // namespace
