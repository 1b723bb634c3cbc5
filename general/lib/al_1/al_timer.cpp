// Timer list over the ordered list, with traces under debug bit 0x80.
#include "general/lib/al_1/al_timer.h"

#include <time.h>

#include <cerrno>
#include <climits>

#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_olist.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

// Keeps timers in a list sorted by expiry and runs the callbacks of those that are due. Removal
// works on the list's cursor: a find or a walk places it on a record and kill_current takes that
// record out. timer_init has to run before timer_create, which otherwise returns 0. While a
// callback runs, g_running marks its record, so that a kill from inside only unlinks it and
// timer_handle_expired frees it afterwards.
enum : uint32_t { TIMER_TRACE = 0x80 };

static olist* g_timers = nullptr;
static bool g_started = false;
// The clock reading that counts as 0; expiries are relative to it.
static int64_t g_start_ms = 0;
static uint32_t g_next_id = 11;
static bool g_handling = false;
// The record whose callback runs, and whether the callback killed it.
static al_timer* g_running = nullptr;
static bool g_running_killed = false;
static bool g_simulated = false;

static int64_t clock_now() { return al_sys_timer_now_ms(); }

static bool by_expiry(const void* a, const void* b) {
  return static_cast<const al_timer*>(a)->expiry < static_cast<const al_timer*>(b)->expiry;
}
static bool by_id(const void* key, const void* item) {
  return *static_cast<const uint32_t*>(key) == static_cast<const al_timer*>(item)->id;
}
static void free_timer(void* item) { mal_free(item); }

static void trace(const char* what, const al_timer* t) {
  if (al_debug_word & TIMER_TRACE) Log_mesg(LOG_HERE, "timer", LOG_STDERR, "Timer %u: %s (process %u)", t->id, what, t->process);
}

int timer_init() {
  // The start is taken once, so a timer_exit followed by another timer_init does not set the clock
  // back.
  if (!g_started) {
    g_started = true;
    g_start_ms = clock_now();
  }
  if (!g_timers) g_timers = olist_create(by_expiry, by_id, free_timer);
  return g_timers ? 0 : -1;
}

void timer_exit() {
  olist_destroy(g_timers);
  g_timers = nullptr;
}

int64_t timer_clock() { return clock_now() - g_start_ms; }

// Moves the start so that timer_clock() returns `at` now: with the clock at 5000 and `at` 200 the
// start becomes 4800. Expiries already in the list keep their values.
void timer_clock_changed(int64_t at, bool simulated) {
  g_simulated = simulated;
  g_start_ms = clock_now() - at;
}

bool timer_clock_simulated() { return g_simulated; }

void timer_sleep(int32_t ms) {
  if (ms <= 0) return;
  al_sys_timer_advance_ms(ms);
}

void al_timer_sleep(int32_t ms) {
  // 2500 ms becomes 2 s and 500000000 ns. nanosleep writes the unslept rest back into ts, so a
  // signal does not shorten the pause.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t timer_create(uint32_t process, uint32_t interval, uint32_t kind, al_timer_fn callback) {
  if (!g_timers) return 0;
  if (interval == 0 && (kind == TIMER_PERIODIC || kind == TIMER_WAKE_PERIODIC)) interval = 1;
  auto* t = static_cast<al_timer*>(mal_alloc(sizeof(al_timer), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!t) return 0;
  *t = al_timer{process, g_next_id, interval, timer_clock() + interval, kind, callback};
  if (olist_insert(g_timers, t) != 0) {
    mal_free(t);
    return 0;
  }
  // Advanced only after the insert, so a failed creation uses up no id.
  g_next_id++;
  trace("created", t);
  return t->id;
}

// Removes the cursor's timer. The record of a running callback is only
// unlinked; the handler frees it when the callback returns.
static void kill_current() {
  auto* t = static_cast<al_timer*>(olist_current(g_timers));
  trace("killed", t);
  if (t == g_running) {
    olist_unlink_current(g_timers);
    g_running_killed = true;
  } else {
    olist_remove_current(g_timers);
  }
}

// olist_find leaves the cursor on the record, which kill_current needs; an unknown id does
// nothing.
void timer_kill(uint32_t id) {
  if (g_timers && olist_find(g_timers, &id)) kill_current();
}

static void kill_matching(uint32_t process, bool wakeups_only) {
  if (!g_timers) return;
  olist_first(g_timers);
  while (olist_has_current(g_timers)) {
    auto* t = static_cast<al_timer*>(olist_current(g_timers));
    bool hit = t->process == process && (!wakeups_only || t->kind == TIMER_WAKE_PERIODIC || t->kind == TIMER_WAKE_ONESHOT);
    if (hit) kill_current();  // the cursor moves to the following node
    else olist_next(g_timers);
  }
}

void timer_kill_process(uint32_t process) { kill_matching(process, false); }
void timer_kill_process_wakeups(uint32_t process) { kill_matching(process, true); }

void timer_handle_expired() {
  if (!g_timers || g_handling) return;
  g_handling = true;
  // Read once, so the loop has a fixed limit: with now 1250, a 100 ms timer due at 1000 runs for
  // 1000, 1100 and 1200 and stops at 1300.
  int64_t now = timer_clock();
  for (;;) {
    auto* t = static_cast<al_timer*>(olist_first(g_timers));
    if (!t || t->expiry > now) break;
    trace("expired, handle it", t);
    uint32_t id = t->id;
    if (t->callback) {
      trace("executing callback", t);
      g_running = t;
      g_running_killed = false;
      t->callback(t);
      g_running = nullptr;
      if (!g_timers) break;  // timer_exit from the callback freed everything
      // The record is already out of the list here, so it is freed directly.
      if (g_running_killed) {
        mal_free(t);
        continue;
      }
    }
    // The callback may have created timers and moved the cursor.
    if (!olist_find(g_timers, &id)) continue;
    if (t->kind == TIMER_PERIODIC || t->kind == TIMER_WAKE_PERIODIC) {
      // The expiry is the sort key, so the record has to be placed anew after it changes. Adding
      // to the old expiry rather than to now keeps the rhythm.
      t->expiry += t->interval;
      olist_reinsert_current(g_timers);
    } else {
      trace("killed", t);
      olist_remove_current(g_timers);
    }
  }
  g_handling = false;
}

int timer_pending() { return g_timers && g_timers->count > 0 && !g_handling ? 1 : 0; }

int32_t timer_ms_to_next() {
  if (!g_timers || !g_timers->first) return 0;
  int64_t d = static_cast<const al_timer*>(g_timers->first->item)->expiry - timer_clock();
  if (d <= 0) return 0;
  // A wait beyond INT32_MAX ms, about 24.8 days, is cut to that value, so the caller has to ask
  // again afterwards.
  return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

al_timer* timer_find(uint32_t id) { return g_timers ? static_cast<al_timer*>(olist_find(g_timers, &id)) : nullptr; }
