// The character-screen and event built-ins under the interpreter: a held
// cursor query lets another process run and goes out once, the current
// window follows creation and destruction, next.event fills arrays of any
// size with at most 12 elements, keyin$(99) does not wait.
#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

// Runs small assembled programs against a scripted dsrv and looks at what their built-ins
// returned. A program passes its results to lk.note, which stores them in rec, and the test reads
// rec once run_all has come back. The script given to start_link fixes the requests dsrv expects
// and its answers, and the transcript shows how often a request went out. The programs are made
// once for the suite; rec and the two test built-ins are set anew in SetUp, which the tests with
// several rounds call themselves between rounds.
struct note_record {
  std::vector<std::vector<int32_t>> notes;  // lk.note's arguments, one list per call
  std::vector<std::string> texts;           // its string arguments
  int32_t ticks = 0;
  // Below zero means that nothing has been noted yet, which a count of 0 ticks could not tell
  // apart.
  int32_t ticks_at_first_note = -1;
};
// Global, since a built-in is a plain function that gets nothing but its argument count.
note_record rec;

// lk.note(values...): longs as they are, long arrays element by element,
// strings into texts.
int lk_note(int argc) {
  if (rec.ticks_at_first_note < 0) rec.ticks_at_first_note = rec.ticks;
  std::vector<int32_t> v;
  for (int i = 0; i < argc; i++) {
    symbol* s = arg(i);
    // The flags decide how the value is read: an array gives size elements, a string size bytes,
    // and anything else one long.
    if (s->flags & SYMF_ARRAY) {
      const int32_t* d = static_cast<const int32_t*>(s->value.p);
      for (int32_t k = 0; k < s->size; k++) v.push_back(d[k]);
    } else if (s->flags & SYMF_STRING) {
      // Taken with its size, so that a string holding just a NUL arrives with length 1 and not as
      // an empty one.
      rec.texts.emplace_back(s->value.s, size_t(s->size));
    } else {
      v.push_back(get_lval_arg(s));
    }
  }
  // Added even when v is empty: a call with a string alone still counts as a note, which is the
  // third one in the next.event test.
  rec.notes.push_back(v);
  return 0;
}
int lk_tick(int) {
  rec.ticks++;
  return 0;
}

// The result of get.cp goes to s, and the note then holds s, c and r in that order: status,
// column, row.
const char* k_getcp =
    ".object\n.var c long\n.var r long\n.var s long\n.function main\n.locals c r s\n"
    "        PUSH s\n        PUSH c\n        PUSH r\n        JSR get.cp 2\n        MOVE\n"
    "        PUSH s\n        PUSH c\n        PUSH r\n        JSR_P lk.note 3\n"
    "        JSR_0P abort\n.end\n";
// Counts from 0 and goes round again while i is at most 1999, so lk.tick is called exactly 2000
// times.
const char* k_count =
    ".object\n.var i long extern\n.function main\n.externs i\n"
    "        PUSH i\n        PUSHINT 0\n        MOVE\n"
    "loop:   JSR_0P lk.tick\n        X_INCR i\n        PUSH i\n        PUSHINT 1999\n        br.cble @loop\n"
    "        JSR_0P abort\n.end\n";
// Two windows; the second destroyed while current: the server names the
// new current one.
const char* k_windows =
    ".object\n.var a long\n.var b long\n.var c long\n.function main\n.locals a b c\n"
    "        PUSH a\n        PUSHINT 5\n        PUSHINT 20\n        PUSHINT 2\n        PUSHINT 3\n"
    "        JSR new.window 4\n        MOVE\n"
    "        PUSH b\n        PUSHINT 3\n        PUSHINT 10\n        PUSHINT 1\n        PUSHINT 1\n"
    "        JSR new.window 4\n        MOVE\n"
    "        PUSH c\n        JSR_0 current.window\n        MOVE\n"
    "        PUSH a\n        PUSH b\n        PUSH c\n        JSR_P lk.note 3\n"
    "        PUSH b\n        JSR_P del.window 1\n"
    "        PUSH c\n        JSR_0 current.window\n        MOVE\n"
    "        PUSH c\n        JSR_P lk.note 1\n"
    "        JSR_0P abort\n.end\n";
// Reads two events, into an array of 5 and one of 20, noting the type returned and then the whole
// array. Last it notes what keyin$(99) gives with the queue empty.
const char* k_events =
    ".object\n.var t long\n.var e5 long array 5\n.var e20 long array 20\n.var k string 4\n"
    ".function main\n.locals t e5 e20 k\n"
    "        PUSH t\n        PUSH e5\n        JSR next.event 1\n        MOVE\n"
    "        PUSH t\n        PUSH e5\n        JSR_P lk.note 2\n"
    "        PUSH t\n        PUSH e20\n        JSR next.event 1\n        MOVE\n"
    "        PUSH t\n        PUSH e20\n        JSR_P lk.note 2\n"
    "        PUSHINT 99\n        JSR keyin$ 1\n        JSR_P lk.note 1\n"
    "        JSR_0P abort\n.end\n";
