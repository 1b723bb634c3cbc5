// The profiler on real processes of assembled objects: the interpreter's
// entry and end hooks and the scheduler's switch hooks driven here, on
// process times and a wall clock that the test moves; the times built-ins
// read the result. Then exit, with and without the profiler print.
#include "builtins/bi_time.h"
#include <map>

#include "builtins/tests/test_proc_fixture.h"
#include "logic/mir/mir/mr_access.h"

namespace vmtest {
namespace {

// main and three functions; flags 12: profiled, and the object's name kept.
const char* k_prof =
    ".object flags=12\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n"
    ".function f1\nRET\n.end\n"
    ".function f2\nRET\n.end\n"
    ".function f3\nRET\n.end\n";

int32_t g_user, g_sys;
int64_t g_wall;
bool g_fail;
int fake_times(int32_t* user, int32_t* sys) {
  *user = g_user;
  *sys = g_sys;
  return g_fail ? -1 : 0;
}
int fake_wall(int64_t* ms) {
  *ms = g_wall;
  return g_fail ? -1 : 0;
}

std::vector<std::string> cpu_fatals;

struct line {
  int32_t rc = -9;
  std::string name;
  int32_t calls = -1;
  double user = -1, sys = -1, wall = -1;
  int32_t spare = -1, ticks = -1, growth = -1, shrink = -1;
};

class ProfTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("otstprof", k_prof);
    make("ottstpprofprint", k_idle);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    mr_hooks hooks{};
    hooks.prof = &bi_prof_hooks;
    wire(hooks, [](const char* t) {
      cpu_fatals.push_back(t);
      cpu_give_up();
    });
    cpu_fatals.clear();
    static const bi_sys_hooks sys = {.process_times = fake_times, .wall_ms = fake_wall};
    bi_hooks_install({.sys = &sys});
    g_user = 1000;
    g_sys = 500;
    g_wall = 5000000;
    g_fail = false;
    caller set;
    set.call(initial_process, "set.profprint", {set.str("ottstpprofprint", 255)});
  }
  void TearDown() override {
    bi_hooks_install({});
    ProcBuiltinTest::TearDown();
  }
  static process_record* profiled(process_record* parent = nullptr) {
    process_record* p = nullptr;
    auto make_it = [&] { p = create_process("otstprof", 1); };
    if (parent)
      as(parent, make_it);
    else
      make_it();
    EXPECT_NE(p, nullptr) << joined(fatals);
    EXPECT_TRUE(p->regs.flags & CPUF_PROFILE);
    return p;
  }
  // Runs fn as p (its link current), as the interpreter would call the hooks.
  template <class F>
  static void in(process_record* p, F fn) {
    switch_to_process(p);
    fn();
    switch_to_process(initial_process);
  }
  void call_fn(process_record* p, uint32_t fn, int32_t user_ms, int32_t wall_ms = 0) {
    in(p, [&] {
      times_enter(fn);
      g_user += user_ms;
      g_wall += wall_ms;
      times_leave(fn);
    });
  }
  line lines(int32_t mode, process_record* p, int32_t index) {
    caller k;
    std::vector<symbol*> out = {k.str("", 80), k.lng(-1), k.lng(-1), k.lng(-1), k.lng(-1),
                                k.lng(-1),     k.lng(-1), k.lng(-1), k.lng(-1)};
    for (int i = 2; i <= 4; i++) {
      out[size_t(i)]->flags = SYMF_DOUBLE;
      out[size_t(i)]->value.d = -1;
    }
    std::vector<symbol*> args = {k.lng(mode), k.lng(p->pid), k.lng(index)};
    args.insert(args.end(), out.begin(), out.end());
    k.call(initial_process, "times.lines", args);
    line l;
    l.rc = k.lresult();
    l.name = out[0]->value.s;
    l.calls = out[1]->value.l;
    l.user = out[2]->value.d;
    l.sys = out[3]->value.d;
    l.wall = out[4]->value.d;
    l.spare = out[5]->value.l;
    l.ticks = out[6]->value.l;
    l.growth = out[7]->value.l;
    l.shrink = out[8]->value.l;
    return l;
  }
  struct total {
    int32_t rc;
    std::string name;
    int32_t count;
    double user, sys, wall;
  };
  total totals(int32_t mode, process_record* p) {
    caller k;
    symbol *name = k.str("", 40), *count = k.lng(-1), *u = k.lng(0), *s = k.lng(0), *w = k.lng(0);
    for (symbol* d : {u, s, w}) d->flags = SYMF_DOUBLE;
    k.call(initial_process, "times.total", {k.lng(mode), k.lng(p->pid), name, count, u, s, w});
    return {k.lresult(), name->value.s, count->value.l, u->value.d, s->value.d, w->value.d};
  }
  int32_t close(process_record* p) {
    caller k;
    k.call(initial_process, "times.close", {k.lng(p->pid)});
    return k.lresult();
  }
};

