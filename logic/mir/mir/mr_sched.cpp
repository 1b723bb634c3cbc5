// The scheduler: queues, the make_* transitions, the pick by aged priority,
// the adaptive display poll, budgets and the bonus budget.
#include "logic/mir/mir/mr_sched.h"

#include <emmintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_teardown.h"

proc_queue run_queue, blocking_queue, sleeping_queue, terminating_queue;
int32_t poll_interval, poll_count;
int32_t maxinterval = 100;
int32_t sched_os_pid;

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

// ---- queues ---------------------------------------------------------------

// The run queue's members in queue order, beside its links, and their
// priorities in a parallel array. While a process is in the run queue its
// priority lives here, not in its record: a pick ages every member, and
// aging a short contiguous array costs far less than a store into every
// member's record. The record gets the value back when it leaves the queue;
// sched_priority and sched_set_priority read and write it wherever it is.
// Beside them the bits of each member's saved flags that the pick tests
// (k_pick_bits), so that a pick reads no record: the saved flags stay the
// truth, and whoever writes them for a member tells sched_saved_flags_changed.
// queue_append and queue_remove keep the arrays in step with the list.
static std::vector<process_record*> run_slots;
static std::vector<int16_t> run_prio;
static std::vector<uint8_t> run_bits;
// Where the current process was last seen in run_slots; checked before use.
static size_t cur_slot_hint;

static constexpr uint32_t k_pick_bits = DS_RETRY | CPU_EXIT;
static_assert(k_pick_bits <= 0xff, "the pick's flag bits are kept in a byte");
static inline uint8_t pick_bits(uint32_t flags) { return uint8_t(flags & k_pick_bits); }

static constexpr size_t k_no_slot = ~size_t(0);

// p's index in run_slots, trying hint first; k_no_slot if it is no member.
static __attribute__((noinline)) size_t find_slot(const process_record* p) {
  auto it = std::find(run_slots.begin(), run_slots.end(), p);
  return it == run_slots.end() ? k_no_slot : size_t(it - run_slots.begin());
}
static inline size_t slot_index(const process_record* p, size_t hint) {
  return hint < run_slots.size() && run_slots[hint] == p ? hint : find_slot(p);
}

int16_t sched_priority(const process_record* p) {
  size_t i = slot_index(p, cur_slot_hint);
  return i == k_no_slot ? p->priority : run_prio[i];
}

void sched_set_priority(process_record* p, int16_t v) {
  size_t i = slot_index(p, cur_slot_hint);
  if (i == k_no_slot) {
    p->priority = v;
  } else {
    run_prio[i] = v;
    cur_slot_hint = i;  // the current process is the usual caller
  }
}

// The member's index, its bits refreshed from its saved flags; k_no_slot for
// a process outside the run queue (its bits are read when it joins).
static size_t note_saved_flags(process_record* p, size_t hint) {
  if (p->state != P_RUN) return k_no_slot;
  size_t i = slot_index(p, hint);
  if (i != k_no_slot) run_bits[i] = pick_bits(p->regs.flags);
  return i;
}

void sched_saved_flags_changed(process_record* p) {
  if (p) note_saved_flags(p, cur_slot_hint);
}