// The cursor's row, column and both, with the variables set beforehand.
const char* k_cursor =
    ".object\n.var a long\n.var b long\n.var s long\n.var c long\n.var r long\n.function main\n.locals a b s c r\n"
    "        PUSH c\n        PUSHINT 7\n        MOVE\n        PUSH r\n        PUSHINT 8\n        MOVE\n"
    "        PUSH a\n        JSR_0 get.row\n        MOVE\n"
    "        PUSH b\n        JSR_0 get.col\n        MOVE\n"
    "        PUSH s\n        PUSH c\n        PUSH r\n        JSR get.cp 2\n        MOVE\n"
    "        PUSH a\n        PUSH b\n        PUSH s\n        PUSH c\n        PUSH r\n        JSR_P lk.note 5\n"
    "        JSR_0P abort\n.end\n";
// The server's signal 6 (start the shell program) sent by the program.
const char* k_signal =
    ".object\n.function main\n"
    "        PUSHINT 6\n        PUSHINT 0\n        PUSHINT 0\n        JSR_P send.signal 3\n"
    "        JSR_0P abort\n.end\n";

struct LinkBuiltins : LinkTest {
  static void SetUpTestSuite() {
    // The base comes first, as it sets up the temporary installation that the programs are made
    // in.
    LinkTest::SetUpTestSuite();
    make("ottlkgetcp", k_getcp);
    make("ottlkcnt", k_count);
    make("ottlkwins", k_windows);
    make("ottlkevts", k_events);
    make("ottlkcurs", k_cursor);
    make("ottlksig", k_signal);
  }
  int old_slice = 0;
  void SetUp() override {
    LinkTest::SetUp();
    rec = note_record{};
    // Set for each test, because the base's TearDown empties the list.
    test_builtins() = {{"lk.note", lk_note}, {"lk.tick", lk_tick}};
    // mr_res outlives the test, so the old slice is kept here and put back in TearDown.
    old_slice = mr_res.timeslice;
    mr_res.timeslice = 64;
  }
  void TearDown() override {
    mr_res.timeslice = old_slice;
    LinkTest::TearDown();
  }
};

TEST_F(LinkBuiltins, AHeldCursorQueryLetsOthersRunAndGoesOnce) {
  // One CreateProcess for each of the two programs, then the query, whose answer is held back for
  // 5000 on the simulated clock.
  start_link(
      "ack\nexpect CreateProcess\nexpect CreateProcess\nexpect GetCWindow DsNtype=11\nwait 5000\n"
      "reply DsNrow=3 DsNcolumn=4\n");
  ASSERT_TRUE(spawn("ottlkgetcp") && spawn("ottlkcnt"));
  run_all();
  ASSERT_EQ(rec.notes.size(), 1u) << joined(vmtest::fatals);
  EXPECT_EQ(rec.notes[0], (std::vector<int32_t>{1, 5, 4})) << "status, column + 1, row + 1";
  // The first program can note only after its answer. All 2000 ticks having come before shows that
  // its wait gave the interpreter to the counter.
  EXPECT_EQ(rec.ticks_at_first_note, 2000) << "the counter finished while the answer was out";
  pump();
  // The built-in is run again when the answer is there; that second run must take the answer and
  // not ask once more.
  EXPECT_EQ(lines("> 1 GetCWindow").size(), 1u);
}

TEST_F(LinkBuiltins, TheCurrentWindowFollowsCreationAndDestruction) {
  // The first current.window has no line here, so it must be answered without a request. Only
  // after window 12 is gone does the run time ask, and it is told 11.
  start_link(
      "ack\nexpect CreateProcess\nexpect CreateCWindow\nexpect CreateCWindow\nexpect DestroyWindow object=12\n"
      "expect GetMainWindow object=0 DsNtype=21\nreply DsNobject=11\n");
  ASSERT_TRUE(spawn("ottlkwins"));
  run_all();
  ASSERT_EQ(rec.notes.size(), 2u) << joined(vmtest::fatals);
  EXPECT_EQ(rec.notes[0], (std::vector<int32_t>{11, 12, 12}));
  EXPECT_EQ(rec.notes[1], (std::vector<int32_t>{11})) << "the server's answer";
  // Lets dsrv read what is still under way before the transcript is counted.
  pump();
  auto created = lines("> 1 CreateCWindow");
  ASSERT_EQ(created.size(), 2u);
  // The first window was asked for with 5, 20, 2, 3: rows and columns go out as they are, while
  // the position counts from 0 on the wire, so row 2 becomes 1 and column 3 becomes 2.
  EXPECT_NE(created[0].find("DsNparent=0 DsNtype=1 DsNcolumn=2 DsNrow=1 DsNcolumns=20 DsNrows=5 "
                            "DsNforeground=7 DsNbackground=0"),
            std::string::npos)
      << created[0];
  EXPECT_EQ(lines("> 1 DestroyWindow").size(), 1u);
}

