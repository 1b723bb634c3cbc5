// The debugger on a display server: the front the program's entry installs,
// against dsrv in process on the simulated clock. The process runs its
// LINEs in the interpreter, stops, and takes its commands from keys dsrv
// sends: the requests of the three layouts, the clamping of split and
// resizes, paging and dialogs answered through the field editor in place,
// single-line scrolling, clicks in the source window and the switches that
// keep the debugger away.
#include <filesystem>
#include <fstream>

#include "debugger/dbg.h"
#include "debugger/dbg_int.h"
#include "debugger/dbg_screen.h"
#include "general/lib/al_1/al_path.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "peers/dsrv/dsrv_screen.h"

namespace {

using namespace linktest;

// Ten statements on lines 1-9 and 30, then an end that the debugger never
// sees (no LINE after it).
const char* k_prog =
    ".object names\n"
    ".var n long extern\n"
    ".function main\n"
    ".externs n\n"
    "        LINE 1 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 2 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 3 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 4 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 5 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 6 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 7 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 8 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 9 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        LINE 30 \"dsw.src\"\n"
    "        X_INCR n\n"
    "        JSR_0P abort\n"
    ".end\n";

// The interpreter for a bounded number of passes; it leaves as soon as no
// process can run. A stopped process that waits for display input goes to
// the blocking queue here, as the scheduler would put it, so that the
// scheduler never waits for input itself: the test sends it.
int g_passes;
int pass_schedule() {
  process_record* cur = proces_header;
  if (cur && cur != initial_process && cur->state == P_RUN && (cpu.flags & DS_RETRY) &&
      !mr_ds_process_has_input(cur)) {
    cur->regs = cpu;
    make_blocking(cur);
  }
  if (--g_passes <= 0 || sched_st.run_queue.count == 0) return 1;
  return schedule();
}

// The line hook as the VM calls it, counted.
int g_line_runs;
int counted_line(int32_t line, const char* name, int32_t length) {
  g_line_runs++;
  return dbg_proc_hooks.debug_line(line, name, length);
}
mr_dbg_hooks g_counted_hooks;

const char* k_golden_head =
    "# The debugger's first stop on a display server, as dsrv's transcript shows\n"
    "# the frames: each line is the layout, the display type and a frame the\n"
    "# run time sent (P the debugged process).\n";

class DisplayDebugger : public LinkTest {
 protected:
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    make("odbdsw", k_prog);
  }
  void SetUp() override {
    LinkTest::SetUp();
    dbg_hooks_install({.front = &dbg_display_front});
    vmwire::current.dbg = &dbg_proc_hooks;
    vmwire::seams.scheduler = pass_schedule;
    vmwire::install();
    saved_disp = mr_res.dbg_disp;
    mr_res.dbg_disp = 0;
    mr_res.disable_debugger = 0;
    mr_opt.ds_present = 1;
    std::string text;
    for (int i = 1; i <= 60; i++) text += "line " + std::to_string(i) + "\n";
    write_source("dsw.src", text);
  }
  void TearDown() override {
    mr_res.dbg_disp = saved_disp;
    mr_res.disable_debugger = 0;
    mr_opt.nodebug = 0;
    LinkTest::TearDown();
  }
  // Where F_SRC finds a source first.
  static void write_source(const std::string& name, const std::string& text) {
    explode_state st{};
    char buf[256];
    std::string key = "F_SRC:" + name;
    ASSERT_TRUE(_explode("test", key.c_str(), buf, 0, &st));
    std::filesystem::create_directories(std::filesystem::path(buf).parent_path());
    std::ofstream(buf, std::ios::binary) << text;
    std::filesystem::last_write_time(buf, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  }

  // The link to a server of the type (answering from its model), the
  // program started and run to its first stop.
  process_record* first_stop(int type, const std::string& server = "") {
    start_link("server type=" + std::to_string(type) + server + "\nack\n", false, true);
    if (HasFatalFailure()) return nullptr;
    process_record* p = spawn("odbdsw");
    if (!p) return nullptr;
    go();
    EXPECT_TRUE(dbg_of(p)) << "no debugger record";
    EXPECT_EQ(p->state, P_BLOCK) << "the process did not stop";
    return dbg_of(p) ? p : nullptr;
  }
  // Runs until nothing can run, serving dsrv in between.
  void go(int rounds = 40) {
    for (int i = 0; i < rounds; i++) {
      pump();
      DsReadInput();
      g_passes = 400;
      cpu.ticks = 0;
      if (sched_st.run_queue.count == 0) {
        pump();
        DsReadInput();
        if (sched_st.run_queue.count == 0) return;
      }
      if (pass_schedule()) continue;
      cpu_run();
    }
  }
  // More script lines for dsrv, run at once.
  void say(const std::string& text) {
    std::vector<dsrv_line> lines;
    std::string why;
    ASSERT_TRUE(dsrv_parse_script(text, &lines, &why)) << why;
    for (dsrv_line& l : lines) srv.session.script.push_back(l);
    dsrv_feed(srv.session, "", 0);
    pump();
  }
  // Keys typed into the debugger's command line, then the process served.
  void type(process_record* p, const std::string& keys) {
    dbg_record* d = dbg_of(p);
    say("key group=" + std::to_string(d->state->group) + " window=" + std::to_string(d->line_window) + " " + keys);
    go();
  }
  void line(process_record* p, const std::string& text) { type(p, "\"" + text + "\" 13"); }
  dsrv_screen& screen() { return srv.session.model.screen; }
  dsrv_cwindow* cwin(int32_t id) { return dsrv_find_cwindow(screen(), id); }
  std::vector<std::string> rows_of(int32_t id) {
    dsrv_cwindow* w = cwin(id);
    if (!w) return {};
    return dsrv_cells_text(dsrv_cw_cells(screen(), *w), w->columns);
  }
  // The frames sent since the last look whose line contains text.
  int count_sent(const std::vector<std::string>& frames, const std::string& text) {
    int n = 0;
    for (const std::string& f : frames) n += f.find(text) != std::string::npos;
    return n;
  }
  void quit(process_record* p) {
    line(p, "q");
    EXPECT_TRUE(p->state == P_TERM || p->phase > 0) << "q ends the process";
  }
  static std::string golden_path(const std::string& name) {
    return std::string(TOLVEX_SOURCE_DIR) + "/debugger/tests/golden_screen_" + name + ".txt";
  }
  int saved_disp = 0;
};

// The trimmed text of a row.
std::string trimmed(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

TEST_F(DisplayDebugger, TheThreeLayoutsSendTheirRequests) {
  struct layout_case {
    const char* name;
    int disp, type;
    const char* server;
  } cases[] = {{"program", 0, 1, ""}, {"type2", 1, 2, " values=[30]"}, {"own", 1, 1, ""}};
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    mr_res.dbg_disp = c.disp;
    process_record* p = first_stop(c.type, c.server);
    ASSERT_NE(p, nullptr);
    dbg_record* d = dbg_of(p);
    // The debugger's own group is the next process id: G.
    std::string got = golden_lines(c.name, c.type, p->pid);
    std::string group = "DsNprocessGroup=" + std::to_string(d->state->group);
    if (d->state->group != p->pgrp)
      for (size_t at; (at = got.find(group + " ")) != std::string::npos || (at = got.find(group + "\n")) != std::string::npos;)
        got.replace(at, group.size(), "DsNprocessGroup=G");
    check_golden(golden_path(c.name), k_golden_head, got);
    // What the server shows: the status line and the marked first line.
    EXPECT_EQ(trimmed(rows_of(d->line_window)[0]), " Executing:dsw.src:00001 - Source:dsw.src");
    std::vector<std::string> text = rows_of(d->source_text);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(trimmed(text[0]), ">0001: line 1");
    const dsrv_cell* marked = dsrv_cw_cell(screen(), *cwin(d->source_text), 0, 3);
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(marked->attr & DBG_ATTR_MARK) << "the cursor line is highlighted";
    if (c.disp) {
      EXPECT_NE(d->main_window, 0);
      EXPECT_NE(d->state->group, p->pgrp) << "the debugger's windows have a group of their own";
    }
    if (c.type == 2) {
      EXPECT_EQ(d->screen_rows, 30) << "server value 1";
    }
    quit(p);
    TearDown();
    SetUp();
  }
}

TEST_F(DisplayDebugger, SplitAndResizeAreClampedOnTheServer) {
  mr_res.dbg_disp = 1;
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  struct clamp_case {
    const char* keys;
    int32_t command_rows;
  } cases[] = {{"\"split 2\" 13", 5}, {"\"split 40\" 13", 33}, {"\"split 11\" 13", 11}};
  for (const clamp_case& c : cases) {
    type(p, c.keys);
    EXPECT_EQ(d->command_rows, c.command_rows) << c.keys;
    dsrv_cwindow* frame = cwin(d->command_frame);
    ASSERT_NE(frame, nullptr) << c.keys;
    EXPECT_EQ(frame->rows, c.command_rows - 2) << c.keys;
    dsrv_cwindow* source = cwin(d->source_frame);
    ASSERT_NE(source, nullptr) << c.keys;
    EXPECT_EQ(source->row, c.command_rows) << c.keys;
    EXPECT_EQ(source->rows, 37 - c.command_rows) << c.keys;
  }
  // A resize to 20 rows by 60 columns gives 24 by 80.
  say("event DsNresizeWindow group=" + std::to_string(d->state->group) + " " + std::to_string(d->main_window) +
      " 60 20 0 0");
  go();
  EXPECT_EQ(d->screen_rows, 24);
  EXPECT_EQ(d->screen_cols, 80);
  ASSERT_NE(cwin(d->source_frame), nullptr);
  EXPECT_EQ(cwin(d->source_frame)->rows, 24 - 11);
  EXPECT_EQ(cwin(d->source_frame)->columns, 80);
  EXPECT_EQ(cwin(d->line_window)->columns, 80);
  EXPECT_EQ(trimmed(rows_of(d->line_window)[0]), " Executing:dsw.src:00001 - Source:dsw.src");
  // The output window sits inside its frame, on the server's main window.
  dsrv_cwindow* out = cwin(d->command_output);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->row, 3);
  EXPECT_EQ(out->column, 1);
  EXPECT_EQ(out->mwindow, d->main_window);
  quit(p);
}

