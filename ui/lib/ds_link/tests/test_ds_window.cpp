// The window requests against dsrv in process: every operation's frames on
// a type-2 and a type-1 display against a golden file, and what the queries
// give for answers, reply errors and long or foreign answers.
#include <fstream>
#include <functional>
#include <sstream>

#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

// Runs a re-run query as the interpreter would: again while it asks for it.
int rerun_ds_window(const std::function<int()>& query, const std::function<void()>& pump) {
  // The flag is cleared before each run so that it tells about this run alone; DS_RETRY is left as
  // it is, because the query needs it to know that its request is already out. After 50 runs
  // without an answer the last result, 0, is returned, and the caller's check fails instead of the
  // test hanging.
  int r = 0;
  for (int i = 0; i < 50; i++) {
    cpu.flags &= ~CPU_ENTRY;
    r = query();
    if (!(cpu.flags & CPU_ENTRY)) break;
    pump();
  }
  cpu.flags &= ~CPU_ENTRY;
  return r;
}

// One operation and the answers it needs. An empty script means that the run time is expected to
// ask nothing on that type of display. The name goes into the golden lines, so renaming a case
// changes the golden file.
struct window_case {
  const char* name;
  const char* script2;  // dsrv's answers on a type-2 display
  const char* script1;  // and on a type-1 one
  std::function<void(int32_t pid, const std::function<void()>& pump)> run;
};

// Output areas shared by the cases. Values from an earlier case stay in them, which is why the
// size cases set out1 afresh before their call.
int32_t out1, out2, out3;
int32_t values[20];
char dump[64];

