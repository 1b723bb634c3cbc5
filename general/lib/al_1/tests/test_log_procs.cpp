// The log between processes (blocks under the file lock) and the crash
// filter, both in forked children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/tests/test_log_util.h"

namespace {

using LogProcs = LogDirTest;

constexpr int kBlocks = 1000;

// Two processes append 1,000 blocks each to one file. Each block must be
// whole: its START followed by its own lines and its own END.
TEST_F(LogProcs, BlocksOfTwoProcessesNeverInterleave) {
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      log_reset_for_tests();
      al_test_tables().sys.log_user = LogDirTest::tester;
      al_test_install();
      open_log_file("/opt/bin/shared", LOG_FILE);
      for (int i = 0; i < kBlocks; i++) {
        log_block_start("p.cpp", i, "proc", k ? LOG_WARN : LOG_INFO);
        trace_printf("child %d block %d part a\n", k, i);
        trace_printf("child %d block %d part b\n", k, i);
        log_block_end();
        Log_mesg("p.cpp", i, "proc", k ? LOG_WARN : LOG_INFO, "child %d message %d", k, i);
      }
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::string all = read_file(dir_ + "/shared.log");
  std::regex line_re(R"(^\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}:\d{2}\(UTC[+-]\d{2}:\d{2}\)\]:([EWI]):tester: (.*)$)");
  std::istringstream in(all);
  std::string line;
  int blocks[2] = {0, 0};
  int open_kind = -1;  // child of the block in progress
  int lines_in_block = 0;
  int lineno = 0;
  while (std::getline(in, line)) {
    lineno++;
    if (line.empty()) continue;  // a process's very first block begins with an empty line
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << lineno << ": " << line;
    int kind = m[1] == "W" ? 1 : 0;
    std::string body = m[2];
    if (body.find("S T A R T") != std::string::npos) {
      ASSERT_EQ(open_kind, -1) << lineno << ": START inside a block";
      open_kind = kind;
      lines_in_block = 0;
      continue;
    }
    if (open_kind < 0) {
      EXPECT_EQ(body, "") << lineno;  // only the prefix-only line between blocks
      continue;
    }
    ASSERT_EQ(kind, open_kind) << lineno << ": foreign line " << line;
    if (body.rfind("Pid ", 0) == 0) {
      EXPECT_EQ(body.find(std::to_string(kids[open_kind])), 4u) << lineno;
    }
    if (body.rfind("child ", 0) == 0 || body.rfind("Log_mesg: child ", 0) == 0) {
      EXPECT_NE(body.find("child " + std::to_string(open_kind) + " "), std::string::npos) << lineno;
    }
    if (!body.empty()) lines_in_block++;  // text ending in a newline leaves a prefix-only line before END
    // The system error's line is there only when there was one.
    if (body.rfind("Windows error ", 0) == 0) lines_in_block--;
    if (body.find("E N D") != std::string::npos) {
      EXPECT_TRUE(lines_in_block == 7 || lines_in_block == 6) << lineno << ": " << lines_in_block;
      blocks[open_kind]++;
      open_kind = -1;
    }
  }
  EXPECT_EQ(open_kind, -1);
  EXPECT_EQ(blocks[0], 2 * kBlocks);
  EXPECT_EQ(blocks[1], 2 * kBlocks);
}

// A lock error other than a refusal ends the process at once, with a bell
// and the lock type and error number on standard error.
TEST_F(LogProcs, LockErrorEndsProcess) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  std::string path = dir_ + "/locked.log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err[1], 2);
    open_log_file("/bin/locked", LOG_FILE);
    static int ran;
    add_exit_handler([](void*) { ran = 1; }, nullptr);
    // Swap the log's descriptor for one open only for reading: locking fails
    // with EBADF.
    for (int fd = 3; fd < 256; fd++) {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
        dup2(open(path.c_str(), O_RDONLY), fd);
    }
    Log_mesg(LOG_HERE, "kw", 0, "never written");
    _exit(ran ? 3 : 0);
  }
  close(err[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << st;
  EXPECT_EQ(got, "\a\rlock problem; lock type 2 errno 9: ");
  EXPECT_EQ(read_file(path), "");
}

int report_pipe = -1;
void mark(const char* m) { (void)!write(report_pipe, m, std::strlen(m)); }

struct ChildResult {
  int status;
  std::string marks;
};

// Runs body in a child with the crash filter installed; collects its marks.
template <class F>
ChildResult in_crash_child(F body) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    report_pipe = p[1];
    log_reset_for_tests();
    set_crash_filter();
    body();
    _exit(0);
  }
  close(p[1]);
  ChildResult r{};
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) r.marks.append(buf, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

TEST_F(LogProcs, CrashRunsExitHandlersOnceThenReport) {
  struct Case {
    int sig;
  } cases[] = {{SIGSEGV}, {SIGBUS}, {SIGILL}, {SIGFPE}, {SIGABRT}};
  for (const Case& c : cases) {
    static int sig;
    sig = c.sig;
    ChildResult r = in_crash_child([] {
      add_exit_handler([](void*) { mark("H"); }, nullptr);
      al_test_tables().sys.crash_report = [](int s, siginfo_t* info, void*) {
        mark(s == sig && info && info->si_signo == sig ? "R" : "r");
      };
      al_test_install();
      raise(sig);
      mark("survived");
    });
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255) << c.sig << " status " << r.status;
    EXPECT_EQ(r.marks, "HR") << c.sig;
  }
}

TEST_F(LogProcs, CrashInsideReportGoesToSystem) {
  ChildResult r = in_crash_child([] {
    add_exit_handler([](void*) {
      mark("H");
      raise(SIGSEGV);  // a second fault while the first is handled
      mark("back");
    }, nullptr);
    al_test_tables().sys.crash_report = [](int, siginfo_t*, void*) { mark("R"); };
    al_test_install();
    raise(SIGSEGV);
  });
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSEGV) << r.status;
  EXPECT_EQ(r.marks, "H");
}

// A real fault (not a raised signal) in a child with the log open leaves the
// report's block in the log file.
TEST_F(LogProcs, FaultReportReachesLogFile) {
  std::string dir = dir_;
  ChildResult r = in_crash_child([] {
    open_log_file("/bin/faulty", LOG_FILE);
    al_test_tables().sys.crash_report = [](int s, siginfo_t*, void*) {
      log_block_start(LOG_HERE, "Stack trace", LOG_FILE);
      trace_printf("Exception signal %d\n", s);
      log_block_end();
    };
    al_test_install();
    // A page we may not touch (the sanitizers would catch a null store first).
    volatile int* p = static_cast<int*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    *p = 1;
  });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255) << r.status;
  std::string c = read_file(dir + "/faulty.log");
  EXPECT_NE(c.find("keyword: Stack trace"), std::string::npos) << c;
  EXPECT_NE(c.find("Exception signal 11\n"), std::string::npos);
}

}  // namespace
