// The link's start and end against dsrv: the start block in both
// encodings, the server's values, the hundred looks for the reply, the
// keymap files, the session file, the first process's take-over and the
// close.
#include <sstream>

#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {
namespace {

// Each test connects the run time to a scripted dsrv, lets ds_init_server or start_link exchange
// the start request and reply, and then looks at ds_link, the transcript or the server's window
// model. Time is simulated, so waits of many seconds are checked to the millisecond. Tests with a
// table of cases call TearDown and SetUp before each one, since a link that is already up would
// carry its state into the next start. The keymap and session tests write their files under
// lib/user, where the loaders look.
struct LinkStart : LinkTest {};

// The transcript line of the start request, by encoding, from the golden
// file.
std::string golden(const std::string& mode) {
  std::ifstream f(std::string(TOLVEX_SOURCE_DIR) + "/ui/lib/ds_link/tests/golden_start.txt");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(mode + " ", 0) == 0) return line.substr(mode.size() + 1);
  // A missing line gives a text no transcript can equal, so the comparison fails and names the
  // mode.
  return "(no golden line " + mode + ")";
}

TEST_F(LinkStart, TheStartBlockMatchesItsGoldenTranscriptInBothEncodings) {
  // The file mixes plain entries with awkward ones: comments, an empty line, blanks and a carriage
  // return round the values, a line without a colon, one of 1036 characters and a last line
  // without a newline. The golden line fixes what the start block carries of them.
  write_file("lib/defaults/ui_resources",
             "# a comment\n"
             "! another\n"
             "\n"
             "font: fixed  \r\n"
             "  colour :\tdark blue\t \n"
             "no colon here\n" +
                 std::string("long: ") + std::string(1030, 'x') + "\n" + "last:v");
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode" : "plain");
    TearDown();
    SetUp();
    start_link("ack\nexpect InitServer\n", unicode);
    std::vector<std::string> sent = lines("> 1 InitServer");
    ASSERT_EQ(sent.size(), 1u) << joined(transcript());
    EXPECT_EQ(sent[0], golden(unicode ? "unicode" : "plain"));
    EXPECT_EQ(finish(), 0) << srv.session.failure;
  }
  // The file outlives TearDown and SetUp, as the loop above needs, so it has to be removed or
  // later starts would read it too.
  std::filesystem::remove(root + "/lib/defaults/ui_resources");
}