// The table's order is the order of the golden file, first for display type 2 and then for type 1,
// so a case that is added or moved needs the golden file written anew.
const window_case k_cases_ds_window[] = {
    {"create_mwindow", "", "",
     [](int32_t pid, auto&) {
       const int32_t g[9] = {0, 1, 1, 7, 9, 1, 0, 0, 2};
       ds_create_mwindow(pid, 5, "main", 1, 1, g);
     }},
    {"create_mwindow_plain", "", "", [](int32_t pid, auto&) { ds_create_mwindow(pid, 5, "", 2, 0, nullptr); }},
    {"rebuild_on", "", "", [](int32_t pid, auto&) { ds_mwindow_rebuild(pid, 11, 1); }},
    {"rebuild_off", "", "", [](int32_t pid, auto&) { ds_mwindow_rebuild(pid, 11, 0); }},
    {"set_group", "", "", [](int32_t pid, auto&) { ds_mwindow_set_group(pid, 11, 6); }},
    {"set_size_128_16_mode1", "", "expect GetObject\nreply DsNmode=1\n",
     [](int32_t pid, auto&) { ds_mwindow_set_size(pid, 11, 128 | 16, 80, 24); }},
    {"set_size_256_32_mode0", "", "expect GetObject\nreply DsNmode=0\n",
     [](int32_t pid, auto&) { ds_mwindow_set_size(pid, 11, 0x100 | 32, 640, 480); }},
    {"set_size_64_8_mode1", "", "expect GetObject\nreply DsNmode=1\n",
     [](int32_t pid, auto&) { ds_mwindow_set_size(pid, 11, 64 | 8, 10, 20); }},
    {"set_mode", "", "", [](int32_t pid, auto&) { ds_mwindow_set_mode(pid, 11, 1, 3); }},
    {"set_title", "", "", [](int32_t pid, auto&) { ds_mwindow_set_title(pid, 11, "T"); }},
    {"set_state_on", "", "", [](int32_t pid, auto&) { ds_mwindow_set_state(pid, 11, 1); }},
    {"set_state_off", "", "", [](int32_t pid, auto&) { ds_mwindow_set_state(pid, 11, 0); }},
    {"get_mode", "expect GetMainWindow\nreply DsNmode=1\n", "expect GetObject\nreply DsNmode=1\n",
     [](int32_t pid, auto&) { EXPECT_EQ(ds_mwindow_get_mode(pid, 11, &out1), 1); }},
    {"get_mode_flags", "expect GetMainWindow\nreply DsNmode=1 DsNflags=3\n",
     "expect GetObject\nreply DsNmode=1 DsNflags=3\n",
     [](int32_t pid, auto& pump) { EXPECT_EQ(rerun_ds_window([&] { return ds_mwindow_get_mode_flags(pid, 11, &out1, &out2); }, pump), 1); }},
    {"get_size", "expect GetMainWindow\nreply DsNwidth=80 DsNheight=24 DsNflags=0x180\n",
     "expect GetObject\nreply DsNmode=1\nexpect GetObject\nreply DsNmode=1 DsNcolumns=80 DsNrows=24 DsNflags=0x180\n",
     [](int32_t pid, auto&) {
       // A type-1 display is asked twice, first for the mode and then for the size, which in mode
       // 1 comes as DsNcolumns and DsNrows. Success is 0 here, whereas the re-run form below gives
       // 1.
       out1 = 0x180;
       EXPECT_EQ(ds_mwindow_get_size(pid, 11, &out1, &out2, &out3), 0);
       EXPECT_EQ(out2, 80);
       EXPECT_EQ(out3, 24);
     }},
    {"get_size_rerun", "expect GetMainWindow\nreply DsNwidth=81 DsNheight=25 DsNflags=0x180\n",
     "expect GetObject\nreply DsNmode=2\nexpect GetObject\nreply DsNmode=2 DsNwidth=81 DsNheight=25 DsNflags=0x180\n",
     [](int32_t pid, auto& pump) {
       // Here the type-1 script answers mode 2, and the size is taken from DsNwidth and DsNheight
       // instead of columns and rows.
       out1 = 0x180;
       EXPECT_EQ(rerun_ds_window([&] { return ds_mwindow_get_size_rerun(pid, 11, &out1, &out2, &out3); }, pump), 1);
       EXPECT_EQ(out2, 81);
       EXPECT_EQ(out3, 25);
     }},
    {"get_window", "expect GetMainWindow\nreply DsNobject=12\n", "expect GetObject\nreply DsNwindow=12\n",
     [](int32_t pid, auto& pump) { EXPECT_EQ(rerun_ds_window([&] { return ds_mwindow_get_window(pid, 11); }, pump), 12); }},
    {"mwindow_get_info", "expect GetMainWindow\nreply DsNlongArray=[1,2,3]\n",
     "expect GetObject\nreply DsNmode=1 DsNrows=24 DsNdisplay=7\n",
     [](int32_t pid, auto& pump) {
       // The frames are the point of this case; where each value lands in the array is checked in
       // QueriesHandOutTheAnswer.
       EXPECT_EQ(rerun_ds_window([&] { return ds_mwindow_get_info(pid, 11, &out1, values, 20); }, pump), 1);
     }},
    {"set_status_field", "", "", [](int32_t pid, auto&) { ds_set_status_field(pid, 11, 1, "abc"); }},
    {"set_status_field_rtl", "", "",
     [](int32_t pid, auto&) {
       // The locale is global, so the flag is set for this one call and taken back at once; left
       // on, it would reach the cases that follow.
       tss_cur_locale.flags |= TSS_LOC_BIDI;
       ds_set_status_field(pid, 11, 1, "abc");
       tss_cur_locale.flags &= ~TSS_LOC_BIDI;
     }},
    {"screen_dump", "expect GetMainWindow\nreply DsNdata=\"ab\" DsNrows=1 DsNcolumns=2\n",
     "expect GetObject\nreply DsNdata=\"ab\" DsNrows=1 DsNcolumns=2\n",
     [](int32_t pid, auto&) { EXPECT_TRUE(ds_get_screen_dump(pid, 11, 12, dump, sizeof dump, &out1, &out2)); }},
    {"map", "", "", [](int32_t pid, auto&) { ds_map_window(pid, 12); }},
    {"unmap", "", "", [](int32_t pid, auto&) { ds_unmap_window(pid, 12); }},
    {"raise", "", "", [](int32_t pid, auto&) { ds_raise_window(pid, 12); }},
    {"lower", "", "", [](int32_t pid, auto&) { ds_lower_window(pid, 12); }},
    {"update", "", "", [](int32_t pid, auto&) { ds_update_window(pid, 12); }},
    {"event_mask", "", "", [](int32_t pid, auto&) { ds_set_event_mask(pid, 12, 0x30); }},
    {"destroy_window", "", "", [](int32_t pid, auto&) { ds_destroy_window(pid, 12); }},
    {"link_object", "", "", [](int32_t pid, auto&) { ds_link_object(pid, 9, 12); }},
    {"window_get_info_c", "expect GetWindow\nreply DsNlongArray=[4,5]\n",
     "expect GetObject\nreply DsNobjectType=3\nexpect GetObject\nreply DsNobjectType=3 DsNparent=11 DsNcolumn=2 DsNrow=3 "
     "DsNcolumns=40 DsNrows=10 DsNbackground=1 DsNeventMask=6\n",
     [](int32_t pid, auto& pump) {
       // On a type-1 display the object type decides which attributes are asked for: type 3 is
       // described by column, row, columns and rows, type 4 in the next case by x, y, width and
       // height.
       EXPECT_EQ(rerun_ds_window([&] { return ds_window_get_info(pid, 12, &out1, values, 20); }, pump), 1);
     }},
    {"window_get_info_g", "expect GetWindow\nreply DsNlongArray=[4,5]\n",
     "expect GetObject\nreply DsNobjectType=4\nexpect GetObject\nreply DsNobjectType=4 DsNparent=11 DsNx=2 DsNy=3 "
     "DsNwidth=40 DsNheight=10 DsNborderWidth=1\n",
     [](int32_t pid, auto& pump) {
       EXPECT_EQ(rerun_ds_window([&] { return ds_window_get_info(pid, 12, &out1, values, 20); }, pump), 1);
     }},
    {"window_get_type", "", "expect GetObject\nreply DsNobjectType=3\n",
     [](int32_t pid, auto&) { EXPECT_EQ(ds_window_get_type(pid, 12), ds_link.type == 2 ? 0 : 3); }},
};

