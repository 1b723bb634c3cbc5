// The debugger's windows: the requests of the three layouts, the clamping
// of split, width and resizes, paging of the command output, the cs and cc
// dialogs, and single-line scrolling of the source window.
#include "debugger/tests/dbg_screen_fake.h"

namespace dbgtest {
namespace {

const char* k_lay =
    ".object names\n"
    ".var n long extern\n"
    ".function main\n"
    ".externs n\n"
    "        LINE 1 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 2 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 3 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 4 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 5 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 6 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 7 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 8 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 9 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 30 \"lay.src\"\n"
    "        X_INCR n\n"
    "        LINE 40 \"lay.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";

class LayoutTest : public ScreenTest {
 protected:
  static void SetUpTestSuite() {
    ScreenTest::SetUpTestSuite();
    make("odblay", k_lay);
  }
  void SetUp() override {
    ScreenTest::SetUp();
    // Sixty lines are more than the source window shows, so scrolling does not reach the end of
    // the file.
    write_source("lay.src", numbered_source(60));
  }
  process_record* first_stop() {
    process_record* p = start("odblay");
    EXPECT_NE(p, nullptr);
    if (p) go();
    EXPECT_EQ(p ? p->state : P_TERM, P_BLOCK);
    return p;
  }
  // Text output and marking are left out, so that the log shows just the requests that build the
  // windows.
  static std::string joined_log() {
    std::string t;
    for (const std::string& l : g_screen.log)
      if (l.rfind("put ", 0) != 0 && l.rfind("mark", 0) != 0 && l.rfind("unmark", 0) != 0) t += l + "\n";
    return t;
  }
  // Clears away one process before the next is started within the same test. The initial process
  // must be current before the others are unlinked.
  void done() {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
};

// A window line reads: number, parent, rows x columns @ row, column. A box costs two rows and two
// columns, so a 9x52 frame holds a 7x50 text window at 1,1. The source frame starts at row 11,
// below two status rows and nine command rows.
TEST_F(LayoutTest, TheThreeLayoutsRequestTheirWindows) {
  struct layout_case {
    int disp, type;
    int32_t rows;
    std::string log;
  };
  std::vector<layout_case> cases = {
      {0, 1, 24,
       "window 100 in 1 2x52@0,80\n"
       "window 101 in 1 9x52@2,80 box\n"
       "window 102 in 101 7x50@1,1 scroll\n"
       "window 103 in 1 12x52@11,80 box\n"
       "window 104 in 103 10x50@1,1\n"
       "title 1 \"Debugger: source file lay.src\"\n"},
      {1, 2, 30,
       "main 100 \"Debugger\"\n"
       "window 101 in 100 2x80@0,0\n"
       "window 102 in 100 9x80@2,0 box\n"
       "window 103 in 102 7x78@1,1 scroll\n"
       "status field 0 \"Debugger\"\n"
       "window 104 in 100 18x80@11,0 box\n"
       "window 105 in 104 16x78@1,1\n"
       "status field 1 \"lay.src\"\n"
       "title 100 \"Debugger: source file lay.src\"\n"},
      {1, 1, 24,
       "main 100 \"Debugger\"\n"
       "limits 100 24:80x24\n"
       "limits 100 96:132x80\n"
       "buttons 100 11\n"
       "window 101 in 100 2x90@0,0\n"
       "window 102 in 100 9x90@2,0 box\n"
       "window 103 in 102 7x88@1,1 scroll\n"
       "window 104 in 100 25x90@11,0 box\n"
       "window 105 in 104 23x88@1,1\n"
       "status field 1 \"lay.src\"\n"
       "title 100 \"Debugger: source file lay.src\"\n"},
  };
  for (layout_case& c : cases) {
    // A fresh screen starts the window numbers at 100 again, which the expected logs rely on.
    g_screen = fake_screen{};
    g_screen.server_type = c.type;
    g_screen.server_rows = c.rows;
    mr_res.dbg_disp = c.disp;
    // The number is taken before the process starts, so that a display group numbered after it can
    // be told from the group of the process.
    uint32_t pid = next_pid();
    process_record* p = first_stop();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(joined_log(), c.log) << c.disp << "/" << c.type;
    dbg_record* d = dbg_of(p);
    if (c.disp) {
      // A display group of its own, numbered as the next process.
      EXPECT_GT(d->state->group, int32_t(pid)) << c.type;
      EXPECT_NE(d->state->group, p->pgrp);
    } else {
      EXPECT_EQ(d->state->group, p->pgrp);
    }
    done();
  }
  // g_screen still holds the last case, the one whose log requests eleven buttons. The order is
  // that of display, not of the button numbers.
  std::vector<std::string> labels;
  for (const dbg_button& b : g_screen.buttons) labels.push_back(std::to_string(b.number) + " " + b.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"6 Quit", "1 Continue", "3 Next", "2 Step", "4 Return", "8 Status",
                                              "9 PgUp", "10 PgDn", "11 Stack", "5 Back", "7 Help"}));
}

// A split stays between 5 rows and four less than the screen, so 40 on 37 rows gives 33; 0 means
// the given default. The screen itself stays within 24 to 80 rows and 80 to 132 columns.
TEST_F(LayoutTest, SplitWidthAndResizeAreClamped) {
  EXPECT_EQ(dbg_clamp_split(2, 11, 37), 5);
  EXPECT_EQ(dbg_clamp_split(40, 11, 37), 33);
  EXPECT_EQ(dbg_clamp_split(0, 11, 37), 11);
  EXPECT_EQ(dbg_clamp_split(20, 11, 37), 20);
  struct screen_case {
    int32_t rows, cols, want_rows, want_cols;
  } screens[] = {{20, 60, 24, 80}, {100, 200, 80, 132}, {30, 100, 30, 100}, {24, 80, 24, 80}};
  for (const screen_case& c : screens) {
    int32_t r = c.rows, k = c.cols;
    // The sizes are corrected in place through the pointers.
    dbg_clamp_screen(&r, &k);
    EXPECT_EQ(r, c.want_rows) << c.rows;
    EXPECT_EQ(k, c.want_cols) << c.cols;
  }
  // A type-2 server's rows are clamped alike.
  EXPECT_EQ(dbg_plan_layout(1, 2, 10).screen_rows, 24);
  EXPECT_EQ(dbg_plan_layout(1, 2, 500).screen_rows, 80);
  EXPECT_EQ(dbg_plan_layout(1, 2, 50).screen_rows, 50);
  // With a type-1 server the server's rows do not count: the plan starts from 37 rows even when 50
  // are reported.
  EXPECT_EQ(dbg_plan_layout(1, 1, 50).screen_rows, 37);
  EXPECT_EQ(dbg_plan_layout(0, 2, 50).command, (dbg_rect{0, 80, 11, 52}));
  // The same through the commands and the resize event of an own window.
  mr_res.dbg_disp = 1;
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  type(p, {"split 2"});
  EXPECT_EQ(d->command_rows, 5);
  type(p, {"split 40"});
  EXPECT_EQ(d->command_rows, 33);
  // The default split is put back first, so the frame size checked after the resize follows from
  // the screen size alone: 24 less 11 is 13 rows.
  type(p, {"split 11"});
  send(p, resize_event(20, 60));
  EXPECT_EQ(d->screen_rows, 24);
  EXPECT_EQ(d->screen_cols, 80);
  fake_window* frame = fake_win(d->source_frame);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->rows, 24 - 11);
  EXPECT_EQ(frame->columns, 80);
  EXPECT_EQ(frame->row, 11);
  type(p, {"width 200"});
  EXPECT_EQ(d->screen_cols, 132);
  EXPECT_EQ(fake_win(d->line_window)->columns, 132);
  // The status line is there again after the rebuild.
  EXPECT_EQ(rows_of(d->line_window)[0], " Executing:lay.src:00001 - Source:lay.src");
  // The old windows are gone.
  int alive = 0;
  for (auto& [id, w] : g_screen.windows) alive += w.alive;
  // The five are the line window and a frame and a text window each for commands and source.
  // Splitting, resizing and widening must each remove the set they replace.
  EXPECT_EQ(alive, 5);
}

