// The dispatcher against dsrv: several messages in one call, the stop at a
// synchronise answer, replies nobody keeps, signals, key bindings, the
// server's fatal errors, DLL and bridge events.
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "logic/mir/mir/mr_dbgrec.h"
#include "ui/lib/ds_link/ds_proc.h"

namespace linktest {
namespace {

// Each test gives dsrv a script, reads what it sends through DsReadInput (or calls DsReadSignal
// directly) and checks the effects: events in a group's or process's queue, process states, flags
// in ds_rt, and the free count of the event pool. Processes whose pids appear in the script are
// spawned before up(), which connects and takes the start reply so that the messages under test
// are read by the test's own call. Answers to the server become visible to the script only after
// pump(). Tests with several cases call TearDown and SetUp themselves, so that no case inherits
// the previous link.
struct LinkInput : LinkTest {
  // dsrv runs the script; the link is up without its own start (the start
  // request has gone out and its reply is taken).
  void up(const std::string& script, bool unicode = false) {
    connect_started(script, unicode);
    // State 1 counts as up; with state 0 a call such as ds_recv_dll sends nothing.
    ds_link.state = 1;
    ds_link.type = 2;
    pump();
  }
};

// The mask keeps the field at four digits. A wider value would print more and shift the fields
// behind it in a raw frame; 12 gives 000C.
std::string hex_be16(uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}
// Eight digits and the closing null need 9 of the 12 bytes; a length of 24 gives 00000018.
std::string hex_be32(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The class returned is that of the last message read, here the signal, although a reply and an
// event came before it in the same call.
TEST_F(LinkInput, OneCallReadsAReplyAnEventAndASignal) {
  up("ack\nexpect GetObject\nreply DsNwidth=80\nevent DsNbuttonPress group=0 11 1 2 3 4 5 6\nsignal 4 0 0\n");
  // The script holds at its expect line, so the request has to be sent and pumped before the
  // reply, the event and the signal can follow.
  DsStartRequest(ds_rt, DS_GetObject, 0, 12);
  DsSendMessage(ds_rt);
  pump();
  bool flush = ds_rt.flush_each;
  EXPECT_EQ(DsReadInput(), DS_CLASS_SIGNAL);
  EXPECT_EQ(ds_of(initial_process)->reply->state, 1) << "a reply for process 0 is the initial process's";
  ds_value v;
  ASSERT_EQ(DsGetReplyAttribute(0, DsNwidth, &v), 1);
  EXPECT_EQ(v.number, 80);
  // The row holds type, group, window and the first of the event's six values.
  EXPECT_EQ(group_events(0), (std::vector<std::vector<int32_t>>{{1, 0, 11, 1}}));
  EXPECT_NE(ds_rt.flush_each, flush) << "signal 4 toggles flushing";
  EXPECT_EQ(DsNextReply(0, 0), 1);
  EXPECT_EQ(DsNextReply(0, 0), 0) << "taken";
  EXPECT_EQ(DsReadInput(), 0) << "nothing waits";
}

TEST_F(LinkInput, ASynchroniseAnswerStopsTheLoopAndKeepsWhatIsBehind) {
  up("ack\nraw 9AEA0007\nevent DsNsetFocus group=0 11\n");
  // The call returns at the answer with the focus event still unread; the next call finds it and
  // files it.
  EXPECT_EQ(DsReadInput(), DS_CLASS_SYNC);
  EXPECT_TRUE(group_events(0).empty());
  EXPECT_EQ(DsReadInput(), DS_CLASS_EVENT);
  EXPECT_EQ(group_events(0), (std::vector<std::vector<int32_t>>{{12, 0, 11, 0}}));
}

TEST_F(LinkInput, AReplyForAnUnknownProcessIsReadPastWithTheMarksInItsBlock) {
  // Inside the block: a reply for process 0, as a frame search would find it.
  std::string fake = "9AEA0003" + hex_be16(DS_GetObject) + "00000000" "0000000C" "00000001" + hex_be16(DsNwidth) + "0000029A";
  // Process 00000063 is 99, the number in the report expected below. Two hex digits make a byte,
  // so the 48 digits of the false frame give a block length of 24. A reader that ignored this
  // length would resume inside the block.
  std::string reply = "9AEA0003" + hex_be16(DS_GetObject) + "00000063" "0000000C" "00000001" + hex_be16(DsNdata) +
                      hex_be32(uint32_t(fake.size() / 2)) + fake;
  // The focus event behind the reply arrives only if reading resumed at the exact end of the
  // block.
  up("ack\nraw " + reply + "\nevent DsNsetFocus group=0 11\n");
  EXPECT_EQ(DsReadInput(), DS_CLASS_EVENT);
  EXPECT_EQ(ds_of(initial_process)->reply->state, 0) << "the false frame was not taken";
  EXPECT_EQ(group_events(0).size(), 1u);
  EXPECT_TRUE(ds_reported("Unknown process 99\n"));
}

TEST_F(LinkInput, EventsForMissingTargetsAreDropped) {
  up("ack\nevent DsNsetFocus group=77 11\nevent DsNtimerEvent pid=55 3\n");
  // The pool's free count shows whether a dropped event gave its item back; a lost item would
  // leave it lower.
  int free_before = ds_event_pool_free();
  EXPECT_EQ(DsReadInput(), DS_CLASS_EVENT);
  EXPECT_EQ(ds_event_pool_free(), free_before) << "their items went back";
}

TEST_F(LinkInput, SignalsDoWhatTheirTableSays) {
  process_record* a = spawn();
  process_record* b = spawn();
  process_record* c = spawn();
  ASSERT_TRUE(a && b && c);
  // b and c in group 77.
  for (process_record* p : {b, c}) {
    // Each process leaves the group it was spawned with. The group pointer and pgrp are changed
    // together, so that signal 2 with value 77 finds both processes.
    destroy_process_group(p->pgrp);
    ds_of(p)->group = get_process_group(77, 77);
    p->pgrp = 77;
  }
  write_file("lib/user/kmsig", "f5:action:kill\n");
  mr_res.s3gl_shell = const_cast<char*>("ottlkidle");
  mr_res.debug_tool = const_cast<char*>("ottlkidle");
  struct {
    int32_t type, v1, v2;
    const char* report;  // what it reports, or null
  } rows[] = {
      {0, 0, 0, nullptr},  {4, 0, 1, nullptr}, {1, 0, 0, nullptr},  {1, -1, 0, nullptr}, {2, 77, 0, nullptr},
      {3, -1, 0, nullptr}, {6, 0, 0, nullptr}, {7, 0, 0, nullptr},  {8, -1, 0, nullptr}, {10, 0, 1, nullptr},
      {9, 0, 0, "Unknown signal type 9\n"},    {11, 1, 2, "Unknown signal type 11\n"}, {5, 1, 0, "Internal error\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.v1) + " " + std::to_string(r.v2));
    ds_cap_reports().clear();
    // -1 in a row stands for a's pid, which is looked up for each row because a is replaced along
    // the way.
    int32_t v1 = r.v1 == -1 ? a->pid : r.v1;
    int processes = 0;
    // Counted before the signal, so that rows 6 and 10 can show that exactly one process was
    // added.
    for (process_record* p = sched_first_process(); p; p = sched_next_process(p)) processes++;
    bool trace = ds_rt.trace, flush = ds_rt.flush_each;
    switch (r.type) {
      case 3: {
        // A process under the debugger: its group's queue is emptied.
        static dbg_state state{};
        // The state is static because a keeps a pointer to it beyond this block, until the check
        // after the signal clears it.
        state.group = a->pgrp;
        a->debugger = &state;
        // The queue needs an event in it, or the check that the signal emptied it would prove
        // nothing.
        int32_t ev[12] = {DsEsetFocus, a->pgrp, 11};
        post_process_event(ev);
        break;
      }
      case 7: mr_res.keymap = const_cast<char*>("kmsig"); break;
      case 8:
        // The process must catch 0x10 and be asleep before the signal; afterwards it is running
        // with that bit pending.
        a->caught_signals |= 0x10;
        make_sleeping(a);
        break;
      default: break;
    }
    DsReadSignal(r.type, v1, r.v2);
    int after = 0;
    for (process_record* p = sched_first_process(); p; p = sched_next_process(p)) after++;
    int32_t kind, action;
    std::string text;
    switch (r.type) {
      case 0: EXPECT_NE(ds_rt.trace, trace); break;
      case 4:
        EXPECT_NE(ds_rt.flush_each, flush);
        EXPECT_TRUE(ds_rt.synchronous) << "value 2 is the synchronous mode";
        // Switched back, so that the later rows do not run in synchronous mode.
        DsSetSynchronize(ds_rt, 0);
        break;
      case 1:
        // Value 0 names no process to end, so a survives it; with a's pid the same signal
        // terminates a.
        if (r.v1 == 0) EXPECT_NE(a->state, P_TERM);
        else EXPECT_EQ(a->state, P_TERM);
        break;
      case 2:
        EXPECT_EQ(b->state, P_TERM);
        EXPECT_EQ(c->state, P_TERM);
        break;
      case 3:
        EXPECT_EQ(debug_resets, std::vector<int32_t>{a->pid});
        EXPECT_TRUE(group_events(a->pgrp).empty());
        a->debugger = nullptr;
        break;
      case 6:
      case 10: EXPECT_EQ(after, processes + 1) << "a process of its own started"; break;
      case 7:
        EXPECT_TRUE(keymap_binding(al_key_code("f5"), &kind, &text, &action));
        mr_res.keymap = nullptr;
        break;
      case 8:
        EXPECT_EQ(a->state, P_RUN) << "woken";
        EXPECT_TRUE(a->pending_signals & 0x10);
        break;
      default: break;
    }
    if (r.report) {
      EXPECT_TRUE(ds_reported(r.report)) << joined(ds_cap_reports());
    }
    if (r.type == 1 && r.v1 == -1) {
      // Every further row needs a process a.
      a = spawn();
    }
  }
  mr_res.s3gl_shell = nullptr;
  mr_res.debug_tool = nullptr;
}

TEST_F(LinkInput, TheMemoryReportOfSignal10GoesToStandardError) {
  testing::internal::CaptureStderr();
  // The second value chooses the action of signal 10: 0 writes the report, while 1 starts a
  // process, as the table above has it.
  DsReadSignal(10, 0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("********** start m_help tolvex ***********\n", 0), 0u) << err.substr(0, 200);
  EXPECT_NE(err.find("************* end m_help *****************\n"), std::string::npos);
}

TEST_F(LinkInput, SignalFiveStopsTheRunTime) {
  struct {
    int32_t v1, v2;
    int link_state_after;
  } cases[] = {{0, 1, 0}, {0, 0, 0}};
  // A stop ends the link, so each case begins with a fresh one. Status starts at -1 and becomes 0
  // only if the signal really throws stopped.
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    start_link("ack\n");
    int status = -1;
    try {
      DsReadSignal(5, c.v1, c.v2);
    } catch (const stopped& s) {
      status = s.status;
    }
    EXPECT_EQ(status, 0) << "the run time's normal end";
    EXPECT_EQ(ds_link.state, c.link_state_after);
    pump();
    // Value 2 = 1 closes the link as the end does; with both values 0 it
    // is closed already.
    EXPECT_EQ(lines("> 1 CloseServer").size(), c.v2 == 1 ? 1u : 0u);
  }
}

TEST_F(LinkInput, AStringBindingTypesItsCharactersIntoTheGroupsQueue) {
  // f7 is bound to two characters, and ~a matches the letter a only when modifier 2048 comes with
  // it. The three key presses therefore file four events: a and b, then z, then a plain a.
  write_file("lib/user/kmstr", "f7:string:\"ab\"\n~a:string:\"z\"\n");
  keymap_load("kmstr");
  up("ack\nkey group=0 window=11 f7\nkey group=0 window=11 modifier=2048 \"a\"\nkey group=0 window=11 \"a\"\n");
  DsReadInput();
  EXPECT_EQ(group_events(0), (std::vector<std::vector<int32_t>>{
                                 {4, 0, 11, 'a'}, {4, 0, 11, 'b'},  // f7
                                 {4, 0, 11, 'z'},                   // a with the modifier: ~a
                                 {4, 0, 11, 'a'},                   // a alone is not bound
                             }));
}

// The filing looks its target up once: the keymap, the queue and the wake
// all go by it.
TEST_F(LinkInput, WhomAnEventIsFiledForIsWokenAndAGroupWithoutKeymapTakesTheKeyAsItIs) {
  write_file("lib/user/kmwake", "f7:string:\"ab\"\n");
  keymap_load("kmwake");
  process_record* p = spawn();
  process_record* q = spawn();
  ASSERT_TRUE(p && q);
  // Both are blocked first, so that a wake shows as P_RUN. Only q is named by the timer event, so
  // p has to stay blocked.
  make_blocking(p);
  make_blocking(q);
  up("ack\nevent DsNtimerEvent pid=" + std::to_string(q->pid) + " 3\n");
  DsReadInput();
  EXPECT_EQ(q->state, P_RUN) << "a process-queue event wakes its process";
  EXPECT_EQ(p->state, P_BLOCK);
  EXPECT_EQ(own_events(q), (std::vector<std::vector<int32_t>>{{DsEtimerEvent, q->pid, 3, 0}}));
  // f7 for a blocked process's group, whose keymap is on or off.
  for (int keymap : {1, 0}) {
    SCOPED_TRACE(keymap);
    srv.session.script.clear();
    TearDown();
    SetUp();
    keymap_load("kmwake");
    p = spawn();
    ASSERT_TRUE(p);
    // With the flag at 1, f7 is replaced by its string and files two events; with 0 the key code
    // itself is filed as one. The process wakes in both cases.
    static_cast<ds_process_group*>(ds_of(p)->group)->keymap = keymap;
    make_blocking(p);
    up("ack\nkey group=" + std::to_string(p->pgrp) + " window=11 f7\n");
    DsReadInput();
    EXPECT_EQ(p->state, P_RUN) << "what was filed for the group wakes it";
    if (keymap)
      EXPECT_EQ(group_events(p->pgrp), (std::vector<std::vector<int32_t>>{{4, p->pgrp, 11, 'a'}, {4, p->pgrp, 11, 'b'}}));
    else
      EXPECT_EQ(group_events(p->pgrp), (std::vector<std::vector<int32_t>>{{4, p->pgrp, 11, al_key_code("f7")}}))
          << "a group without the keymap gets the bound key itself";
  }
}

TEST_F(LinkInput, AKeyBoundToAProcessStartsItInAGroupOfItsOwn) {
  write_file("lib/user/kmproc", "f5:process:ottlkidle\nf6:action:kill\n");
  keymap_load("kmproc");
  process_record* victim = spawn();
  up("ack\nkey group=0 f5\n");
  DsReadInput();
  // The victim was spawned first, so a process started by the key is the next one in the
  // scheduler's order.
  process_record* started = sched_next_process(victim);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->pgrp, started->pid);
  EXPECT_TRUE(group_events(0).empty()) << "the key press was consumed";
  // Without bit 4 of exec_perms nothing starts.
  al_settings.exec_perms = 1;
  srv.session.script.clear();
  TearDown();
  SetUp();
  // Set again after SetUp, so that the value holds whatever SetUp leaves there. The f6 press
  // behind f5 shows that a refused start neither stops the reading nor blocks the kill action.
  al_settings.exec_perms = 1;
  keymap_load("kmproc");
  process_record* only = spawn();
  up("ack\nkey group=0 f5\nkey group=0 f6\n");
  DsReadInput();
  EXPECT_EQ(sched_next_process(only), nullptr);
  EXPECT_EQ(only->state, P_TERM) << "f6 kills the first process of the group";
}

TEST_F(LinkInput, AFatalErrorEndsTheProcessItNamesOnce) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "not synchronous");
    TearDown();
    SetUp();
    process_record* a = spawn();
    process_record* b = spawn();
    ASSERT_TRUE(a && b);
    // Both fatal messages name b and arrive before the synchronise answer, so DsSendSync meets
    // them while it waits. The second must not terminate b or report again: one message is
    // expected in all.
    up("silent\nack\nsync\nfatal " + std::to_string(b->pid) + "\nfatal " + std::to_string(b->pid) +
       "\nraw 9AEA0007\n");
    // Making a current separates the process named in the error from the one that happens to be
    // running.
    switch_to_process(a);
    DsSetSynchronize(ds_rt, synchronous);
    EXPECT_EQ(DsSendSync(ds_rt, -1), 1);
    DsSetSynchronize(ds_rt, 0);
    switch_to_process(initial_process);
    EXPECT_EQ(b->state, P_TERM);
    EXPECT_NE(a->state, P_TERM) << "not the current process";
    EXPECT_EQ(messages, std::vector<std::string>{"4:process terminated by display server"});
  }
}

