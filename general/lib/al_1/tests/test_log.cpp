#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/al_1/tests/test_log_util.h"
#include "general/lib/os/os_fd.h"
#include "general/lib/os/os_lock.h"

namespace {

const char* const kPrefix = R"(\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}:\d{2}\(UTC[+-]\d{2}:\d{2}\)\]:[EWI]:tester: )";

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Lines with their prefix replaced by "<P>"; the kind letter is kept.
std::vector<std::string> normalised(const std::string& s) {
  std::regex pre(std::string("^") + kPrefix);
  std::regex kind(R"(^\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}:\d{2}\(UTC[+-]\d{2}:\d{2}\)\]:([EWI]):tester: )");
  std::vector<std::string> out;
  for (const std::string& l : split_lines(s)) {
    std::smatch m;
    if (std::regex_search(l, m, kind))
      out.push_back("<" + m[1].str() + ">" + m.suffix().str());
    else
      out.push_back(l);
  }
  return out;
}

class Log : public LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    al_test_tables().sys.log_user = tester;
    al_test_install();
    open_log_file("/opt/zre/bin/tlog", LOG_FILE);
    path_ = dir_ + "/tlog.log";
  }
  std::string contents() { return read_file(path_); }

  std::string path_;
};

TEST_F(Log, FileNameAndModeAndCloseOnExec) {
  EXPECT_EQ(std::string(log_file_path()), path_);
  Log_mesg(LOG_HERE, "kw", 0, "x");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // The descriptor is not inherited by started programs.
  int found = 0;
  for (int fd = 3; fd < 64; fd++) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (path_ == target) {
      found++;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
  }
  EXPECT_EQ(found, 1);
}

// The exact shape of a message block: every line prefixed, the text sharing
// its line with "Log_mesg: ", one trailing newline of the text dropped.
TEST_F(Log, BlockLayout) {
  errno = 0;
  Log_mesg("src/mod.cpp", 12, "kw", 0, "hello %d\n", 42);
  Log_mesg("src/mod.cpp", 13, "kw2", LOG_FILE, "second");
  std::string pid = std::to_string(getpid());
  std::vector<std::string> want = {
      "",
      "<E>******* S T A R T of Error message *******",
      "<E>Log message called from src/mod.cpp: #12 keyword: kw",
      "<E>Pid " + pid + " Pset @",
      "<E>user_type S language 2 user_name tester tty CON:s",
      "<E>Errno 0 kdm_errno 0",
      "<E>Log_mesg: hello 42",
      "<E>******* E N D of Error message *******",
      "<E>",
      "<E>******* S T A R T of Error message *******",
  };
  std::vector<std::string> got = normalised(contents());
  ASSERT_GE(got.size(), want.size() + 6);
  // The process-set identity varies by machine: keep only its '@' or ':'.
  got[3] = got[3].substr(0, got[3].find("Pset ") + 5) + "@";
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(got.back(), "<E>******* E N D of Error message *******");
  EXPECT_EQ(got[got.size() - 2], "<E>Log_mesg: second");
  EXPECT_EQ(contents().back(), '\n');
}

TEST_F(Log, KindLettersAndTitles) {
  struct Case {
    uint32_t flags;
    char letter;
    const char* kind;
  } cases[] = {{0, 'E', "Error"}, {LOG_WARN, 'W', "Warning"}, {LOG_INFO, 'I', "Information"},
               {LOG_WARN | LOG_INFO, 'W', "Warning"}};
  for (const Case& c : cases) {
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    Log_mesg(LOG_HERE, "kw", c.flags, "text");
    std::vector<std::string> got = normalised(contents());
    std::string tag = std::string("<") + c.letter + ">";
    int prefixed = 0;
    for (const std::string& l : got) {
      if (l.size() <= 3) continue;  // the empty or prefix-only line before a block
      EXPECT_EQ(l.substr(0, 3), tag) << c.flags << ": " << l;
      prefixed++;
    }
    EXPECT_EQ(prefixed, 7) << c.flags;  // no system error: no "Windows error" line
    EXPECT_NE(contents().find(std::string("S T A R T of ") + c.kind + " message"), std::string::npos);
    EXPECT_NE(contents().find(std::string("E N D of ") + c.kind + " message"), std::string::npos);
  }
}