void queue_append(proc_queue* q, process_record* p) {
  if (q == &run_queue) {
    run_slots.push_back(p);
    run_prio.push_back(p->priority);
    run_bits.push_back(pick_bits(p->regs.flags));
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
  if (q == &run_queue) {
    // Removal is rare beside picks; the arrays are short and contiguous.
    size_t i = slot_index(p, cur_slot_hint);
    if (i != k_no_slot) {
      p->priority = run_prio[i];
      run_slots.erase(run_slots.begin() + std::ptrdiff_t(i));
      run_prio.erase(run_prio.begin() + std::ptrdiff_t(i));
      run_bits.erase(run_bits.begin() + std::ptrdiff_t(i));
    }
  }
}

proc_queue* queue_of_state(Pstate s) {
  switch (s) {
    case P_RUN: return &run_queue;
    case P_BLOCK: return &blocking_queue;
    case P_SLEEP: return &sleeping_queue;
    case P_TERM: return &terminating_queue;
    default: return nullptr;
  }
}

void init_schedule() {
  run_queue = blocking_queue = sleeping_queue = terminating_queue = proc_queue{};
  run_slots.clear();
  run_slots.reserve(64);
  run_prio.clear();
  run_prio.reserve(64);
  run_bits.clear();
  run_bits.reserve(64);
  cur_slot_hint = 0;
  poll_interval = poll_count = 0;
  if (res_maxinterval > 0) maxinterval = res_maxinterval;
  sched_os_pid = int32_t(getpid());
  if (al_settings.timezone[0]) mr_prof_set_time_zone(al_settings.timezone);
  if (dbg_flags & DBG_dbgsched) log_printf("schedule debugging on\n");
}

// ---- transitions ----------------------------------------------------------

// Leaves the blocking queue and the display group's blocking list.
static void leave_blocking(process_record* p, const char* fn) {
  queue_remove(&blocking_queue, p);
  int32_t g = mr_ds_group_blocking(p, 0);
  if (g >= 0) sched_trace(fn, 0, "process %d removed from pgrp %d\n", p->pid, g);
}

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
    case P_SLEEP: queue_remove(&sleeping_queue, p); break;
    case P_TERM: sched_error("cannot make terminating process %d running", p->pid); return;
    default: sched_error("unknown state %d for process %d", int(p->state), p->pid); return;
  }
  p->state = P_RUN;
  queue_append(&run_queue, p);
  if ((p->display_flags & 0x6) == 0x6) mr_ds_refresh_status(p);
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
    case P_RUN: queue_remove(&run_queue, p); break;
    case P_SLEEP: queue_remove(&sleeping_queue, p); break;
    case P_INIT: break;
    case P_TERM: sched_error("cannot make terminating process %d blocking\n", p->pid); return;
    default: sched_error("unknown state %d for process %d\n", int(p->state), p->pid); return;
  }
  int32_t g = mr_ds_group_blocking(p, 1);
  if (g >= 0) sched_trace("make_blocking", 0, "process %d added to pgrp %d\n", p->pid, g);
  if (from == P_SLEEP && (p->display_flags & 0x6) == 0x6) mr_ds_refresh_status(p);
  p->state = P_BLOCK;
  queue_append(&blocking_queue, p);
  sched_trace("make_blocking", 0, "process %d blocking\n", p->pid);
}

void make_sleeping(process_record* p) {
  if (!p) return;
  if (p->state == P_SLEEP) {
    sched_trace("make_sleeping", 1, "process %d allready sleeping\n", p->pid);
    return;
  }
  switch (p->state) {
    case P_RUN: queue_remove(&run_queue, p); break;
    case P_BLOCK: leave_blocking(p, "make_sleeping"); break;
    case P_INIT: break;
    case P_TERM: sched_error("cannot make terminating process %d sleeping\n", p->pid); return;
    default: sched_error("unknown state %d for process %d\n", int(p->state), p->pid); return;
  }
  p->state = P_SLEEP;
  queue_append(&sleeping_queue, p);
  sched_trace("make_sleeping", 0, "process %d sleeping\n", p->pid);
}

// ---- look-ups -------------------------------------------------------------

process_record* find_process_in_state(Pstate state, int32_t pid) {
  process_record* p = find_process(pid);
  return p && p->state == state ? p : nullptr;
}

static process_record* lowest_pid_above(int32_t pid) {
  process_record* best = nullptr;
  for (proc_queue* q : {&run_queue, &blocking_queue, &sleeping_queue, &terminating_queue})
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
  for (proc_queue* q : {&run_queue, &blocking_queue})
    for (process_record* p = q->head; p; p = p->next) {
      if (need_debugger && !p->debugger) continue;
      if (in_group(p, group)) return p;
    }
  return nullptr;
}

