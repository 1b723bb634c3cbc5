// The display timers on the simulated clock: a 4GL timer posts its id to
// its process every interval until it is killed, an alarm once; the run
// time's wake-up timers and the server's signal 8 wake a sleeper through
// one wake-up, and killing the wake-ups leaves the program's timers alone.
#include <algorithm>

#include "builtins/bi_builtins.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

struct LinkTimer : LinkTest {
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    builtin_install_list(bi_proc2_builtins);
  }
  // Calls a built-in as process p with long arguments; its long result.
  static int32_t call(process_record* p, const char* name, std::vector<int32_t> args = {}) {
    builtin_entry* e = builtin_find(name);
    EXPECT_NE(e, nullptr) << name;
    if (!e) return 0;
    std::vector<symbol> syms(args.size());
    std::vector<symbol_stack_entry> stack(args.size() + 1);
    for (size_t i = 0; i < args.size(); i++) {
      syms[i].flags = SYMF_LONG;
      syms[i].value.l = args[i];
      stack[i].sym = &syms[i];
    }
    int32_t r = 0;
    as(p, [&] {
      symbol_stack_entry* saved = cpu.sym_top;
      cpu.sym_top = stack.data();
      e->fn(int(args.size()));
      if (stack[0].sym) r = stack[0].sym->value.l;
      cpu.sym_top = saved;
    });
    return r;
  }
  // Lets ms of the simulated clock pass in the multiplexer's waits (the
  // timer list runs there).
  static void pass(int64_t ms) {
    int64_t until = dsrv_fake_clock_now() + ms;
    while (dsrv_fake_clock_now() < until) ipc_wait_input(int32_t((until - dsrv_fake_clock_now()) * 1000));
  }
  // The ids of the timer events in p's own queue, in order; the queue is
  // emptied.
  static std::vector<int32_t> timer_events(process_record* p) {
    std::vector<int32_t> ids;
    int32_t area[12];
    while (next_event(p, area) == 1) {
      EXPECT_EQ(area[0], DsEtimerEvent);
      EXPECT_EQ(area[1], p->pid);
      ids.push_back(area[2]);
    }
    return ids;
  }
};

TEST_F(LinkTimer, ATimerPostsItsIdEachIntervalUntilKilledAndAnAlarmOnce) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  int32_t timer = call(p, "set.timer", {500});
  int32_t alarm = call(p, "set.alarm", {500});
  ASSERT_NE(timer, 0);
  ASSERT_NE(alarm, 0);
  ASSERT_NE(timer, alarm);
  pass(499);
  EXPECT_TRUE(timer_events(p).empty()) << "not before its time";
  pass(1);
  std::vector<int32_t> first = timer_events(p);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int32_t>{std::min(timer, alarm), std::max(timer, alarm)}));
  for (int i = 0; i < 3; i++) {
    pass(500);
    EXPECT_EQ(timer_events(p), std::vector<int32_t>{timer}) << "interval " << i + 2;
  }
  // Another process cannot kill it; its own process can.
  process_record* q = spawn();
  ASSERT_TRUE(q);
  call(q, "kill.timer", {timer});
  pass(500);
  EXPECT_EQ(timer_events(p), std::vector<int32_t>{timer});
  call(p, "kill.timer", {timer});
  pass(2000);
  EXPECT_TRUE(timer_events(p).empty());
}

TEST_F(LinkTimer, KillingTheWakeUpsLeavesTheProgramsTimers) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  int32_t timer = call(p, "set.timer", {500});
  int32_t alarm = call(p, "set.alarm", {700});
  // A suspend's wake-up of the process, as the run time arms it.
  timer_create(uint32_t(p->pid), 300, TIMER_WAKE_ONESHOT, wakeup_timer_expired);
  timer_kill_process_wakeups(uint32_t(p->pid));
  ASSERT_NE(timer_find(uint32_t(timer)), nullptr);
  ASSERT_NE(timer_find(uint32_t(alarm)), nullptr);
  pass(1000);
  EXPECT_EQ(timer_events(p), (std::vector<int32_t>{timer, alarm, timer}));
}

// Who is woken: a sleeper that asked for it, by either path; not one that
// did not ask, nor a pid that does not exist.
TEST_F(LinkTimer, SignalEightAndAWakeUpTimerWakeTheSameWay) {
  struct row {
    const char* how;
    bool asked;
    bool woken;
  };
  const row rows[] = {
      {"signal 8", true, true},
      {"signal 8", false, false},
      {"timer kind 4", true, true},
      {"timer kind 4", false, false},
      {"timer kind 3", true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.how) + (r.asked ? " asked" : " not asked"));
    process_record* p = spawn();
    ASSERT_TRUE(p);
    make_sleeping(p);
    p->caught_signals = r.asked ? 0x10 : 0;
    p->pending_signals = 0;
    if (std::string(r.how) == "signal 8") {
      DsReadSignal(8, p->pid, 0);
    } else {
      uint32_t kind = std::string(r.how) == "timer kind 4" ? TIMER_WAKE_ONESHOT : TIMER_WAKE_PERIODIC;
      timer_create(uint32_t(p->pid), 100, kind, wakeup_timer_expired);
      pass(100);
      timer_kill_process_wakeups(uint32_t(p->pid));
    }
    EXPECT_EQ(p->state, r.woken ? P_RUN : P_SLEEP);
    EXPECT_EQ((p->pending_signals & 0x10) != 0, r.woken);
    terminate_process(p, 1);
  }
  DsReadSignal(8, 999, 0);  // nobody: nothing happens
}

}  // namespace
}  // namespace linktest