// Errno and database error lines carry their texts only when non-zero.
TEST_F(Log, ErrorNumbersInBlock) {
  al_test_tables().vm.db_error = [](const char** text) -> int32_t {
    *text = "record locked";
    return 7;
  };
  al_test_install();
  errno = ENOENT;
  Log_mesg(LOG_HERE, "kw", 0, "x");
  EXPECT_EQ(errno, ENOENT);  // kept for the caller
  std::string c = contents();
  EXPECT_NE(c.find("Errno 2 (No such file or directory) kdm_errno 7 (record locked)\n"), std::string::npos) << c;
  EXPECT_NE(c.find("Windows error 2 (No such file or directory)\n"), std::string::npos);
}

struct Captured {
  std::string out, err;
};

template <class F>
Captured capture_log(F f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Captured c;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

// Destinations are the caller's bits and-ed with the mask, or the whole mask
// when the caller gives none.
TEST_F(Log, DestinationsFollowMask) {
  struct Case {
    uint32_t mask, flags;
    bool file, err, out;
  } cases[] = {
      {LOG_FILE, LOG_STDERR, false, false, false},
      {LOG_FILE, 0, true, false, false},
      {LOG_FILE | LOG_STDERR, 0, true, true, false},
      {LOG_FILE | LOG_STDERR, LOG_STDERR, false, true, false},
      {LOG_FILE | LOG_STDOUT, LOG_STDOUT | LOG_STDERR, false, false, true},
      {0, LOG_FILE, false, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    log_set_mask(c.mask);
    Captured got = capture_log([&] { Log_mesg(LOG_HERE, "kw", c.flags, "msg"); });
    EXPECT_EQ(!contents().empty(), c.file) << c.mask << "/" << c.flags;
    EXPECT_EQ(got.err, c.err ? "tlog: msg\n" : "") << c.mask << "/" << c.flags;
    EXPECT_EQ(got.out, c.out ? "tlog: msg\n" : "") << c.mask << "/" << c.flags;
  }
}

TEST_F(Log, ErrnoTextOnStandardStreams) {
  log_set_mask(LOG_STDERR | LOG_STDOUT);
  Captured got = capture_log([] {
    errno = EACCES;
    Log_mesg(LOG_HERE, "kw", LOG_STDERR | LOG_STDOUT | LOG_ERRNO, "open %s", "f");
    errno = 0;
    Log_mesg(LOG_HERE, "kw", LOG_STDERR | LOG_ERRNO, "no error");
  });
  EXPECT_EQ(got.err, "tlog: open f - error 13 (Permission denied)\ntlog: no error\n");
  EXPECT_EQ(got.out, "tlog: open f - error 13 (Permission denied)\n");
}

std::vector<std::string> hook_texts;
void record_hook(const char* text) { hook_texts.push_back(text); }
void reentrant_hook(const char* text) {
  hook_texts.push_back(text);
  Log_mesg(LOG_HERE, "inner", LOG_HOOK | LOG_FILE, "from the hook");
}

TEST_F(Log, HookIsNeverMaskedAndReentryIsDropped) {
  hook_texts.clear();
  al_test_tables().vm.log_hook = record_hook;
  al_test_install();
  Log_mesg(LOG_HERE, "kw", LOG_HOOK | LOG_STDERR, "to hook");  // mask 1 has no 0x40
  Log_mesg(LOG_HERE, "kw", 0, "not for the hook");
  EXPECT_EQ(hook_texts, std::vector<std::string>{"to hook"});

  hook_texts.clear();
  al_test_tables().vm.log_hook = reentrant_hook;
  al_test_install();
  Log_mesg(LOG_HERE, "outer", LOG_HOOK | LOG_FILE, "outer");
  EXPECT_EQ(hook_texts, std::vector<std::string>{"outer"});
  EXPECT_EQ(contents().find("from the hook"), std::string::npos);
  // The busy flag is cleared again afterwards.
  Log_mesg(LOG_HERE, "kw", LOG_FILE, "after");
  EXPECT_NE(contents().find("Log_mesg: after"), std::string::npos);
}

TEST_F(Log, HookBeforeOpenWithMaskZero) {
  log_reset_for_tests();
  hook_texts.clear();
  al_test_tables().vm.log_hook = record_hook;
  al_test_install();
  Captured got = capture_log([] {
    Log_mesg(LOG_HERE, "kw", LOG_STDERR, "dropped");
    Log_mesg(LOG_HERE, "kw", LOG_HOOK, "kept");
  });
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(hook_texts, std::vector<std::string>{"kept"});
  EXPECT_STREQ(log_file_path(), "");
}

TEST_F(Log, SuspendAndResume) {
  hook_texts.clear();
  al_test_tables().vm.log_hook = record_hook;
  al_test_install();
  log_suspend();
  Log_mesg(LOG_HERE, "kw", LOG_FILE | LOG_HOOK, "silent");
  log_block_start(LOG_HERE, "kw", LOG_FILE);
  trace_printf("silent trace\n");
  log_block_end();
  trace_printf("silent trace\n");
  EXPECT_EQ(contents(), "");
  EXPECT_TRUE(hook_texts.empty());
  log_resume();
  Log_mesg(LOG_HERE, "kw", LOG_FILE | LOG_HOOK, "heard");
  EXPECT_NE(contents().find("Log_mesg: heard"), std::string::npos);

  // -1 can never be silenced, and stays -1.
  log_set_suppression(-1);
  log_suspend();
  Log_mesg(LOG_HERE, "kw", LOG_FILE, "still heard");
  EXPECT_NE(contents().find("Log_mesg: still heard"), std::string::npos);
  log_resume();
  EXPECT_EQ(*log_suppression_word(), -1);
  // The settings table writes the word through its address.
  *log_suppression_word() = 1;
  Log_mesg(LOG_HERE, "kw", LOG_FILE, "gone");
  EXPECT_EQ(contents().find("gone"), std::string::npos);
}

// Without a source of its own the log follows the user module: the current
// user in the prefix, the settings' suppression word and error hook.
TEST_F(Log, FollowsUserSettings) {
  al_test_tables().sys.log_user = nullptr;
  al_test_install();
  char keep[9];
  std::memcpy(keep, al_cur_user, sizeof keep);
  std::snprintf(al_cur_user, sizeof al_cur_user, "anna");
  Log_mesg(LOG_HERE, "kw", 0, "who");
  std::memcpy(al_cur_user, keep, sizeof keep);
  EXPECT_TRUE(std::regex_search(contents(), std::regex(R"(\]:E:anna: Log_mesg: who\n)"))) << contents();
  EXPECT_NE(contents().find("user_name anna tty CON:s"), std::string::npos);

  EXPECT_EQ(log_suppression_word(), &al_settings.enable_all_logs);
  al_settings.enable_all_logs = 1;
  Log_mesg(LOG_HERE, "kw", 0, "silenced by the setting");
  al_settings.enable_all_logs = 0;
  EXPECT_EQ(contents().find("silenced by the setting"), std::string::npos);

  std::string marker = dir_ + "/hook-ran";
  std::string cmd = "touch " + marker;
  al_settings.log_errorhook = cmd.data();
  Log_mesg(LOG_HERE, "kw", 0, "runs the setting's hook");
  al_settings.log_errorhook = nullptr;
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

// trace_printf writes to the block's destinations, and outside a block to
// those of the mask; lines written outside a block are prefixed too.
TEST_F(Log, TraceFollowsBlockFlags) {
  log_set_mask(LOG_FILE | LOG_STDERR);
  Captured got = capture_log([] {
    log_block_start("r.cpp", 1, "report", LOG_INFO | LOG_STDERR);
    trace_printf("part %d\n", 1);
    log_block_end();
    log_block_start("r.cpp", 2, "report", LOG_INFO | LOG_FILE);
    trace_printf("part %d\n", 2);
    trace_printf("part %s", "3a");
    trace_printf("%s\n", "-3b");
    log_block_end();
  });
  EXPECT_EQ(got.err, "part 1\n");
  // A report in the middle of an error path keeps the caller's errno.
  errno = EMFILE;
  log_block_start("r.cpp", 3, "report", LOG_FILE);
  trace_printf("x\n");
  log_block_end();
  EXPECT_EQ(errno, EMFILE);
  std::vector<std::string> lines = normalised(contents());
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("<I>part 2"));
  EXPECT_TRUE(has("<I>part 3a-3b"));
  EXPECT_FALSE(has("<I>part 1"));
  log_set_mask(LOG_FILE);
  ASSERT_EQ(truncate(path_.c_str(), 0), 0);
  trace_printf("loose\n");
  EXPECT_TRUE(std::regex_search(contents(), std::regex(std::string("^") + kPrefix + "loose\n$")));
}

TEST_F(Log, PercentInsideCharacterStaysText) {
  hook_texts.clear();
  al_test_tables().vm.log_hook = record_hook;
  al_test_install();
  // 0x9B 'A' '%' 'd' is one four-byte character, not a conversion.
  const char* fmt = "a\x9b" "A%dz %d";
  Log_mesg(LOG_HERE, "kw", LOG_HOOK, fmt, 5);
  ASSERT_EQ(hook_texts.size(), 1u);
  EXPECT_EQ(hook_texts[0], "a\x9b" "A%dz 5");
}

// The file and the standard streams get the external form; the hook and
// trace_printf on the standard streams keep the internal one.
TEST_F(Log, ExternalEncodingForFileAndStreams) {
  hook_texts.clear();
  al_test_tables().vm.log_hook = record_hook;
  al_test_tables().sys.log_encoder = [](char* out, size_t size, const char* in) { std::snprintf(out, size, "ext(%s)", in); };
  al_test_install();
  log_set_mask(LOG_FILE | LOG_STDERR);
  Captured got = capture_log([] {
    Log_mesg(LOG_HERE, "kw", LOG_HOOK, "m");
    log_block_start(LOG_HERE, "kw", LOG_STDERR);
    trace_printf("t\n");
    log_block_end();
  });
  EXPECT_EQ(got.err, "tlog: ext(m)\nt\n");
  EXPECT_EQ(hook_texts, std::vector<std::string>{"m"});
  EXPECT_NE(contents().find("Log_mesg: ext(m)\n"), std::string::npos);
}

TEST_F(Log, LongTextIsCutAtWholeCharacter) {
  hook_texts.clear();
  al_test_tables().vm.log_hook = record_hook;
  al_test_install();
  std::string big(16381, 'x');
  big += "\x9b" "ABC";  // would straddle the end of the buffer
  Log_mesg(LOG_HERE, "kw", LOG_HOOK | LOG_FILE, "%s", big.c_str());
  ASSERT_EQ(hook_texts.size(), 1u);
  EXPECT_EQ(hook_texts[0], std::string(16381, 'x'));
  std::string plain(20000, 'y');
  Log_mesg(LOG_HERE, "kw", LOG_HOOK, "%s", plain.c_str());
  EXPECT_EQ(hook_texts[1].size(), 16383u);
  // The file still gets a whole block.
  EXPECT_NE(contents().find("E N D of Error message"), std::string::npos);
}

TEST_F(Log, UnopenableFileDropsFileDestination) {
  log_reset_for_tests();
  setenv("ZRE_LOG", (dir_ + "/missing").c_str(), 1);
  open_log_file("tlog", LOG_FILE | LOG_STDERR | 0x8);
  EXPECT_EQ(log_set_mask(0), uint32_t{LOG_STDERR});
  // Without ZRE_LOG the directory is the root's log directory.
  log_reset_for_tests();
  ASSERT_EQ(mkdir((dir_ + "/log").c_str(), 0700), 0);
  setenv("ZRE_LOG", "", 1);
  setenv("ZRE", dir_.c_str(), 1);
  al_env_reset();
  open_log_file("/any/where/tlog.exe", LOG_FILE);
  unsetenv("ZRE");
  al_env_reset();
  EXPECT_EQ(std::string(log_file_path()), dir_ + "/log/tlog.log");
  Log_mesg(LOG_HERE, "kw", 0, "in root");
  EXPECT_NE(read_file(dir_ + "/log/tlog.log").find("in root"), std::string::npos);
}

TEST_F(Log, UtcOffsetOfPrefix) {
  struct Case {
    int32_t west;
    const char* shown;
  } cases[] = {{0, "UTC+00:00"},   {-3600, "UTC-01:00"}, {18000, "UTC+05:00"},
               {-19800, "UTC-05:30"}, {1800, "UTC+00:30"}, {-45900, "UTC-12:45"}};
  static int32_t west;
  al_test_tables().tz.log_zone = [](time_t, struct tm* lt, int32_t* w) {
    *lt = {};
    lt->tm_year = 2026 - 1900;
    lt->tm_mon = 0;
    lt->tm_mday = 2;
    lt->tm_hour = 3;
    lt->tm_min = 4;
    lt->tm_sec = 5;
    *w = west;
  };
  al_test_install();
  for (const Case& c : cases) {
    west = c.west;
    char buf[128];
    log_format_prefix(buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf), std::string("2026-01-02[03:04:05(") + c.shown + ")]:E:tester: ");
  }
}

// Without a zone of the time-zone library the prefix is UTC; the
// environment's TZ never matters.
TEST_F(Log, PrefixIsUtcWithoutZoneLibrary) {
  al_test_tables().tz.log_zone = nullptr;
  al_test_install();
  const char* old = getenv("TZ");
  std::string keep = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  char buf[128];
  log_format_prefix(buf, sizeof buf, 1768561200);
  EXPECT_EQ(std::string(buf).substr(0, 31), "2026-01-16[11:00:00(UTC+00:00)]");
  if (old)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
}

int order[16];
int order_n;
void note(void* arg) { order[order_n++] = static_cast<int>(reinterpret_cast<intptr_t>(arg)); }

TEST_F(Log, ExitHandlersRunInOrderAndStay) {
  order_n = 0;
  for (intptr_t i = 1; i <= 8; i++) EXPECT_EQ(add_exit_handler(note, reinterpret_cast<void*>(i)), 0);
  EXPECT_EQ(add_exit_handler(note, reinterpret_cast<void*>(9)), 1);
  static int counters;
  counters = 0;
  al_test_tables().sys.exit_counters = [] { counters++; };
  al_test_install();
  run_exit_handlers();
  run_exit_handlers();
  EXPECT_EQ(counters, 2);
  ASSERT_EQ(order_n, 16);
  for (int i = 0; i < 16; i++) EXPECT_EQ(order[i], i % 8 + 1);
}

// A block waits for the lock another description holds, and is written
// without it once the wait has passed.
TEST_F(Log, LockWaitThenWriteUnlocked) {
  os_fd other(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(other);
  ASSERT_EQ(os_lock(other.get(), OS_LOCK_EXCLUSIVE, 0, 0, false), 0);
  log_set_lock_wait(100);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  Log_mesg(LOG_HERE, "kw", 0, "despite the lock");
  clock_gettime(CLOCK_MONOTONIC, &b);
  double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  EXPECT_GE(ms, 90);
  EXPECT_NE(contents().find("despite the lock"), std::string::npos);
  // Not having held the lock, the block does not release the other's.
  os_fd probe(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(os_lock_test(probe.get(), OS_LOCK_EXCLUSIVE, 0, 1, nullptr), 1);
  // Released, the next block takes the lock at once and gives it back.
  ASSERT_EQ(os_lock(other.get(), OS_LOCK_UNLOCK, 0, 0, false), 0);
  Log_mesg(LOG_HERE, "kw", 0, "locked");
  EXPECT_EQ(os_lock_test(probe.get(), OS_LOCK_EXCLUSIVE, 0, 1, nullptr), 0);
}

// A message logged while a report block is open shares its lock: the lock
// is released only by the outer block's end.
TEST_F(Log, NestedBlockKeepsOuterLock) {
  os_fd probe(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
  log_block_start(LOG_HERE, "report", LOG_FILE);
  trace_printf("line 1\n");
  Log_mesg(LOG_HERE, "inner", LOG_FILE, "inner");
  EXPECT_EQ(os_lock_test(probe.get(), OS_LOCK_EXCLUSIVE, 0, 1, nullptr), 1);
  log_block_end();
  EXPECT_EQ(os_lock_test(probe.get(), OS_LOCK_EXCLUSIVE, 0, 1, nullptr), 0);
}

}  // namespace