void for_each_process(void (*fn)(process_record* p, void* arg), void* arg) {
  for (proc_queue* q : {&run_queue, &sleeping_queue, &blocking_queue}) {
    // Members may move to a queue walked later; each is offered once.
    uint32_t n = q->count;
    for (process_record *p = q->head, *next; p && n--; p = next) {
      next = p->next;
      fn(p, arg);
    }
  }
}

void wake_process_group(int32_t group) {
  for (process_record *p = blocking_queue.head, *next; p; p = next) {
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
  if (poll_count < poll_interval) {
    if (!blocking_queue.count && poll_interval < maxinterval) poll_interval = maxinterval;
    poll_count++;
  } else if (blocking_queue.count) {
    if (mr_ds_wait_message(0) > 0) {
      mr_ds_read_input();
      poll_interval >>= 2;
    } else if (poll_interval < maxinterval) {
      poll_interval++;
    }
    poll_count = 0;
  } else {
    if (poll_interval < maxinterval) poll_interval = maxinterval;
    poll_count++;
  }
}

static bool waits_for_input(process_record* p, uint32_t flags) {
  return (flags & DS_RETRY) && !mr_ds_process_has_input(p);
}

// The members ahead of the first one whose bits hold mask only need aging:
// ages pr[0..s) by 20 (16-bit, wrapping like the scalar sum) and answers s
// (n when no member's bits hold mask), with the highest aged value of
// pr[0..s) in *top and its first index in *at when s > 0. One pass, eight
// at a time: each lane keeps its highest value and the first block where it
// got it.
static size_t age_up_to_flagged(int16_t* pr, const uint8_t* bits, size_t n, uint8_t mask, int16_t* top, size_t* at) {
  size_t i = 0;
  int16_t m = 0;
  size_t m_at = k_no_slot;
  const uint64_t mask8 = uint64_t(mask) * 0x0101010101010101u;
  auto flagged8 = [&](size_t k) {
    uint64_t w;
    std::memcpy(&w, bits + k, 8);
    return (w & mask8) != 0;
  };
  // Block numbers live in 16-bit lanes.
  const size_t simd_end = std::min(n, size_t(8) * 32767);
  if (simd_end >= 8 && !flagged8(0)) {
    const __m128i twenty = _mm_set1_epi16(20), one = _mm_set1_epi16(1);
    __m128i vm = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<__m128i*>(pr)), twenty);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pr), vm);
    __m128i vblk = _mm_setzero_si128(), blk = one;
    for (i = 8; i + 8 <= simd_end && !flagged8(i); i += 8) {
      __m128i* p8 = reinterpret_cast<__m128i*>(pr + i);
      __m128i a = _mm_add_epi16(_mm_loadu_si128(p8), twenty);
      _mm_storeu_si128(p8, a);
      __m128i gt = _mm_cmpgt_epi16(a, vm);
      vm = _mm_max_epi16(vm, a);
      vblk = _mm_or_si128(_mm_and_si128(gt, blk), _mm_andnot_si128(gt, vblk));
      blk = _mm_add_epi16(blk, one);
    }
    alignas(16) int16_t lane_max[8], lane_blk[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane_max), vm);
    _mm_store_si128(reinterpret_cast<__m128i*>(lane_blk), vblk);
    for (size_t l = 0; l < 8; l++) {
      size_t k = size_t(lane_blk[l]) * 8 + l;
      if (m_at == k_no_slot || lane_max[l] > m || (lane_max[l] == m && k < m_at)) m = lane_max[l], m_at = k;
    }
  }
  for (; i < n && !(bits[i] & mask); i++) {
    pr[i] = int16_t(pr[i] + 20);
    if (m_at == k_no_slot || pr[i] > m) m = pr[i], m_at = i;
  }
  *top = m;
  *at = m_at;
  return i;
}

// Where the walk last met the current process; checked before use.
static size_t cur_walk_slot;

// A writer of a member's saved flags that did not tell the scheduler shows
// here, in builds with assertions.
static void check_pick_bits() {
#ifndef NDEBUG
  for (size_t i = 0; i < run_slots.size(); i++) assert(run_bits[i] == pick_bits(run_slots[i]->regs.flags));
#endif
}

