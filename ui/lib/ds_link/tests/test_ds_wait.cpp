// The two reply waits with real processes under the interpreter: by re-run
// the others go on while the reply is out, in place nobody does; the
// request of a re-run goes out once. And get.display.data.
#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

// What the built-ins leave behind for the tests to compare. ticks is the counter program's
// progress, so ticks_at_call and ticks_at_done tell how far the counter had come when the query
// first ran and when its answer was there; equal values mean that nobody else ran in between. The
// -1 keeps "did not happen" apart from tick 0.
struct wait_record {
  int32_t ticks = 0;          // lk.tick calls so far
  int32_t ticks_at_call = -1;  // when the query was first run
  int32_t ticks_at_done = -1;  // when its answer was there
  int32_t runs = 0;           // runs of the query built-in
  int state = 0;
  int32_t width = 0;
};
wait_record rec_ds_wait;

// The request without its wait: ds_wait_rerun gets it as a callback and decides when to send, so
// lk_query can be run many times and still put one GetObject on the wire.
void send_query(void*) {
  DsStartRequest(ds_rt, DS_GetObject, proces_header->pid, 12);
  DsSetAttribute(ds_rt, DsNwidth, 0);
  DsSendMessage(ds_rt);
}
// Must run while the asking process is still the current one, because the reply is looked up by
// proces_header->pid.
void answered(int state) {
  rec_ds_wait.ticks_at_done = rec_ds_wait.ticks;
  rec_ds_wait.state = state;
  ds_value v;
  DsGetReplyAttribute(proces_header->pid, DsNwidth, &v);
  rec_ds_wait.width = v.number;
}
int lk_tick_ds_wait(int) {
  rec_ds_wait.ticks++;
  return 0;
}
int lk_query(int) {
  rec_ds_wait.runs++;
  // DS_RETRY is still clear on the first run and set on a re-run. Without this test a later run
  // would overwrite the tick, and the checks that the query went out before tick 2000 would fail.
  if (!(cpu.flags & DS_RETRY)) rec_ds_wait.ticks_at_call = rec_ds_wait.ticks;
  // 0 means no answer yet: the built-in returns, and CPU_ENTRY makes the interpreter run it again
  // later. 1 is an answer and -1 an error reply.
  int r = ds_wait_rerun(send_query, nullptr, 0);
  if (r != 0) answered(r);
  return 0;
}
// A real window query by re-run: the size of the own main window.
int lk_size(int) {
  rec_ds_wait.runs++;
  if (!(cpu.flags & DS_RETRY)) rec_ds_wait.ticks_at_call = rec_ds_wait.ticks;
  int32_t flags = 0, width = 0, height = 0;
  // Builds its own request and fills width itself, so answered() is not used here. The result is
  // read as in lk_query, with 0 asking for another run.
  int r = ds_mwindow_get_size_rerun(proces_header->pid, 0, &flags, &width, &height);
  if (r != 0) {
    rec_ds_wait.ticks_at_done = rec_ds_wait.ticks;
    rec_ds_wait.state = r;
    rec_ds_wait.width = width;
  }
  return 0;
}
// The same query as lk_query, but ds_wait_in_place comes back only when the wait is over. The
// built-in therefore runs once, has no retry flag to look at, and needs no DsSendMessage of its
// own.
int lk_place(int) {
  rec_ds_wait.runs++;
  rec_ds_wait.ticks_at_call = rec_ds_wait.ticks;
  DsStartRequest(ds_rt, DS_GetObject, proces_header->pid, 12);
  DsSetAttribute(ds_rt, DsNwidth, 0);
  answered(ds_wait_in_place(proces_header->pid));
  return 0;
}

struct LinkWait : LinkTest {
  // The programs are made once for the suite. The query programs run one built-in and end, so
  // whatever the tests measure comes from that built-in and the scheduling around it.
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    make("ottlkquery", ".object\n.function main\n        JSR_0P lk.query\n        JSR_0P abort\n.end\n");
    make("ottlksize", ".object\n.function main\n        JSR_0P lk.size\n        JSR_0P abort\n.end\n");
    make("ottlkplace", ".object\n.function main\n        JSR_0P lk.place\n        JSR_0P abort\n.end\n");
    // i starts at 0 and is raised after each tick; the loop goes back while i is at most 1999, so
    // the program makes exactly 2000 ticks. The tests rely on that number as "the counter is
    // done".
    make("ottlkcount",
         ".object\n.var i long extern\n.function main\n.externs i\n"
         "        PUSH i\n        PUSHINT 0\n        MOVE\n"
         "loop:   JSR_0P lk.tick\n        X_INCR i\n        PUSH i\n        PUSHINT 1999\n        br.cble @loop\n"
         "        JSR_0P abort\n.end\n");
  }
  int old_slice = 0;
  void SetUp() override {
    LinkTest::SetUp();
    rec_ds_wait = wait_record{};
    test_builtins() = {{"lk.tick", lk_tick_ds_wait}, {"lk.query", lk_query}, {"lk.place", lk_place}, {"lk.size", lk_size}};
    // The slice length is global to the run time, so it is kept here and put back in TearDown,
    // before the base class takes the rest down.
    old_slice = mr_res.timeslice;
    mr_res.timeslice = 64;  // many slices for the counter
  }
  void TearDown() override {
    mr_res.timeslice = old_slice;
    LinkTest::TearDown();
  }
};

