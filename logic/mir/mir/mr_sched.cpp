// The scheduler: queues, the make_* transitions, the pick by aged priority,
// the adaptive display poll, budgets and the bonus budget.
#include "logic/mir/mir/mr_sched.h"

#include <unistd.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_teardown.h"

sched_state sched_st = {.maxinterval = 100};
// Display output waits in the link's buffer until a process waits for
// input; a process that draws and then computes would show nothing for as
// long, so every sched_st.maxinterval passes the buffer goes out
// (sched_st.flush_count).

void sched_trace(const char* fn, int always, const char* fmt, ...) {
  if (!always && !(dbg_flags & DBG_dbgsched)) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  log_printf("SCHEDULE DEBUG in %s(): %s", fn, text);
}

void sched_error(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  mr_ds_error_report(text);
}

// ---- queues ----------------------------------------------------------------

// The run queue's members are also kept for the pick, so that a pick costs
// the same whatever the queue's length:
// - Aging is lazy. Every pick adds 20 to every candidate, so a member whose
//   saved flags hold none of the pick's bits (k_pick_bits) keeps only a key,
//   its priority less 20 times the number of picks so far (16-bit, like the
//   priority): its priority is int16(key + 20 * rq.age_pass), and a pick ages
//   all of them at once by counting rq.age_pass up.
// - Members of one key share a bucket, a ring in queue order (run_seq)
//   through run_next/run_prev, its first member in rq.bucket_ring. A bitmap of
//   non-empty buckets in three levels finds the bucket of the highest
//   priority: the 16-bit priorities wrap, so it is the first non-empty key
//   at or below 32767 - 20 * rq.age_pass, going down round the ring of keys.
// - A member whose flags hold a pick bit (it waits for display input, or
//   it has ended) needs more than aging, so it sits in the flagged list, in
//   queue order, with its priority in run_prio; every pick walks that list.
// While a process is in the run queue its record's priority is stale;
// sched_priority and sched_set_priority read and write it wherever it is.
// The saved flags stay the truth: whoever writes them for a member tells
// sched_saved_flags_changed. queue_append and queue_remove keep all of this
// in step with the links.
static constexpr uint32_t k_pick_bits = DS_RETRY | CPU_EXIT;
static_assert(k_pick_bits <= 0xff, "the pick's flag bits are kept in a byte");
static inline uint8_t pick_bits(uint32_t flags) { return uint8_t(flags & k_pick_bits); }

enum : uint8_t { IN_NONE = 0, IN_BUCKET = 1, IN_FLAGGED = 2 };

static constexpr uint32_t k_keys = 65536;
// The run queue's pick index described above, kept in step by queue_append
// and queue_remove and emptied by init_schedule. Apart from sched_st: it is
// half a megabyte of zeros, which stays in .bss only without an initializer.
static struct run_index {
  process_record* bucket_ring[k_keys];  // bucket k's first member (key k), null when empty
  uint64_t key_bits[k_keys / 64];       // bit k: bucket k is not empty
  uint64_t key_words[k_keys / 4096];    // bit w: key_bits word w is not 0
  uint32_t key_groups;                  // bit g: key_words word g is not 0
  uint32_t age_pass;                    // picks so far (mod 2^32, a multiple of 2^16)
  uint64_t join_seq;                    // the queue order (run_seq) given last
  process_record* flagged_head;         // the flagged members in queue order: first
  process_record* flagged_tail;         // ... and last
} rq;

static inline uint16_t age_now() { return uint16_t(20u * rq.age_pass); }

static void key_set(uint32_t k) {
  uint32_t w = k >> 6;
  if (!rq.key_bits[w]) {
    rq.key_words[w >> 6] |= uint64_t(1) << (w & 63);
    rq.key_groups |= 1u << (w >> 6);
  }
  rq.key_bits[w] |= uint64_t(1) << (k & 63);
}

static void key_clear(uint32_t k) {
  uint32_t w = k >> 6;
  rq.key_bits[w] &= ~(uint64_t(1) << (k & 63));
  if (!rq.key_bits[w]) {
    uint32_t g = w >> 6;
    rq.key_words[g] &= ~(uint64_t(1) << (w & 63));
    if (!rq.key_words[g]) rq.key_groups &= ~(1u << g);
  }
}