// Walks the run queue: the best candidate, or null when every member went
// to the blocking queue. The current process is the first candidate: it
// ages before the walk, so that on equal priority it keeps the processor;
// every candidate gains 20 once, and of a strictly higher priority the
// earliest in queue order wins. Cost: one pass over the flag bytes and the
// priority array together; no record is read or written, and no member is
// moved unless it waits for display input (or, traced, has ended).
static process_record* pick(process_record* cur) {
  check_pick_bits();
  process_record* best = cur && cur->state == P_RUN ? cur : nullptr;
  // The current process's aged priority is known before the walk ages it
  // where it meets it; being equal then, it cannot displace a better one.
  int32_t top = best ? int16_t(sched_priority(best) + 20) : INT32_MIN;
  const uint8_t special = pick_bits(DS_RETRY | ((dbg_flags & DBG_dbgsched) ? uint32_t(CPU_EXIT) : 0u));
  process_record* const* slot = run_slots.data();
  const size_t n = run_slots.size();
  // Members ahead of the first one that needs more than aging.
  int16_t m;
  size_t at;
  size_t s = age_up_to_flagged(run_prio.data(), run_bits.data(), n, special, &m, &at);
  if (s && top < m) {
    best = slot[at];
    top = m;
    cur_slot_hint = at;
  }
  if (s == n) return best;
  // From there the walk follows the links: moving a member changes the
  // queues, and the next member is taken first. j tracks the member's index
  // (checked, since a hook may move other processes).
  size_t j = s;
  for (process_record *p = slot[s], *next; p; p = next) {
    next = p->next;
    j = slot_index(p, j);
    if (j == k_no_slot) {
      j = 0;
      continue;
    }
    if (p == cur) {  // not yet aged, and its own flags are no matter here
      run_prio[j] = int16_t(run_prio[j] + 20);
      cur_walk_slot = j;
      j++;
      continue;
    }
    uint32_t flags = run_bits[j];
    if ((dbg_flags & DBG_dbgsched) && (flags & CPU_EXIT)) {
      sched_trace("schedule", 0, "process %d with CPU_EXIT flag\n", p->pid);
      j++;
      continue;
    }
    if (waits_for_input(p, flags)) {
      sched_trace("schedule", 0, "process %d has no input\n", p->pid);
      make_blocking(p);  // leaves the arrays: the next member takes index j
      continue;
    }
    int16_t pr = int16_t(run_prio[j] + 20);
    run_prio[j] = pr;
    if (top < pr) {
      best = p;
      top = pr;
      cur_slot_hint = j;
    }
    j++;
  }
  return best;
}

static int32_t slice_of(int32_t slice) {
  if (slice > 0) return slice;
  return res_timeslice > 0 ? res_timeslice : 1024;
}

volatile sig_atomic_t sched_stop_signal;

bool sched_all_ended() { return !run_queue.count && !blocking_queue.count && !sleeping_queue.count; }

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
    cur_walk_slot = note_saved_flags(cur, cur_slot_hint);
  }
  if (terminating_queue.count) reap_terminated();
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
      if (!run_queue.count && (blocking_queue.count || sleeping_queue.count)) {
        sched_trace("schedule", 0, "no running process - blocking\n");
        while (!run_queue.count && (blocking_queue.count || sleeping_queue.count))
          if (mr_ds_wait_message(-1) > 0) mr_ds_read_input();
      }
      if (!run_queue.count && !blocking_queue.count && !sleeping_queue.count) {
        // The last process has ended: the normal end of the run time.
        if (terminating_queue.count) teardown_finish_pass();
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
        note_saved_flags(cur, cur_walk_slot);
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
  if (terminating_queue.count) teardown_finish_pass();
  if (traced) sched_trace("schedule", 0, "end - proces_header = %d\n", proces_header ? proces_header->pid : -1);
  return leave;
}