// Here the debugger's windows lie inside the window of the program, whose size is not the
// debugger's to change. No window may be made anew and the split stays at 11.
TEST_F(LayoutTest, WithoutAWindowOfItsOwnTheGeometryCommandsDoNothing) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  size_t made = g_screen.windows.size();
  type(p, {"split 7", "width 100"});
  send(p, resize_event(30, 100));
  EXPECT_EQ(g_screen.windows.size(), made);
  EXPECT_EQ(d->command_rows, 11);
}

// The result -1 means go on printing, 1 stands for the answer x and 0 for n. The counter holds the
// rows used since the last question.
TEST_F(LayoutTest, PagingAsksAfterAWindowfulAndTakesYXN) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  // Seven output rows of 49 columns: eight one-row texts fit.
  int32_t counter = 0;
  for (int k = 0; k < 8; k++) EXPECT_EQ(dbg_ui_more(d, &counter, 10), -1) << k;
  EXPECT_EQ(counter, 8);
  EXPECT_TRUE(g_screen.fields.empty());
  g_screen.answers = {{"y"}, {"x"}, {"n"}};
  EXPECT_EQ(dbg_ui_more(d, &counter, 10), -1);
  // After y the count starts over, and the text that raised the question is its first row.
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(g_screen.fields.back(), "1,9,1,KF,y");
  counter = 8;
  EXPECT_EQ(dbg_ui_more(d, &counter, 10), 1);
  counter = 8;
  EXPECT_EQ(dbg_ui_more(d, &counter, 10), 0);
  // A text longer than the window is printed at once when nothing is yet.
  counter = 0;
  // 441 characters at 49 a row count as 441 / 49 + 1 = 10 rows. That is more than a windowful, but
  // asking before anything was printed would be of no use.
  EXPECT_EQ(dbg_ui_more(d, &counter, 49 * 9), -1);
  EXPECT_EQ(counter, 10);
  // A listing stops at the answer n: nine breakpoints and the heading are
  // ten rows.
  for (int l = 1; l <= 9; l++) type(p, {"b " + std::to_string(l)});
  forget_output();
  g_screen.answers = {{"n"}};
  g_screen.fields.clear();
  type(p, {"B"});
  EXPECT_EQ(g_screen.fields.size(), 1u);
  std::vector<std::string> lines = said();
  // The question comes after eight rows: the heading and breakpoints 1 to 7. The answer n drops
  // the last two.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], " 9 breakpoint(s) in lay.src");
  EXPECT_EQ(lines[7], "   lay.src        7");
  // With y the listing goes on to its end.
  forget_output();
  g_screen.answers = {{"y"}};
  type(p, {"B"});
  EXPECT_EQ(said().size(), 10u);
}

