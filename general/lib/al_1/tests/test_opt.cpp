// Option parser: the scan rules, every kind, the "set" table and the reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_opt.h"

namespace {

// Function options receive no argument, so the call count has to be global; tests that check it
// set it to zero first.
int g_calls;
void count_call() { g_calls++; }
// Only prints. The exit comes from the parser, because the "fx" entry carries a 1.
void print_and_go() { std::fprintf(stderr, "bye\n"); }

// The option table stores the addresses of these members, so the object must stay in place as long
// as the table is used.
struct Targets {
  char c = 0;
  int i = 0;
  int32_t l = 0;
  char s[8] = {};
  const char* p = nullptr;
  uint32_t bits = 0;
};

// The meaning of the last field depends on the kind: the array size for a string, the mask for
// bits, and for a function whether to exit after the call. The entry with a null name ends the
// table.
std::vector<al_option> make_table(Targets& t) {
  return {
      {"c", AL_OPT_CHAR, &t.c, 0},
      {"i", AL_OPT_INT, &t.i, 0},
      {"l", AL_OPT_LONG, &t.l, 0},
      {"r", AL_OPT_STRING, t.s, sizeof t.s},
      {"p", AL_OPT_PTR, &t.p, 0},
      {"b1", AL_OPT_BITS, &t.bits, 0x1},
      {"b4", AL_OPT_BITS, &t.bits, 0x4},
      {"f", AL_OPT_FUNC, reinterpret_cast<void*>(&count_call), 0},
      {"fx", AL_OPT_FUNC, reinterpret_cast<void*>(&print_and_go), 1},
      {"odd", 99, &t.i, 0},
      {nullptr, 0, nullptr, 0},
  };
}

// Runs the parser over words (the program name is added) and returns the
// result with what it wrote to standard error.
struct Parsed {
  // The index in argv of the first word not consumed, or -1 after an error.
  int rc;
  std::string err;
};
// The words stay alive until the next call: kind 5 keeps pointers into them.
Parsed parse(std::vector<std::string> in, const al_option* table) {
  static std::vector<std::string> words;
  words = std::move(in);
  // Has to come before the pointers are taken, since inserting moves the strings.
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Reports must go to standard error to be captured; the previous mask is put back once the text
  // has been collected.
  uint32_t old = log_set_mask(LOG_STDERR);
  testing::internal::CaptureStderr();
  int rc = al_parse_args(static_cast<int>(words.size()), argv.data(), table);
  std::string err = testing::internal::GetCapturedStderr();
  log_set_mask(old);
  return {rc, err};
}

TEST(OptParse, ScanStopsWhereOperandsBegin) {
  Targets t;
  auto table = make_table(t);
  struct Case {
    std::vector<std::string> words;
    // The program name counts as word 0. "--" ends the scan without being consumed, so {"-b1",
    // "--", "x"} gives 2, the index of "--" itself.
    int expected;
  } cases[] = {
      {{}, 1},
      {{"obj"}, 1},
      {{"--", "-r"}, 1},
      {{"-b1", "--", "x"}, 2},
      {{"-b1", "obj", "-b4"}, 2},
      {{"-i", "5", "-b1"}, 4},
      {{"-set", "OPT_TEST_A=1", "obj"}, 3},
  };
  for (const auto& c : cases) {
    Parsed r = parse(c.words, table.data());
    EXPECT_EQ(r.rc, c.expected) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, "");
  }
  // Set by the last row, which shows that "set" works without an entry in the caller's table.
  EXPECT_STREQ(std::getenv("OPT_TEST_A"), "1");
}

TEST(OptParse, EmptyArgumentVectorHasNoOperands) {
  char* argv[] = {nullptr};
  EXPECT_EQ(al_parse_args(0, argv, nullptr), 0);
}

TEST(OptParse, EveryKindStoresItsValue) {
  Targets t;
  auto table = make_table(t);
  g_calls = 0;
  Parsed r = parse({"-c", "xyz", "-i", "42abc", "-l", "123456789", "-r", "seven77", "-p", "text", "-b4", "-f", "-odd",
                 "obj"},
                table.data());
  // The program name and thirteen words are consumed. "-odd" has an unknown kind and takes no
  // value, so "obj" is the first operand.
  EXPECT_EQ(r.rc, 14);
  EXPECT_EQ(t.c, 'x');
  EXPECT_EQ(t.i, 42);
  EXPECT_EQ(t.l, 123456789);
  EXPECT_STREQ(t.s, "seven77");
  EXPECT_STREQ(t.p, "text");
  EXPECT_EQ(t.bits, 0x4u);
  EXPECT_EQ(g_calls, 1);
}

