// Fatal errors (the report, the end of the process, the debugger's error
// point, processes in creation) and retry points (set by re-execution,
// valid while their frame lives, the delay of key 1).
#include <cstdlib>

#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

namespace vmtest {
namespace {

// The program loops for ever, so the process never ends by itself and any change of its state
// comes from the call under test.
const char* k_idle =
    ".object names\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

// The hooks are plain function pointers and carry no object of their own, so the fakes below keep
// what they saw in globals, which SetUp resets for each test.
std::vector<std::string> sent;
void record_send(int32_t, int level, const char* t) { sent.push_back(std::to_string(level) + ":" + t); }
const char* name_of_function(object_link*, const uint8_t*) { return "calc.total"; }
int g_error_point;
int take_error_point(process_record*) { return g_error_point; }
uint32_t g_alarm_ms;
void record_alarm(process_record*, uint32_t ms) { g_alarm_ms = ms; }
int g_test_retry;
int test_retry_on() { return g_test_retry; }

const mr_ds_hooks k_ds = {.send_message = record_send};
const mr_dbg_hooks k_dbg = {.error_point = take_error_point, .function_name = name_of_function};
const mr_db_hooks k_db = {.retry_alarm = record_alarm, .retry_test_mode = test_retry_on};

// Each test runs with `p` as the current process, so cpu holds its registers and a fatal error
// strikes `p`, not the initial process.
class FatalTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    make("oftidle", k_idle);
  }
  void SetUp() override {
    VmTest::SetUp();
    sent.clear();
    g_error_point = 0;
    g_alarm_ms = 0;
    // Test mode is on by default, so a jump to a retry point does not put the process to sleep.
    // The delay test turns it off.
    g_test_retry = 1;
    wire_display(&k_ds);
    switch_to_process(initial_process);
    init_schedule();
    p = create_process("oftidle", 1);
    ASSERT_NE(p, nullptr) << joined(fatals);
    switch_to_process(p);
  }
  void TearDown() override {
    // Moves off `p` before the processes are unlinked, so that the current process is not one of
    // those being removed.
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
    VmTest::TearDown();
  }
  // The real process fatal error over this display, the debugger's and
  // the database's fakes.
  static void wire_display(const mr_ds_hooks* ds) {
    // Value-initialised, so that hooks not assigned below are null and not random.
    mr_hooks h{};
    h.ds = ds;
    h.dbg = &k_dbg;
    h.db = &k_db;
    wire(h, nullptr);
  }
  // Pushes a call frame as a call instruction would.
  void push_frame(const uint8_t* target) {
    // adr_top points at the frame in use, not at the next free one, so it is raised before
    // writing. Lowering it again is all a test needs to do to return from the call.
    cpu.adr_top++;
    *cpu.adr_top = adres_frame{};
    cpu.adr_top->call_target = target;
    cpu.adr_top->link = cpu.link;
    cpu.adr_top->saved_string_top = cpu.str_top;
  }
  process_record* p = nullptr;
};

TEST_F(FatalTest, ReportNamesObjectFunctionAndBuiltinThenEndsTheProcess) {
  push_frame(cpu.ip);
  cpu.gave_up = builtin_find("abort");
  ASSERT_NE(cpu.gave_up, nullptr);
  // The counter is global and keeps its value from test to test, so only the difference is
  // checked.
  int32_t ends = fatal_st.process_ends;
  process_fatal_error("Illegal type %d", 7);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "4:Illegal type 7");
  EXPECT_EQ(sent[1], "4:Can not continue in oftidle (calc.total)[abort]");
  EXPECT_EQ(p->state, P_TERM);
  EXPECT_EQ(fatal_st.process_ends, ends + 1);  // the run's exit status will tell
  EXPECT_TRUE(cpu.flags & CPU_EXIT);
  EXPECT_EQ(cpu.ticks, 0);
}

TEST_F(FatalTest, InsideALibraryTheReportNamesTheLibraryObject) {
  object_link lib{};
  lib.name = "olibcalc";
  // The frame is pushed while cpu.link is still the program's own, as when a program calls into a
  // library. Only then does the link change, which makes the report name both objects.
  push_frame(cpu.ip);
  cpu.link = &lib;
  cpu.gave_up = nullptr;
  process_fatal_error("%s", "bad argument");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "4:Can not continue in oftidle in DLL: olibcalc (calc.total)[]");
}

TEST_F(FatalTest, WithoutAFrameOnlyTheTextIsSent) {
  // SetUp pushes no call frame. Without one there is no function to name, so the "Can not
  // continue" message is left out, but the process is still ended.
  process_fatal_error("%s", "no frame");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(p->state, P_TERM);
}

TEST_F(FatalTest, DebuggerErrorPointKeepsTheProcessAlive) {
  g_error_point = 1;
  // Set beforehand so that the last check can show that the error point clears it.
  cpu.flags |= RE_ENTRY;
  int32_t ends = fatal_st.process_ends;
  process_fatal_error("%s", "stop here");
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_EQ(fatal_st.process_ends, ends);  // the process goes on: no failed end
  EXPECT_TRUE(cpu.flags & CPUF_DEBUG_STOP);
  EXPECT_TRUE(cpu.flags & CPUF_REGS_REPLACED);
  EXPECT_FALSE(cpu.flags & RE_ENTRY);
}

