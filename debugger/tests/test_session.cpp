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

// A division by zero at line 2.
const char* k_fpe_session =
    ".object names\n"
    ".var x long extern\n"
    ".var y long extern\n"
    ".function main\n"
    ".externs x y\n"
    "        LINE 1 \"fpe.src\"\n"
    "        PUSH x\n"
    "        PUSHINT 7\n"
    "        MOVE\n"
    "        LINE 2 \"fpe.src\"\n"
    "        TXY_DIV x y\n"
    "        LINE 3 \"fpe.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";

// A program that only ends: what the debugger starts beside the stopped
// process.
const char* k_helper =
    ".object names\n"
    ".function main\n"
    "        JSR_0P abort\n"
    ".end\n";

// The XML viewer stays, so that a test can look at what it was given.
const char* k_viewer =
    ".object names\n"
    ".function main\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";

// Fixture for tests that drive the command loop by queued events and then compare what the
// debugger printed. A test usually takes a process from first_stop(), feeds it with type() or
// send(), and reads the messages with said(). Those gather until forget_output(), so a test that
// wants only the answers to its next commands calls that first.
class SessionTest : public ScreenTest {
 protected:
  // The objects are made once for the whole suite and shared by its tests, while the source text
  // is written again for each test in SetUp().
  static void SetUpTestSuite() {
    ScreenTest::SetUpTestSuite();
    make("odbses", k_ses);
    make("odbfpe", k_fpe_session);
    make("ottstpdebughelp", k_helper);
    make("ottstpxmlshow", k_viewer);
    // The spool program's stand-in copies the dump file it is given.
    spooled = root + "/spooled";
    // The program takes its first argument, the name of the dump, into arg and copies that file to
    // the path in spooled. The path is pasted into the program's text here, so spooled has to be
    // set before this call; a later change to it would not reach the object.
    make("ottstpdbgspool",
         ".object names\n"
         ".var arg string 300 extern\n"
         ".var rc long extern\n"
         ".function main\n"
         ".externs arg rc\n"
         "        PUSH arg\n"
         "        PUSHINT 1\n"
         "        JSR argv$ 1\n"
         "        MOVE\n"
         "        PUSH rc\n"
         "        PUSH arg\n"
         "        PUSHS \"" + spooled + "\"\n"
         "        JSR file.cp 2\n"
         "        MOVE\n"
         "        JSR_0P abort\n"
         ".end\n");
  }
  static inline std::string spooled;
  // A process of the run queue running object name.
  static process_record* running(const char* name) {
    // Only the run queue is searched, so a process that sleeps, blocks or has ended is not found.
    // The viewer object loops for ever and therefore stays visible here, while the helper object
    // ends at once.
    for (process_record* q = sched_st.run_queue.head; q; q = q->next)
      if (std::strcmp(q->object, name) == 0) return q;
    return nullptr;
  }
  void SetUp() override {
    ScreenTest::SetUp();
    write_source("ses.src", k_ses_text);
  }
  // odbses at its first stop.
  process_record* first_stop() {
    // A null process is reported through EXPECT and returned, because a function with a result
    // cannot use ASSERT; callers must check for null themselves. The P_TERM in the state check
    // keeps a null pointer from being followed.
    process_record* p = start("odbses");
    EXPECT_NE(p, nullptr);
    if (p) go();
    EXPECT_EQ(p ? p->state : P_TERM, P_BLOCK);
    return p;
  }
  static dbg_record* rec(process_record* p) { return dbg_of(p); }
  // Messages are printed with one leading blank, which is added here so that the expected lists
  // stay readable. A bell, where there is one, comes after that blank: "\ab: ..." is compared as "
  // \ab: ...".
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
  // In formats() a '*' is a cell in format 4 and a '.' one in the normal format. Without a
  // breakpoint only the marker cell has it, hence "*." at the start of the row.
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

// One table row: the lines to type and the messages expected after them, written without the
// leading blank, which the loop adds. An empty said means that nothing at all may be printed.
struct line_case {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> said;
};

TEST_F(SessionTest, TheCommandLanguagesEdgeCases) {
  // Several rows show how a word that fits no command form falls through to the expression reader.
  // "total/q" has no such format letter, so the refusal comes first and then the whole is taken as
  // a division: q is unknown and counts as 0, and the result printed is 0 rather than an
  // exception. "stop" alone likewise becomes the name of an unknown symbol.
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
  // Each row gets a process of its own at its first stop, so that breakpoints, pending ones
  // included, and numbered records from one row are not what the next row finds. The hint printed
  // at the first stop is dropped before the lines are typed, and whatever the row did, the process
  // must still be stopped afterwards.
  for (line_case& c : cases) {
    process_record* p = first_stop();
    ASSERT_NE(p, nullptr) << c.what;
    forget_output();
    for (const std::string& l : c.lines) type(p, {l});
    std::vector<std::string> want;
    for (const std::string& w : c.said) want.push_back(" " + w);
    EXPECT_EQ(said(), want) << c.what;
    EXPECT_EQ(p->state, P_BLOCK) << c.what;
    // The switch to the initial process comes first, so that the process under test is no longer
    // the current one when it is unlinked. The scheduler is then set up afresh for the next row's
    // first_stop(). The other table tests end their rounds in the same order.
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

TEST_F(SessionTest, RunCommandsFromTheCommandLine) {
  struct run_case {
    const char* what;
    std::vector<std::string> lines;
    const char* status;
  };
  std::vector<run_case> cases = {
      {"c 0 stops at the next line, like s", {"c 0"}, " Executing:ses.src:00002 - Source:ses.src"},
      {"s -3 steps three lines", {"s -3"}, " Executing:ses.src:00004 - Source:ses.src"},
      {"S over the call stops after it", {"b 6", "c", "S"}, " Executing:ses.src:00007 - Source:ses.src"},
      {"return leaves f", {"b 20", "c", "return"}, " Executing:ses.src:00007 - Source:ses.src"},
      {"g jumps back within the function", {"b 5", "c", "g 3"}, " Executing:ses.src:00003 - Source:ses.src"},
  };
  for (run_case& c : cases) {
    process_record* p = first_stop();
    ASSERT_NE(p, nullptr) << c.what;
    for (const std::string& l : c.lines) type(p, {l});
    EXPECT_EQ(status(p), c.status) << c.what;
    EXPECT_EQ(p->state, P_BLOCK) << c.what;
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

// Lines typed ahead are taken in one pass of the command loop: a command
// that resumes after others that did not starts from the stop itself.
TEST_F(SessionTest, LinesTypedAheadResumeFromTheStop) {
  // Unlike in line_case, the messages in said carry their leading blank already and are compared
  // as they stand.
  struct ahead_case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> said;
    const char* status;
  };
  std::vector<ahead_case> cases = {
      {"c after b on the stop's own line does not hit it again", {"b 1", "c"},
       {" Breakpoint set at 1 in ses.src"}, "Running..."},
      {"g after b goes to the line's own statement", {"b 4", "g 3"},
       {" Breakpoint set at 4 in ses.src"}, " Executing:ses.src:00003 - Source:ses.src"},
      {"s after a print steps one line", {"total", "s"}, {" total = 0"}, " Executing:ses.src:00002 - Source:ses.src"},
  };
  for (ahead_case& c : cases) {
    process_record* p = first_stop();
    ASSERT_NE(p, nullptr) << c.what;
    forget_output();
    // The lines go straight into the event queue, and type() with an empty list then only serves
    // the process. Typing them one by one would give the command loop a separate wait for each,
    // and the case of several commands taken in one pass would not be tested.
    for (const std::string& l : c.lines) g_screen.events.push_back(line_event(l));
    type(p, {});
    EXPECT_EQ(said(), c.said) << c.what;
    EXPECT_EQ(status(p), c.status) << c.what;
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

TEST_F(SessionTest, AJumpRunsTheLinesAgain) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  type(p, {"b 5", "c", "g 3", "s 2"});
  // Line 3 ran twice: i was 1 at line 5, the jump made it 2.
  EXPECT_EQ(lvar(p, "i"), 2);
  EXPECT_EQ(status(p), " Executing:ses.src:00005 - Source:ses.src");
}

TEST_F(SessionTest, TheHistoryKeepsDistinctLinesNewestFirst) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = rec(p);
  // Of these eight lines only two entries remain. The second "i" repeats the newest entry, "
  // total" begins with a blank, and the empty line, "?", "help" and Escape are not kept either.
  // The prefills below count nine: the first prompt, which is empty, and one fresh prompt after
  // each of the eight lines.
  type(p, {"total", "i", "i", " total", "", "?", "help", "\x1b"});
  EXPECT_EQ(d->history[0], "i");
  EXPECT_EQ(d->history[1], "total");
  EXPECT_TRUE(d->history[2].empty());
  // Each fresh command line starts with the newest entry.
  EXPECT_EQ(g_screen.prefills, (std::vector<std::string>{"", "total", "i", "i", "i", "i", "i", "i", "i"}));
  // A line over 1023 bytes is refused and never saved.
  forget_output();
  // 1024 is the smallest length over the limit. The message quotes only the head of the line, so a
  // long input cannot flood the output window.
  type(p, {std::string(1024, 'x')});
  EXPECT_EQ(said(), msgs({"\axxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx: Illegal command (format)"}));
  EXPECT_EQ(d->history[0], "i");
  // Twenty entries: the oldest goes.
  for (int k = 0; k < 21; k++) type(p, {"v " + std::to_string(k + 1)});
  // Twenty-one distinct lines go into twenty places: "v 21" is the newest, "v 2" the last one
  // kept, and "v 1" has dropped out together with the older "i" and "total".
  EXPECT_EQ(d->history[0], "v 21");
  EXPECT_EQ(d->history[19], "v 2");
}

TEST_F(SessionTest, BrowsingTheHistoryWithEscapeAndTheArrowKeys) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = rec(p);
  type(p, {"total", "i"});
  g_screen.prefills.clear();
  type(p, {"\x1b"});
  EXPECT_TRUE(d->flags & DBGF_HISTORY);
  // "history" ends two columns before the width of 52.
  EXPECT_EQ(status(p).substr(43), "history");
  // The history holds "i" and then "total". While browsing, ^K goes to an older entry and ^J to a
  // newer one. Escape offers "i"; the first ^K gives "total", the second stays there because
  // nothing is older, ^J returns to "i" and the last ^K gives "total" again.
  type(p, {"\x0b", "\x0b", "\n", "\x0b"});
  EXPECT_EQ(g_screen.prefills, (std::vector<std::string>{"i", "total", "total", "i", "total"}));
  // Escape ends browsing at the newest entry.
  type(p, {"\x1b"});
  EXPECT_FALSE(d->flags & DBGF_HISTORY);
  EXPECT_EQ(status(p), " Executing:ses.src:00001 - Source:ses.src");
  EXPECT_EQ(g_screen.prefills.back(), "i");
  // Any other line ends browsing and is executed.
  type(p, {"\x1b", "\x0b"});
  forget_output();
  type(p, {"total"});
  EXPECT_FALSE(d->flags & DBGF_HISTORY);
  EXPECT_EQ(said(), msgs({"total = 0"}));
  // The index must be back at the newest entry, or the next Escape would start browsing in the
  // middle of the history.
  EXPECT_EQ(d->history_index, 0);
  // Without browsing, ^J and ^K move the cursor line.
  type(p, {"\n", "\n"});
  EXPECT_EQ(d->cursor_line, 3);
  type(p, {"\x0b"});
  EXPECT_EQ(d->cursor_line, 2);
}

TEST_F(SessionTest, EachButtonActsAsItsCommand) {
  // The fields before and state frame the press: the lines typed first, and the state expected
  // afterwards. P_RUN only stands for "not blocked", since the process may be in another state
  // when the test looks at it, and P_TERM also accepts a process whose ending has begun (phase
  // above 0).
  struct button_case {
    int32_t button;
    std::vector<std::string> before;
    const char* status;        // the status line after it, or null
    std::vector<std::string> said;
    Pstate state;
  };
  // By their results the buttons are: 1 continue, 2 step, 3 step over a call, 4 return from the
  // function, 5 back to the line of the stop, 6 quit, 7 help, 8 the list of records, 9 and 10 a
  // page up and down, 11 the stack trace. The numbers are what the button event carries, so a new
  // order of the bar has to be followed here.
  std::vector<button_case> cases = {
      {1, {}, "Running...", {}, P_RUN},
      {2, {}, " Executing:ses.src:00002 - Source:ses.src", {}, P_BLOCK},
      {3, {"b 6", "c"}, " Executing:ses.src:00007 - Source:ses.src", {}, P_BLOCK},
      {4, {"b 20", "c"}, " Executing:ses.src:00007 - Source:ses.src", {}, P_BLOCK},
      {5, {"v 20"}, " Executing:ses.src:00001 - Source:ses.src", {}, P_BLOCK},
      {6, {}, nullptr, {}, P_TERM},
      {7, {}, nullptr, {"Starting help viewer..."}, P_BLOCK},
      {8, {"stop if i > 3"}, nullptr, {"[1] stop if \"i > 3\""}, P_BLOCK},
      {9, {"v 25"}, nullptr, {}, P_BLOCK},
      {10, {}, nullptr, {}, P_BLOCK},
      {11, {"b 20", "c"}, nullptr, {"Stacktrace:", "   f(), line 20 in ses.src"}, P_BLOCK},
  };
  for (button_case& c : cases) {
    process_record* p = first_stop();
    ASSERT_NE(p, nullptr) << c.button;
    for (const std::string& l : c.before) type(p, {l});
    // The cursor line is taken after the preparing commands and before the press, since the paging
    // buttons are checked by distance. A page moves it by 9 lines: button 9 goes from 25 to 16,
    // button 10 from 1 to 10.
    int32_t cursor = rec(p)->cursor_line;
    forget_output();
    send(p, button_event(c.button), 40);
    if (c.status) {
      EXPECT_EQ(status(p), c.status) << c.button;
    }
    std::vector<std::string> want;
    for (const std::string& w : c.said) want.push_back(" " + w);
    // Output is not compared for continue and quit, where the process leaves its stop; only the
    // state, and for continue the status line, is checked.
    if (c.button != 1 && c.button != 6) {
      EXPECT_EQ(said(), want) << c.button;
    }
    if (c.state == P_TERM)
      EXPECT_TRUE(p->state == P_TERM || p->phase > 0) << c.button;
    else if (c.state == P_BLOCK)
      EXPECT_EQ(p->state, P_BLOCK) << c.button;
    else
      EXPECT_NE(p->state, P_BLOCK) << c.button;
    if (c.button == 5) {
      EXPECT_EQ(rec(p)->cursor_line, 1);
    }
    if (c.button == 9) {
      EXPECT_EQ(rec(p)->cursor_line, cursor - 9);
    }
    if (c.button == 10) {
      EXPECT_EQ(rec(p)->cursor_line, cursor + 9);
    }
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

TEST_F(SessionTest, ClicksInTheSourceWindow) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = rec(p);
  int32_t text = d->source_text;
  // Columns 2 to 5 toggle the line's breakpoint.
  send(p, click_event(text, 4, 3));
  send(p, click_event(text, 4, 5));
  send(p, click_event(text, 9, 2));
  EXPECT_EQ(said(), msgs({"Breakpoint set at 4 in ses.src", "Breakpoint deleted at 4 in ses.src",
                          "\ab: No statement found at 9"}));
  // Column 1 positions the window on the line.
  send(p, click_event(text, 5, 1));
  EXPECT_EQ(d->cursor_line, 5);
  EXPECT_TRUE(fake_win(text)->marked[4]);
  EXPECT_FALSE(fake_win(text)->marked[0]);
  // From column 8 on, the identifier under the click is printed.
  forget_output();
  send(p, click_event(text, 1, 9));  // "total" on line 1
  EXPECT_EQ(said(), msgs({"total  = 0"}));
  type(p, {"v 11"});
  forget_output();
  int32_t row = 11 - d->top_line + 1;
  send(p, click_event(text, row, 14));  // "0123" on line 11
  send(p, click_event(text, row, 21));  // inside "a.b.c$"
  // Two clicks but one answer: the click on the number prints nothing, because a word that starts
  // with a digit is no identifier. Dots and the "$" belong to the name, so the whole "a.b.c$" is
  // looked up although only its middle was clicked.
  EXPECT_EQ(said(), msgs({"Unknown symbol 'a.b.c$' in expression: value 0 assumed", "a.b.c$  = 0"}));
  // Clicks outside the text, or in another window, do nothing.
  forget_output();
  // The limits tried are another window, row 0 above the text, the first row below source_rows, a
  // column beyond the text's width and a row far below the window. None may print, set a
  // breakpoint or resume the process.
  send(p, click_event(d->line_window, 1, 3));
  send(p, click_event(text, 0, 3));
  send(p, click_event(text, d->source_rows + 1, 3));
  send(p, click_event(text, 2, d->text_width + 2));
  send(p, click_event(text, 30, 3));
  EXPECT_TRUE(said().empty());
  EXPECT_EQ(p->state, P_BLOCK);
}

TEST_F(SessionTest, LpStartsTheSpoolProgramAndTheProcessShowsItsStopAgain) {
  // A copy left by an earlier run would let the exists() check below pass without the spool
  // program having run.
  std::filesystem::remove(spooled);
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = rec(p);
  // The event is queued and the process woken by hand instead of through type(), so that the short
  // go(2) can stop while the process is still asleep and its dump file still there to be examined.
  g_screen.events.push_back(line_event("lp"));
  make_running(p);
  // One pass: the dump file is made and the process sleeps.
  go(2);
  ASSERT_FALSE(d->output.empty());
  // The name is copied because the test needs it after the process has woken, when the dump itself
  // must be gone. The program that stands for the spooler only copies the file, so its removal is
  // not that program's doing.
  std::string dump = d->output;
  struct stat st;
  ASSERT_EQ(stat(dump.c_str(), &st), 0);
  // The dump holds the values of the process's variables, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p->state, P_SLEEP);
  go(300);
  // The spool program ran, the process woke and waits at its stop again.
  EXPECT_TRUE(std::filesystem::exists(spooled));
  EXPECT_FALSE(std::filesystem::exists(dump));
  EXPECT_EQ(p->state, P_BLOCK);
  EXPECT_EQ(status(p), " Executing:ses.src:00001 - Source:ses.src");
  std::ifstream in(spooled, std::ios::binary);
  std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(copy.find("LONG    total               0"), std::string::npos) << copy;
}

TEST_F(SessionTest, AClickOnANodeStartsTheViewerWithACopyInItsOwnStore) {
  // The XML hooks have to be wired before the process is started: the test depends on p->xml, the
  // process's own node store, being there at the first stop.
  mr_hooks h{};
  h.ds = &k_screen_ds;
  h.xml = &xml_proc_hooks;
  dbg_hooks_install({.front = &k_screen_front});
  h.dbg = &dbg_proc_hooks;
  vmwire::wire(h, nullptr, test_schedule);
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->xml, nullptr);
  int32_t root = xml_new_element("doc", 0, p->xml);
  ASSERT_NE(xml_new_element("item", root, p->xml), 0);
  var(p, "node")->value.l = root;
  // "node" on line 10, "show node".
  send(p, click_event(rec(p)->source_text, 10, 14), 30);
  process_record* viewer = running("ottstpxmlshow");
  ASSERT_NE(viewer, nullptr);
  ASSERT_NE(viewer->argv, nullptr);
  ASSERT_NE(viewer->argv[0], nullptr);
  // The viewer is told its node by number, as text in its first argument. The number is only good
  // in the viewer's own store: it is found there, differs from the root's number and is unknown in
  // the debugged process's store. The check of first_child shows that the children were copied
  // along with the clicked node.
  int32_t id = std::atoi(argv_entry_text(viewer->argv[0]));
  XmlNode* copy = xml_node(id, viewer->xml);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(id, root);
  EXPECT_EQ(xml_node(id, p->xml), nullptr);
  ASSERT_NE(copy->first_child, nullptr);
  EXPECT_STREQ(copy->first_child->text, "item");
  // The viewer joins the debugger's display group, and the value is printed.
  EXPECT_EQ(viewer->pgrp, rec(p)->state->group);
  EXPECT_EQ(said(), msgs({dbg_format("node  = %d", int(root)).c_str()}));
  // A long that is no node of the process starts nothing.
  var(p, "node")->value.l = 12345;
  // The first viewer loops for ever and would still be found by running(), so it is ended and the
  // queue served before the second click.
  terminate_process(viewer, 1);
  go(20);
  send(p, click_event(rec(p)->source_text, 10, 14), 30);
  EXPECT_EQ(running("ottstpxmlshow"), nullptr);
}

TEST_F(SessionTest, WordCommandsAndTheirRecords) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = rec(p);
  // Stops and traces share one sequence of numbers: 1 for "stop if", 2 for the trace, 3 for "stop
  // in". That is why "status stop" lists 1 and 3, and deleting 2 leaves the others with their
  // numbers.
  type(p, {"stop if i > 3", "t total", "stop in f"});
  forget_output();
  type(p, {"status stop"});
  EXPECT_EQ(said(), msgs({"[1] stop if \"i > 3\"", "[3] stop in \"f\""}));
  forget_output();
  type(p, {"status trace", "status 2", "delete 2", "status"});
  EXPECT_EQ(said(), msgs({"[2] trace on total (halt) ", "[2] trace on total (halt) ", "[2] deleted",
                          "[1] stop if \"i > 3\"", "[3] stop in \"f\""}));
  forget_output();
  type(p, {"delete all", "delete"});
  EXPECT_EQ(said(), msgs({"[1] deleted", "[3] deleted", "\adelete: Illegal command (format)"}));
  // Swapping on and off.
  type(p, {"swap"});
  EXPECT_TRUE(d->flags & DBGF_SWAP);
  type(p, {"hide"});
  EXPECT_FALSE(d->flags & DBGF_SWAP);
  // Both words work on the one DBGF_SWAP flag, and an explicit "on" or "off" decides its value
  // whichever word is used: "hide on" sets it, as "swap on" would, and "swap off" clears it.
  type(p, {"hide on"});
  EXPECT_TRUE(d->flags & DBGF_SWAP);
  type(p, {"swap off"});
  EXPECT_FALSE(d->flags & DBGF_SWAP);
  // The trap.
  type(p, {"trap on"});
  EXPECT_EQ(cpu_st.dbg_trap, 1);
  type(p, {"trap off"});
  EXPECT_EQ(cpu_st.dbg_trap, 0);
  // clear empties the command output; ds removes the source window.
  type(p, {"total", "clear"});
  EXPECT_TRUE(fake_win(d->command_output)->out.empty());
  // The window's number is kept beforehand, since "ds" sets source_frame to 0 and the closed
  // window could not be looked up any more.
  int32_t frame = d->source_frame;
  type(p, {"ds"});
  EXPECT_EQ(d->source_frame, 0);
  EXPECT_FALSE(fake_win(frame)->alive);
  // Stepping with no source window still works.
  type(p, {"s"});
  EXPECT_EQ(status(p), " Executing:ses.src:00002 - Source:ses.src");
  // The release-61 instruction dump only logs its hints: no file.
  type(p, {"instr"});
  EXPECT_TRUE(d->output.empty());
  EXPECT_EQ(p->state, P_BLOCK);
}

TEST_F(SessionTest, DWithoutALineAsksForEachBreakpoint) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  type(p, {"b 3", "b 4", "b 5"});
  forget_output();
  g_screen.answers = {{"y"}, {"n"}, {"q"}};
  g_screen.fields.clear();
  type(p, {"d"});
  EXPECT_EQ(said(), msgs({"Breakpoint deleted at 3 in ses.src"}));
  ASSERT_EQ(g_screen.fields.size(), 3u);
  EXPECT_EQ(g_screen.fields[0], "1,31,1,KF,");
  dbg_record* d = rec(p);
  EXPECT_EQ(d->shown->breaks, 2);
  // The question is gone: the line holds the command line's prompt again.
  EXPECT_EQ(rows_of(d->line_window)[1], ">");
}

TEST_F(SessionTest, AfterADivisionByZeroOnlyQuitEndsTheStop) {
  write_source("fpe.src", "x := 7\nx := x / y\nwait\n");
  process_record* p = start("odbfpe");
  ASSERT_NE(p, nullptr);
  go();
  ASSERT_EQ(p->state, P_BLOCK);
  forget_output();
  type(p, {"c"});
  EXPECT_TRUE(vmtest::VmTest::has(g_sent, "4:float exception in 'odbfpe' at line 2")) << joined(g_sent);
  // The stop is back on the faulting line, and no run command leaves it.
  EXPECT_EQ(status(p), " Executing:fpe.src:00002 - Source:fpe.src");
  EXPECT_EQ(source_rows(p)[1].substr(0, 7), ">0002: ");
  // Five commands and one button make six refusals, but seven are expected: output was last
  // cleared before the "c" that led to the fault, and the stop after the exception prints the
  // message once by itself.
  type(p, {"c", "s", "S", "return", "C 2"});
  send(p, button_event(2));
  EXPECT_EQ(said(), msgs({"Can not continue", "Can not continue", "Can not continue", "Can not continue",
                          "Can not continue", "Can not continue", "Can not continue"}));
  EXPECT_EQ(p->state, P_BLOCK);
  EXPECT_EQ(status(p), " Executing:fpe.src:00002 - Source:fpe.src");
  // Looking around still works; q ends the process.
  forget_output();
  type(p, {"x"});
  EXPECT_EQ(said(), msgs({"x = 7"}));
  type(p, {"q"});
  EXPECT_TRUE(p->state == P_TERM || p->phase > 0);
}

TEST_F(SessionTest, SlowWaitsBeforeEachAnimatedLine) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  type(p, {"slow 2", "b 20", "C"});
  EXPECT_EQ(status(p), " Executing:ses.src:00020 - Source:ses.src");
  ASSERT_FALSE(g_screen.waits.empty());
  for (int32_t w : g_screen.waits) EXPECT_EQ(w, 2 * 15000);
  // The animation showed the lines as they ran: the cursor followed them.
  EXPECT_GT(g_screen.waits.size(), 10u);
}

}  // namespace
}  // namespace dbgtest
