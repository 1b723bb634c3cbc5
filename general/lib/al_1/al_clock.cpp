// Clocks over clock_gettime: CLOCK_REALTIME for the time of day,
// CLOCK_MONOTONIC for every interval.
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"

#include <time.h>

// Callers read time through the replaceable al_sys_ sources, while the al_system_ functions ask
// the system directly. al_ms_clock builds on al_mono_ms, so it follows a replaced source too.
int al_gettimeofday(al_timeval* tv) { return al_sys_tod(tv); }
int64_t al_mono_ms() { return al_sys_mono_ms(); }

int al_system_tod(al_timeval* tv) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->sec = static_cast<uint32_t>(ts.tv_sec);
  // Cuts to whole milliseconds: 123456789 becomes 123000000.
  tv->nsec = static_cast<uint32_t>(ts.tv_nsec / 1000000 * 1000000);
  return 0;
}

int64_t al_system_mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t al_ms_clock() {
  static bool started = false;
  static int64_t start = 0;
  int64_t now = al_mono_ms();
  // A separate flag is needed because 0 is also a possible clock reading.
  if (!started) {
    started = true;
    start = now;
    return 0;
  }
  return now - start;
}