// Handed to check_golden as the head of the file, ahead of the lines the test collects.
const char* k_golden_head_ds_window =
    "# The window requests' frames, as dsrv's transcript shows them: each line\n"
    "# is the operation, the display type (2, or 1 for the object messages),\n"
    "# and a frame the run time sent (P the asking process), or (nothing).\n"
    "# Queries of a type-1 display that need the mode or the object type ask\n"
    "# for it first.\n";

// The path leads into the source tree, so a run that rewrites the golden file changes the source
// copy and not one in a build directory.
std::string golden_path_ds_window() { return std::string(TOLVEX_SOURCE_DIR) + "/ui/lib/ds_link/tests/golden_window.txt"; }

struct LinkWindow : LinkTest {
  // The link to a display of the type, a process to ask for, and dsrv's
  // script after the start.
  process_record* open(int type, const std::string& script) {
    // The common start of each script: the display type, the acknowledgement and the CreateProcess
    // caused by the spawn below. A case's own script therefore begins with its first query.
    start_link("server type=" + std::to_string(type) + "\nack\nexpect CreateProcess\n" + script);
    // A fatal failure inside start_link ends start_link but not its caller, so it is asked for
    // here; the null result then stops the test at its ASSERT_TRUE.
    if (::testing::Test::HasFatalFailure()) return nullptr;
    EXPECT_EQ(ds_link.type, type);
    process_record* p = spawn();
    // The process becomes the current one, as it is when a program asks for itself; close switches
    // back to the initial process.
    if (p) switch_to_process(p);
    return p;
  }
  // What the run time sent after the start, but synchronisations.
  std::vector<std::string> sent() { return sent_requests(); }
  // The flags go first, so that a retry left by a query is not carried over into the initial
  // process or the next case.
  void close() {
    cpu.flags = 0;
    switch_to_process(initial_process);
    EXPECT_EQ(finish(), 0) << srv.session.failure << "\n" << joined(transcript());
  }
};