TEST_F(DisplayDebugger, TheButtonBarsEventsRunTheirButtons) {
  mr_res.dbg_disp = 1;
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  // A button select: the bar, then the button's number.
  auto press = [&](int32_t number) {
    say("event DsNbuttonSelect group=" + std::to_string(d->state->group) + " 0 " + std::to_string(number) + " 0 0");
    go();
  };
  press(2);  // Step
  EXPECT_EQ(d->current_line, 2);
  EXPECT_EQ(trimmed(rows_of(d->line_window)[0]), " Executing:dsw.src:00002 - Source:dsw.src");
  press(10);  // PgDn: the cursor a page down, the process still stopped
  EXPECT_EQ(d->cursor_line, 2 + d->source_rows - 1);
  EXPECT_EQ(p->state, P_BLOCK);
  press(6);  // Quit
  EXPECT_TRUE(p->state == P_TERM || p->phase > 0);
}

TEST_F(DisplayDebugger, AServerThatEditsTheLineIsHeldToItsBounds) {
  // A type-2 server with value 8 edits the command line itself.
  mr_res.dbg_disp = 1;
  process_record* p = first_stop(2, " values=[30,0,0,0,0,0,0,1]");
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  // An empty line ended by ^J comes as the key alone: the cursor goes down.
  say("field \"\" key=10");
  go();
  EXPECT_EQ(d->cursor_line, 2);
  // A line longer than 1023 bytes is refused and never saved.
  say("field \"" + std::string(1100, 'x') + "\"");
  go();
  // The message runs on over the output's rows.
  std::string out;
  for (const std::string& r : rows_of(d->command_output)) out += r;
  EXPECT_NE(out.find(": Illegal command (format)"), std::string::npos) << out;
  EXPECT_EQ(d->history[0], "");
  EXPECT_EQ(p->state, P_BLOCK);
  // The debug key from the server's editor asks for a stop, as the run
  // time's own editor does, and the line is asked for again.
  d->run_count = 5;
  say("field \"\" key=856");
  go();
  EXPECT_EQ(d->run_count, 0);
  EXPECT_EQ(p->state, P_BLOCK);
  say("field \"q\"");
  go();
  EXPECT_TRUE(p->state == P_TERM || p->phase > 0);
}

