/*
 * Checks crash reporting from its parts up to whole crashes. The first tests cover the naming of
 * exception codes, the mapping from signals to those codes, the growing and fixed text buffers,
 * and the stack trace. The last two fork a child that opens a log, installs the filter and then
 * really crashes. The parent reads the child's wait status, its standard error and the log file,
 * so the crash cannot take the test program down with it.
 */
#include "general/lib/al_1/al_crash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "general/lib/al_1/al_log.h"

namespace {

TEST(Crash, ExceptionNames) {
  struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0xC0000005, "Access violation"},    {0x80000002, "Datatype misalignment"},
      {0xC0000094, "Integer divide by zero"}, {0xC00000FD, "Stack overflow"},
      {0xC0000008, "Invalid handle"},      {0xC000001D, "Illegal instruction"},
      {SIGABRT, "Aborted"},                 {0xDEADBEEF, "Unknown error"},
  };
  for (auto& c : cases) {
    char buf[256];
    al_exception_name(c.code, buf, sizeof buf);
    EXPECT_STREQ(buf, c.name) << std::hex << c.code;
  }
  // Seven bytes leave room for six characters and the NUL, so the name is cut after Access.
  char small[7];
  al_exception_name(0xC0000005, small, sizeof small);
  EXPECT_STREQ(small, "Access");
}

TEST(Crash, SignalCodes) {
  struct {
    int sig, code;
    uint32_t want;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, EXC_ACCESS_VIOLATION}, {SIGFPE, FPE_INTDIV, EXC_INT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_FLTDIV, EXC_FLT_DIVIDE_BY_ZERO},  {SIGFPE, FPE_FLTOVF, EXC_FLT_OVERFLOW},
      {SIGILL, ILL_ILLOPC, EXC_ILLEGAL_INSTRUCTION}, {SIGBUS, BUS_ADRALN, EXC_DATATYPE_MISALIGNMENT},
      {SIGBUS, BUS_OBJERR, EXC_IN_PAGE_ERROR},       {SIGTRAP, TRAP_BRKPT, EXC_BREAKPOINT},
      {SIGABRT, 0, static_cast<uint32_t>(SIGABRT)},
  };
  // SIGABRT is the one row without an exception constant: the signal number itself comes back as
  // the code, and the names test expects Aborted for it.
  for (auto& c : cases) {
    siginfo_t si{};
    si.si_signo = c.sig;
    si.si_code = c.code;
    EXPECT_EQ(al_signal_code(c.sig, &si), c.want) << c.sig << "/" << c.code;
  }
}

TEST(Crash, MembufGrowsInWholeSteps) {
  membuf* b = membuf_new(10, 8);
  ASSERT_NE(b, nullptr);
  membuf_append(b, "0123456789", 10);
  EXPECT_EQ(b->capacity, 10u);
  membuf_append(b, "abc", 3);  // 10 + ((13 - 10) / 8 + 1) * 8
  EXPECT_EQ(b->capacity, 18u);
  // 32 bytes are needed and 18 are there: 14 / 8 + 1 gives two steps of 8, hence 34. The append
  // before it needed one step, and the first filled the 10 bytes exactly without growing.
  membuf_append(b, "0123456789012345678", 19);  // 18 + ((32 - 18) / 8 + 1) * 8
  EXPECT_EQ(b->capacity, 34u);
  EXPECT_EQ(b->used, 32u);
  EXPECT_EQ(std::string(b->data), "0123456789abc0123456789012345678");
  membuf_free(b);

  char st[8];
  membuf f;
  membuf_fixed(&f, st, sizeof st);
  // Of ten characters a fixed buffer of eight keeps seven and the NUL; the three that were lost
  // are counted in cut.
  membuf_append(&f, "abcdefghij", 10);
  EXPECT_STREQ(st, "abcdefg");
  EXPECT_EQ(f.cut, 3u);
}

// Recursion that the compiler cannot fold away.
__attribute__((noinline)) int crash_test_recurse(int depth, membuf* out) {
  // The trace is taken at the innermost level, while the frames of all outer levels are still on
  // the stack. The depth passed in therefore sets how many frames there are to find.
  if (depth == 0) return al_stack_trace(out, nullptr, 0);
  volatile int keep = crash_test_recurse(depth - 1, out);
  return keep;
}