static inline int highest_bit(uint64_t x) { return 63 - __builtin_clzll(x); }
// The highest set bit of x at or below bit b, or -1.
static inline int highest_at_or_below(uint64_t x, unsigned b) {
  if (b < 63) x &= (uint64_t(2) << b) - 1;
  return x ? highest_bit(x) : -1;
}

// The first non-empty bucket going down round the ring of keys from t, or
// -1 when every bucket is empty. At most three levels, each one word.
static int32_t key_find_down(uint32_t t) {
  uint32_t w = t >> 6;
  int b = highest_at_or_below(rq.key_bits[w], t & 63);
  if (b >= 0) return int32_t(w * 64 + uint32_t(b));
  uint32_t g = w >> 6;
  int wb = (w & 63) ? highest_at_or_below(rq.key_words[g], (w & 63) - 1) : -1;
  if (wb < 0) {
    int gb = g ? highest_at_or_below(rq.key_groups, g - 1) : -1;
    if (gb < 0) {  // round the ring: the highest key of all
      if (!rq.key_groups) return -1;
      gb = highest_bit(rq.key_groups);
    }
    g = uint32_t(gb);
    wb = highest_bit(rq.key_words[g]);
  }
  w = g * 64 + uint32_t(wb);
  return int32_t(w * 64 + uint32_t(highest_bit(rq.key_bits[w])));
}

// Into bucket k at its place in queue order. A new member joins at the
// tail; one whose priority was set is placed by walking back from the
// tail, at a cost of the later members that share its priority.
static void bucket_insert(process_record* p, uint16_t k) {
  p->run_key = k;
  p->run_list = IN_BUCKET;
  process_record* head = rq.bucket_ring[k];
  if (!head) {
    p->run_next = p->run_prev = p;
    rq.bucket_ring[k] = p;
    key_set(k);
    return;
  }
  process_record* after = head->run_prev;  // the tail
  while (after->run_seq > p->run_seq && after != head) after = after->run_prev;
  if (after->run_seq > p->run_seq) rq.bucket_ring[k] = p, after = head->run_prev;  // before the head
  p->run_prev = after;
  p->run_next = after->run_next;
  after->run_next->run_prev = p;
  after->run_next = p;
}

static void bucket_remove(process_record* p) {
  uint16_t k = p->run_key;
  if (p->run_next == p) {
    rq.bucket_ring[k] = nullptr;
    key_clear(k);
  } else {
    p->run_prev->run_next = p->run_next;
    p->run_next->run_prev = p->run_prev;
    if (rq.bucket_ring[k] == p) rq.bucket_ring[k] = p->run_next;
  }
}

// Into the flagged list at its place in queue order (the list is short).
static void flagged_insert(process_record* p, int16_t prio) {
  p->run_prio = prio;
  p->run_list = IN_FLAGGED;
  process_record* after = rq.flagged_tail;
  while (after && after->run_seq > p->run_seq) after = after->run_prev;
  p->run_prev = after;
  p->run_next = after ? after->run_next : rq.flagged_head;
  (p->run_next ? p->run_next->run_prev : rq.flagged_tail) = p;
  (after ? after->run_next : rq.flagged_head) = p;
}

static void flagged_remove(process_record* p) {
  (p->run_prev ? p->run_prev->run_next : rq.flagged_head) = p->run_next;
  (p->run_next ? p->run_next->run_prev : rq.flagged_tail) = p->run_prev;
}

static inline int16_t member_priority(const process_record* p) {
  return p->run_list == IN_BUCKET ? int16_t(uint16_t(p->run_key + age_now())) : p->run_prio;
}

// A member into the bucket or the flagged list, as its bits say.
static void member_place(process_record* p, int16_t prio) {
  if (p->run_bits)
    flagged_insert(p, prio);
  else
    bucket_insert(p, uint16_t(uint16_t(prio) - age_now()));
}

static void member_unplace(process_record* p) {
  if (p->run_list == IN_BUCKET)
    bucket_remove(p);
  else
    flagged_remove(p);
  p->run_list = IN_NONE;
  p->run_next = p->run_prev = nullptr;
}

int16_t sched_priority(const process_record* p) { return p->run_list ? member_priority(p) : p->priority; }

void sched_set_priority(process_record* p, int16_t v) {
  if (p->run_list == IN_FLAGGED) {
    p->run_prio = v;
  } else if (p->run_list == IN_BUCKET) {
    if (uint16_t(uint16_t(v) - age_now()) == p->run_key) return;
    member_unplace(p);
    member_place(p, v);
  } else {
    p->priority = v;
  }
}