TEST_F(DisplayDebugger, PagingTakesYXAndN) {
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  struct more_case {
    const char* keys;
    int result;
  } cases[] = {{"13", -1}, {"x 13", 1}, {"n 13", 0}};
  for (const more_case& c : cases) {
    // The keys are there before the question: the editor waits in place.
    say("key group=" + std::to_string(d->state->group) + " window=" + std::to_string(d->line_window) + " " + c.keys);
    // As inside a pass of the stopped process: its flags are its pass's.
    switch_to_process(p);
    uint32_t flags = cpu.flags;
    // A windowful printed already: the next row asks.
    int32_t counter = d->output_last + 2;
    EXPECT_EQ(debug_more(d, &counter, 10), c.result) << c.keys;
    cpu.flags = flags;
    switch_to_process(initial_process);
    pump();
    EXPECT_EQ(trimmed(rows_of(d->line_window)[1]), "") << "the question is cleared";
  }
  quit(p);
}

TEST_F(DisplayDebugger, TheSourceDialogCorrectsValuesOutOfRange) {
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  dsrv_cwindow* status = cwin(d->line_window);
  ASSERT_NE(status, nullptr);
  int bells = status->bells;
  // The dialog's fields wait in place: their keys come with the command.
  // Start line 99 becomes 22 (the bell, edited again: taken); the lines
  // allowed then are 3, so 12 becomes 3 (the bell, taken); confirmed.
  type(p, "\"cs\" 13 \"99\" 13 13 13 13 13 13 13");
  EXPECT_EQ(d->source_row, 21);
  EXPECT_EQ(d->source_col, 80);
  EXPECT_EQ(d->source_rows + 2, 3);
  ASSERT_NE(cwin(d->source_frame), nullptr);
  EXPECT_EQ(cwin(d->source_frame)->row, 21);
  EXPECT_EQ(cwin(d->source_frame)->rows, 3);
  EXPECT_EQ(status->bells - bells, 2) << "a bell for each corrected value";
  quit(p);
}

