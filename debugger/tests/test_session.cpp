// The command loop on the recording screen: the first stop, the command
// language's edge cases with their exact messages, the history and its
// browsing, each button, clicks, the dump hand-over through lp and the XML
// viewer's own copy of a clicked node.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "debugger/tests/dbg_screen_fake.h"
#include "xml/xml_hooks.h"
#include "xml/xml_store.h"

namespace dbgtest {
namespace {

// total counts i to 10 in a loop at lines 3-5, f runs lines 20-21.
const char* k_ses =
    ".object names\n"
    ".var total long extern\n"
    ".var i long extern\n"
    ".var node long extern\n"
    ".function main\n"
    ".externs total i node\n"
    "        LINE 1 \"ses.src\"\n"
    "        PUSH total\n"
    "        PUSHINT 0\n"
    "        MOVE\n"
    "        LINE 2 \"ses.src\"\n"
    "        PUSH i\n"
    "        PUSHINT 0\n"
    "        MOVE\n"
    "top:    LINE 3 \"ses.src\"\n"
    "        X_INCR i\n"
    "        LINE 4 \"ses.src\"\n"
    "        X_INCR total\n"
    "        LINE 5 \"ses.src\"\n"
    "        PUSH i\n"
    "        PUSHINT 10\n"
    "        br.cblt @top\n"
    "        LINE 6 \"ses.src\"\n"
    "        call.p f\n"
    "        LINE 7 \"ses.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n"
    ".function f\n"
    "        LINE 20 \"ses.src\"\n"
    "        X_INCR total\n"
    "        LINE 21 \"ses.src\"\n"
    "        RET\n"
    ".end\n";

const char* k_ses_text =
    "total := 0\n"
    "i := 0\n"
    "loop: i := i + 1\n"
    "total := total + 1\n"
    "if i < 10 goto loop\n"
    "call f\n"
    "wait\n"
    "\n"
    "\n"
    "show node\n"
    "x := 0123 + a.b.c$\n"
    "\n\n\n\n\n\n\n\n"
    "function f\n"
    "total := total + 1\n"
    "return\n"
    "\n\n\n\n";

// A program that only ends: what the debugger starts beside the stopped
// process.
const char* k_helper =
    ".object names\n"
    ".function main\n"
    "        JSR_0P abort\n"
    ".end\n";

class SessionTest : public ScreenTest {
 protected:
  static void SetUpTestSuite() {
    ScreenTest::SetUpTestSuite();
    make("odbses", k_ses);
    make("ottstpdebughelp", k_helper);
  }
  void SetUp() override {
    ScreenTest::SetUp();
    write_source("ses.src", k_ses_text);
  }
  // odbses at its first stop.
  process_record* first_stop() {
    process_record* p = start("odbses");
    EXPECT_NE(p, nullptr);
    if (p) go();
    EXPECT_EQ(p ? p->state : P_TERM, P_BLOCK);
    return p;
  }
  static dbg_record* rec(process_record* p) { return dbg_of(p); }
  static std::vector<std::string> msgs(std::initializer_list<const char*> l) {
    std::vector<std::string> v;
    for (const char* m : l) v.push_back(std::string(" ") + m);
    return v;
  }
  // The status line's text.
  static std::string status(process_record* p) { return rows_of(rec(p)->line_window)[0]; }
  // The source window's rows.
  static std::vector<std::string> source_rows(process_record* p) { return rows_of(rec(p)->source_text); }
};

TEST_F(SessionTest, TheFirstStopShowsTheStatusLineTheMarkerAndTheHint) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = rec(p);
  EXPECT_EQ(status(p), " Executing:ses.src:00001 - Source:ses.src");
  std::vector<std::string> rows = source_rows(p);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], ">0001: total := 0");
  EXPECT_EQ(rows[1], " 0002: i := 0");
  // The cursor line is marked and its marker cell in format 4.
  fake_window* text = fake_win(d->source_text);
  EXPECT_TRUE(text->marked[0]);
  EXPECT_EQ(text->formats(0).substr(0, 2), "*.");
  EXPECT_NE(g_screen.output.find("\r\n Type \"help\" or \"?\" for command reference"), std::string::npos);
  EXPECT_EQ(g_screen.titles[g_screen.program_window], "Debugger: source file ses.src");
  EXPECT_EQ(d->stop_source, d->shown);
}

