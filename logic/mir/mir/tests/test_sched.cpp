// Scheduler scenarios over assembled programs: slices and the aged
// priority, nice values, timers waking sleepers, fatal errors that end one
// process while the others run, and the stop when the last process ends.
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "general/lib/al_1/al_timer.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

namespace vmtest {
namespace {

const char* k_loop =
    ".object names\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

// RET is an instruction the interpreter cannot run here: a fatal error.
const char* k_fails =
    ".object names\n"
    ".function main\n"
    "PUSHBYTE 1\n"
    "RET\n"
    ".end\n";

struct run_log {
  std::vector<int32_t> picked;  // current pid after each pass
  int passes_left = 0;
  int stops = 0;
  std::vector<std::string> errors;
  std::vector<std::string> fatal_messages;
  void (*each_pass)(int pass) = nullptr;
};
run_log g;

int counting_schedule() {
  int rc = schedule();
  if (rc) {
    if (sched_all_ended()) g.stops++;  // the run time would stop now
    return rc;
  }
  g.picked.push_back(proces_header ? proces_header->pid : -1);
  if (g.each_pass) g.each_pass(int(g.picked.size()));
  return --g.passes_left <= 0;
}
void record_error(const char* t) { g.errors.push_back(t); }
// The display: fatal reports (level 4) are kept apart from the rest.
void record_message(int32_t pid, int level, const char* t) {
  if (level == 4) g.fatal_messages.push_back(std::to_string(level) + ":" + t);
  cap_message(pid, level, t);
}

class SchedTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    make("oscloop", k_loop);
    make("oscfail", k_fails);
  }
  void SetUp() override {
    VmTest::SetUp();
    g = run_log{};
    set_display(nullptr);
    switch_to_process(initial_process);
    init_schedule();
    timer_init();
  }
  void TearDown() override {
    reset_queue();
    VmTest::TearDown();
  }
  // Runs the interpreter for the given number of scheduling passes.
  static void run(int passes) {
    g.passes_left = passes;
    cpu.ticks = 0;
    if (counting_schedule()) return;
    cpu_run();
  }
  // The scheduler's hooks with the given answer to "has display input".
  static void set_input_hook(int (*has_input)(process_record*)) { set_display(has_input); }
  static void pick_model(std::initializer_list<int> sizes, int rounds, const std::string& kinds,
                         const std::vector<int16_t>& pool, uint32_t seed);
  // The real process fatal error and scheduler, counted, over a display
  // that records what it is sent and answers has_input (null: never).
  static void set_display(int (*has_input)(process_record*), int (*wait)(int32_t) = nullptr) {
    static mr_ds_hooks ds;
    ds = mr_ds_hooks{};
    ds.send_message = record_message;
    ds.error_report = record_error;
    ds.process_has_input = has_input;
    ds.wait_message = wait;
    mr_hooks h{};
    h.ds = &ds;
    vmwire::wire(h, nullptr, counting_schedule);
  }
  static process_record* start(const char* name, int mode = 1) {
    process_record* p = create_process(name, mode);
    EXPECT_NE(p, nullptr) << joined(fatals) << joined(messages);
    return p;
  }
  // Back in the initial process, with no other process and an empty queue.
  static void reset_queue() {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
  // reset_queue, then n loops started into the run queue: their records in
  // queue order, or fewer when one could not start.
  static std::vector<process_record*> fresh_queue(size_t n) {
    reset_queue();
    std::vector<process_record*> p;
    for (size_t k = 0; k < n; k++) {
      process_record* q = start("oscloop");
      if (!q) break;
      p.push_back(q);
    }
    return p;
  }
};

TEST_F(SchedTest, TwoLoopsInterleaveBySlicesAfterTheFirstPassKeepsTheRunner) {
  process_record* a = start("oscloop");
  process_record* b = start("oscloop");
  ASSERT_TRUE(a && b);
  run(9);
  // From the initial process the first pass picks a (met first at equal
  // priority); from then on the one that waited has aged 20 more.
  ASSERT_GE(g.picked.size(), 8u);
  std::vector<int32_t> want = {a->pid, b->pid, a->pid, b->pid, a->pid, b->pid, a->pid, b->pid};
  EXPECT_EQ(std::vector<int32_t>(g.picked.begin(), g.picked.begin() + 8), want);
  // Every budget is one slice of 1024 instructions.
  EXPECT_EQ(a->total_ticks % 1024, 0u);
  EXPECT_GT(b->total_ticks, 0u);
  EXPECT_EQ(g.stops, 0);
}

TEST_F(SchedTest, NiceTwentyLosesToNiceZeroUntilAgingLetsItRun) {
  process_record* low = start("oscloop");
  process_record* high = start("oscloop");
  ASSERT_TRUE(low && high);
  low->nice = 20;
  run(12);
  int low_runs = 0, high_runs = 0;
  for (int32_t pid : g.picked) (pid == low->pid ? low_runs : high_runs)++;
  EXPECT_GT(high_runs, low_runs);
  EXPECT_GT(low_runs, 0) << "aging must let the nice process run";
  // After it ran, the nice process starts over at priority 0 and the other
  // process is picked next.
  for (size_t i = 0; i + 1 < g.picked.size(); i++) {
    if (g.picked[i] == low->pid) {
      EXPECT_EQ(g.picked[i + 1], high->pid) << "pass " << i;
    }
  }
}

void wake_sleeper(al_timer* t) {
  if (process_record* p = find_process(int32_t(t->process))) make_running(p);
}

TEST_F(SchedTest, SleeperWakesWhenItsTimerFires) {
  process_record* p = start("oscloop", 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->state, P_SLEEP);
  int64_t t0 = timer_clock();
  ASSERT_NE(timer_create(uint32_t(p->pid), 30, TIMER_WAKE_ONESHOT, wake_sleeper), 0u);
  run(2);
  EXPECT_GE(timer_clock() - t0, 30);
  EXPECT_EQ(p->state, P_RUN);
  ASSERT_FALSE(g.picked.empty());
  EXPECT_EQ(g.picked[0], p->pid);
  EXPECT_GT(p->total_ticks, 0u);
}

TEST_F(SchedTest, FatalErrorEndsOneProcessAndTheOthersRunOn) {
  process_record* a = start("oscloop");
  process_record* bad = start("oscfail");
  ASSERT_TRUE(a && bad);
  int32_t bad_pid = bad->pid;
  run(6);
  EXPECT_EQ(find_process(bad_pid), nullptr) << "the failed process is freed";
  ASSERT_FALSE(g.fatal_messages.empty());
  EXPECT_EQ(g.fatal_messages[0].substr(0, 2), "4:");
  EXPECT_NE(g.fatal_messages[0].find("'oscfail'"), std::string::npos) << g.fatal_messages[0];
  // a ran on through every later pass
  EXPECT_EQ(g.picked.back(), a->pid);
  EXPECT_EQ(a->state, P_RUN);
  EXPECT_EQ(g.stops, 0);
}

TEST_F(SchedTest, RunTimeStopsWhenTheLastProcessEnds) {
  process_record* bad = start("oscfail");
  ASSERT_TRUE(bad);
  run(5);
  EXPECT_EQ(g.stops, 1);
  EXPECT_EQ(proces_header, initial_process);
  EXPECT_EQ(sched_st.run_queue.count + sched_st.sleeping_queue.count + sched_st.blocking_queue.count + sched_st.terminating_queue.count, 0u);
}

int32_t g_killed;
void kill_current_on_second(int pass) {
  if (pass == 2 && proces_header != initial_process) {
    g_killed = proces_header->pid;
    terminate_process(proces_header, 1);
  }
}

TEST_F(SchedTest, KillingTheCurrentProcessLeavesItAfterTheInstruction) {
  process_record* a = start("oscloop");
  process_record* b = start("oscloop");
  ASSERT_TRUE(a && b);
  int32_t apid = a->pid, bpid = b->pid;
  g.each_pass = kill_current_on_second;
  run(6);
  ASSERT_EQ(g_killed, bpid) << "b runs in the second pass";
  EXPECT_EQ(find_process(bpid), nullptr);
  ASSERT_GT(g.picked.size(), 3u);
  for (size_t i = 2; i < g.picked.size(); i++) EXPECT_EQ(g.picked[i], apid);
}

TEST_F(SchedTest, TickCodesKeepTheCurrentProcess) {
  process_record* a = start("oscloop");
  process_record* b = start("oscloop");
  ASSERT_TRUE(a && b);
  switch_to_process(b);
  sched_set_priority(b, 20);
  sched_set_priority(a, 1000);  // would win any pick
  cpu.ticks = -2;
  EXPECT_EQ(schedule(), 0);
  EXPECT_EQ(proces_header, b);
  EXPECT_EQ(cpu.ticks, 1024);
  cpu.ticks = -3;
  EXPECT_EQ(schedule(), 1);
  EXPECT_EQ(proces_header, b);
  EXPECT_EQ(cpu.ticks, 1024);
  cpu.ticks = 0;
  EXPECT_EQ(schedule(), 0);
  EXPECT_EQ(proces_header, a);
}

// ---- transitions ----------------------------------------------------------

TEST_F(SchedTest, TransitionsMoveBetweenQueuesAndRefuseTerminatedProcesses) {
  process_record* p = start("oscloop", 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(sched_st.sleeping_queue.count, 1u);
  make_blocking(p);
  EXPECT_EQ(p->state, P_BLOCK);
  EXPECT_EQ(sched_st.sleeping_queue.count, 0u);
  EXPECT_EQ(sched_st.blocking_queue.count, 1u);
  make_running(p);
  EXPECT_EQ(sched_st.run_queue.head, p);
  make_running(p);  // already running: nothing
  EXPECT_EQ(sched_st.run_queue.count, 1u);
  make_running(initial_process);  // ignored
  EXPECT_EQ(sched_st.run_queue.count, 1u);
  EXPECT_EQ(initial_process->state, P_INIT);
  make_terminating(p);
  EXPECT_EQ(sched_st.terminating_queue.count, 1u);
  make_running(p);
  make_sleeping(p);
  make_blocking(p);
  EXPECT_EQ(p->state, P_TERM);
  EXPECT_EQ(sched_st.terminating_queue.count, 1u);
  ASSERT_EQ(g.errors.size(), 3u);
  EXPECT_EQ(g.errors[0], "cannot make terminating process " + std::to_string(p->pid) + " running");
}

TEST_F(SchedTest, EnumerationListsEveryProcessInPidOrder) {
  process_record* a = start("oscloop");
  process_record* b = start("oscloop", 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sched_first_process(), initial_process);
  EXPECT_EQ(sched_next_process(initial_process), a);
  EXPECT_EQ(sched_next_process(a), b);
  EXPECT_EQ(sched_next_process(b), nullptr);
  EXPECT_EQ(find_process_in_state(P_SLEEP, b->pid), b);
  EXPECT_EQ(find_process_in_state(P_RUN, b->pid), nullptr);
}

// ---- display poll ---------------------------------------------------------

int g_input;
int wait_with_input(int32_t) { return g_input; }
int has_no_input(process_record*) { return 0; }

TEST_F(SchedTest, DisplayPollOnlyWhileBlockedAndItsIntervalAdapts) {
  set_display(has_no_input, wait_with_input);
  process_record* a = start("oscloop");
  process_record* w = start("oscloop", 0);
  ASSERT_TRUE(a && w);
  switch_to_process(a);
  cpu.ticks = 0;
  schedule();
  EXPECT_EQ(sched_st.poll_interval, 100) << "no process blocks: no poll, the interval is the maximum";
  make_blocking(w);
  EXPECT_EQ(sched_st.poll_count, 1);
  for (int i = 0; i < 99; i++) schedule();
  EXPECT_EQ(sched_st.poll_count, 100) << "passes are counted up to the interval";
  g_input = 1;
  schedule();  // polls, finds input
  EXPECT_EQ(sched_st.poll_interval, 25);
  EXPECT_EQ(sched_st.poll_count, 0);
  g_input = 0;
  for (int i = 0; i < 26; i++) schedule();
  EXPECT_EQ(sched_st.poll_interval, 26) << "an empty poll adds one";
}

TEST_F(SchedTest, ProcessWaitingForDisplayInputGoesToTheBlockingQueue) {
  set_display(has_no_input);
  process_record* a = start("oscloop");
  process_record* b = start("oscloop");
  ASSERT_TRUE(a && b);
  switch_to_process(a);
  cpu.flags |= DS_RETRY;
  cpu.ticks = 0;
  schedule();
  EXPECT_EQ(a->state, P_BLOCK);
  EXPECT_EQ(proces_header, b);
  EXPECT_TRUE(a->regs.flags & DS_RETRY);
  wake_blocked_process(a->pid);
  EXPECT_EQ(a->state, P_RUN);
}

// The flags a process leaves the processor with are the ones later picks
// test: it waited for display input and had some, so it stayed runnable;
// once its input is gone a pick that does not choose it still blocks it.
int g_a_has_input;
process_record* g_a;
int a_has_input(process_record* p) { return p == g_a && g_a_has_input; }

TEST_F(SchedTest, WaitingProcessThatLeftWithInputIsBlockedWhenItsInputIsGone) {
  set_input_hook(a_has_input);
  process_record *a = start("oscloop"), *b = start("oscloop");
  ASSERT_TRUE(a && b);
  g_a = a;
  g_a_has_input = 1;
  switch_to_process(a);
  sched_set_priority(b, 100);
  cpu.flags |= DS_RETRY;
  cpu.ticks = 0;
  schedule();
  ASSERT_EQ(proces_header, b);
  EXPECT_EQ(a->state, P_RUN);
  g_a_has_input = 0;
  cpu.ticks = 0;
  schedule();
  EXPECT_EQ(a->state, P_BLOCK);
  EXPECT_EQ(proces_header, b);
  EXPECT_EQ(sched_st.blocking_queue.head, a);
  // Back in the run queue without the flag it competes again.
  g_a_has_input = 1;
  wake_blocked_process(a->pid);
  switch_to_process(initial_process);
  a->regs.flags &= ~uint32_t(DS_RETRY);
  sched_saved_flags_changed(a);
  switch_to_process(b);
  sched_set_priority(a, 500);
  cpu.ticks = 0;
  schedule();
  EXPECT_EQ(proces_header, a);
}

// ---- bonus budget ---------------------------------------------------------

TEST_F(SchedTest, BonusTicksNeedABonusSlice) {
  process_record* a = start("oscloop");
  ASSERT_TRUE(a);
  switch_to_process(a);
  a->bonus_slice = 0;
  cpu.ticks = 100;
  add_bonus_ticks();
  EXPECT_EQ(cpu.ticks, 100);
  EXPECT_FALSE(cpu.flags & CPUF_BONUS);
  a->bonus_slice = 5000;
  uint32_t total = a->total_ticks;
  add_bonus_ticks();
  EXPECT_EQ(cpu.ticks, 5000);
  EXPECT_TRUE(cpu.flags & CPUF_BONUS);
  EXPECT_EQ(a->total_ticks, total - 100 + 5000);
  cpu.ticks = 0;
  schedule();
  EXPECT_EQ(cpu.ticks, 5000) << "the bonus bit grants the bonus slice";
  del_bonus_ticks();
  EXPECT_EQ(cpu.ticks, 0);
  EXPECT_FALSE(cpu.flags & CPUF_BONUS);
}

// ---- the pick ---------------------------------------------------------------

namespace pick {
struct proc_ref {
  process_record* p;
  char name;
};
std::vector<proc_ref> procs;
std::string order;
process_record* put_to_sleep;

char name_of(int32_t pid) {
  for (const proc_ref& r : procs)
    if (r.p->pid == pid) return r.name;
  return '?';
}
process_record* named(char n) {
  for (const proc_ref& r : procs)
    if (r.name == n) return r.p;
  return nullptr;
}

// A mixed queue over 40 passes: a sleeper woken, a member that waits for
// display input moved to the blocking queue by the walk and woken later, the
// current process put to sleep and woken again.
void events(int pass) {
  order += name_of(g.picked.back());
  switch (pass) {
    case 5: make_running(named('E')); break;
    case 9: {
      process_record* f = named('F');
      if (f != proces_header) {
        f->regs.flags |= DS_RETRY;
        sched_saved_flags_changed(f);
      }
      break;
    }
    case 15: {
      process_record* f = named('F');
      f->regs.flags &= ~uint32_t(DS_RETRY);
      wake_blocked_process(f->pid);
      break;
    }
    case 20:
      put_to_sleep = proces_header;
      make_sleeping(put_to_sleep);
      break;
    case 25: make_running(put_to_sleep); break;
    default: break;
  }
}
}  // namespace pick

TEST_F(SchedTest, PickOrderOfAMixedQueueIsPinned) {
  set_display(has_no_input);
  pick::procs.clear();
  pick::order.clear();
  const struct {
    char name;
    int16_t nice;
    int mode;
  } table[] = {{'A', 0, 1}, {'B', 5, 1}, {'C', 20, 1}, {'D', -10, 1}, {'E', 0, 0}, {'F', 0, 1}};
  for (const auto& t : table) {
    process_record* p = start("oscloop", t.mode);
    ASSERT_TRUE(p);
    p->nice = t.nice;
    pick::procs.push_back({p, t.name});
  }
  g.each_pass = pick::events;
  run(40);
  ASSERT_EQ(g.picked.size(), 40u);
  EXPECT_EQ(pick::order, "ABCDFABDCAEBDACEFBDACEFBDCEFBDACEFBDACEF");
  std::string prio;
  for (const pick::proc_ref& r : pick::procs) prio += std::to_string(sched_priority(r.p)) + " ";
  EXPECT_EQ(prio, "80 115 40 110 40 140 ");
  std::string states;
  for (const pick::proc_ref& r : pick::procs) states += char('0' + r.p->state);
  EXPECT_EQ(states, "111111");
}

TEST_F(SchedTest, CurrentProcessAgesOncePerPickAlsoWhenAnEarlierMemberOutbidsIt) {
  process_record* x = start("oscloop");
  process_record* c = start("oscloop");
  ASSERT_TRUE(x && c);
  switch_to_process(c);
  // c restarts at 20 and ages to 40; x, ahead of it in the queue, ages to 50.
  sched_set_priority(x, 30);
  cpu.ticks = 0;
  schedule();
  EXPECT_EQ(proces_header, x);
  EXPECT_EQ(sched_priority(c), 40);
  EXPECT_EQ(sched_priority(x), 50);
}

// One pick over a queue of members (in creation order), the current
// process given by its index: who wins, the priorities after the pick, and
// who went to the blocking queue. Flags: 'r' waits for display input and has
// none, 'i' waits for it and has some, 'x' has ended (seen with -dbgsched).
process_record* g_has_input;
int has_input_for(process_record* p) { return p == g_has_input; }

TEST_F(SchedTest, PickCasesOverTheQueueOrder) {
  const struct {
    const char* what;
    int cur;
    int16_t prio[9];
    const char* flags;  // one per member
    int winner;
    int16_t after[9];
    const char* states;  // 1 run, 2 block
  } cases[] = {
      {"equal: the current process keeps it", 0, {0, 20, 20, 20}, "....", 0, {40, 40, 40, 40}, "1111"},
      {"equal ahead of the current process: it keeps it", 3, {20, 20, 20, 0}, "....", 3, {40, 40, 40, 40}, "1111"},
      {"strictly higher ahead wins; the current ages once", 3, {30, 20, 20, 0}, "....", 0, {50, 40, 40, 40}, "1111"},
      {"earliest of the highest wins", 1, {40, 0, 50, 50}, "....", 2, {60, 40, 70, 70}, "1111"},
      {"waiting without input ahead: blocked, not aged", 2, {90, 30, 0, 20}, "r...", 1, {90, 50, 40, 40}, "2111"},
      {"waiting ahead; behind it one below the current process", 2, {90, 5, 0, 0}, "r...", 2, {90, 25, 40, 20}, "2111"},
      {"waiting without input behind", 0, {0, 30, 90, 20}, "..r.", 1, {40, 50, 90, 40}, "1121"},
      {"waiting with input competes", 0, {0, 30, 90, 20}, "..i.", 2, {40, 50, 110, 40}, "1111"},
      {"ended member passed over under the trace", 1, {10, 0, 90, 30}, "..x.", 3, {30, 40, 90, 50}, "1111"},
      {"the current process itself waiting with input", 1, {10, 0, 15, 10}, ".i..", 1, {30, 40, 35, 30}, "1111"},
      {"nine: the highest is the last", 0, {0, 20, 20, 20, 20, 20, 20, 20, 60}, ".........", 8,
       {40, 40, 40, 40, 40, 40, 40, 40, 80}, "111111111"},
      {"nine: waiting in the second four, the current behind it", 7, {10, 10, 10, 10, 10, 50, 90, 0, 50}, "......r..", 5,
       {30, 30, 30, 30, 30, 70, 90, 40, 70}, "111111211"},
  };
  set_display(has_input_for);
  uint32_t saved_dbg = dbg_flags;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = int(std::strlen(c.flags));
    std::vector<process_record*> p = fresh_queue(size_t(n));
    ASSERT_EQ(p.size(), size_t(n));
    g_has_input = nullptr;
    dbg_flags = saved_dbg & ~uint32_t(DBG_dbgsched);
    switch_to_process(p[c.cur]);
    for (int k = 0; k < n; k++) {
      sched_set_priority(p[k], c.prio[k]);
      uint32_t f = 0;
      if (c.flags[k] == 'r' || c.flags[k] == 'i') f = DS_RETRY;
      if (c.flags[k] == 'i') g_has_input = p[k];
      if (c.flags[k] == 'x') {
        f = CPU_EXIT;
        dbg_flags |= DBG_dbgsched;
      }
      if (k == c.cur)
        cpu.flags |= f;
      else
        p[k]->regs.flags |= f;
      sched_saved_flags_changed(p[k]);
    }
    cpu.ticks = 0;
    schedule();
    dbg_flags = saved_dbg;
    EXPECT_EQ(proces_header, p[c.winner]);
    std::string states;
    for (int k = 0; k < n; k++) {
      EXPECT_EQ(sched_priority(p[k]), c.after[k]) << "member " << k;
      states += char('0' + p[k]->state);
    }
    EXPECT_EQ(states, c.states);
    switch_to_process(initial_process);
    for (int k = 0; k < n; k++) p[k]->regs.flags &= ~uint32_t(DS_RETRY | CPU_EXIT);
  }
}

// One model of a pick over a run queue of n members each: their kinds are
// drawn from kinds ('.' plain, 'r' waits for display input without input,
// 'i' waits with input, 'x' has ended) and their priorities from pool, the
// trace on or off. Every candidate ages by 20 exactly once (16-bit,
// wrapping), the earliest strictly higher one wins and the current process
// is the first candidate; a waiting member without input goes to the
// blocking queue in queue order and keeps its priority, an ended one is
// passed over only under the trace, the current process, waiting without
// input, leaves before the pick, and a member leaving the queue takes its
// aged priority with it. The flags are set the way a process gets them:
// while it runs.
std::vector<process_record*> g_inputs;
int has_input_listed(process_record* p) { return std::find(g_inputs.begin(), g_inputs.end(), p) != g_inputs.end(); }

void SchedTest::pick_model(std::initializer_list<int> sizes, int rounds, const std::string& kinds,
                           const std::vector<int16_t>& pool, uint32_t seed) {
  set_input_hook(has_input_listed);
  const uint32_t saved_dbg = dbg_flags;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff; };
  for (int n : sizes) {
    for (int round = 0; round < rounds; round++) {
      SCOPED_TRACE("members " + std::to_string(n) + " round " + std::to_string(round));
      g_inputs.clear();
      const bool traced = next() % 2;
      std::vector<process_record*> p = fresh_queue(size_t(n));
      ASSERT_EQ(p.size(), size_t(n));
      const size_t cur = next() % unsigned(n);
      std::string kind(size_t(n), '.');
      std::vector<int16_t> prio(static_cast<size_t>(n));
      for (size_t k = 0; k < size_t(n); k++) {
        kind[k] = kinds[next() % kinds.size()];
        if (k == cur && kind[k] == 'x') kind[k] = '.';
        prio[k] = pool[next() % pool.size()];
      }
      // Someone must be able to run, or the pick would wait for ever.
      auto candidate = [&](size_t k) { return kind[k] == '.' || kind[k] == 'i' || (kind[k] == 'x' && !traced); };
      bool any = false;
      for (size_t k = 0; k < size_t(n); k++) any = any || candidate(k);
      if (!any) kind[cur] = '.';
      for (size_t k = 0; k < size_t(n); k++) {
        switch_to_process(p[k]);
        if (kind[k] == 'r' || kind[k] == 'i') cpu.flags |= DS_RETRY;
        if (kind[k] == 'x') cpu.flags |= CPU_EXIT;
        if (kind[k] == 'i') g_inputs.push_back(p[k]);
      }
      switch_to_process(p[cur]);
      for (size_t k = 0; k < size_t(n); k++) sched_set_priority(p[k], prio[k]);

      // The model.
      std::vector<int16_t> after = prio;
      std::string states(size_t(n), '1');
      std::vector<process_record*> blocked;
      int64_t top = INT64_MIN;
      size_t winner = size_t(n);
      if (kind[cur] == 'r') {
        after[cur] = 20;  // restarted at 20 - nice, then it leaves
        states[cur] = '2';
        blocked.push_back(p[cur]);
      } else {
        after[cur] = 40;
        top = 40;
        winner = cur;
      }
      for (size_t k = 0; k < size_t(n); k++) {
        if (k == cur) continue;
        if (kind[k] == 'r') {
          states[k] = '2';
          blocked.push_back(p[k]);
          continue;
        }
        if (kind[k] == 'x' && traced) continue;
        after[k] = int16_t(prio[k] + 20);
        if (after[k] > top) top = after[k], winner = k;
      }
      ASSERT_LT(winner, size_t(n));

      dbg_flags = traced ? saved_dbg | DBG_dbgsched : saved_dbg & ~uint32_t(DBG_dbgsched);
      cpu.ticks = 0;
      schedule();
      dbg_flags = saved_dbg;
      EXPECT_EQ(proces_header, p[winner]) << "kinds " << kind;
      std::string got_states;
      for (size_t k = 0; k < size_t(n); k++) {
        EXPECT_EQ(sched_priority(p[k]), after[k]) << "member " << k << " kinds " << kind;
        got_states += char('0' + p[k]->state);
      }
      EXPECT_EQ(got_states, states) << "kinds " << kind;
      std::vector<process_record*> got_blocked;
      for (process_record* q = sched_st.blocking_queue.head; q; q = q->next) got_blocked.push_back(q);
      EXPECT_EQ(got_blocked, blocked) << "blocking queue order, kinds " << kind;
      EXPECT_EQ(sched_st.run_queue.count, uint32_t(size_t(n) - blocked.size()));
      // Out of the run queue the record holds the value, and takes it back.
      process_record* last = p[size_t(n - 1)];
      if (last->state == P_RUN) {
        make_sleeping(last);
        EXPECT_EQ(last->priority, after[size_t(n - 1)]);
        EXPECT_EQ(sched_priority(last), after[size_t(n - 1)]);
        make_running(last);
        EXPECT_EQ(sched_priority(last), after[size_t(n - 1)]);
      }
      switch_to_process(initial_process);
      for (process_record* q : p) q->regs.flags &= ~uint32_t(DS_RETRY | CPU_EXIT);
    }
  }
}