void sched_saved_flags_changed(process_record* p) {
  if (!p || !p->run_list) return;  // a process outside the run queue: read when it joins
  uint8_t bits = pick_bits(p->regs.flags);
  if (bits == p->run_bits) return;
  bool moves = !bits != !p->run_bits;
  int16_t prio = member_priority(p);
  p->run_bits = bits;
  if (moves) {
    member_unplace(p);
    member_place(p, prio);
  }
}

void queue_append(proc_queue* q, process_record* p) {
  if (q == &sched_st.run_queue) {
    p->run_seq = ++rq.join_seq;
    p->run_bits = pick_bits(p->regs.flags);
    member_place(p, p->priority);
  }
  p->next = nullptr;
  p->previous = q->tail;
  if (q->tail)
    q->tail->next = p;
  else
    q->head = p;
  q->tail = p;
  q->count++;
}

void queue_remove(proc_queue* q, process_record* p) {
  if (p->previous)
    p->previous->next = p->next;
  else if (q->head == p)
    q->head = p->next;
  else
    return;  // not a member
  if (p->next)
    p->next->previous = p->previous;
  else
    q->tail = p->previous;
  p->next = p->previous = nullptr;
  q->count--;
  if (q == &sched_st.run_queue && p->run_list) {
    p->priority = member_priority(p);
    member_unplace(p);
  }
}

proc_queue* queue_of_state(Pstate s) {
  switch (s) {
    case P_RUN: return &sched_st.run_queue;
    case P_BLOCK: return &sched_st.blocking_queue;
    case P_SLEEP: return &sched_st.sleeping_queue;
    case P_TERM: return &sched_st.terminating_queue;
    default: return nullptr;
  }
}

void init_schedule() {
  sched_st.run_queue = sched_st.blocking_queue = sched_st.sleeping_queue = sched_st.terminating_queue = proc_queue{};
  // Records left in the old queues are not touched; only the buckets that
  // are in use are cleared, found through the summary words, so that the
  // first start leaves the zero tables' pages alone.
  for (uint32_t groups = rq.key_groups; groups; groups &= groups - 1) {
    uint32_t g = uint32_t(__builtin_ctz(groups));
    for (uint64_t words = rq.key_words[g]; words; words &= words - 1) {
      uint32_t w = g * 64 + uint32_t(__builtin_ctzll(words));
      for (uint64_t m = rq.key_bits[w]; m; m &= m - 1) rq.bucket_ring[w * 64 + uint32_t(__builtin_ctzll(m))] = nullptr;
      rq.key_bits[w] = 0;
    }
    rq.key_words[g] = 0;
  }
  rq.key_groups = 0;
  rq.age_pass = 0;
  rq.flagged_head = rq.flagged_tail = nullptr;
  sched_st.poll_interval = sched_st.poll_count = sched_st.flush_count = 0;
  if (mr_res.maxinterval > 0) sched_st.maxinterval = mr_res.maxinterval;
  sched_st.os_pid = int32_t(getpid());
  if (al_settings.timezone[0]) mr_prof_set_time_zone(al_settings.timezone);
  if (dbg_flags & DBG_dbgsched) log_printf("schedule debugging on\n");
}

// ---- transitions ----------------------------------------------------------

// Leaves the blocking queue and the display group's blocking list.
static void leave_blocking(process_record* p, const char* fn) {
  queue_remove(&sched_st.blocking_queue, p);
  int32_t g = mr_ds_group_blocking(p, 0);
  if (g >= 0) sched_trace(fn, 0, "process %d removed from pgrp %d\n", p->pid, g);
}

void wakeup_process(int32_t pid) {
  process_record* p = find_process(pid);
  if (!p || !(p->caught_signals & 0x10)) return;
  p->pending_signals |= 0x10;
  if (p->state == P_SLEEP) make_running(p);
}

void wakeup_timer_expired(al_timer* t) { wakeup_process(int32_t(t->process)); }

