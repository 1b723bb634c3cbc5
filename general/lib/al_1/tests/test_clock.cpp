// Clocks: the millisecond clock starts at 0 and follows the monotonic source;
// the time of day has millisecond resolution.
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/tests/al_seams.h"

#include <gtest/gtest.h>

#include <ctime>

static int64_t g_fake_ms = 0;
static int64_t fake_mono() { return g_fake_ms; }

TEST(Clock, MsClockStartsAtZeroAndFollowsTheMonotonicSource) {
  g_fake_ms = 5'000'000'000'000LL;  // far beyond 32 bits: no wrap
  al_test_tables().sys.mono_ms = fake_mono;
  al_test_install();
  EXPECT_EQ(al_ms_clock(), 0);
  g_fake_ms += 1500;
  EXPECT_EQ(al_ms_clock(), 1500);
  g_fake_ms += 50LL * 24 * 3600 * 1000;  // past 49.7 days
  EXPECT_EQ(al_ms_clock(), 1500 + 50LL * 24 * 3600 * 1000);
  al_test_tables().sys.mono_ms = nullptr;
  al_test_install();
}

TEST(Clock, TimeOfDayIsTheRealTimeAtMillisecondResolution) {
  al_timeval tv{};
  ASSERT_EQ(al_gettimeofday(&tv), 0);
  time_t now = time(nullptr);
  EXPECT_LE(static_cast<time_t>(tv.sec), now);
  EXPECT_GE(static_cast<time_t>(tv.sec), now - 2);
  EXPECT_EQ(tv.nsec % 1000000, 0u);
  EXPECT_LT(tv.nsec, 1000000000u);
}

TEST(Clock, MonotonicSourceNeverGoesBack) {
  int64_t a = al_mono_ms();
  int64_t b = al_mono_ms();
  EXPECT_LE(a, b);
}
