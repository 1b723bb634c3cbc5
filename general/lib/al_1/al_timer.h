// Timers of 4GL processes: one list ordered by expiry on a 64-bit monotonic
// millisecond clock that starts at timer_init. The I/O wait caps itself by
// timer_ms_to_next and calls timer_handle_expired after each wait.
//
// Lifecycle of a record: created by timer_create; kinds 2 and 4 are killed
// after their one run, kinds 1 and 3 are re-armed from their old expiry (so
// a late check runs them once per interval passed). A callback may kill its
// own timer or all timers of its process: the record it was called with
// stays valid until the callback returns and is freed afterwards.
#pragma once

#include <cstdint>

struct al_timer;
using al_timer_fn = void (*)(al_timer* t);

enum : uint32_t {
  TIMER_PERIODIC = 1,   // the 4GL program's timers
  TIMER_ONESHOT = 2,    // the 4GL program's alarms
  TIMER_WAKE_PERIODIC = 3,
  TIMER_WAKE_ONESHOT = 4,
};

struct al_timer {
  uint32_t process;   // 4GL process id
  uint32_t id;        // unique, from 11
  uint32_t interval;  // milliseconds
  int64_t expiry;     // timer clock value when due
  uint32_t kind;      // TIMER_*
  al_timer_fn callback;  // or null
};

// Creates the list and takes the clock's start, once. 0 or -1.
int timer_init();
void timer_exit();
// Milliseconds since timer_init.
int64_t timer_clock();
// Returns the new id, or 0 when the list is missing or memory fails. A
// periodic interval of 0 is taken as 1 ms, so that the timer cannot stay
// due for ever.
uint32_t timer_create(uint32_t process, uint32_t interval, uint32_t kind, al_timer_fn callback);
void timer_kill(uint32_t id);
void timer_kill_process(uint32_t process);
// Kills only the process's internal wake-ups (kinds 3 and 4).
void timer_kill_process_wakeups(uint32_t process);
// Runs the due timers in expiry order, first-in first-out among equals.
// Not re-entrant: a call from inside a callback returns at once.
void timer_handle_expired();
// 1 when the list exists, is not empty and no handling is in progress.
int timer_pending();
// Milliseconds until the first timer is due; 0 when due or without timers.
int32_t timer_ms_to_next();
// The timer with this id, or null (for callers and tests).
al_timer* timer_find(uint32_t id);

// ---- the clock ----
// The timer list, the pauses of a link that retries and every wait that
// counts on them run on one clock, the system layer's seam
// (al_sys_hooks.timer_now_ms and timer_advance_ms). A test puts a simulated
// clock in place: time then passes only when something pauses
// (timer_sleep) or waits with nothing to read (the I/O multiplexer), so
// minutes of retries and timers run at once and in a fixed order.
// True while a simulated clock is in place.
bool timer_clock_simulated();
// Lets ms milliseconds pass: a sleep of the process, or a step of the
// simulated clock. Negative or 0 does nothing.
void timer_sleep(int32_t ms);