TEST_F(LinkWait, ByReRunTheOthersGoOnWhileTheReplyIsOut) {
  // The two CreateProcess lines answer to the two spawns below; the GetObject is then left without
  // a reply for 5000 ms of the simulated clock.
  start_link("ack\nexpect CreateProcess\nexpect CreateProcess\nexpect GetObject\nwait 5000\nreply DsNwidth=80\n");
  ASSERT_TRUE(spawn("ottlkquery") && spawn("ottlkcount"));
  int64_t t0 = timer_clock();
  run_all();
  EXPECT_EQ(rec_ds_wait.state, 1) << joined(vmtest::fatals);
  EXPECT_EQ(rec_ds_wait.width, 80);
  EXPECT_LT(rec_ds_wait.ticks_at_call, 2000) << "the counter had work left when the query went out";
  EXPECT_EQ(rec_ds_wait.ticks_at_done, 2000) << "and did it while the reply was out";
  // One run sends the request and at least one more picks up the answer.
  EXPECT_GE(rec_ds_wait.runs, 2);
  EXPECT_GE(timer_clock() - t0, 5000);
  pump();
  EXPECT_EQ(lines("> 1 GetObject").size(), 1u) << "the request went out once";
}

// dsrv holds its answer to the size query: it goes out once, the counter
// does all its work meanwhile, and the answer comes from the model.
TEST_F(LinkWait, AHeldWindowQueryGoesOutOnceWhileACounterGoesOn) {
  start_link("hold GetMainWindow\nack\nexpect CreateProcess\nexpect CreateProcess\nwait 5000\nrelease\n", false, true);
  ASSERT_TRUE(spawn("ottlksize") && spawn("ottlkcount"));
  run_all();
  EXPECT_EQ(rec_ds_wait.state, 1) << joined(vmtest::fatals);
  EXPECT_EQ(rec_ds_wait.width, 80) << "the default main window's columns";
  EXPECT_LT(rec_ds_wait.ticks_at_call, 2000);
  EXPECT_EQ(rec_ds_wait.ticks_at_done, 2000) << "the counter went on while the answer was held";
  EXPECT_GE(rec_ds_wait.runs, 2);
  pump();
  EXPECT_EQ(lines("> 1 GetMainWindow").size(), 1u) << "the query went out once";
  EXPECT_EQ(finish(), 0) << srv.session.failure;
}

// A script line that does not match fails there and then: the failure,
// which names the line expected and the frame that came, is thrown out of
// the run time's wait for an answer that will never come.
TEST_F(LinkWait, AMismatchEndsTheRunTimesWaitAtOnce) {
  // Static so that the handler can reach it without a capture; it is cleared because it outlives a
  // single run of the test.
  static std::vector<std::string> failures;
  failures.clear();
  dsrv_options o;
  o.script = "ack\nexpect DestroyObject object=12\n";
  o.on_failure = [](const std::string& text) {
    failures.push_back(text);
    throw dsrv_failed{};
  };
  std::string why;
  ASSERT_TRUE(dsrv_inproc_start(srv, o, &why)) << why;
  ASSERT_EQ(mr_ds_open_link(srv.argc(), srv.argv.data(), nullptr, 0, 2), 1);
  mr_ds_send_ack();
  ASSERT_EQ(ds_init_server(initial_process), 1);
  // The simulated clock moves in waits, so an unchanged reading shows that the exception came
  // before any time had passed.
  int64_t t0 = timer_clock();
  DsStartRequest(ds_rt, DS_GetObject, initial_process->pid, 12);
  DsSetAttribute(ds_rt, DsNwidth, 0);
  EXPECT_THROW(ds_wait_in_place(initial_process->pid), dsrv_failed);
  EXPECT_EQ(timer_clock(), t0) << "no time-out was waited for";
  EXPECT_EQ(failures, std::vector<std::string>{"line 2: expect DestroyObject object=12: got 1 GetObject pid=0 object=12 "
                                               "DsNwidth=0"});
}