TEST_F(DisplayDebugger, AOneLineMoveSendsOneScrollAndOneLine) {
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  // Ten rows, margin 2, bottom 9: the cursor moves down to line 9 in place.
  for (int k = 0; k < 8; k++) type(p, "10");
  EXPECT_EQ(d->cursor_line, 9);
  sent_requests();
  size_t seen = transcript().size();
  auto since = [&] {
    std::vector<std::string> v;
    std::vector<std::string> t = transcript();
    for (size_t i = seen; i < t.size(); i++)
      if (t[i].rfind("> ", 0) == 0 && t[i].find(" object=" + std::to_string(d->source_text) + " ") != std::string::npos)
        v.push_back(t[i]);
    seen = t.size();
    return v;
  };
  struct move_case {
    const char* keys;
    int32_t top;
    const char* scroll;
    const char* other;
  } cases[] = {{"10", 2, "DsNdata=<1B1701>", "DsNdata=<1B18>"}};
  for (const move_case& c : cases) {
    type(p, c.keys);
    std::vector<std::string> frames = since();
    EXPECT_EQ(d->top_line, c.top);
    EXPECT_EQ(count_sent(frames, c.scroll), 1) << joined(frames);
    EXPECT_EQ(count_sent(frames, c.other), 0) << joined(frames);
    EXPECT_EQ(count_sent(frames, " DsNtype=2 "), 1) << "one line drawn: " << joined(frames);
    // The scroll, the line, and the highlight's marker cell off and on.
    EXPECT_EQ(count_sent(frames, " PrintPrimitive "), 4) << joined(frames);
  }
  std::vector<std::string> rows = rows_of(d->source_text);
  EXPECT_EQ(trimmed(rows[0]), " 0002: line 2");
  EXPECT_EQ(trimmed(rows[9]), " 0011: line 11");
  // Up to the top margin, then one more: one insert and one line.
  for (int k = 0; k < 7; k++) type(p, "11");
  since();
  type(p, "11");
  std::vector<std::string> frames = since();
  EXPECT_EQ(d->top_line, 1);
  EXPECT_EQ(count_sent(frames, "DsNdata=<1B18>"), 1) << joined(frames);
  EXPECT_EQ(count_sent(frames, " DsNtype=2 "), 1) << joined(frames);
  EXPECT_EQ(count_sent(frames, " PrintPrimitive "), 4) << joined(frames);
  EXPECT_EQ(trimmed(rows_of(d->source_text)[0]), ">0001: line 1");
  quit(p);
}

