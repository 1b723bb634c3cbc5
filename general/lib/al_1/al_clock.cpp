// Clocks over clock_gettime: CLOCK_REALTIME for the time of day,
// CLOCK_MONOTONIC for every interval.
#include "general/lib/al_1/al_clock.h"

#include <time.h>

static int64_t (*g_mono_fn)() = nullptr;
static int (*g_tod_fn)(al_timeval*) = nullptr;

int al_gettimeofday(al_timeval* tv) {
  if (g_tod_fn) return g_tod_fn(tv);
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->sec = static_cast<uint32_t>(ts.tv_sec);
  tv->nsec = static_cast<uint32_t>(ts.tv_nsec / 1000000 * 1000000);
  return 0;
}

int64_t al_mono_ms() {
  if (g_mono_fn) return g_mono_fn();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t al_ms_clock() {
  static bool started = false;
  static int64_t start = 0;
  int64_t now = al_mono_ms();
  if (!started) {
    started = true;
    start = now;
    return 0;
  }
  return now - start;
}

void al_clock_set_mono(int64_t (*fn)()) { g_mono_fn = fn; }
void al_clock_set_tod(int (*fn)(al_timeval* tv)) { g_tod_fn = fn; }
