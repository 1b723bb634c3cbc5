/*
 * Checks the date conversions, the clock stamp and the creation of uniquely named temporary files.
 * The Dte tests freeze the clock and replace the format lookup through the tables of
 * al_test_tables, and each change to those tables is followed by al_test_install. The frozen day
 * supplies the parts that short input leaves out. Expected day numbers come from date_to_daynum
 * and week_to_daynum, which are taken as right here. The TmpDir tests work on real files in a
 * fresh directory that teardown removes.
 */
#include "general/lib/al_1/al_dte.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/tests/al_seams.h"

// 2024-06-15 12:34:56 UTC, a Saturday in ISO week 24.
static int fixed_now_dte(int64_t* secs) {
  *secs = 1718454896;
  return 0;
}
// Fails with a nonzero result and stores nothing, so a caller that ignored the result would read
// an unset time.
static int broken_clock(int64_t*) { return 22; }

// Returns 0 with the format in out, or 1 when the code is unknown or the text and its NUL do not
// fit. Code 001 depends on the language, DMY for '2' and YMD for '3', while wk gives DWY in any
// language.
static int fake_formats(const char* code, char lang, const void*, char* out, size_t size) {
  const char* f = nullptr;
  if (strcmp(code, "001") == 0 && lang == '2') f = "DMY";
  if (strcmp(code, "001") == 0 && lang == '3') f = "YMD";
  if (strcmp(code, "wk") == 0) f = "DWY";
  if (f == nullptr || strlen(f) >= size) return 1;
  strcpy(out, f);
  return 0;
}

class Dte : public ::testing::Test {
 protected:
  void SetUp() override {
    al_test_tables().sys.time_now = fixed_now_dte;
    al_test_tables().bi.date_format = fake_formats;
    al_test_install();
    al_set_first_weekday(7);  // Monday is weekday 1
  }
  void TearDown() override {
    al_test_tables().sys.time_now = nullptr;
    al_test_tables().bi.date_format = nullptr;
    al_test_install();
    al_set_first_weekday(6);
  }
};

TEST_F(Dte, CurrentTimeAndStamp) {
  struct tm t = al_getdate_utc();
  // Years count from 1900, so 2024 is 124.
  EXPECT_EQ(t.tm_year, 124);
  EXPECT_EQ(t.tm_mon, 6);  // 1-based
  EXPECT_EQ(t.tm_mday, 15);
  EXPECT_EQ(t.tm_hour, 12);
  char stamp[13];
  EXPECT_EQ(al_dte(stamp), 12);
  EXPECT_STREQ(stamp, "061524123456");  // MMDDYYhhmmss
}

TEST_F(Dte, UnreadableClockIsLoggedAndGivesTheEpoch) {
  al_test_tables().sys.time_now = broken_clock;
  al_test_install();
  struct tm t = al_getdate();
  EXPECT_EQ(t.tm_year, 70);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 1);
}

// The result is a day number, 0 when the text is empty or "0" or the format cannot be used, and -1
// when the text is not a date in that format. Missing parts come from the frozen day: 0101 takes
// the year 2024, 01 also takes June. Two year digits from 50 up mean 19xx, lower ones 20xx. In DWY
// one digit is a weekday and two are a week, so 3 falls in week 24 and 15 on weekday 6, the
// Saturday of the clock.
TEST_F(Dte, DateFromInput) {
  int32_t today = date_to_daynum(2024, 6, 15);
  struct Case {
    const char* text;
    const char* format;
    int32_t want;
  } cases[] = {
      {"311299", "DMY", date_to_daynum(1999, 12, 31)},
      {"010150", "DMY", date_to_daynum(1950, 1, 1)},
      {"010149", "DMY", date_to_daynum(2049, 1, 1)},
      {"0101", "DMY", date_to_daynum(2024, 1, 1)},
      {"01", "DMY", date_to_daynum(2024, 6, 1)},
      {"20240315", "YMD", date_to_daynum(2024, 3, 15)},
      {"311299", "MDY", -1},
      {"+7", "DMY", today + 7},
      {"-1", "DMY", today - 1},
      {"  +0", "DMY", today},
      {"+7", "bogus", today + 7},  // offsets work with any format
      {"-99999999", "DMY", -1},    // before day 1
      {"31-12", "DMY", -1},
      {"31122", "DMY", -1},        // five digits
      {"311299999", "DMY", -1},
      {"", "DMY", 0},
      {"0", "DMY", 0},
      {"311299", "DM", 0},         // not three characters
      {"311299", nullptr, 0},
      {"3", "DWY", week_to_daynum(24, 2024, 3)},
      {"3152024", "DWY", week_to_daynum(15, 2024, 3)},
      {"15", "DWY", week_to_daynum(15, 2024, 6)},
      {"31524", "DWY", week_to_daynum(15, 2024, 3)},
      {"311299", "%xD001", date_to_daynum(1999, 12, 31)},  // a reference in the user's language
      {"991231", "%D001,3", date_to_daynum(1999, 12, 31)},
      {"311299", "%D999", 0},                                // reference not found
  };
  for (const Case& c : cases) {
    // A null format is one of the cases, and adding a null pointer to a std::string is undefined,
    // hence the substitute text.
    SCOPED_TRACE(std::string(c.text) + " / " + (c.format ? c.format : "null"));
    EXPECT_EQ(al_date_from_input(c.text, c.format, nullptr), c.want);
  }
  // Impossible week-format dates give what the week conversion gives.
  EXPECT_EQ(al_date_from_input("8152024", "DWY", nullptr), -1);
}