TEST_F(LinkStart, TheReplySetsTheServersValues) {
  struct {
    // Values the server leaves out keep their defaults, 325 for the third and 260 for the fourth.
    // A reply of [1,2,-3] thus replaces 325 and leaves 260, while of nine values sent the first
    // seven are kept.
    const char* script;
    std::vector<int32_t> info;  // type, values 1 to 7, flags
    const char* prog_id;
  } cases[] = {
      {"ack\n", {2, 0, 0, 325, 260, 0, 0, 0, 0}, nullptr},
      {"server values=[1,2,-3] flags=0x10 progid=\"p1\"\nack\n", {2, 1, 2, -3, 260, 0, 0, 0, 16}, "p1"},
      {"server type=1 values=[9,8,7,6,5,4,3,2,1]\nack\n", {1, 9, 8, 7, 6, 5, 4, 3, 0}, nullptr},
      // Without DsNserverType the display type is 0.
      {"server hold\nack\nexpect InitServer\nreply DsNshortArray=[5]\n", {0, 5, 0, 325, 260, 0, 0, 0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TearDown();
    SetUp();
    start_link(c.script);
    int32_t info[9] = {};
    EXPECT_EQ(ds_get_server_info(info, 9), c.info[0]);
    EXPECT_EQ(std::vector<int32_t>(info, info + 9), c.info);
    EXPECT_EQ(ds_link.has_prog_id, c.prog_id != nullptr);
    if (c.prog_id) {
      EXPECT_EQ(ds_link.prog_id, c.prog_id);
    }
    EXPECT_EQ(ds_link.state, 1);
    // Three values are asked for and the fourth element is a marker: it must still be -9
    // afterwards.
    int32_t three[4] = {-9, -9, -9, -9};
    ds_get_server_info(three, 3);
    EXPECT_EQ(three[3], -9) << "as many as asked";
  }
}

TEST_F(LinkStart, WithoutADisplayTheTypeIsFiveAndTheValuesZero) {
  for (bool special : {true, false}) {
    TearDown();
    SetUp();
    // A value set beforehand shows that a start without a display clears the seven values but does
    // not touch the flags.
    ds_link.flags = 7;
    // One pass has a server connected that the environment setting makes the start ignore; the
    // other has no connection at all.
    if (special) {
      setenv("SPECIAL_SERVER", "UIINDEPENDANT", 1);
      connect("");
    }
    ASSERT_EQ(ds_init_server(initial_process), 1);
    int32_t info[9];
    EXPECT_EQ(ds_get_server_info(info, 9), 5);
    EXPECT_EQ(std::vector<int32_t>(info, info + 9), (std::vector<int32_t>{5, 0, 0, 0, 0, 0, 0, 0, 7}))
        << "the flags keep their value";
    EXPECT_EQ(ds_link.state, 1);
    if (special) {
      EXPECT_TRUE(lines("> 1 ").empty()) << "nothing is sent";
    }
  }
}

TEST_F(LinkStart, TheReplyIsLookedForAHundredTimesOneSecondApart) {
  struct {
    const char* script;
    int ok;
  } cases[] = {
      // dsrv runs in the run time's waits: a reply it writes at the 99th
      // look is found at the 100th.
      {"server hold\nack\nexpect InitServer\nwait 98000\nreply DsNserverType=2\n", 1},
      {"server hold\nack\nexpect InitServer\nwait 98001\nreply DsNserverType=2\n", 0},
      {"server hold\nack\nexpect InitServer\n", 0},
      {"reply-error InitServer\nack\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TearDown();
    SetUp();
    connect(c.script);
    // The failing cases all look for the same log line, so one left from an earlier case must not
    // count.
    ds_cap_reports().clear();
    int64_t t0 = timer_clock();
    EXPECT_EQ(ds_init_server(initial_process), c.ok);
    int64_t waited = timer_clock() - t0;
    if (c.ok) {
      // The first look comes at once and the others a second apart, so the 100th falls at 99000
      // ms. A reply due at 98000 is there by then; one due a millisecond later is written too
      // late.
      EXPECT_EQ(waited, 99000) << "the 100th look, after 99 sleeps";
      EXPECT_EQ(ds_link.state, 1);
    } else {
      EXPECT_TRUE(ds_reported("No response of display server\n"));
      EXPECT_NE(ds_link.state, 1);
    }
  }
}

TEST_F(LinkStart, AKeymapFileReplacesTheDefaultsLineByLine) {
  write_file("lib/user/kmtest",
             "# bindings of the test\n"
             "\n"
             "f5: action : restart\n"
             "f6:process:ottlkidle\n"
             "f6:subprocess(ottother)\n"
             "f7:string:\"a\\tb\"\n"
             "f8:process\n"
             "f9:action:explode\n"
             "f10:keymap:kmother\n"
             "f11:frobnicate:x\n" +
                 std::string("f12:process:") + std::string(600, 'y') + "\n" + "f5:action:kill\n");
  // The defaults are loaded first so that the test can tell a replaced table from an added one:
  // their key 0x870 must be bound now and unbound after kmtest is loaded.
  keymap_init_defaults();
  int32_t kind, action;
  std::string text;
  ASSERT_TRUE(keymap_binding(0x870, &kind, &text, &action));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(text, "ottstpshell");
  ASSERT_TRUE(keymap_binding(0x872, &kind, &text, &action));
  EXPECT_EQ((std::vector<int32_t>{kind, action}), (std::vector<int32_t>{4, 4}));
  ASSERT_TRUE(keymap_binding(0x864, &kind, &text, &action));
  EXPECT_EQ(action, 3);

  keymap_load("nothere");
  EXPECT_TRUE(keymap_binding(0x870, &kind, &text, &action)) << "a missing file changes nothing";
  keymap_load("kmtest");
  EXPECT_FALSE(keymap_binding(0x870, &kind, &text, &action)) << "the defaults are gone";
  struct {
    const char* key;
    int32_t kind;
    const char* text;
    int32_t action;
  } want[] = {
      {"f5", 4, "", 1},            // bound again later in the file
      {"f6", 3, "ottother", 0},    // the later line wins
      {"f7", 1, "a\tb", 0},        // escapes converted
      {"f10", 5, "kmother", 0},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.key);
    // The kinds seen here are 1 for a string, 3 for a subprocess, 4 for an action and 5 for a
    // keymap. Kinds 1, 3 and 5 carry a text, kind 4 an action number with an empty text.
    ASSERT_TRUE(keymap_binding(al_key_code(w.key), &kind, &text, &action));
    EXPECT_EQ(kind, w.kind);
    EXPECT_EQ(text, w.text);
    EXPECT_EQ(action, w.action);
  }
  // These lines lack a program, name an unknown action or kind, or have a text of 600 characters.
  // Each is skipped by itself: f10, which follows f8 and f9 in the file, was bound.
  for (const char* unbound : {"f8", "f9", "f11", "f12"})
    EXPECT_FALSE(keymap_binding(al_key_code(unbound), &kind, &text, &action)) << unbound;
  EXPECT_TRUE(ds_reported("Unknown action explode\n"));

  // The keymap setting names the file when no name is given; a name that
  // is not a plain file name is refused.
  mr_res.keymap = const_cast<char*>("../kmtest");
  keymap_load(nullptr);
  EXPECT_TRUE(keymap_binding(al_key_code("f5"), &kind, &text, &action)) << "unchanged";
}

TEST_F(LinkStart, ASessionLineStartsItsObjectInAGroupOfItsOwn) {
  write_file("lib/user/sstest",
             "# sessions\n"
             "OTTLKIDLE -geom 10 20 -iconic One two\n"
             "\n"
             "ottlkidle\n");
  start_link("ack\n");
  mr_res.sessions = const_cast<char*>("sstest");
  ds_execute_session_file();
  // The session's processes follow the initial one in the scheduler's order, in the order of their
  // lines.
  process_record* a = sched_next_process(initial_process);
  process_record* b = sched_next_process(a);
  ASSERT_TRUE(a && b) << joined(vmtest::fatals);
  EXPECT_STREQ(a->object, "ottlkidle");
  // The options -geom and -iconic are used up by the window and do not reach the program, which
  // gets the two remaining words and a closing null.
  ASSERT_TRUE(a->argv && a->argv[0] && a->argv[1] && !a->argv[2]);
  EXPECT_STREQ(argv_entry_text(a->argv[0]), "one") << "lower-cased";
  EXPECT_STREQ(argv_entry_text(a->argv[1]), "two");
  // A line with nothing after the object gives no argument list at all, not an empty one.
  EXPECT_EQ(b->argv, nullptr);
  for (process_record* p : {a, b}) {
    EXPECT_EQ(p->pgrp, p->pid);
    EXPECT_NE(ds_of(p)->group, nullptr);
  }
  EXPECT_EQ(ds_of(initial_process)->ids[2], 0u) << "its own window back";
  srv.session.script.clear();
  pump();
  std::string pa = std::to_string(a->pid), pb = std::to_string(b->pid);
  std::vector<std::string> windows = dsrv_dump_windows(srv.session.model);
  // Each window ends up in the group of its own process, with that process as its one holder,
  // although the initial process created it.
  EXPECT_EQ(windows, (std::vector<std::string>{"window 11 group=" + pa + " title=\"ottlkidle\" holders=[" + pa + "]",
                                               "window 12 group=" + pb + " title=\"ottlkidle\" holders=[" + pb + "]"}));
  std::vector<std::string> created = lines("> 1 CreateMainWindow");
  ASSERT_EQ(created.size(), 2u);
  // The request still shows pid 0 and group 0, because the window is made before it is handed
  // over. The geometry and the iconic mark come from the session line.
  EXPECT_EQ(created[0],
            "> 1 CreateMainWindow pid=0 object=11 DsNx=10 DsNy=20 DsNiconic=1 DsNtitle=\"ottlkidle\" DsNmode=1 "
            "DsNflags=1 DsNdisplay=0 DsNprocessGroup=0");
  // The link makes the new process a holder and the destroy request gives up the initial process's
  // hold. Without the link the window would have no holder left.
  EXPECT_EQ(lines("> 1 LinkObject pid=0 object=11 DsNprocess=" + pa).size(), 1u);
  EXPECT_EQ(lines("> 1 DestroyWindow pid=0 object=11").size(), 1u);

  mr_res.sessions = const_cast<char*>("missing");
  ds_execute_session_file();
  EXPECT_TRUE(ds_reported("Can't open session file " + root + "/lib/user/missing\n"));
}

TEST_F(LinkStart, TheFirstProcessTakesOverTheInitialWindow) {
  start_link("ack\n");
  ds_of(initial_process)->ids[2] = uint32_t(open_mwindow("init process", nullptr));
  process_record* first = spawn();
  ASSERT_TRUE(first);
  EXPECT_EQ(ds_of(first)->ids[2], ds_of(initial_process)->ids[2]) << "linked at its creation";
  // The take-over ends the initial process's hold and gives the first process a group of its own.
  // The server then shows the object's name as title in place of the one the window was opened
  // with.
  ds_take_over_display(first);
  EXPECT_EQ(ds_of(initial_process)->ids[2], 0u);
  EXPECT_EQ(first->pgrp, first->pid);
  pump();
  std::string p = std::to_string(first->pid);
  EXPECT_EQ(dsrv_dump_windows(srv.session.model),
            (std::vector<std::string>{"window 11 group=" + p + " title=\"ottlkidle\" holders=[" + p + "]"}));
}

TEST_F(LinkStart, TheCloseWaitsTwoSecondsMoreWithinTenOfTheStart) {
  struct {
    int64_t after_ms;
    int64_t sleeps;
  } cases[] = {{1000, 7000}, {9999, 7000}, {10000, 5000}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    start_link("ack\n");
    // The start itself may have used some time, so the sleep is reckoned from start_ms to land
    // exactly after_ms past it. The cases 9999 and 10000 show that the ten seconds exclude their
    // end: 7000 ms before it, 5000 from it on.
    timer_sleep(int32_t(ds_link.start_ms + c.after_ms - timer_clock()));
    int64_t t0 = timer_clock();
    ds_close_server();
    EXPECT_EQ(timer_clock() - t0, c.sleeps) << c.after_ms;
    EXPECT_EQ(ds_link.state, 0);
    EXPECT_EQ(ds_rt.out, nullptr);
    // dsrv reads the request when it is pumped, after the run time has already dropped its output
    // stream.
    pump();
    EXPECT_EQ(lines("> 1 CloseServer pid=0 object=0").size(), 1u);
  }
}

TEST_F(LinkStart, ALostLinkIsClosedWithoutAWord) {
  start_link("ack\n");
  ds_link_lost();
  // The capture starts after the link was marked lost, so the message it finds was logged by the
  // close.
  vmwire::log_capture log;
  int64_t t0 = timer_clock();
  ds_close_server();
  EXPECT_EQ(timer_clock(), t0) << "no pause";
  pump();
  EXPECT_TRUE(lines("> 1 CloseServer").empty());
  EXPECT_TRUE(vmtest::VmTest::has(log.texts(), "Detected Display Server Termination")) << joined(log.texts());
}

}  // namespace
}  // namespace linktest
