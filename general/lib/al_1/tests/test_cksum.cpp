/*
 * Checks a 16-bit checksum made of two running sums modulo 255, the choice of which tail of a path
 * goes into a name checksum, and the packing of named items into a bounded buffer. The name tests
 * build on the plain checksum: each path must give the same value as the tail listed beside it.
 * The packing tests chain calls, each starting where the one before ended, and compare the bytes
 * written.
 */
#include "general/lib/al_1/al_cksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

static uint16_t cks(const std::string& s) { return al_checksum(s.data(), s.size()); }

TEST(Checksum, KnownValues) {
  // The first sum runs 97, 195, then 294 - 255 = 39 (0x27). The second adds these up to 331, less
  // 255 is 76 (0x4C), and forms the high byte.
  EXPECT_EQ(cks("abc"), 0x4C27);
  EXPECT_EQ(al_checksum("", 0), 0);
  std::vector<unsigned char> ff(255, 0xFF);
  EXPECT_EQ(al_checksum(ff.data(), ff.size()), 0);
  // One byte: both sums equal the byte.
  EXPECT_EQ(cks("\x01"), 0x0101);
  // A first sum of exactly 255 is taken back to 0.
  EXPECT_EQ(cks(std::string("\xFE\x01", 2)), (((254 + 0) % 255) << 8) | 0);
}

TEST(Checksum, LargeBlockMatchesReference) {
  // Past about 8 MB the second sum would wrap 32 bits; compare with a
  // 64-bit reference.
  std::vector<unsigned char> big(12u << 20);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<unsigned char>(i * 131 + 7);
  uint64_t s1 = 0, s2 = 0;
  for (unsigned char b : big) {
    s1 += b;
    // One subtraction is enough: s1 is at most 254 before a byte of at most 255 is added, so the
    // total stays below 510.
    if (s1 >= 255) s1 -= 255;
    s2 += s1;
  }
  uint16_t want = static_cast<uint16_t>(((s2 % 255) << 8) | s1);
  EXPECT_EQ(al_checksum(big.data(), big.size()), want);
}

TEST(NameChecksum, ChoosesTheNamingPart) {
  struct Case {
    const char* path;
    const char* covered;
  } cases[] = {
      {"lib/ottiex/oiex1287", "ottiex/oiex1287"},
      {"lib/abc/oiex1287", "oiex1287"},
      {"oiex1287", "oiex1287"},
      {"/oiex1287", "/oiex1287"},
      {"lib/ottiexx/oiex1287", "ottiexx/oiex1287"},
      {"ottiex/oiex1287", "ottiex/oiex1287"},
      {"C:\\lib\\ottiex\\oiex1287", "ottiex\\oiex1287"},
      {"lib/ottiexxx/oiex1287", "oiex1287"},   // 8 characters: not a package directory
      {"lib/xttiex/oiex1287", "oiex1287"},     // first letters differ
      {"lib/ottaex/oiex1287", "oiex1287"},     // letters 4 to 6 differ
      {"lib/ottiex/oie", "oie"},               // file name too short to match
      {"lib/ottiex/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(al_name_checksum(c.path), cks(c.covered));
  }
  EXPECT_NE(al_name_checksum("lib/ottiex/oiex1287"), al_name_checksum("lib/abc/oiex1287"));
  EXPECT_EQ(al_name_checksum(nullptr), 0);
}

TEST(Pack, ItemsAndEndMark) {
  char buf[64];
  char* end = buf + sizeof buf;
  char* p = al_pack_string("user", "abc", buf, end);
  ASSERT_NE(p, nullptr);
  // A null string is packed like an empty one: length 1, counting just the terminating NUL.
  p = al_pack_string("user", nullptr, p, end);
  ASSERT_NE(p, nullptr);
  p = al_pack_item("bin", "\0\x01\x02", p, 3, end);
  ASSERT_NE(p, nullptr);
  p = al_pack_item(nullptr, nullptr, p, 0, end);
  ASSERT_NE(p, nullptr);
  // The expected bytes contain NULs, so the length comes from sizeof, less the NUL the compiler
  // adds to the literal.
  static const char want_bytes[] = "user,4,abc\0user,1,\0bin,3,\0\x01\x02<END>,";
  std::string want(want_bytes, sizeof want_bytes - 1);
  EXPECT_EQ(std::string(buf, p), want);
}

TEST(Pack, RefusesWhatDoesNotFit) {
  char buf[16];
  memset(buf, '#', sizeof buf);
  // "user,4,abc\0" is 11 bytes: fits in 11, not in 10.
  EXPECT_EQ(al_pack_string("user", "abc", buf, buf + 10), nullptr);
  // A refused item must leave the buffer as it was, not half written.
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(al_pack_string("user", "abc", buf, buf + 11), buf + 11);
  EXPECT_EQ(al_pack_item(nullptr, nullptr, buf, 0, buf + 5), nullptr);
  EXPECT_EQ(al_pack_item("x", "a", buf, -1, buf + 16), nullptr);
  EXPECT_EQ(al_pack_item("x", nullptr, buf, 2, buf + 16), nullptr);
}