// The width argument chooses the year digits: for DMY, 6 gives two and 8 gives four. DWY has a
// one-digit weekday, so 7 gives four, while 6 gives two and only 5 characters are written.
TEST_F(Dte, DateToInput) {
  char out[16];
  int32_t n = date_to_daynum(1999, 12, 31);
  EXPECT_EQ(al_date_to_input(n, "DMY", out, sizeof out, 6, nullptr), 6);
  EXPECT_STREQ(out, "311299");
  EXPECT_EQ(al_date_to_input(n, "DMY", out, sizeof out, 8, nullptr), 8);
  EXPECT_STREQ(out, "31121999");
  EXPECT_EQ(al_date_to_input(n, "YMD", out, sizeof out, 8, nullptr), 8);
  EXPECT_STREQ(out, "19991231");
  // 31 December 1999 is Friday of ISO week 52 of 1999.
  EXPECT_EQ(al_date_to_input(n, "DWY", out, sizeof out, 7, nullptr), 7);
  EXPECT_STREQ(out, "5521999");
  EXPECT_EQ(al_date_to_input(n, "DWY", out, sizeof out, 6, nullptr), 5);
  EXPECT_STREQ(out, "55299");
  // A blank between the D and the code keeps the reference from being found; without it, wk gives
  // DWY. 1 January 2021 is a Friday in ISO week 53 of 2020.
  EXPECT_EQ(al_date_to_input(date_to_daynum(2021, 1, 1), "%D wk", out, sizeof out, 7, nullptr), -1);
  EXPECT_EQ(al_date_to_input(date_to_daynum(2021, 1, 1), "%Dwk", out, sizeof out, 7, nullptr), 7);
  EXPECT_STREQ(out, "5532020");  // the week-year replaces the year
  EXPECT_EQ(al_date_to_input(0, "DMY", out, sizeof out, 8, nullptr), 0);
  EXPECT_STREQ(out, "");
  // A format of four characters gives 0, but an unknown reference gives -1, unlike
  // al_date_from_input, which returns 0 for both.
  EXPECT_EQ(al_date_to_input(n, "DMYX", out, sizeof out, 8, nullptr), 0);
  EXPECT_EQ(al_date_to_input(n, "%D999", out, sizeof out, 8, nullptr), -1);
  EXPECT_EQ(al_date_to_input(n, "DMY", out, 8, 8, nullptr), -1);  // no room for the NUL
  // What is written reads back.
  for (int32_t d = date_to_daynum(1950, 1, 1); d < date_to_daynum(2049, 12, 31); d += 37) {
    // Two year digits read back only because d stays within 1950 to 2049. A step of 37 days is
    // five weeks and two days, so the loop passes through all seven weekdays.
    ASSERT_EQ(al_date_to_input(d, "DMY", out, sizeof out, 6, nullptr), 6);
    ASSERT_EQ(al_date_from_input(out, "DMY", nullptr), d) << out;
    ASSERT_EQ(al_date_to_input(d, "DWY", out, sizeof out, 7, nullptr), 7);
    ASSERT_EQ(al_date_from_input(out, "DWY", nullptr), d) << out;
  }
}

// A plain format comes back unchanged. In a reference, the text between % and D is skipped and a
// digit after the comma picks the language. An unknown code, a missing D, a null format or a text
// too long for out gives null.
TEST_F(Dte, ResolveFormat) {
  char out[8];
  EXPECT_STREQ(al_resolve_date_format("MDY", out, sizeof out, nullptr), "MDY");
  EXPECT_STREQ(al_resolve_date_format("%D001", out, sizeof out, nullptr), "DMY");
  EXPECT_STREQ(al_resolve_date_format("%abcD001,3", out, sizeof out, nullptr), "YMD");
  EXPECT_EQ(al_resolve_date_format("%D002", out, sizeof out, nullptr), nullptr);
  EXPECT_EQ(al_resolve_date_format("%no-letter", out, sizeof out, nullptr), nullptr);
  EXPECT_EQ(al_resolve_date_format(nullptr, out, sizeof out, nullptr), nullptr);
  EXPECT_EQ(al_resolve_date_format("TOO-LONG-FORMAT", out, sizeof out, nullptr), nullptr);
}

class TmpDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable.
    char tmpl[] = "/tmp/tolvex-dte-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

static int32_t tty_7() { return 7; }

TEST_F(TmpDir, CreatesPrivateFilesWithUniqueNames) {
  al_test_tables().sys.tty = tty_7;
  al_test_install();
  char a[256], b[256];
  ASSERT_EQ(al_tmpname(dir.c_str(), "abcdef", 5, a, sizeof a), 0);
  // The first call has already created its file, so the same arguments must now lead to another
  // name.
  ASSERT_EQ(al_tmpname(dir.c_str(), "abcdef", 5, b, sizeof b), 0);
  EXPECT_STRNE(a, b);
  std::string base = std::string(a).substr(dir.size() + 1);
  ASSERT_EQ(base.size(), 12u);
  EXPECT_EQ(base.substr(0, 3), "abc");
  // The number starts from the process id, the terminal number and the third argument. For process
  // 1 this is 65536 + 7 + 80 = 65623, which gives the digits 000065623.
  uint32_t start = (static_cast<uint32_t>(getpid()) << 16) | 7u | (5u << 4);
  // A process id with bit 15 set, such as 32768, makes the value negative as a signed number. It
  // is negated in unsigned arithmetic, where no overflow can occur.
  if (static_cast<int32_t>(start) < 0) start = 0u - start;
  char want[16];
  snprintf(want, sizeof want, "%09u", start % 100000000u);
  EXPECT_EQ(base.substr(3), want);
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // An existing directory of the next name is stepped over too.
  ASSERT_EQ(al_tmpname(dir.c_str(), nullptr, 9, a, sizeof a), 0);
  std::string next = std::string(a);
  std::string bumped = next.substr(0, next.size() - 1) + char(next.back() + 1);
  // Adding 1 to the last character gives the next number only without a carry, so a final 9 skips
  // this part.
  if (next.back() != '9') {
    ASSERT_EQ(mkdir(bumped.c_str(), 0700), 0);
    // With its file gone, the first name is free again and the next call must return it. The call
    // after that finds this name taken by a file and the following one by the directory.
    unlink(a);
    ASSERT_EQ(al_tmpname(dir.c_str(), nullptr, 9, b, sizeof b), 0);
    EXPECT_STREQ(b, a);
    ASSERT_EQ(al_tmpname(dir.c_str(), nullptr, 9, b, sizeof b), 0);
    EXPECT_STRNE(b, bumped.c_str());
  }
  // The TmpDir fixture does not reset the tables, so the test clears its own entry.
  al_test_tables().sys.tty = nullptr;
  al_test_install();
}

TEST_F(TmpDir, EmptyDirectoryNameAndErrors) {
  char out[64];
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(al_tmpname("", "x", 0, out, sizeof out), 0);
  // One prefix character and nine digits make the length of 10.
  EXPECT_EQ(out[0], 'x');  // no slash
  EXPECT_EQ(strlen(out), 10u);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(al_tmpname((dir + "/missing").c_str(), "x", 0, out, sizeof out), 2);
  EXPECT_EQ(al_tmpname(dir.c_str(), "x", 0, out, 8), 2);  // the name would not fit
}

TEST_F(TmpDir, TwoProcessesNeverShareAName) {
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    // The child must leave through _exit: returning would run the fixture's teardown and delete
    // the directory while the other process still uses it.
    if (kids[k] == 0) {
      std::ofstream list(dir + "/list" + std::to_string(k));
      char name[256];
      for (int i = 0; i < 1000; i++) {
        if (al_tmpname(dir.c_str(), "r", i, name, sizeof name) != 0) _exit(1);
        list << name << '\n';
      }
      // _exit runs no destructors, so the list is closed first; a failed flush then shows in the
      // stream state.
      list.close();
      _exit(list ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> names;
  for (int k = 0; k < 2; k++) {
    std::ifstream list(dir + "/list" + std::to_string(k));
    std::string line;
    while (std::getline(list, line)) names.insert(line);
  }
  // Both children made 1000 names each, and a shared name would be stored once and lower the
  // count.
  EXPECT_EQ(names.size(), 2000u);
}