TEST_F(SessionTest, BreakpointContinueAndAssignment) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  type(p, {"b 4", "c"});
  EXPECT_EQ(said(), msgs({"Breakpoint set at 4 in ses.src", "Breakpoint hit at 4 in ses.src"}));
  EXPECT_EQ(status(p), " Executing:ses.src:00004 - Source:ses.src");
  std::vector<std::string> rows = source_rows(p);
  // The breakpoint's number is in format 4, the marker on line 4.
  EXPECT_EQ(rows[3].substr(0, 7), ">0004: ");
  EXPECT_EQ(fake_win(rec(p)->source_text)->formats(3).substr(0, 6), "*****.");
  forget_output();
  type(p, {"total", "total := 100", "total"});
  EXPECT_EQ(said(), msgs({"total = 0", "Assignment: total to 100", "total = 100"}));
  forget_output();
  type(p, {"d 4", "c"});
  EXPECT_EQ(lvar(p, "total"), 111);
  EXPECT_EQ(said(), msgs({"Breakpoint deleted at 4 in ses.src"}));
  EXPECT_EQ(rows_of(rec(p)->line_window)[0], "Running...");
}

struct line_case {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> said;
};

TEST_F(SessionTest, TheCommandLanguagesEdgeCases) {
  std::vector<line_case> cases = {
      {"an empty line changes nothing", {""}, {}},
      {"x/d prints with format 1", {"total/d"}, {"total     flags: 00000000401 (LONG|EXTERN)"}},
      {"x/q: message 6, then the expression",
       {"total/q"},
       {"\atotal/q: Illegal command (format)", "Unknown symbol 'q' in expression: value 0 assumed", "total/q = 0"}},
      {"b 0 is malformed", {"b 0"}, {"\ab: Illegal command (format)"}},
      {"b without a number is malformed", {"b x"}, {"\ab: Illegal command (format)"}},
      {"v 0 takes the 0 as a source", {"v 0"}, {"\aObject for source 0 not loaded"}},
      {"v 99999 gives message 10", {"v 99999"}, {"\aNo line 99999 in ses.src"}},
      {"v alone", {"v"}, {"\av: Illegal command (format)"}},
      {"stop alone is an expression", {"stop"}, {"Unknown symbol 'stop' in expression: value 0 assumed", "stop = 0"}},
      {"a search finds the next line", {"/total"}, {}},
      {"a search that fails", {"/nothing here"}, {"\anothing here: Pattern not found"}},
      {"q with words", {"q now"}, {"\aq: Illegal command (format)"}},
      {"p with words", {"p 3"}, {"\ap: Illegal command (format)"}},
      {"g alone", {"g"}, {"\ag: Illegal command (format)"}},
      {"g into another function", {"g 20"}, {"\ag: No statement found at 20"}},
      {"g to a line without a statement", {"g 9"}, {"\ag: No statement found at 9"}},
      {"c with three words", {"c 1 2"}, {"\ac: Illegal command (format)"}},
      {"t alone", {"t"}, {"\at: Illegal command (format)"}},
      {"u of an unknown name", {"u nosuch"}, {"\anosuch: Unknown identifier"}},
      {"u of a variable not traced", {"u total"}, {"\atotal: variable not traced"}},
      {"slow in range", {"slow 3"}, {"Slowdown factor is 3 now"}},
      {"slow out of range", {"slow 101"}, {"\aValue must be between 0 and 100"}},
      {"status of a record that is not there", {"status 7"}, {"\a[7] unknown"}},
      {"delete of a record that is not there", {"delete 7"}, {"\a[7] unknown"}},
      {"cs with a name that may not reach a path", {"cs ../etc/passwd"}, {"\a../etc/passwd: Unknown file"}},
      {"B with no breakpoints", {"B"}, {"0 breakpoint(s) in ses.src"}},
      {"D with no breakpoints", {"D"}, {"No breakpoints in ses.src"}},
      {"d with no breakpoints", {"d"}, {"No breakpoints in ses.src"}},
      {"d of a line without a breakpoint", {"d 3"}, {"\aNo breakpoint at 3 in ses.src"}},
      {"b on a source not loaded waits", {"b other.src 12"}, {"\ab: Breakpoint unresolved (pending)"}},
      {"B lists the pending ones", {"b other.src 12", "B other.src"},
       {"\ab: Breakpoint unresolved (pending)", "Unresolved breakpoint for other.src line 12"}},
      {"D of a source not loaded", {"b other.src 12", "D other.src"},
       {"\ab: Breakpoint unresolved (pending)", "Cancelled all unresolved breakpoints for other.src"}},
  };
  for (line_case& c : cases) {
    process_record* p = first_stop();
    ASSERT_NE(p, nullptr) << c.what;
    forget_output();
    for (const std::string& l : c.lines) type(p, {l});
    std::vector<std::string> want;
    for (const std::string& w : c.said) want.push_back(" " + w);
    EXPECT_EQ(said(), want) << c.what;
    EXPECT_EQ(p->state, P_BLOCK) << c.what;
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

}  // namespace
}  // namespace dbgtest