// Every operation on both kinds of display, frame by frame. With
// TOLVEX_UPDATE_GOLDEN set the file is written instead.
TEST_F(LinkWindow, EveryOperationSendsItsGoldenFrames) {
  std::ostringstream got;
  for (int type : {2, 1}) {
    for (const auto& c : k_cases_ds_window) {
      SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
      process_record* p = open(type, type == 2 ? c.script2 : c.script1);
      ASSERT_TRUE(p);
      // The pid in the frames is the test's own: written as P.
      c.run(p->pid, [this] { pump(); });
      // Collected before TearDown and SetUp replace the session whose transcript it reads.
      got << golden_lines(c.name, type, p->pid);
      close();
      // One test goes through many links, so the fixture is renewed by hand after each case. The
      // calls stay paired: the last SetUp here is matched by the TearDown that the test framework
      // runs at the end.
      TearDown();
      SetUp();
    }
  }
  // Compared once, after all cases, so that a case that is missing or out of place shows up as
  // well as a changed frame.
  check_golden(golden_path_ds_window(), k_golden_head_ds_window, got.str());
}


// The answers as the callers get them, on both displays.
TEST_F(LinkWindow, QueriesHandOutTheAnswer) {
  // The main window's information takes one GetObject, the window's takes two: the object type
  // first, then the attributes that belong to that type.
  process_record* p = open(1, "expect GetObject\nreply DsNmode=1 DsNrows=24 DsNmaxColumns=132 DsNdisplay=7\n"
                              "expect GetObject\nreply DsNobjectType=3\n"
                              "expect GetObject\nreply DsNobjectType=3 DsNparent=11 DsNcolumn=2 DsNrow=3 "
                              "DsNcolumns=40 DsNrows=10 DsNbackground=1 DsNeventMask=6\n");
  ASSERT_TRUE(p);
  auto pumper = [this] { pump(); };
  int32_t n = 0, v[20] = {};
  ASSERT_EQ(rerun_ds_window([&] { return ds_mwindow_get_info(p->pid, 11, &n, v, 20); }, pumper), 1);
  EXPECT_EQ(n, 17);
  // The places in the array are fixed and an attribute the reply leaves out gives 0: DsNmode is at
  // index 0, DsNrows 24 at index 4, DsNmaxColumns 132 at index 9 and DsNdisplay 7 at index 16.
  EXPECT_EQ(std::vector<int32_t>(v, v + 17),
            (std::vector<int32_t>{1, 0, 0, 0, 24, 0, 0, 0, 0, 132, 0, 0, 0, 0, 0, 0, 7}));
  ASSERT_EQ(rerun_ds_window([&] { return ds_window_get_info(p->pid, 12, &n, v, 20); }, pumper), 1);
  // Parent 11, column 2, row 3, 40 columns and 10 rows; then a 0, background 1 and event mask 6.
  EXPECT_EQ(std::vector<int32_t>(v, v + n), (std::vector<int32_t>{11, 2, 3, 40, 10, 0, 1, 6}));
  close();
}

// A type-2 server's long array never fills more than the caller's area.
TEST_F(LinkWindow, ALongArrayIsCutToTheCallersArea) {
  process_record* p = open(2, "expect GetMainWindow\nreply DsNlongArray=[1,2,3,4,5]\n");
  ASSERT_TRUE(p);
  // The area has four elements but the call is told three, so the last 9 shows whether anything is
  // written past the limit. The count handed back is the 3 stored, not the 5 the server sent.
  int32_t n = 0, v[4] = {9, 9, 9, 9};
  ASSERT_EQ(rerun_ds_window([&] { return ds_mwindow_get_info(p->pid, 11, &n, v, 3); }, [this] { pump(); }), 1);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{1, 2, 3, 9}));
  close();
}