TEST_F(ProfTest, SlotOnAndOff) {
  process_record* p = start();
  c.call(p, "times.on", {c.lng(5)});
  g_user += 250;
  g_sys += 20;
  g_wall += 400;
  c.call(p, "times.off", {c.lng(5)});
  line l = lines(0, p, 1);
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.name, "5");
  EXPECT_EQ(l.calls, 1);
  EXPECT_DOUBLE_EQ(l.user, 0.25);
  EXPECT_DOUBLE_EQ(l.sys, 0.02);
  EXPECT_DOUBLE_EQ(l.wall, 0.4);
  EXPECT_EQ(lines(0, p, 2).rc, -1);
  total t = totals(0, p);
  EXPECT_EQ(t.rc, 0);
  EXPECT_EQ(t.name, "oprcidle");
  EXPECT_EQ(t.count, 1);
  EXPECT_DOUBLE_EQ(t.user, 0.25);
  // Off without on, or twice, adds nothing; a slot switched on again restarts.
  c.call(p, "times.off", {c.lng(5)});
  c.call(p, "times.off", {c.lng(6)});
  EXPECT_EQ(lines(0, p, 1).calls, 1);
  c.call(p, "times.on", {c.lng(5)});
  g_user += 100;
  c.call(p, "times.off", {c.lng(5)});
  EXPECT_EQ(lines(0, p, 1).calls, 2);
  EXPECT_DOUBLE_EQ(lines(0, p, 1).user, 0.35);
}

TEST_F(ProfTest, SlotsOutOfRangeAreIgnored) {
  process_record* p = start();
  c.call(p, "times.on", {c.lng(200)});
  c.call(p, "times.on", {c.lng(-1)});
  EXPECT_EQ(p->profiling, nullptr);
  EXPECT_EQ(totals(0, p).rc, -1);
  EXPECT_EQ(close(p), -1);
  caller k;
  k.call(initial_process, "times.total", {k.lng(0), k.lng(999), k.str(""), k.lng(0), k.lng(0), k.lng(0), k.lng(0)});
  EXPECT_EQ(k.lresult(), -1);
}

// Three returns and an open call make 4; main, still running, 1.
TEST_F(ProfTest, OpenCallsCountAtClose) {
  process_record* p = profiled();
  in(p, [] { times_enter(0); });
  for (int i = 0; i < 3; i++) call_fn(p, 1, 10);
  in(p, [] { times_enter(1); });
  EXPECT_EQ(close(p), 0);
  EXPECT_EQ(close(p), 0);  // closing again changes nothing
  std::map<std::string, int32_t> calls;
  for (int i = 1; i <= 4; i++) {
    line l = lines(1, p, i);
    ASSERT_EQ(l.rc, 0);
    calls[l.name] = l.calls;
  }
  EXPECT_EQ(lines(1, p, 5).rc, -1);
  EXPECT_EQ(lines(1, p, 0).rc, -1);
  EXPECT_EQ(calls["f1:otstprof"], 4);
  EXPECT_EQ(calls["main:otstprof"], 1);
  EXPECT_EQ(calls["f2:otstprof"], 0);
  total t = totals(1, p);
  EXPECT_EQ(t.count, 4);
  EXPECT_DOUBLE_EQ(t.user, 0.03);
  // A closed profile takes nothing more.
  call_fn(p, 2, 10);
  EXPECT_EQ(lines(1, p, 1).calls, 4);
}

// Larger CPU seconds first; equal seconds by nanoseconds, then calls.
TEST_F(ProfTest, SortOrder) {
  process_record* p = profiled();
  in(p, [] { times_enter(0); });
  call_fn(p, 1, 1500);  // 1 s 500 ms, one call
  call_fn(p, 2, 1700);  // 1 s 700 ms
  call_fn(p, 3, 700);   // 1 s 500 ms in two calls
  call_fn(p, 3, 800);
  EXPECT_EQ(close(p), 0);
  std::vector<std::string> order;
  for (int i = 1; i <= 4; i++) order.push_back(lines(1, p, i).name);
  EXPECT_EQ(order, (std::vector<std::string>{"f2:otstprof", "f3:otstprof", "f1:otstprof", "main:otstprof"}));
  // Records without calls write only their count.
  line main = lines(1, p, 4);
  EXPECT_EQ(main.calls, 1);
  line f2 = lines(1, p, 1);
  EXPECT_DOUBLE_EQ(f2.user, 1.7);
  EXPECT_EQ(f2.spare, 0);
  EXPECT_DOUBLE_EQ(totals(1, p).user, 4.7);
}

