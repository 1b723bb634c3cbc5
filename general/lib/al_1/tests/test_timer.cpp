// Timers: expiry order, FIFO among equals, catch-up of periodic timers,
// the kill variants and callbacks that kill timers while they run.
#include "general/lib/al_1/al_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_olist.h"
#include "general/lib/al_1/tests/al_seams.h"

namespace {

// The clock runs on from test to test and is not set back, so a test can rely only on the time it
// adds itself, not on the absolute value.
int64_t g_now = 1'000'000;
int64_t fake_mono() { return g_now; }
// A callback gets only its timer, so the ids of the timers that ran are gathered here, in the
// order in which they ran.
std::vector<uint32_t> g_fired;

void record(al_timer* t) { g_fired.push_back(t->id); }

class Timers : public ::testing::Test {
 protected:
  // The fake clock is installed before timer_init, so the timers of a test see g_now from the
  // start. TearDown goes the other way: it ends the timers first and only then takes the clock
  // out.
  void SetUp() override {
    al_test_tables().sys.mono_ms = fake_mono;
    al_test_install();
    g_fired.clear();
    ASSERT_EQ(timer_init(), 0);
  }
  void TearDown() override {
    timer_exit();
    al_test_tables().sys.mono_ms = nullptr;
    al_test_install();
  }
  void advance(int64_t ms) { g_now += ms; }
};

// At 15 ms only b (10) is due. At 30 ms c, d and e follow in the order of their creation, across
// processes, and then a, whose expiry equals the clock: a timer is due at its expiry, not one tick
// later.
TEST_F(Timers, RunInExpiryOrderAndFifoAmongEquals) {
  uint32_t a = timer_create(1, 30, TIMER_ONESHOT, record);
  uint32_t b = timer_create(1, 10, TIMER_ONESHOT, record);
  uint32_t c = timer_create(1, 20, TIMER_ONESHOT, record);
  uint32_t d = timer_create(2, 20, TIMER_ONESHOT, record);  // same expiry as c
  uint32_t e = timer_create(3, 20, TIMER_ONESHOT, record);
  EXPECT_GE(a, 11u);
  EXPECT_TRUE(b > a && c > b);
  EXPECT_EQ(timer_ms_to_next(), 10);
  advance(15);
  timer_handle_expired();
  EXPECT_EQ(g_fired, (std::vector<uint32_t>{b}));
  advance(15);
  timer_handle_expired();
  EXPECT_EQ(g_fired, (std::vector<uint32_t>{b, c, d, e, a}));
  EXPECT_EQ(timer_pending(), 0);
  EXPECT_EQ(timer_ms_to_next(), 0);
}

// With an interval of 100 and 350 ms gone, the due times 100, 200 and 300 are each run in one
// pass. Re-arming from the current time instead would give one run and a wait of 100, not 50.
TEST_F(Timers, LatePeriodicTimerCatchesUpFromItsOldExpiry) {
  uint32_t id = timer_create(1, 100, TIMER_PERIODIC, record);
  advance(350);
  timer_handle_expired();
  EXPECT_EQ(g_fired.size(), 3u);
  al_timer* t = timer_find(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->expiry, timer_clock() + 50);  // due at 400 after creation
  EXPECT_EQ(timer_ms_to_next(), 50);
  EXPECT_EQ(timer_pending(), 1);
}

// The timers share one interval, so only process and type can decide which of them go. The wake
// timer of process 8 shows that the process is compared as well as the type.
TEST_F(Timers, KillVariantsRemoveOnlyTheirTimers) {
  uint32_t p1 = timer_create(7, 10, TIMER_PERIODIC, record);
  uint32_t a1 = timer_create(7, 10, TIMER_ONESHOT, record);
  uint32_t w3 = timer_create(7, 10, TIMER_WAKE_PERIODIC, record);
  uint32_t w4 = timer_create(7, 10, TIMER_WAKE_ONESHOT, record);
  uint32_t other = timer_create(8, 10, TIMER_WAKE_ONESHOT, record);
  timer_kill_process_wakeups(7);
  EXPECT_NE(timer_find(p1), nullptr);
  EXPECT_NE(timer_find(a1), nullptr);
  EXPECT_EQ(timer_find(w3), nullptr);
  EXPECT_EQ(timer_find(w4), nullptr);
  EXPECT_NE(timer_find(other), nullptr);
  timer_kill(a1);
  EXPECT_EQ(timer_find(a1), nullptr);
  timer_kill(12345);  // unknown id: nothing
  timer_kill_process(7);
  EXPECT_EQ(timer_find(p1), nullptr);
  EXPECT_NE(timer_find(other), nullptr);
}

TEST_F(Timers, EmptyListHasNothingPendingAndNoWait) {
  EXPECT_EQ(timer_pending(), 0);
  EXPECT_EQ(timer_ms_to_next(), 0);
  timer_handle_expired();  // harmless
}

// Callbacks that change the list while they run; ASan checks the frees.
uint32_t g_victim = 0;
// The id is stored before the kill, so that t is not read once its timer may have been freed.
void kill_self(al_timer* t) {
  g_fired.push_back(t->id);
  timer_kill(t->id);
}
void kill_process(al_timer* t) {
  g_fired.push_back(t->id);
  timer_kill_process(t->process);
}
// The victim's id goes through a global because a callback has no argument of its own; the test
// must set it before the timers run.
void kill_other(al_timer* t) {
  g_fired.push_back(t->id);
  timer_kill(g_victim);
}
// The nested call must not start a second pass. The timer created with interval 0 is therefore
// left to the pass that is already running.
void reenter(al_timer* t) {
  g_fired.push_back(t->id);
  EXPECT_EQ(timer_pending(), 0);
  timer_handle_expired();  // returns at once
  timer_create(t->process, 0, TIMER_ONESHOT, record);
}

// After 100 ms an interval of 10 would allow ten runs, but the kill inside the first one ends the
// series. The pass must then still find the timer behind it.
TEST_F(Timers, PeriodicCallbackKillingItselfIsNotRearmed) {
  uint32_t id = timer_create(1, 10, TIMER_PERIODIC, kill_self);
  uint32_t later = timer_create(1, 10, TIMER_ONESHOT, record);
  advance(100);
  timer_handle_expired();
  EXPECT_EQ(g_fired, (std::vector<uint32_t>{id, later}));
  EXPECT_EQ(timer_find(id), nullptr);
}

// The periodic timer of process 4 is due at the same moment but stands behind the killer, so it
// goes before its turn comes. Process 5 is not touched.
TEST_F(Timers, OneShotCallbackKillingItsProcessLeavesOthers) {
  uint32_t id = timer_create(4, 10, TIMER_ONESHOT, kill_process);
  uint32_t same = timer_create(4, 10, TIMER_PERIODIC, record);
  uint32_t other = timer_create(5, 10, TIMER_ONESHOT, record);
  advance(10);
  timer_handle_expired();
  EXPECT_EQ(g_fired, (std::vector<uint32_t>{id, other}));
  EXPECT_EQ(timer_find(same), nullptr);
}

// The victim has the same expiry and was created next, so it stands directly behind the running
// timer. A pass that had noted its successor before the callback would go on with a freed timer.
TEST_F(Timers, CallbackMayKillTheNextTimerAndCreateNewOnes) {
  uint32_t id = timer_create(1, 10, TIMER_ONESHOT, kill_other);
  g_victim = timer_create(1, 10, TIMER_ONESHOT, record);
  uint32_t r = timer_create(1, 20, TIMER_ONESHOT, reenter);
  advance(20);
  timer_handle_expired();
  // The timer made inside the callback is due at once and runs in this pass.
  ASSERT_EQ(g_fired.size(), 3u);
  EXPECT_EQ(g_fired[0], id);
  EXPECT_EQ(g_fired[1], r);
  // The id of the timer made in the callback is not known here; as ids rise, it must be above r.
  EXPECT_GT(g_fired[2], r);
  EXPECT_EQ(timer_pending(), 0);
}

void exit_timers(al_timer* t) {
  g_fired.push_back(t->id);
  timer_exit();
}

TEST_F(Timers, CallbackMayEndTheTimersAltogether) {
  timer_create(1, 10, TIMER_PERIODIC, exit_timers);
  timer_create(1, 10, TIMER_ONESHOT, record);
  advance(10);
  timer_handle_expired();
  EXPECT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(timer_pending(), 0);
  // The new start also gives TearDown a live set of timers to end.
  ASSERT_EQ(timer_init(), 0);  // and they can start again
  uint32_t id = timer_create(1, 5, TIMER_ONESHOT, record);
  advance(5);
  timer_handle_expired();
  EXPECT_EQ(g_fired.back(), id);
}

// Five runs in 5 ms are what a 1 ms interval gives, due at 1, 2, 3, 4 and 5. A step of 0 would
// leave the expiry in place and the catch-up would not end.
TEST_F(Timers, ZeroIntervalPeriodicTimerDoesNotSpinForEver) {
  uint32_t id = timer_create(1, 0, TIMER_PERIODIC, record);
  advance(5);
  timer_handle_expired();
  EXPECT_EQ(g_fired.size(), 5u);
  EXPECT_NE(timer_find(id), nullptr);
}

// Neither timer comes due, so the null callback is not reached. As b is above a, an old id kept by
// a caller cannot hit a newer timer.
TEST_F(Timers, IdsNeverRepeatAcrossKills) {
  uint32_t a = timer_create(1, 10, TIMER_ONESHOT, nullptr);
  timer_kill(a);
  uint32_t b = timer_create(1, 10, TIMER_ONESHOT, nullptr);
  EXPECT_GT(b, a);
}

bool int_before(const void* a, const void* b) { return *static_cast<const int*>(a) < *static_cast<const int*>(b); }
bool int_match(const void* k, const void* i) { return *static_cast<const int*>(k) == *static_cast<const int*>(i); }

// The list holds pointers to the elements of v, not copies, which is why olist_find can be
// compared with &v[1].
TEST(OrderedList, ReinsertKeepsCursorAndRemoveMovesToFollowing) {
  olist* l = olist_create(int_before, int_match, nullptr);
  int v[] = {5, 1, 3, 9};
  for (int& x : v) ASSERT_EQ(olist_insert(l, &x), 0);
  std::vector<int> order;
  for (void* p = olist_first(l); p; p = olist_next(l)) order.push_back(*static_cast<int*>(p));
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 9}));
  int key = 1;
  ASSERT_EQ(olist_find(l, &key), &v[1]);
  // Changing the key in place breaks the order until the reinsert: 1 becomes 7 and moves between 5
  // and 9, with the cursor still on it.
  v[1] = 7;
  olist_reinsert_current(l);
  EXPECT_EQ(olist_current(l), &v[1]);
  EXPECT_EQ(*static_cast<int*>(olist_first(l)), 3);
  key = 5;
  olist_find(l, &key);
  // Removing 5 leaves the cursor on its follower 7; the failed search for 42 below then clears the
  // cursor.
  olist_remove_current(l);
  EXPECT_EQ(*static_cast<int*>(olist_current(l)), 7);
  key = 42;
  EXPECT_EQ(olist_find(l, &key), nullptr);
  EXPECT_FALSE(olist_has_current(l));
  EXPECT_EQ(l->count, 3u);
  olist_destroy(l);
}

}  // namespace