TEST(Crash, TraceIsSymbolisedAndCappedAtHundredFrames) {
  membuf* b = membuf_new(1024, 1024);
  // 150 nested calls exceed the cap, so the result must be the cap itself, with one line for each
  // frame counted. The shallow run further down must stay below it.
  int lines = crash_test_recurse(150, b);
  EXPECT_EQ(lines, AL_CRASH_MAX_FRAMES);
  std::string t(b->data);
  int count = 0;
  for (char c : t) count += c == '\n';
  EXPECT_EQ(count, AL_CRASH_MAX_FRAMES);
  // Static symbols of the executable are found too, not just exported ones.
  EXPECT_NE(t.find("crash_test_recurse"), std::string::npos) << t.substr(0, 600);
  membuf_free(b);

  b = membuf_new(1024, 1024);
  EXPECT_LT(crash_test_recurse(3, b), AL_CRASH_MAX_FRAMES);
  membuf_free(b);
}

}  // namespace

namespace {

// Runs `body` in a child whose standard error goes to a file; returns the
// child's wait status and what it wrote.
template <class F>
int run_child(F body, std::string* out) {
  char path[] = "/tmp/crashXXXXXX";
  int fd = mkstemp(path);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    body();
    // A body that returns ends the child here with status 0, so it cannot be taken for a crash,
    // which the tests expect to give 255. _exit also skips the exit work and buffered output the
    // child inherited from the test program.
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // Opened anew by name, because fd shares its file offset with the child and now stands at the
  // end of what the child wrote.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  close(fd);
  unlink(path);
  return st;
}

// Kept out of line so that the faulting function has a frame of its own for the trace to name. The
// volatile store cannot be dropped, and without the sanitizer check the fault arrives as a plain
// signal.
__attribute__((noinline, no_sanitize("undefined"))) void crash_test_null_store(volatile int* p) { *p = 1; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int crash_test_overflow(int n) {
  volatile char pad[256];
  pad[0] = static_cast<char>(n);
  if (n < 0) return 0;  // never: keeps the compiler from seeing an endless call
  // Adding pad[0] after the call keeps this from being a tail call, so each level really uses up
  // stack.
  return crash_test_overflow(n + 1) + pad[0];
}

// A child that opens a log in `dir`, installs the crash filter with our
// report, registers one exit handler and then runs `body`.
template <class F>
void crash_child(const std::string& dir, F body) {
  setenv("ZRE_LOG", dir.c_str(), 1);
  // The log must be open before the body crashes, since the tests look for the report in
  // crashtest.log. The exit handler uses write rather than stdio, so its text reaches the parent's
  // file without waiting for a flush.
  open_log_file((dir + "/crashtest").c_str(), LOG_FILE);
  add_exit_handler([](void*) { (void)!write(2, "exit handler\n", 13); }, nullptr);
  al_crash_install();
  set_crash_filter();
  body();
}

class CrashReport : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char t[] = "/tmp/crashlogXXXXXX";
    dir = mkdtemp(t);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST_F(CrashReport, NullDereferenceIsReportedWithSymbols) {
  std::string err;
  std::string d = dir;
  int st = run_child([d] { crash_child(d, [] { crash_test_null_store(nullptr); }); }, &err);
  // The child must leave through an exit with status 255; being killed by the signal would make
  // WIFEXITED false.
  ASSERT_TRUE(WIFEXITED(st)) << err;
  EXPECT_EQ(WEXITSTATUS(st), 255);
  // The exit handlers ran exactly once.
  size_t h = err.find("exit handler\n");
  ASSERT_NE(h, std::string::npos) << err;
  EXPECT_EQ(err.find("exit handler\n", h + 1), std::string::npos) << err;
  std::string out = read_file(dir + "/crashtest.log");
  EXPECT_NE(out.find("Exception C0000005 (Access violation)"), std::string::npos) << out;
  // The first frame is the faulting function itself, with its offset.
  size_t first = out.find("\t ");
  ASSERT_NE(first, std::string::npos) << out;
  std::string line = out.substr(first, out.find('\n', first) - first);
  EXPECT_NE(line.find("crash_test_null_store"), std::string::npos) << out;
  EXPECT_NE(line.find("+"), std::string::npos) << line;
}

TEST_F(CrashReport, StackOverflowIsNamedAndTraced) {
  std::string err;
  std::string d = dir;
  // Running out of stack also arrives as a memory fault, so the report has to tell it from an
  // access violation. A signal handler cannot run on the used-up stack, so getting any report
  // shows that it had other stack space.
  int st = run_child([d] { crash_child(d, [] { crash_test_overflow(0); }); }, &err);
  ASSERT_TRUE(WIFEXITED(st)) << err;
  EXPECT_EQ(WEXITSTATUS(st), 255);
  std::string out = read_file(dir + "/crashtest.log");
  EXPECT_NE(out.find("Exception C00000FD (Stack overflow)"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("crash_test_overflow"), std::string::npos) << out.substr(0, 2000);
}

}  // namespace
