#include <fenv.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_log_int.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

std::string short_name(const char* path) {
  char out[64];
  al_short_name(path, out, sizeof out);
  return out;
}

TEST(AlInit, ShortName) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"c:\\x\\bin\\Prog.Exe+(user:12/PIPE<u@h:9>) 1 2", "Prog"},
      {"host!/a/b.c", "b"},
      {"/opt/zre/bin/tolvex", "tolvex"},
      {"tolvex", "tolvex"},
      {"./run.me.now", "run"},
      {"/a/b/", ""},
      {"", ""},
      {"/x/abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},
      {"/x/y+/z/w", "y"},  // a '/' after '+' belongs to the connection
      {"a!b!c", "b!c"},    // only the first '!' names a host
  };
  for (const Case& c : cases) EXPECT_EQ(short_name(c.path), c.name) << c.path;
}

TEST(AlInit, ProcessSetIdentity) {
  char out[128];
  al_derive_process_set("prog+(joe:12/PIPE<joe@box:4711>) 3", out, sizeof out);
  EXPECT_STREQ(out, "joe@box:4711");
  al_derive_process_set("prog<box:77>", out, sizeof out);  // ':' when there is no '@'
  EXPECT_STREQ(out, "box:77");
  // Without a complete "<...@...>" it is our own identity.
  std::string own_suffix = ":" + std::to_string(getpid());
  const char* const paths[] = {"prog", "prog<nothing>", "prog<a@b", nullptr};
  for (const char* path : paths) {
    al_derive_process_set(path, out, sizeof out);
    std::string s = out;
    ASSERT_GE(s.size(), own_suffix.size()) << (path ? path : "null");
    EXPECT_EQ(s.substr(s.size() - own_suffix.size()), own_suffix) << s;
    EXPECT_EQ(s.find('<'), std::string::npos);
  }
  // Cut to the buffer.
  char small[6];
  al_derive_process_set("p<abcdefgh@i:1>", small, sizeof small);
  EXPECT_STREQ(small, "abcde");
}

TEST(AlInit, PathKey) {
  struct Case {
    const char* text;
    int on;
    int32_t key;
  } cases[] = {
      {"", 1, 0},
      {"ab", 1, 9667},
      {"AB", 1, 9667},  // lower-cased
      {"ab", 0, -1},
      {"a", 1, (97 << 8) | 97},
  };
  for (const Case& c : cases) EXPECT_EQ(al_path_key(c.text, c.on), c.key) << c.text;
  // A long text and bytes above 127 keep both sums in range.
  std::string big(100000, '\xff');
  int32_t k = al_path_key(big.c_str(), 1);
  EXPECT_GE(k, 0);
  EXPECT_LE(k & 0xff, 254);
  EXPECT_LE(k >> 8, 254);
  EXPECT_EQ(al_path_key("/opt/ZRE/lib/shm_param", 1), al_path_key("/opt/zre/lib/shm_param", 1));
}

TEST(AlInit, ProcessTimes) {
  int32_t t[4] = {-5, -5, -5, -5};
  volatile double x = 0;
  for (int i = 0; i < 20000000; i++) x = x + std::sqrt(static_cast<double>(i));
  int64_t up = al_process_times(t);
  EXPECT_GT(up, 0);
  EXPECT_GE(t[0], 0);
  EXPECT_GE(t[1], 0);
  EXPECT_GT(t[0] + t[1], 0);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 0);
}

// Traps stay masked: dividing by zero gives infinity and a flag, never a
// signal; al_fpu_init clears the flags and masks anything unmasked.
TEST(AlInit, FpuInitClearsFlagsAndMasksTraps) {
  feenableexcept(FE_DIVBYZERO);
  al_fpu_init();
  EXPECT_EQ(fegetexcept(), 0);
  volatile double zero = 0.0;
  volatile double inf = 1.0 / zero;
  EXPECT_TRUE(std::isinf(inf));
  EXPECT_TRUE(fetestexcept(FE_DIVBYZERO));
  al_fpu_init();
  EXPECT_FALSE(fetestexcept(FE_ALL_EXCEPT));
}

TEST(AlInit, SleepLastsAndOsVersion) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  al_sleep(30);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  EXPECT_GE(ms, 29.0);
  al_sleep(0);
  al_sleep(-5);
  EXPECT_EQ(al_os_version(), 1);
}

al_shared_clock fake_clock = {1234567, 1};
int finder_calls;
const al_shared_clock* find_clock() {
  finder_calls++;
  return &fake_clock;
}
const al_sys_hooks finder = {.shared_clock = find_clock};

// al_time looks for the shared clock at its first call only. Each case runs
// in a child, so that the first call is really the first.
TEST(AlInit, TimeFollowsSharedClockFoundAtFirstCall) {
  struct Case {
    bool linked_before;
    uint32_t active;
    bool shared;
  } cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}};
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      fake_clock.active = c.active;
      if (c.linked_before) al_hooks_install({.sys = &finder});
      int64_t t1 = 0;
      int64_t r1 = al_time(&t1);
      al_hooks_install({.sys = &finder});  // linked after the first call: ignored
      int64_t r2 = al_time(nullptr);
      int64_t now = time(nullptr);
      bool ok = r1 == t1 && finder_calls == (c.linked_before ? 1 : 0);
      if (c.shared) {
        ok = ok && r1 == 1234567 && r2 == 1234567;
        fake_clock.active = 0;  // a stopped clock gives the system time
        ok = ok && std::llabs(al_time(nullptr) - now) <= 2;
        fake_clock.active = 1;
        al_forget_shared_clock();  // unlinked: the cached clock is gone
        ok = ok && std::llabs(al_time(nullptr) - now) <= 2;
      } else {
        ok = ok && std::llabs(r1 - now) <= 2 && std::llabs(r2 - now) <= 2;
      }
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.linked_before << c.active;
  }
}

std::string last_hook;
void keep(const char* t) { last_hook = t; }

TEST(AlInit, FatalLogsUnderKeywordFatal) {
  log_reset_for_tests();
  al_test_tables().vm.log_hook = keep;
  al_test_install();
  log_set_mask(LOG_HOOK);
  std::string big(3000, 'z');
  al_fatal(LOG_HERE, "cannot %s: %s", "start", big.c_str());
  EXPECT_EQ(last_hook.size(), 1023u);
  EXPECT_EQ(last_hook.substr(0, 15), "cannot start: z");
  log_reset_for_tests();
}

// al_init runs once: it installs the crash filter (unless CORE is set),
// calls the locale hook, and names the program.
TEST(AlInit, InitOnceInChild) {
  for (int core = 0; core < 2; core++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (core)
        setenv("CORE", "1", 1);
      else
        unsetenv("CORE");
      static int locale_calls;
      al_test_tables().tss.builtin_locale = [] { locale_calls++; };
      al_test_install();
      struct sigaction before {};
      sigaction(SIGSEGV, nullptr, &before);
      al_init("/usr/local/bin/Tool.bin+(x:1/PIPE<ann@node7:99>)");
      al_init("/other/name");
      struct sigaction sa {};
      sigaction(SIGSEGV, nullptr, &sa);
      bool filter = sa.sa_sigaction != before.sa_sigaction;
      struct sigaction pipe_sa {};
      sigaction(SIGPIPE, nullptr, &pipe_sa);
      bool ok = std::string(al_progname()) == "Tool" && std::string(al_process_set()) == "ann@node7:99" &&
                locale_calls == 1 && filter == !core &&
                pipe_sa.sa_handler == SIG_IGN && std::string(program_name()) == "Tool";
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "CORE " << core;
  }
}

}  // namespace