// The wait happens inside the built-in, so the interpreter gets no chance to switch processes. The
// counter stands at the same tick before and after the 5000 ms, then does the rest of its 2000
// ticks once the query program goes on.
TEST_F(LinkWait, InPlaceNobodyElseRuns) {
  start_link("ack\nexpect CreateProcess\nexpect CreateProcess\nexpect GetObject object=12\nwait 5000\nreply DsNwidth=81\n");
  ASSERT_TRUE(spawn("ottlkplace") && spawn("ottlkcount"));
  run_all();
  EXPECT_EQ(rec_ds_wait.state, 1) << joined(vmtest::fatals);
  EXPECT_EQ(rec_ds_wait.width, 81);
  EXPECT_LT(rec_ds_wait.ticks_at_call, 2000);
  EXPECT_EQ(rec_ds_wait.ticks_at_done, rec_ds_wait.ticks_at_call) << "the counter stood still";
  EXPECT_EQ(rec_ds_wait.ticks, 2000);
}

TEST_F(LinkWait, AReRunQueryAskedTwiceSendsOnce) {
  start_link("ack\n");
  process_record* p = spawn("ottlkidle");
  ASSERT_TRUE(p);
  switch_to_process(p);
  // Any value but 0 would do: it lets the check below see that the wait gave up the rest of the
  // slice.
  cpu.ticks = 100;
  lk_query(0);
  EXPECT_TRUE(cpu.flags & CPU_ENTRY) << "run it again";
  EXPECT_TRUE(cpu.flags & DS_RETRY);
  EXPECT_EQ(cpu.ticks, 0) << "the slice given up";
  // Done by hand here, as no interpreter runs. DS_RETRY stays set, and it is what makes the second
  // call go on waiting instead of sending again.
  cpu.flags &= ~CPU_ENTRY;
  lk_query(0);
  EXPECT_EQ(rec_ds_wait.state, 0);
  // The query is dropped unanswered, so its retry flag must not be left for whatever runs next.
  cpu.flags = 0;
  switch_to_process(initial_process);
  pump();
  EXPECT_EQ(lines("> 1 GetObject").size(), 1u);
}

TEST_F(LinkWait, AReplyErrorEndsAReRunWaitWithItsState) {
  start_link("ack\nexpect CreateProcess\nexpect GetObject\nreply-error\n");
  process_record* p = spawn("ottlkidle");
  ASSERT_TRUE(p);
  switch_to_process(p);
  // The bound turns a reply that never comes into a failed check on state instead of an endless
  // loop.
  for (int i = 0; i < 20 && rec_ds_wait.state == 0; i++) {
    lk_query(0);
    cpu.flags &= ~CPU_ENTRY;
    pump();
  }
  EXPECT_EQ(rec_ds_wait.state, -1);
  EXPECT_FALSE(cpu.flags & DS_RETRY) << "the flags are cleared";
  cpu.flags = 0;
  switch_to_process(initial_process);
}

// The values 1, 2 and -3 of the script's server line land at indexes 1 to 3 and its flags, 16, at
// index 8. An array of 3 gets the first three values; one of 12 gets nine, and its last three
// elements keep their 99.
TEST_F(LinkWait, GetDisplayDataFillsAsManyValuesAsTheArrayHolds) {
  start_link("server values=[1,2,-3] flags=16\nack\n");
  struct {
    int32_t n;
    std::vector<int32_t> want;
  } cases[] = {
      {3, {2, 1, 2}},
      {12, {2, 1, 2, -3, 260, 0, 0, 0, 16, 99, 99, 99}},
  };
  builtin_entry* e = builtin_find("get.display.data");
  ASSERT_NE(e, nullptr);
  for (const auto& c : cases) {
    std::vector<int32_t> data(size_t(c.n), 99);
    int32_t pairs[4] = {1, c.n};
    symbol s{};
    s.flags = SYMF_LONG | SYMF_ARRAY;
    s.value.p = data.data();
    // dims.pairs points just behind the bounds pair {1, n}, not at it.
    s.dims.pairs = pairs + 2;
    s.ndims = 1;
    s.size = c.n;
    symbol_stack_entry stack[2] = {{&s, nullptr, {}}};
    // The argument stack is built by hand with one entry, which the built-in replaces with its
    // result. The old top must come back, since stack is local to this loop.
    symbol_stack_entry* saved = cpu.sym_top;
    cpu.sym_top = stack;
    e->fn(1);
    EXPECT_EQ(stack[0].sym->value.l, 2) << "the display type";
    cpu.sym_top = saved;
    EXPECT_EQ(data, c.want);
  }
}

}  // namespace
}  // namespace linktest