// Many passes in a row over one queue, against a plain model that ages
// every member at every pick: priorities set between passes (ties, values
// near the 16-bit limit), members put to sleep and woken to the tail, long
// enough for the aging to wrap round 16 bits several times.
TEST_F(SchedTest, ManyPassesMatchAModelThatAgesEveryMember) {
  const std::vector<int16_t> pool = {0, 20, 40, 60, 32760, 32767, -32768, -32700, 100, 45};
  uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff; };
  for (size_t n : {3u, 17u, 70u}) {
    SCOPED_TRACE("members " + std::to_string(n));
    std::vector<process_record*> p = fresh_queue(n);
    ASSERT_EQ(p.size(), n);
    // The model: queue order and priorities of the runnable members.
    std::vector<process_record*> order = p;
    std::vector<int16_t> prio(n);
    auto index = [&](process_record* q) { return size_t(std::find(p.begin(), p.end(), q) - p.begin()); };
    for (size_t k = 0; k < n; k++) prio[k] = sched_priority(p[k]);
    std::vector<process_record*> asleep;
    switch_to_process(p[0]);
    for (int pass = 0; pass < 4000; pass++) {
      process_record* cur = proces_header;
      prio[index(cur)] = 20;
      process_record* want = nullptr;
      int32_t top = INT32_MIN;
      for (process_record* q : order) {
        size_t k = index(q);
        prio[k] = int16_t(prio[k] + 20);
        if (prio[k] > top || (prio[k] == top && q == cur)) top = prio[k], want = q;
      }
      cpu.ticks = 0;
      ASSERT_EQ(schedule(), 0);
      ASSERT_EQ(proces_header, want) << "pass " << pass;
      uint32_t r = next() % 16;
      if (r < 3) {  // a priority set from outside
        size_t k = index(order[next() % order.size()]);
        prio[k] = pool[next() % pool.size()];
        sched_set_priority(p[k], prio[k]);
      } else if (r == 3 && order.size() > 1) {  // a member other than the current one sleeps
        process_record* q = order[next() % order.size()];
        if (q != proces_header) {
          make_sleeping(q);
          order.erase(std::find(order.begin(), order.end(), q));
          asleep.push_back(q);
        }
      } else if (r == 4 && !asleep.empty()) {  // and wakes at the tail, its priority kept
        size_t a = next() % asleep.size();
        make_running(asleep[a]);
        order.push_back(asleep[a]);
        asleep.erase(asleep.begin() + std::ptrdiff_t(a));
      }
      if (pass % 500 == 0) {
        for (size_t k = 0; k < n; k++) ASSERT_EQ(sched_priority(p[k]), prio[k]) << "pass " << pass << " member " << k;
      }
    }
  }
}

// Queues around the eight-member blocks the pick ages at once, with
// priorities near the 16-bit limit and repeated highest values.
TEST_F(SchedTest, PickOverLongQueuesAgesEveryMemberOnceAndWrapsLikeSixteenBits) {
  pick_model({1, 7, 8, 9, 15, 16, 17, 24, 33}, 4, ".", {0, 10, 20, 100, 32747, 32750, 32767, -32768, -5, 60}, 12345);
}

TEST_F(SchedTest, PickModelWithWaitingAndEndedMembers) {
  pick_model({1, 2, 5, 8, 9, 16, 17, 31, 64}, 6, "......rrix", {0, 10, 20, 100, 32747, 32767, -32768, -5, 60, 45}, 777);
}

}  // namespace
}  // namespace vmtest