TEST_F(LayoutTest, TheSourceDialogCorrectsValuesOutOfBounds) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  // Each value out of bounds is followed by one that fits. The n at the confirmation sends the
  // dialog back to its first field, so the four values are entered again before y.
  g_screen.answers = {{"30"}, {"5"},  {"0"},  {"70"}, {"40"}, {"20"}, {"10"}, {"50"},
                      {"n"},  {"5"},  {"70"}, {"20"}, {"50"}, {"y"}};
  type(p, {"cs"});
  // start line 30 > 22, column 0 < 1, lines 40 > 25 - 5, columns 10 < 32.
  EXPECT_EQ(g_screen.bells, 4);
  EXPECT_EQ(g_screen.fields[0], "2,18,3,\"NL='^J^K'\",12");
  // The refused 30 was cut to the largest start line, and that 22 is offered as the new default.
  // The 12 before it is the present row 11 counted from one.
  EXPECT_EQ(g_screen.fields[1], "2,18,3,\"NL='^J^K'\",22");
  EXPECT_EQ(g_screen.fields[8], "7,18,1,T='yn'L='yn',y");
  fake_window* frame = fake_win(d->source_frame);
  ASSERT_NE(frame, nullptr);
  // The dialog counts rows and columns from 1, the windows from 0: 5 becomes 4 and 70 becomes 69.
  EXPECT_EQ(frame->row, 4);
  EXPECT_EQ(frame->column, 69);
  EXPECT_EQ(frame->rows, 20);
  EXPECT_EQ(frame->columns, 50);
  // The box takes two of the twenty rows.
  EXPECT_EQ(d->source_rows, 18);
  // The dialog's window is gone; the source shows again.
  EXPECT_EQ(rows_of(d->source_text)[0].substr(0, 7), ">0001: ");
}