TEST_F(LinkWindow, AReplyErrorFailsEveryKindOfQuery) {
  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    const char* q = type == 2 ? "GetMainWindow" : "GetObject";
    std::string e = std::string("expect ") + q + "\nreply-error\n";
    // One error reply for each of the four queries below; a query that asked a second time after
    // its error would leave the script one reply short.
    process_record* p = open(type, e + e + e + e);
    ASSERT_TRUE(p);
    // The starting values tell apart what a failure does to the outputs: the mode query leaves its
    // 5 alone, while the screen dump sets rows and columns from 9 to 0.
    int32_t mode = 5, rows = 9, cols = 9, n = 0, v[20];
    char data[8] = "x";
    EXPECT_EQ(ds_mwindow_get_mode(p->pid, 11, &mode), -1);
    EXPECT_EQ(mode, 5) << "left as it was";
    EXPECT_FALSE(ds_get_screen_dump(p->pid, 11, 12, data, sizeof data, &rows, &cols));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(data[0], 'x') << "no data";
    EXPECT_EQ(rerun_ds_window([&] { return ds_mwindow_get_info(p->pid, 11, &n, v, 20); }, [this] { pump(); }), -1);
    // A flag left set would make the next query pass for a re-run, which waits without sending its
    // request.
    EXPECT_FALSE(cpu.flags & (DS_RETRY | RE_ENTRY)) << "an error reply clears the flags";
    EXPECT_EQ(rerun_ds_window([&] { return ds_mwindow_get_window(p->pid, 11); }, [this] { pump(); }), -1);
    close();
    TearDown();
    SetUp();
  }
}

TEST_F(LinkWindow, WindowInfoOfAnotherObjectTypeFails) {
  // Type 2 is neither of the two window types the query knows. The first script gives it at the
  // opening question; the second says 3 and then 2, so the type must be checked again in the full
  // answer.
  for (const char* script : {"expect GetObject\nreply DsNobjectType=2\n",
                             "expect GetObject\nreply DsNobjectType=3\nexpect GetObject\nreply DsNobjectType=2\n"}) {
    SCOPED_TRACE(script);
    process_record* p = open(1, script);
    ASSERT_TRUE(p);
    int32_t n = 0, v[8];
    EXPECT_EQ(rerun_ds_window([&] { return ds_window_get_info(p->pid, 12, &n, v, 8); }, [this] { pump(); }), -1);
    close();
    TearDown();
    SetUp();
  }
}

// The server's length is not trusted: a dump longer than the area is cut.
TEST_F(LinkWindow, ALongDumpIsCutToTheArea) {
  process_record* p = open(2, "expect GetMainWindow\nreply DsNdata=\"abcdefghij\" DsNrows=2 DsNcolumns=5\n");
  ASSERT_TRUE(p);
  char data[6] = {'#', '#', '#', '#', '#', '#'};
  int32_t rows = 0, cols = 0;
  // The limit of 4 lies inside the area of 6. All four bytes are filled with data and no
  // terminator is added, and the two marks behind them stay. Rows and columns are still the
  // server's 2 and 5, so their product can be larger than the data handed out.
  ASSERT_TRUE(ds_get_screen_dump(p->pid, 11, 12, data, 4, &rows, &cols));
  EXPECT_EQ(std::string(data, 6), "abcd##");
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cols, 5);
  close();
}

// Without a link nothing is sent and the queries fail at once.
TEST_F(LinkWindow, WithoutALinkTheQueriesFail) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  switch_to_process(p);
  int32_t mode = 0, flags = 0x180, w = 0, h = 0, n = 0, v[4];
  EXPECT_EQ(ds_mwindow_get_mode(p->pid, 11, &mode), -1);
  EXPECT_EQ(ds_mwindow_get_size(p->pid, 11, &flags, &w, &h), -1);
  EXPECT_EQ(ds_mwindow_get_info(p->pid, 11, &n, v, 4), -1);
  EXPECT_EQ(ds_mwindow_set_size(p->pid, 11, 128, 1, 1), -1);
  // The query that would otherwise be re-run must not ask for it here, as no answer could ever end
  // the repetition.
  EXPECT_FALSE(cpu.flags & CPU_ENTRY);
  switch_to_process(initial_process);
}

}  // namespace
}  // namespace linktest
