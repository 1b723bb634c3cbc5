/*
 * Stores doubles and floats at unaligned buffer offsets, reads them back, and compares bit
 * patterns, raw bytes or values depending on what the case must prove.
 */
#include "general/lib/al_1/al_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Exposes the bit pattern, since == takes 0.0 and -0.0 for equal and never finds a NaN equal to
// itself.
static uint64_t bits_of(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Float, DoubleKeepsItsBitsAtAnOddAddress) {
  alignas(8) unsigned char buf[24];
  double values[] = {0.0, -0.0, 1.5, -123.456, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
  uint64_t payload_nan = 0x7FF0000000000123ull;  // a signalling NaN with a payload
  double snan;
  memcpy(&snan, &payload_nan, sizeof snan);
  for (double v : values) {
    // buf is 8-aligned, so buf + 3 is misaligned for a double; the value fills bytes 3 to 10 of
    // the 24.
    al_put_double(v, buf + 3);
    EXPECT_EQ(bits_of(al_get_double(buf + 3)), bits_of(v));
  }
  al_put_double(snan, buf + 5);
  EXPECT_EQ(bits_of(al_get_double(buf + 5)), payload_nan);
}

TEST(Float, LayoutIsLittleEndian) {
  unsigned char buf[9] = {};
  al_put_double(1.0, buf + 1);  // 0x3FF0000000000000
  const unsigned char want[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(memcmp(buf + 1, want, 8), 0);
  al_put_float(-2.0, buf + 1);  // 0xC0000000
  const unsigned char wantf[4] = {0, 0, 0, 0xC0};
  EXPECT_EQ(memcmp(buf + 1, wantf, 4), 0);
}

TEST(Float, FloatRoundsToSinglePrecision) {
  unsigned char buf[7];
  al_put_float(0.1, buf + 1);
  float f = al_get_float(buf + 1);
  EXPECT_EQ(f, 0.1f);
  // The single nearest to 0.1 is not the double nearest to it, so widening shows the lost
  // precision.
  EXPECT_NE(static_cast<double>(f), 0.1);
  al_put_float(1e40, buf + 2);  // beyond single range
  EXPECT_TRUE(std::isinf(al_get_float(buf + 2)));
}