void make_running(process_record* p) {
  if (!p) return;
  if (p->state == P_RUN) {
    sched_trace("make_running", 0, "process %d allready running\n", p->pid);
    return;
  }
  if (p == initial_process) {
    sched_trace("make_running", 0, "init process is illegal here\n");
    return;
  }
  switch (p->state) {
    case P_INIT: p->priority = int16_t(20 - p->nice); break;
    case P_BLOCK: leave_blocking(p, "make_running"); break;
    case P_SLEEP: queue_remove(&sched_st.sleeping_queue, p); break;
    case P_TERM: sched_error("cannot make terminating process %d running", p->pid); return;
    default: sched_error("unknown state %d for process %d", int(p->state), p->pid); return;
  }
  p->state = P_RUN;
  queue_append(&sched_st.run_queue, p);
  mr_ds_refresh_status(p);
  sched_trace("make_running", 0, "process %d running\n", p->pid);
}

void make_blocking(process_record* p) {
  if (!p) return;
  if (p->state == P_BLOCK) {
    sched_trace("make_blocking", 0, "process %d allready blocking\n", p->pid);
    return;
  }
  Pstate from = p->state;
  switch (from) {
    case P_RUN: queue_remove(&sched_st.run_queue, p); break;
    case P_SLEEP: queue_remove(&sched_st.sleeping_queue, p); break;
    case P_INIT: break;
    case P_TERM: sched_error("cannot make terminating process %d blocking\n", p->pid); return;
    default: sched_error("unknown state %d for process %d\n", int(p->state), p->pid); return;
  }
  int32_t g = mr_ds_group_blocking(p, 1);
  if (g >= 0) sched_trace("make_blocking", 0, "process %d added to pgrp %d\n", p->pid, g);
  if (from == P_SLEEP) mr_ds_refresh_status(p);
  p->state = P_BLOCK;
  queue_append(&sched_st.blocking_queue, p);
  sched_trace("make_blocking", 0, "process %d blocking\n", p->pid);
}

void make_sleeping(process_record* p) {
  if (!p) return;
  if (p->state == P_SLEEP) {
    sched_trace("make_sleeping", 1, "process %d allready sleeping\n", p->pid);
    return;
  }
  switch (p->state) {
    case P_RUN: queue_remove(&sched_st.run_queue, p); break;
    case P_BLOCK: leave_blocking(p, "make_sleeping"); break;
    case P_INIT: break;
    case P_TERM: sched_error("cannot make terminating process %d sleeping\n", p->pid); return;
    default: sched_error("unknown state %d for process %d\n", int(p->state), p->pid); return;
  }
  p->state = P_SLEEP;
  queue_append(&sched_st.sleeping_queue, p);
  sched_trace("make_sleeping", 0, "process %d sleeping\n", p->pid);
}

// ---- look-ups -------------------------------------------------------------

process_record* find_process_in_state(Pstate state, int32_t pid) {
  process_record* p = find_process(pid);
  return p && p->state == state ? p : nullptr;
}

static process_record* lowest_pid_above(int32_t pid) {
  process_record* best = nullptr;
  for (proc_queue* q : {&sched_st.run_queue, &sched_st.blocking_queue, &sched_st.sleeping_queue, &sched_st.terminating_queue})
    for (process_record* p = q->head; p; p = p->next)
      if (p->pid > pid && (!best || p->pid < best->pid)) best = p;
  return best;
}

process_record* sched_first_process() { return initial_process ? initial_process : lowest_pid_above(-1); }
process_record* sched_next_process(const process_record* p) { return p ? lowest_pid_above(p->pid) : nullptr; }

int32_t process_group_of(const process_record* p) { return p ? p->pgrp : 0; }

static bool in_group(process_record* p, int32_t group) {
  return p->pgrp == group || mr_dbg_debugger_group(p) == group;
}

process_record* find_process_of_group(int32_t group, int need_debugger) {
  for (proc_queue* q : {&sched_st.run_queue, &sched_st.blocking_queue})
    for (process_record* p = q->head; p; p = p->next) {
      if (need_debugger && !p->debugger) continue;
      if (in_group(p, group)) return p;
    }
  return nullptr;
}

void for_each_process(void (*fn)(process_record* p, void* arg), void* arg) {
  for (proc_queue* q : {&sched_st.run_queue, &sched_st.sleeping_queue, &sched_st.blocking_queue}) {
    // Members may move to a queue walked later; each is offered once.
    uint32_t n = q->count;
    for (process_record *p = q->head, *next; p && n--; p = next) {
      next = p->next;
      fn(p, arg);
    }
  }
}