TEST_F(LinkInput, ADllEventAndABridgeRequestAreAnsweredAndReleased) {
  up("ack\nevent DsNDLLEvent group=0 11\next-event DsNxmaRequestEvent group=0 object=7 DsNmode=1\n"
     "expect SendDLL pid=0 object=0\nexpect XmaReply object=7 DsNmode=1 DsNerror=1\n");
  int free_before = ds_event_pool_free();
  // Reading the two events sends SendDLL and XmaReply; the pump then lets the script match them.
  // Its position reaches the end only if both were as expected.
  DsReadInput();
  pump();
  EXPECT_TRUE(group_events(0).empty());
  EXPECT_EQ(ds_event_pool_free(), free_before);
  EXPECT_EQ(srv.session.at, srv.session.script.size()) << srv.session.failure;
}

TEST_F(LinkInput, TheLibraryCallServersResultGoesOutAsRecvDLL) {
  up("ack\nexpect RecvDLL pid=0 object=0 DsNstring=\"lib fn(1)\" DsNreturnString=\"42\" DsNmode=2\n"
     "expect RecvDLL DsNstring=\"\" DsNreturnString=\"\" DsNmode=0\n");
  ds_recv_dll("lib fn(1)", "42", 2);
  // Null strings go out as empty ones, which the second expect line checks.
  ds_recv_dll(nullptr, nullptr, 0);
  pump();
  EXPECT_EQ(srv.session.at, srv.session.script.size()) << srv.session.failure;
  // A link that is not up sends nothing.
  ds_link.state = 0;
  ds_recv_dll("x", "y", 1);
  EXPECT_EQ(finish(), 0) << srv.session.failure;
  EXPECT_EQ(lines("> 1 RecvDLL").size(), 2u);
}

TEST_F(LinkInput, AnExtendedEventBringsItsAttributesToTheTakingProcess) {
  up("ack\next-event DsNgridEvent group=0 object=7 DsNrow=4 DsNcolumn=5 DsNtitle=\"t\"\n");
  DsReadInput();
  // The process is spawned after the event was read: the event waits in group 0 until next_event
  // takes it, and the attributes are then found under the taker's pid.
  process_record* p = spawn();
  int32_t area[12];
  ASSERT_EQ(next_event(p, area), 1);
  // The object stands third, where other events carry the window, followed by row 4 and column 5.
  EXPECT_EQ((std::vector<int32_t>{area[0], area[1], area[2], area[3], area[4]}),
            (std::vector<int32_t>{DsEgridEvent, 0, 7, 4, 5}));
  ds_value v;
  ASSERT_EQ(DsGetProcEventAttribute(p->pid, DsNtitle, &v), 1);
  EXPECT_STREQ(static_cast<const char*>(v.ptr), "t");
  // The length is 1 for "t", without the closing null.
  EXPECT_EQ(DsGetProcEventLength(p->pid, DsNtitle), 1);
}

}  // namespace
}  // namespace linktest
