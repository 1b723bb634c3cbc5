// Clocks: time of day and the monotonic millisecond clocks that the timers
// and time-outs run on. Both sources can be replaced by a test.
#pragma once

#include <cstdint>

// Time of day: seconds since 1 January 1970 UTC and nanoseconds.
struct al_timeval {
  uint32_t sec;
  uint32_t nsec;
};

// Time of day from the real-time clock, at millisecond resolution
// (nanoseconds = milliseconds x 1000000). Returns 0, or -1 when the clock
// cannot be read.
int al_gettimeofday(al_timeval* tv);

// Milliseconds of a monotonic clock (never goes back, does not follow a
// change of the system time), 64 bits so that it does not wrap.
int64_t al_mono_ms();

// Milliseconds since the first call, which returns 0; monotonic.
int64_t al_ms_clock();

// Both read the system's clocks through al_sys_mono_ms and al_sys_tod
// (al_hooks.h), which tests replace; al_ms_clock keeps the start it took.