void wake_process_group(int32_t group) {
  for (process_record *p = sched_st.blocking_queue.head, *next; p; p = next) {
    next = p->next;
    if (in_group(p, group)) make_running(p);
  }
}

void wake_blocked_process(int32_t pid) {
  if (process_record* p = find_process_in_state(P_BLOCK, pid)) make_running(p);
}

// ---- budgets --------------------------------------------------------------

void sched_give_up() { cpu_give_up(); }

void add_bonus_ticks() {
  process_record* p = proces_header;
  if (!p || p->bonus_slice <= 0 || (cpu.flags & CPUF_BONUS)) return;
  cpu_give_up();
  cpu.flags |= CPUF_BONUS;
  if (dbg_flags & DBG_dbgkdmact) log_printf("Start of CPU Boost\n");
  cpu.ticks = p->bonus_slice;
  p->total_ticks += uint32_t(p->bonus_slice);
  sched_trace("add_bonus_ticks", 0, "Boosting current cpu\n");
}

void del_bonus_ticks() {
  process_record* p = proces_header;
  if (!p || p->bonus_slice <= 0) return;
  if (dbg_flags & DBG_dbgkdmact) log_printf("End of CPU Boost\n");
  cpu_give_up();
  cpu.flags &= ~uint32_t(CPUF_BONUS);
  sched_trace("del_bonus_ticks", 0, "Loosing bonus ticks\n");
}

// ---- schedule -------------------------------------------------------------

static void display_poll() {
  if (++sched_st.flush_count >= sched_st.maxinterval) {
    sched_st.flush_count = 0;
    mr_ds_flush();
  }
  if (sched_st.poll_count < sched_st.poll_interval) {
    if (!sched_st.blocking_queue.count && sched_st.poll_interval < sched_st.maxinterval) sched_st.poll_interval = sched_st.maxinterval;
    sched_st.poll_count++;
  } else if (sched_st.blocking_queue.count) {
    if (mr_ds_wait_message(0) > 0) {
      mr_ds_read_input();
      sched_st.poll_interval >>= 2;
    } else if (sched_st.poll_interval < sched_st.maxinterval) {
      sched_st.poll_interval++;
    }
    sched_st.poll_count = 0;
  } else {
    if (sched_st.poll_interval < sched_st.maxinterval) sched_st.poll_interval = sched_st.maxinterval;
    sched_st.poll_count++;
  }
}

static bool waits_for_input(process_record* p, uint32_t flags) {
  return (flags & DS_RETRY) && !mr_ds_process_has_input(p);
}

// A writer of a member's saved flags that did not tell the scheduler shows
// here, in builds with assertions.
static void check_pick_bits() {
#ifndef NDEBUG
  for (process_record* p = sched_st.run_queue.head; p; p = p->next) {
    assert(p->run_list != IN_NONE);
    assert(p->run_bits == pick_bits(p->regs.flags));
    assert((p->run_list == IN_FLAGGED) == (p->run_bits != 0));
  }
#endif
}

// The best candidate of the run queue, or null when every member went to
// the blocking queue. Every candidate gains 20 once; a strictly higher
// priority wins, of equal ones the current process (the first candidate),
// else the earliest in queue order. A member that waits for display input
// and has none goes to the blocking queue, in queue order, and keeps its
// priority; under the trace an ended member is passed over, not aged. The
// current process's own flags are no matter here.
// Cost: the flagged list and three bitmap words; nothing grows with the
// number of plain members, which all age by one count.
static process_record* pick(process_record* cur) {
  check_pick_bits();
  rq.age_pass++;
  process_record* best = nullptr;
  int32_t top = INT32_MIN;
  auto consider = [&](process_record* p, int32_t v) {
    if (v > top || (v == top && best != cur && (p == cur || p->run_seq < best->run_seq))) best = p, top = v;
  };
  const bool traced = dbg_flags & DBG_dbgsched;
  // The next member is taken first: making one blocking takes it out.
  for (process_record *p = rq.flagged_head, *next; p; p = next) {
    next = p->run_next;
    if (p != cur) {
      if (traced && (p->run_bits & CPU_EXIT)) {
        sched_trace("schedule", 0, "process %d with CPU_EXIT flag\n", p->pid);
        continue;
      }
      if (waits_for_input(p, p->run_bits)) {
        sched_trace("schedule", 0, "process %d has no input\n", p->pid);
        make_blocking(p);
        continue;
      }
    }
    p->run_prio = int16_t(p->run_prio + 20);
    consider(p, p->run_prio);
  }
  const uint16_t age = age_now();
  int32_t k = key_find_down(uint16_t(32767 - age));
  if (k >= 0) {
    process_record* p = cur && cur->run_list == IN_BUCKET && cur->run_key == uint32_t(k) ? cur : rq.bucket_ring[k];
    consider(p, int16_t(uint16_t(uint32_t(k) + age)));
  }
  return best;
}