TEST(OptParse, RepeatedOptionsActAgain) {
  Targets t;
  auto table = make_table(t);
  g_calls = 0;
  Parsed r = parse({"-b1", "-b4", "-b1", "-i", "1", "-i", "2", "-f", "-f"}, table.data());
  EXPECT_EQ(r.rc, 10);
  // 0x1 | 0x4: a repeated bit option sets its bit again and does not toggle it.
  EXPECT_EQ(t.bits, 0x5u);
  EXPECT_EQ(t.i, 2);
  EXPECT_EQ(g_calls, 2);
}

TEST(OptParse, ErrorsAreReportedOnceAndKeepEarlierEffects) {
  struct Case {
    std::vector<std::string> words;
    std::string report;
  } cases[] = {
      {{"-b1", "-x"}, "Unknown argument: -x"},
      {{"-b1", "-S"}, "Unknown argument: -S"},  // names are case-sensitive
      {{"-b1", "-r", "-q"}, "Argument expected after '-r'"},
      {{"-b1", "-i"}, "Argument expected after '-i'"},
      {{"-b1", "-i", "-5"}, "Argument expected after '-i'"},  // no negative numbers
      {{"-b1", "-set", "A"}, "'A': VAR=VALUE expected"},
      {{"-b1", "-set", "=1"}, "'=1': VAR=VALUE expected"},
      {{"-b1", "-set"}, "Argument expected after '-set'"},
  };
  for (const auto& c : cases) {
    // Fresh targets for each row, so that the bit checked below comes from this row's own -b1.
    Targets t;
    auto table = make_table(t);
    Parsed r = parse(c.words, table.data());
    EXPECT_EQ(r.rc, -1) << c.report;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    // First and last occurrence coincide only if the report appears once.
    EXPECT_EQ(r.err.find(c.report), r.err.rfind(c.report)) << "reported twice: " << r.err;
    EXPECT_EQ(t.bits, 0x1u) << c.report;
  }
}

TEST(OptParse, StringValueIsBoundedByItsArray) {
  Targets t;
  std::strcpy(t.s, "old");
  auto table = make_table(t);
  Parsed fits = parse({"-r", "1234567"}, table.data());
  EXPECT_EQ(fits.rc, 3);
  EXPECT_STREQ(t.s, "1234567");

  // Eight characters would need nine bytes with the terminator.
  Parsed too_long = parse({"-r", "12345678"}, table.data());
  EXPECT_EQ(too_long.rc, -1);
  EXPECT_NE(too_long.err.find("Argument after '-r' too long (at most 7 characters)"), std::string::npos)
      << too_long.err;
  EXPECT_STREQ(t.s, "1234567");  // untouched, not cut
}

TEST(OptParse, CallerTableWinsOverSet) {
  int own = 0;
  al_option table[] = {{"set", AL_OPT_INT, &own, 0}, {nullptr, 0, nullptr, 0}};
  // A variable inherited from the environment would spoil the last check.
  unsetenv("OPT_TEST_B");
  Parsed r = parse({"-set", "OPT_TEST_B=2"}, table);
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(own, 0);  // atoi of "OPT_TEST_B=2"
  EXPECT_EQ(std::getenv("OPT_TEST_B"), nullptr);
}

TEST(OptParse, SetOverridesExistingVariable) {
  setenv("OPT_TEST_C", "old", 1);
  // Without a caller's table "set" still works. The text is split at the first '=', so the value
  // may contain another.
  Parsed r = parse({"-set", "OPT_TEST_C=new=er"}, nullptr);
  EXPECT_EQ(r.rc, 3);
  EXPECT_STREQ(std::getenv("OPT_TEST_C"), "new=er");
}

TEST(OptParseDeath, ExitingFunctionEndsWithZero) {
  Targets t;
  auto table = make_table(t);
  std::vector<std::string> words = {"prog", "-fx", "obj"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // The parser ends the process, so the call runs in a child whose exit code and error text are
  // checked.
  EXPECT_EXIT(al_parse_args(3, argv.data(), table.data()), testing::ExitedWithCode(0), "bye");
}

}  // namespace