TEST_F(LayoutTest, DialogKeysGoBackAndJumpToTheConfirmation) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  // Start line 3, ^K back to it, 4, Escape to the confirmation, y.
  g_screen.answers = {{"3"}, {"80", 11}, {"4"}, {"80", 27}, {"y"}};
  type(p, {"cc"});
  EXPECT_EQ(g_screen.bells, 0);
  EXPECT_EQ(d->command_row, 3);
  EXPECT_EQ(d->command_col, 79);
  // The sizes that Escape skipped keep their former values.
  EXPECT_EQ(d->command_rows, 11);
  EXPECT_EQ(d->command_cols, 52);
  EXPECT_EQ(g_screen.fields.size(), 5u);
  // No answer at all: nothing changes.
  g_screen.answers.clear();
  type(p, {"cc"});
  EXPECT_EQ(d->command_row, 3);
}

TEST_F(LayoutTest, AOneLineMoveScrollsByOneRowAndDrawsOneLine) {
  process_record* p = first_stop();
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  int32_t text = d->source_text;
  // Ten rows, margin 2, bottom 9: the cursor moves down to line 9 in place.
  for (int k = 0; k < 8; k++) type(p, {"\n"});
  EXPECT_EQ(d->cursor_line, 9);
  EXPECT_EQ(d->top_line, 1);
  // The log is emptied so that the counts below belong to this one move.
  g_screen.log.clear();
  type(p, {"\n"});
  EXPECT_EQ(d->cursor_line, 10);
  EXPECT_EQ(d->top_line, 2);
  // Counts the requests that begin with the given word.
  auto count = [&](const char* prefix) {
    int n = 0;
    for (const std::string& l : g_screen.log) n += l.rfind(prefix, 0) == 0;
    return n;
  };
  // Counts whole lines drawn into the source text window, recognised by the clearing to the end of
  // the row. Smaller output is not counted.
  auto full_rows = [&]() {
    int n = 0;
    for (const std::string& l : g_screen.log) n += l.rfind("put " + std::to_string(text), 0) == 0 && l.find(" eol") != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("delete "), 1);
  EXPECT_EQ(count("insert "), 0);
  EXPECT_EQ(count("clear "), 0);
  EXPECT_EQ(full_rows(), 1);
  std::vector<std::string> rows = rows_of(text);
  EXPECT_EQ(rows[0], " 0002: line 2");
  EXPECT_EQ(rows[9], " 0011: line 11");
  EXPECT_TRUE(fake_win(text)->marked[8]);
  // Back up to the top margin, then one more: one insert and one line.
  for (int k = 0; k < 7; k++) type(p, {"\x0b"});
  EXPECT_EQ(d->cursor_line, 3);
  EXPECT_EQ(d->top_line, 2);
  g_screen.log.clear();
  type(p, {"\x0b"});
  EXPECT_EQ(d->top_line, 1);
  EXPECT_EQ(count("insert "), 1);
  EXPECT_EQ(count("delete "), 0);
  EXPECT_EQ(full_rows(), 1);
  EXPECT_EQ(rows_of(text)[0], ">0001: line 1");
  // Line 1 lies inside the margin: the cursor stops on line 2.
  EXPECT_EQ(d->cursor_line, 2);
  type(p, {"\x0b"});
  EXPECT_EQ(d->cursor_line, 2);
  EXPECT_EQ(d->top_line, 1);
  // A page move redraws.
  g_screen.log.clear();
  type(p, {"\x04"});
  // A page is nine lines, one less than the window has rows: 2 + 9 = 11.
  EXPECT_EQ(d->cursor_line, 11);
  EXPECT_GT(full_rows(), 5);
}

}  // namespace
}  // namespace dbgtest
