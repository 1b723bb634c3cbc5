// The display timers on the simulated clock: a 4GL timer's event reaches
// its process every interval until it is killed, an alarm's once; the run
// time's wake-up timers and the server's signal 8 wake a sleeper through
// one wake-up, and killing the wake-ups leaves the program's timers alone.
#include <algorithm>

#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

struct LinkTimer : LinkTest {
  // A timer (periodic) or an alarm (one-shot) of process p, armed as the
  // timer built-ins arm theirs: each expiry files a timer event with its id
  // for p through the link.
  static void post_timer_event(al_timer* t) {
    int32_t words[DS_EVENT_WORDS] = {};
    words[0] = DsEtimerEvent;
    words[1] = int32_t(t->process);
    words[2] = int32_t(t->id);
    post_process_event(words);
  }
  static int32_t arm(process_record* p, int32_t ms, uint32_t kind) {
    return int32_t(timer_create(uint32_t(p->pid), uint32_t(ms), kind, post_timer_event));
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
  int32_t timer = arm(p, 500, TIMER_PERIODIC);
  int32_t alarm = arm(p, 500, TIMER_ONESHOT);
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
  // Killed, it posts no more (which process may kill it is the built-ins'
  // rule, tested with them).
  timer_kill(uint32_t(timer));
  pass(2000);
  EXPECT_TRUE(timer_events(p).empty());
}

TEST_F(LinkTimer, KillingTheWakeUpsLeavesTheProgramsTimers) {
  process_record* p = spawn();
  ASSERT_TRUE(p);
  int32_t timer = arm(p, 500, TIMER_PERIODIC);
  int32_t alarm = arm(p, 700, TIMER_ONESHOT);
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