static int32_t slice_of(int32_t slice) {
  if (slice > 0) return slice;
  return mr_res.timeslice > 0 ? mr_res.timeslice : 1024;
}

volatile sig_atomic_t sched_stop_signal;

bool sched_all_ended() { return !sched_st.run_queue.count && !sched_st.blocking_queue.count && !sched_st.sleeping_queue.count; }

int schedule() {
  // A stop that a signal asked for runs from the main loop, outside the
  // interpreter.
  if (sched_stop_signal) return 1;
  process_record* cur = proces_header;
  const bool traced = dbg_flags & DBG_dbgsched;  // the trace costs a call per pass otherwise
  if (traced) {
    if (cur)
      sched_trace("schedule", 0, "start - proces_header = %d\n", cur->pid);
    else
      sched_trace("schedule", 0, "start - proces_header == NULL\n");
  }
  if (cur) {
    sched_set_priority(cur, int16_t(20 - cur->nice));
    cur->regs.flags = cpu.flags;
    sched_saved_flags_changed(cur);
  }
  if (sched_st.terminating_queue.count) reap_terminated();
  display_poll();
  if ((cpu.flags & CPU_EXIT) && cur && cur->state != P_TERM)
    sched_trace("schedule", 0, "process %d has CPU_EXIT flag in wrong queue\n", cur->pid);
  if (cur && cur->state == P_RUN && waits_for_input(cur, cpu.flags)) {
    cur->regs = cpu;
    make_blocking(cur);
    sched_trace("schedule", 0, "current process %d to blocking queue, ip=%d\n", cur->pid,
                cur->code_base && cpu.ip ? int(cpu.ip - cur->code_base) : 0);
  }
  int leave = cpu.ticks == -3;
  // A kept process must still be able to run; one that ended or went to
  // wait is replaced by a pick.
  bool keep = (cpu.ticks == -3 || cpu.ticks == -2) && cur && cur->state == P_RUN;
  if (!keep) {
    process_record* best = nullptr;
    while (!best) {
      if (!sched_st.run_queue.count && (sched_st.blocking_queue.count || sched_st.sleeping_queue.count)) {
        sched_trace("schedule", 0, "no running process - blocking\n");
        while (!sched_st.run_queue.count && (sched_st.blocking_queue.count || sched_st.sleeping_queue.count))
          if (mr_ds_wait_message(-1) > 0) mr_ds_read_input();
      }
      if (!sched_st.run_queue.count && !sched_st.blocking_queue.count && !sched_st.sleeping_queue.count) {
        // The last process has ended: the normal end of the run time.
        if (sched_st.terminating_queue.count) teardown_finish_pass();
        // The start-up's main loop stops the run time (sched_all_ended).
        proces_header = initial_process;
        if (initial_process) cpu = initial_process->regs;
        return 1;
      }
      best = pick(cur);
    }
    if (best != cur) {
      if (cur && cur->profiling) mr_prof_profile_leave(cur);
      if (cur && cur != initial_process) {
        cur->regs = cpu;
        sched_saved_flags_changed(cur);
      }
      proces_header = best;
      cpu = best->regs;
      if (best->profiling) mr_prof_profile_enter(best);
      mr_prof_set_time_zone(best->time_zone);
    }
  }
  process_record* c = proces_header;
  if (c->bonus_slice > 0 && (cpu.flags & CPUF_BONUS)) {
    cpu.ticks = c->bonus_slice;
    c->total_ticks += uint32_t(c->bonus_slice);
  } else {
    cpu.ticks = slice_of(c->timeslice);
    c->total_ticks += uint32_t(cpu.ticks);
  }
  if (sched_st.terminating_queue.count) teardown_finish_pass();
  if (traced) sched_trace("schedule", 0, "end - proces_header = %d\n", proces_header ? proces_header->pid : -1);
  return leave;
}