// While the process is off the processor its CPU time is not counted, but
// the wall time of the running function goes on.
TEST_F(ProfTest, SwitchesKeepWallTimeWhole) {
  process_record* p = profiled();
  in(p, [] {
    times_enter(0);
    times_enter(1);
  });
  c.call(p, "times.on", {c.lng(7)});
  g_user += 100;
  g_wall += 1000;
  profile_switch_out(p);
  g_user += 5000;  // another process runs
  g_wall += 3000;
  in(p, [&] {
    profile_switch_in(p);
    g_user += 200;
    g_wall += 500;
    times_leave(1);
  });
  c.call(p, "times.off", {c.lng(7)});
  EXPECT_EQ(close(p), 0);
  line f1 = lines(1, p, 1);
  EXPECT_EQ(f1.name, "f1:otstprof");
  EXPECT_DOUBLE_EQ(f1.user, 0.3);
  EXPECT_DOUBLE_EQ(f1.wall, 4.5);
  line slot = lines(0, p, 1);
  EXPECT_DOUBLE_EQ(slot.user, 0.3);
  EXPECT_DOUBLE_EQ(slot.wall, 4.5);
}

TEST_F(ProfTest, FailedSamplesAreNotUsed) {
  process_record* p = profiled();
  in(p, [&] {
    times_enter(0);
    times_enter(1);
    g_user += 100;
    g_fail = true;
    times_leave(1);
    g_fail = false;
    times_enter(2);
    g_user += 100;
    times_leave(2);
  });
  EXPECT_EQ(close(p), 0);
  std::map<std::string, line> by;
  for (int i = 1; i <= 4; i++) {
    line l = lines(1, p, i);
    by[l.name] = l;
  }
  EXPECT_EQ(by["f1:otstprof"].calls, 1);
  EXPECT_DOUBLE_EQ(by["f1:otstprof"].user, 0);
  EXPECT_DOUBLE_EQ(by["f2:otstprof"].user, 0.1);
}

TEST_F(ProfTest, HeapAndTicks) {
  process_record* p = profiled();
  in(p, [&] {
    times_enter(0);
    times_enter(1);
    proc_alloc(p, 4000);
    p->total_ticks += 321;
    times_leave(1);
  });
  EXPECT_EQ(close(p), 0);
  line f1 = lines(1, p, 2);  // no CPU time and one call each: in object order
  ASSERT_EQ(f1.name, "f1:otstprof");
  EXPECT_GE(f1.growth, 4000);
  EXPECT_EQ(f1.shrink, 0);
  EXPECT_EQ(f1.ticks, 321);
}

TEST_F(ProfTest, ExitTextGoesToTheParent) {
  process_record* parent = start();
  process_record* child = start(parent);
  EXPECT_TRUE(c.call(child, "exit", {c.str("bye   ", 10)}));
  EXPECT_EQ(child->state, P_TERM);
  EXPECT_STREQ(get_exit_text(parent), "bye");
  process_record* quiet = start(parent);
  EXPECT_TRUE(c.call(quiet, "exit", {}));
  EXPECT_STREQ(get_exit_text(parent), "");
}

// A profiled exit closes the profile, sleeps while the print object runs
// as its child, and ends when it runs again.
TEST_F(ProfTest, ProfiledExitRunsThePrint) {
  process_record* parent = start();
  process_record* p = profiled(parent);
  in(p, [] { times_enter(0); });
  EXPECT_FALSE(c.call(p, "exit", {c.str("done", 10)}));
  EXPECT_EQ(p->state, P_SLEEP);
  process_record* print = nullptr;
  for (process_record* q = sched_first_process(); q; q = sched_next_process(q))
    if (q->ppid == p->pid) print = q;
  ASSERT_NE(print, nullptr);
  EXPECT_STREQ(print->session, "ottstpprofprint");
  EXPECT_EQ(totals(1, p).count, 4);  // closed: the print can read it
  EXPECT_EQ(lines(1, p, 1).calls, 1);
  terminate_process(print, 1);
  EXPECT_EQ(p->state, P_RUN);
  EXPECT_TRUE(c.call(p, "exit", {c.str("done", 10)}));
  EXPECT_EQ(p->state, P_TERM);
  EXPECT_STREQ(get_exit_text(parent), "done");
  EXPECT_TRUE(cpu_fatals.empty());
}

TEST_F(ProfTest, MissingPrintObjectIsFatal) {
  process_record* p = profiled();
  c.call(p, "set.profprint", {c.str("nosuchobj", 20)});
  EXPECT_TRUE(c.call(p, "exit", {}));
  ASSERT_EQ(cpu_fatals.size(), 1u);
  EXPECT_EQ(cpu_fatals[0], "Cannot find 3GL profiler 'nosuchobj'\n");
  EXPECT_NE(p->state, P_SLEEP);
  EXPECT_FALSE(p->regs.flags & RE_ENTRY);
}

}  // namespace
}  // namespace vmtest