TEST_F(LinkBuiltins, NextEventFillsAtMostTwelveElements) {
  start_link("ack\nexpect CreateProcess\n");
  process_record* p = spawn("ottlkevts");
  ASSERT_TRUE(p);
  const int32_t button[12] = {DsEbuttonPress, p->pid, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
  const int32_t grid[12] = {DsEgridEvent, p->pid, 2, 3, 4, 5, 6, 7, 8, 9, 10, int32_t(0xFFFE0003u)};
  // Both events are queued before the program runs, so that its two next.event calls find them in
  // this order and need not wait.
  ASSERT_EQ(post_event_to(p->pid, button), p->pid);
  ASSERT_EQ(post_event_to(p->pid, grid), p->pid);
  run_all();
  ASSERT_EQ(rec.notes.size(), 3u) << joined(vmtest::fatals);
  EXPECT_EQ(rec.notes[0], (std::vector<int32_t>{1, 1, 2, 3, 4, 6})) << "type, words 2, 3, 4 and 6";
  // The first 29 is the returned type and the second is element 0. Elements 1 to 11 follow, ending
  // in the two halves 3 and -2, and then eight zeros.
  std::vector<int32_t> want20 = {29, 29, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3, -2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(rec.notes[1], want20) << "elements 12 to 19 untouched";
  ASSERT_EQ(rec.texts.size(), 1u);
  EXPECT_EQ(rec.texts[0], std::string(1, '\0')) << "keyin$(99) without a key: one NUL at once";
}

// The cursor answered, then refused by the server: get.row and get.col
// give 0 after an error reply, get.cp -1 and leaves its variables.
TEST_F(LinkBuiltins, CursorQueriesAnsweredAndRefused) {
  // The server counts from 0 and the built-ins from 1, so row 3 and column 4 come back as 4 and 5.
  // The 7 and 8 in the refused row are what the program put in its variables beforehand.
  struct row {
    const char* what;
    std::string reply;
    std::vector<int32_t> note;  // get.row, get.col, get.cp, its column, its row
  } rows[] = {
      {"answered", "reply DsNrow=3 DsNcolumn=4\n", {4, 5, 1, 5, 4}},
      {"an error reply", "reply-error\n", {0, 0, -1, 7, 8}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string script = "ack\nexpect CreateProcess\n";
    // Three queries, one each for get.row, get.col and get.cp; the position is not remembered from
    // one to the next.
    for (int i = 0; i < 3; i++) script += "expect GetCWindow DsNtype=11\n" + r.reply;
    start_link(script);
    ASSERT_TRUE(spawn("ottlkcurs"));
    run_all();
    ASSERT_EQ(rec.notes.size(), 1u) << joined(vmtest::fatals);
    EXPECT_EQ(rec.notes[0], r.note);
    EXPECT_EQ(finish(), 0) << srv.session.failure;
    // Each row needs a new dsrv and link. The SetUp after it also leaves a fixture for the
    // framework's own TearDown to take down.
    TearDown();
    SetUp();
  }
}

// send.signal acts as the server's own signal, with no check of its own:
// a start still needs bit 4 of the user's exec_perms.
TEST_F(LinkBuiltins, SendSignalStartsOnlyWithTheUsersStartRight) {
  // An array and not a literal, since s3gl_shell is a pointer to writable characters.
  char shell[] = "ottlkcnt";
  // 4 | 1 has the start bit and 1 has not, so just the first round may start the counter.
  for (int32_t perms : {4 | 1, 1}) {
    SCOPED_TRACE(perms);
    int32_t old_perms = al_settings.exec_perms;
    char* old_shell = mr_res.s3gl_shell;
    al_settings.exec_perms = perms;
    mr_res.s3gl_shell = shell;
    start_link("ack\nexpect CreateProcess\n");
    ASSERT_TRUE(spawn("ottlksig"));
    run_all();
    pump();
    // Put back before the checks, so that a failing one cannot leave the changed settings, or a
    // pointer to the local shell, behind.
    al_settings.exec_perms = old_perms;
    mr_res.s3gl_shell = old_shell;
    std::vector<std::string> started;
    // The signalling program is announced by a CreateProcess too, so the lines are picked by the
    // name of the program started.
    for (const auto& l : lines("> 1 CreateProcess"))
      if (l.find("DsNname=\"ottlkcnt\"") != std::string::npos) started.push_back(l);
    EXPECT_EQ(started.size(), perms & 4 ? 1u : 0u) << joined(lines("> 1 CreateProcess"));
    EXPECT_EQ(rec.ticks, perms & 4 ? 2000 : 0) << "the started program ran";
    // A start refused for lack of the right passes quietly and does not stop the sender.
    EXPECT_TRUE(vmtest::fatals.empty()) << joined(vmtest::fatals);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace linktest