TEST_F(FatalTest, ErrorInCreationOnlyMarksTheProcess) {
  p->state = P_INIT;
  process_fatal_error("%s", "while creating");
  EXPECT_TRUE(cpu.flags & CPUF_INIT_FATAL);
  // The state is put back by hand because TearDown still has to unlink this process.
  p->state = P_RUN;
}

// Raises a second fatal error while the first is still sending its text. If that one were reported
// too, it would call this hook again, and so on without end.
void nested_fatal(int32_t, int, const char* t) {
  sent.push_back(std::string("sent:") + t);
  process_fatal_error("%s", "nested");
}

TEST_F(FatalTest, FatalErrorDuringAReportIsDropped) {
  // Static because wire_display stores only its address, and the hooks stay wired after the test
  // body has returned, while TearDown runs.
  static const mr_ds_hooks nesting = {.send_message = nested_fatal};
  wire_display(&nesting);
  process_fatal_error("%s", "outer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "sent:outer");
  sent.clear();
  process_fatal_error("%s", "again");  // the guard was cleared
  EXPECT_EQ(sent.size(), 1u);
}

// ---- retry points ---------------------------------------------------------

// Runs retry.point as the interpreter would: the first execution asks for
// a repeat, the repeat sets the point.
int32_t set_point(int32_t key) {
  // The first call returns -1 and sets CPU_ENTRY to ask for the repeat. Clearing the flag here
  // does the interpreter's part; the second call then returns 0 for a newly set point.
  EXPECT_EQ(retry_point_set(key), -1);
  EXPECT_TRUE(cpu.flags & CPU_ENTRY);
  cpu.flags &= ~uint32_t(CPU_ENTRY);
  return retry_point_set(key);
}

TEST_F(FatalTest, JumpReturnsToThePointWhichThenAnswersOne) {
  push_frame(cpu.ip);
  const uint8_t* at = cpu.ip;
  symbol_stack_entry* sp = cpu.sym_top;
  char* st = cpu.str_top;
  EXPECT_EQ(set_point(5), 0);
  EXPECT_EQ(get_retry_level(5), 0);
  // Run on: deeper stack, further code.
  cpu.ip += 3;
  // All three positions are moved so that the checks after the jump can tell a real restore from
  // values that never changed.
  cpu.sym_top += 2;
  cpu.str_top += 10;
  push_frame(cpu.ip);
  EXPECT_EQ(jump_retry_point(1, 5), 0);
  EXPECT_EQ(cpu.ip, at);
  EXPECT_EQ(cpu.sym_top, sp);
  EXPECT_EQ(cpu.str_top, st);
  EXPECT_EQ(cpu.ticks, 0);
  EXPECT_TRUE(cpu.flags & CPUF_REGS_REPLACED);
  // The jump has put ip back on the instruction that set the point, so it executes again. This
  // time it answers 1 at once, without asking for a repeat, and the level counts the one retry.
  EXPECT_EQ(retry_point_set(5), 1);
  EXPECT_EQ(get_retry_level(5), 1);
  EXPECT_EQ(p->state, P_RUN) << "TEST_RETRY on: no delay";
  reset_retry_level(5);
  EXPECT_EQ(get_retry_level(5), 0);
}

TEST_F(FatalTest, PointOfAReturnedActivationIsNoLongerValid) {
  push_frame(cpu.ip);
  EXPECT_EQ(set_point(5), 0);
  cpu.adr_top--;  // the function returned
  EXPECT_EQ(jump_retry_point(1, 5), -1);
  // -2 means that the point was set but its frame is gone; -1, further down, means that the key
  // was never set.
  EXPECT_EQ(get_retry_level(5), -2);
  // Another activation at the same depth with other frame words.
  push_frame(cpu.ip + 1);
  // The new frame lies at the same depth but has another call target. Depth alone would take it
  // for the old activation and jump into the wrong call.
  EXPECT_EQ(get_retry_level(5), -2);
  EXPECT_EQ(jump_retry_point(1, 9), -1) << "never set";
  EXPECT_EQ(get_retry_level(9), -1);
}

TEST_F(FatalTest, JumpToTheDatabasePointWaitsOneToFourSeconds) {
  g_test_retry = 0;
  push_frame(cpu.ip);
  EXPECT_EQ(set_point(1), 0);
  // The delay may differ from one jump to the next, so the test repeats the jump and checks only
  // the range and the step of 100 ms.
  for (int i = 0; i < 20; i++) {
    switch_to_process(p);
    // The previous round left the process asleep, so it has to be made running again before it can
    // jump.
    if (p->state != P_RUN) make_running(p);
    ASSERT_EQ(jump_retry_point(1, 1), 0);
    EXPECT_EQ(p->state, P_SLEEP);
    EXPECT_GE(g_alarm_ms, 1000u);
    EXPECT_LE(g_alarm_ms, 3900u);
    EXPECT_EQ(g_alarm_ms % 100, 0u);
    EXPECT_TRUE(p->caught_signals & 0x10);
    cpu.flags &= ~uint32_t(0x10000);
  }
}

}  // namespace
}  // namespace vmtest