TEST_F(DisplayDebugger, AClickInTheSourceWindowReachesTheDebugger) {
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  dbg_source* s = d->shown;
  ASSERT_NE(s, nullptr);
  // Columns 2-5 of row 3 toggle line 3's breakpoint; the editor of the
  // command line must hand a click in another window over, not drop it.
  say("click row=3 column=3 window=" + std::to_string(d->source_text));
  go();
  EXPECT_EQ(s->lines[2].brk, 1) << "the click was dropped";
  EXPECT_EQ(p->state, P_BLOCK) << "still stopped";
  // Column 1 of row 7 puts the cursor there.
  say("click row=7 column=1 window=" + std::to_string(d->source_text));
  go();
  EXPECT_EQ(d->cursor_line, 7);
  // A click in the status line is no click in the source.
  say("click row=1 column=3 window=" + std::to_string(d->line_window));
  go();
  EXPECT_EQ(d->cursor_line, 7);
  EXPECT_EQ(s->lines[0].brk, 0);
  line(p, "c");
  EXPECT_EQ(d->current_line, 3) << "the breakpoint set by the click stops the process";
  quit(p);
}

// A pass of the command loop takes every key that is there: the LINE runs
// again once for each wait for a key, not once more for each key taken.
TEST_F(DisplayDebugger, TheCommandLineTakesItsKeysWithOneLineRunAWait) {
  g_counted_hooks = dbg_proc_hooks;
  g_counted_hooks.debug_line = counted_line;
  vmwire::current.dbg = &g_counted_hooks;
  vmwire::install();
  process_record* p = first_stop(1);
  ASSERT_NE(p, nullptr);
  dbg_record* d = dbg_of(p);
  ASSERT_NE(d->shown, nullptr);
  // Typed ahead: the four keys are there at once.
  g_line_runs = 0;
  type(p, "\"b 5\" 13");
  EXPECT_EQ(d->shown->lines[4].brk, 1);
  EXPECT_EQ(p->state, P_BLOCK);
  EXPECT_EQ(g_line_runs, 1) << "one pass for the four keys and the command";
  // One key at a time: a run for each.
  g_line_runs = 0;
  for (const char* key : {"\"b\"", "\" \"", "\"7\"", "13"}) type(p, key);
  EXPECT_EQ(d->shown->lines[6].brk, 1);
  EXPECT_EQ(g_line_runs, 4);
  std::vector<std::string> rows = rows_of(d->line_window);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(trimmed(rows[1]), "> b 7") << "a fresh line offers the last command";
  line(p, "c");
  EXPECT_EQ(d->current_line, 5) << "the breakpoint typed ahead stops the process";
  quit(p);
}

TEST_F(DisplayDebugger, SwitchedOffNoProcessStopsAndNoWindowOpens) {
  // disable_debugger (the resource or DISABLE_DEBUGGER), and -nodebug even
  // when a resource file read after the options says 0.
  struct off_case {
    int resource;
    uint32_t option;
  } cases[] = {{1, 0}, {0, 1}};
  for (const off_case& c : cases) {
    SCOPED_TRACE(c.option ? "-nodebug" : "disable_debugger");
    mr_res.disable_debugger = c.resource;
    mr_opt.nodebug = c.option;
    start_link("server type=1\nack\n", false, true);
    ASSERT_FALSE(HasFatalFailure());
    process_record* p = spawn("odbdsw");
    ASSERT_NE(p, nullptr);
    go();
    EXPECT_TRUE(p->state == P_TERM || p->phase > 0) << "the program ran to its end";
    EXPECT_FALSE(p->debugger) << "no debugger record";
    std::vector<std::string> frames = sent_requests();
    EXPECT_EQ(count_sent(frames, " CreateCWindow "), 0) << joined(frames);
    EXPECT_EQ(count_sent(frames, " CreateObject "), 0) << joined(frames);
    mr_opt.nodebug = 0;
    TearDown();
    SetUp();
  }
}

}  // namespace
