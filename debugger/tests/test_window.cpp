// Source files and the source window: how lines are expanded and drawn, the
// identifier under a click, the search, and the source table: files read
// through F_SRC as they are on disk (line ends, tabs, form feeds, times) and
// the files that are refused, each with message 21 and a log line.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "debugger/tests/dbg_screen_fake.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"

namespace dbgtest {
namespace {

// Filled by capture_log while a SourceFileTest runs. SetUp empties it, and the refusal test
// empties it again for each row, so a reason found there belongs to that row.
std::vector<std::string> g_logged;
void capture_log(const char* text) { g_logged.push_back(text); }

// Both LINE statements name the same source and each is followed by one X_INCR, so n is 2 once the
// process has passed both and loops at idle. The result points into a static string that the next
// call overwrites: use it before calling again.
const char* line_object(const char* source) {
  static std::string text;
  text = std::string(".object names\n"
                     ".var n long extern\n"
                     ".function main\n"
                     ".externs n\n"
                     "        LINE 1 \"") +
         source +
         "\"\n"
         "        X_INCR n\n"
         "        LINE 2 \"" +
         source +
         "\"\n"
         "        X_INCR n\n"
         "idle:   NOP\n"
         "        br.bra @idle\n"
         ".end\n";
  return text.c_str();
}

// A tab fills up to the next multiple of 8: after "abcde" it gives 3 blanks, after "abcdefgh" a
// full 8. In the last check the room is 12 bytes: after "abc" 9 are left and 'd' still goes in,
// after "abcd" only 8 are left and the rest is dropped.
TEST(SourceLine, ExpandsTabsControlsAndKeepsWideCharacters) {
  struct expand_case {
    std::string in, out;
  } cases[] = {
      {"abcde\tx", "abcde   x"},
      {"\tx", "        x"},
      {"abcdefgh\tx", "abcdefgh        x"},
      {"a\fb", "a^Lb"},
      {"\x1b[0m", "^[[0m"},
      // Format bytes take no column: the tab still ends at column 8.
      {std::string("\x8f" "ab\x8b\tc"), std::string("\x8f" "ab\x8b      c")},
  };
  for (const expand_case& c : cases) EXPECT_EQ(dbg_expand_line(c.in.c_str()), c.out) << c.in;
  // The expansion stops with fewer than 9 bytes of room.
  EXPECT_EQ(dbg_expand_line("abcdefghijklmnop", 12), "abcd");
}

// Column 8 is the first character, so column 22 is index 14, the 'b' of a.b.c$. Columns count in
// the expanded line: after a leading tab, column 17 is the first 'o' of foo. The start of the run
// decides, not the character clicked: the 'x' of ".x" gives nothing, and a click in the "rest" of
// "s$rest" still gives "s$".
TEST(SourceLine, TheIdentifierUnderAClick) {
  struct click_case {
    const char* text;
    int32_t column;  // 1-based in the window: the text starts at 8
    const char* name;
  } cases[] = {
      {"x := 0123 + a.b.c$", 13, ""},          // a digit starts no identifier
      {"x := 0123 + a.b.c$", 14, ""},
      {"x := 0123 + a.b.c$", 22, "a.b.c$"},    // a dotted name with its '$'
      {"x := 0123 + a.b.c$", 25, "a.b.c$"},    // on the '$'
      {"x := 0123 + a.b.c$", 20, "a.b.c$"},
      {"Total := 1", 10, "total"},             // lower case
      {"Total := 1", 13, ""},                  // a blank
      {"s$rest", 12, "s$"},                    // the name ends after a '$'
      {"\tfoo.bar", 17, "foo.bar"},            // after a tab
      {".x", 9, ""},                           // '.' starts none
      {"$x", 9, ""},
      {"f(a_1)", 11, "a_1"},
      {"abc", 7, ""},                          // left of the text
      {"abc", 40, ""},                         // right of it
      {"\xe9t\xe9 = 1", 9, "\xe9t\xe9"},       // Latin-1 letters
      {"a\xd7" "b", 8, "a"},                   // but not the multiplication sign
      {"a\xd7" "b", 9, ""},
  };
  for (const click_case& c : cases) EXPECT_EQ(dbg_identifier_at(c.text, c.column), c.name) << c.text << " @" << c.column;
}

// The last separator of either kind wins, also when a path mixes them.
TEST(SourceLine, BaseNamesSplitAtBothSlashes) {
  EXPECT_EQ(dbg_base_name("a/b/c.src"), "c.src");
  EXPECT_EQ(dbg_base_name("C:\\work\\src\\X.src"), "X.src");
  EXPECT_EQ(dbg_base_name("d\\e/f.src"), "f.src");
  EXPECT_EQ(dbg_base_name("plain"), "plain");
}

TEST(SourceLine, TheSearchWrapsOnceAndSkipsTheCursorLine) {
  dbg_source s;
  dbg_split_source(&s, "alpha\nbeta\ngamma\nbeta two\n");
  EXPECT_EQ(dbg_search(&s, 0, "beta"), 2);
  EXPECT_EQ(dbg_search(&s, 2, "beta"), 4);
  EXPECT_EQ(dbg_search(&s, 4, "beta"), 2);
  EXPECT_EQ(dbg_search(&s, 1, "alpha"), 0);
  EXPECT_EQ(dbg_search(&s, 3, "alpha"), 1);
  EXPECT_EQ(dbg_search(&s, 1, "none"), 0);
}

// Runs small objects whose LINE statements name a source file, with the log captured. The tests
// vary the file on disk, then look at the window, the messages and the log.
class SourceFileTest : public ScreenTest {
 protected:
  // The objects are made once for the suite, as the tests change only source files. Each make call
  // has to be done with its text before the next line_object overwrites it.
  static void SetUpTestSuite() {
    ScreenTest::SetUpTestSuite();
    make("odbcase", line_object("case.src"));
    make("odbunsafe", line_object("bad$name.src"));
    make("odbsemi", line_object("a;b.src"));
    make("odbtmp", line_object("tmponly.src"));
  }
  void SetUp() override {
    ScreenTest::SetUp();
    g_logged.clear();
    log_set_hook(capture_log);
    // Keeps the mask that was in force, so that TearDown can put it back.
    old_mask = log_set_mask(LOG_HOOK);
  }
  void TearDown() override {
    log_set_mask(old_mask);
    log_set_hook(nullptr);
    // The variable goes before al_env_reset, so that the value set by the temporary directory test
    // is not what a later test finds.
    unsetenv("ZRE_TMP");
    al_env_reset();
    ScreenTest::TearDown();
  }
  // Uses EXPECT because an ASSERT can't stand in a function that returns a value. A null result
  // therefore reaches the caller, which has to check it.
  process_record* run_object(const char* object) {
    process_record* p = start(object);
    EXPECT_NE(p, nullptr);
    if (p) go(100);
    return p;
  }
  // Ends one table row: the initial process is made current before the others are unlinked, and
  // the schedule starts afresh for the next run_object.
  void done() {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
  // Looks for a part of a line, so a test names only the reason and not the rest of the log text.
  static bool logged(const std::string& part) {
    for (const std::string& l : g_logged)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  uint32_t old_mask = 0;
};

TEST_F(SourceFileTest, TheSourceTableAsTheWindowShowsIt) {
  struct table_case {
    const char* what;
    std::string text;
    // Counts ended lines only: "first\nsecond" has 1, and its second row stays empty.
    int32_t lines;
    std::vector<std::string> rows;  // the first rows of the window
  };
  // In the cut row the window is 50 columns wide and the prefix ">0001: " takes 7, which leaves 43
  // of the 80 characters.
  std::vector<table_case> cases = {
      {"no final line feed", "first\nsecond", 1, {">0001: first", ""}},
      {"a tab after five characters", "abcde\tx\n", 1, {">0001: abcde   x"}},
      {"a form feed", "a\fb\nc\n", 2, {">0001: a^Lb", " 0002: c"}},
      {"line ends of CR LF", "one\r\ntwo\r\n", 2, {">0001: one", " 0002: two"}},
      {"a line wider than the window is cut", std::string(80, 'w') + "\n", 1,
       {">0001: " + std::string(50 - 7, 'w')}},
  };
  for (table_case& c : cases) {
    // Written before the process runs, since the file is read during the run.
    write_source("case.src", c.text);
    // A fresh screen for each row, otherwise said() would still hold the messages of the row
    // before.
    g_screen = fake_screen{};
    process_record* p = run_object("odbcase");
    ASSERT_NE(p, nullptr) << c.what;
    // The process has stopped in the debugger, which is what makes the window contents worth
    // comparing.
    ASSERT_EQ(p->state, P_BLOCK) << c.what;
    dbg_record* d = dbg_of(p);
    ASSERT_NE(d->shown, nullptr) << c.what;
    EXPECT_EQ(d->shown->line_count(), c.lines) << c.what;
    std::vector<std::string> rows = rows_of(d->source_text);
    for (size_t k = 0; k < c.rows.size(); k++) EXPECT_EQ(rows[k], c.rows[k]) << c.what << " row " << k;
    EXPECT_TRUE(said().empty()) << c.what;
    done();
  }
}

TEST_F(SourceFileTest, ASourceNewerThanItsObjectIsWarnedOnce) {
  write_source("case.src", "one\ntwo\n", true);
  process_record* p = run_object("odbcase");
  ASSERT_NE(p, nullptr);
  // Two more commands follow the first stop. The whole list of messages is compared, so a repeated
  // warning would fail the test.
  type(p, {"s", "s"});
  EXPECT_EQ(said(), (std::vector<std::string>{" WARNING: Source file \"case.src\" more recent than object file."}));
}

TEST_F(SourceFileTest, RefusedFilesGiveMessage21AndALogLine) {
  struct refuse_case {
    const char* what;
    const char* object;
    std::function<void()> make;
    const char* reason;
  };
  // The lambdas below capture this by reference, so it has to live as long as the table.
  std::string path = source_path("case.src");
  // The sizes are one past each limit: 8388609 bytes, and 65536 line feeds. The large file holds
  // no line feed, so it can't be refused for its number of lines instead.
  std::vector<refuse_case> cases = {
      {"larger than 8 MiB", "odbcase",
       [&] { write_source("case.src", std::string(size_t(8 << 20) + 1, 'a')); }, "larger than 8 MiB"},
      {"more than 65535 lines", "odbcase", [&] { write_source("case.src", std::string(65536, '\n')); },
       "more than 65535 lines"},
      {"a named pipe", "odbcase",
       [&] {
         // mkfifo fails when the path exists. Opening a pipe for reading normally waits for a
         // writer, so the file type has to be found out without such a wait.
         std::filesystem::remove(path);
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a directory", "odbcase",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       "not a regular file"},
      {"the scrambled form", "odbcase", [&] { write_source("case.src", "\x81\x82\x83\x84rest\n"); },
       "scrambled form"},
      {"a name with a variable", "odbunsafe", [] {}, "the name is refused"},
      {"a name with an alternative", "odbsemi", [] {}, "the name is refused"},
      {"no file at all", "odbcase", [&] { std::filesystem::remove(path); }, "No such file"},
  };
  for (refuse_case& c : cases) {
    // The row before may have left a pipe or a directory here, and a source can't be written over
    // a directory. An absent path is no error.
    std::filesystem::remove_all(path);
    c.make();
    g_logged.clear();
    g_screen = fake_screen{};
    process_record* p = run_object(c.object);
    ASSERT_NE(p, nullptr) << c.what;
    // The process runs on without stopping.
    EXPECT_NE(p->state, P_BLOCK) << c.what;
    // Both increments were carried out, so the process got past both LINE statements despite the
    // refusal.
    EXPECT_EQ(lvar(p, "n"), 2) << c.what;
    std::vector<std::string> s = said();
    ASSERT_EQ(s.size(), 1u) << c.what;
    // 21 is the length of "Source file not found". Only the tail is compared, as the start of the
    // message varies with the file name.
    EXPECT_EQ(s[0].substr(s[0].size() - 21), "Source file not found") << c.what;
    EXPECT_TRUE(logged(c.reason)) << c.what << ": " << vmtest::VmTest::joined(g_logged);
    done();
  }
  std::filesystem::remove_all(path);
}

// The source is written only into this directory, so finding it shows that ZRE_TMP was used. Mode
// 0700 lets it count; with 0777, where others may write, the file is reported as not found.
TEST_F(SourceFileTest, TheTemporaryDirectoryCountsOnlyWhenItIsTheUsersOwn) {
  std::string tmp = root + "/usertmp";
  std::filesystem::create_directories(tmp);
  std::ofstream(tmp + "/tmponly.src") << "from tmp\n";
  setenv("ZRE_TMP", tmp.c_str(), 1);
  for (mode_t mode : {mode_t(0700), mode_t(0777)}) {
    // chmod sets the exact mode, whereas the mode given at creation depends on the umask.
    chmod(tmp.c_str(), mode);
    al_env_reset();
    g_screen = fake_screen{};
    process_record* p = run_object("odbtmp");
    ASSERT_NE(p, nullptr);
    dbg_record* d = dbg_of(p);
    if (mode == 0700) {
      ASSERT_NE(d->shown, nullptr);
      EXPECT_EQ(rows_of(d->source_text)[0], ">0001: from tmp");
    } else {
      EXPECT_EQ(d->shown, nullptr);
      EXPECT_EQ(said(), (std::vector<std::string>{" \atmponly.src: Source file not found"}));
    }
    done();
  }
  chmod(tmp.c_str(), 0700);
}

}  // namespace
}  // namespace dbgtest
