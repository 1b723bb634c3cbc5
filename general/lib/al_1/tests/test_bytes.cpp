// The byte helpers: big-endian round trips and the four-byte character
// rule at the edges of a text.
#include <gtest/gtest.h>

#include <string>

#include "general/lib/al_1/al_bytes.h"

TEST(Bytes, BigEndianGetsReadWhatPutsWrote) {
  unsigned char b[4];
  al_put_be32(b, 0x9B01FF7Fu);
  EXPECT_EQ(b[0], 0x9B);
  EXPECT_EQ(b[3], 0x7F);
  EXPECT_EQ(al_get_be32(b), 0x9B01FF7Fu);
  EXPECT_EQ(al_get_be24(b + 1), 0x01FF7Fu);
  al_put_be16(b, 0xABCD);
  EXPECT_EQ(al_get_be16(b), 0xABCDu);
  EXPECT_EQ(b[0], 0xAB);
}

TEST(Bytes, FourByteCharacterNeedsThreeNonZeroBytes) {
  struct {
    std::string text;
    bool whole;
  } cases[] = {
      {"\x9B" "ABC", true}, {std::string("\x9B" "A\0C", 4), false}, {"\x9B" "AB", false},
      {"A\x9B" "BC", false}, {"\x9B\x9B\x9B\x9B", true},
  };
  for (const auto& c : cases) EXPECT_EQ(al_quad_at(c.text.c_str()), c.whole) << c.text.size();
  EXPECT_EQ(al_quad_value("\x9B" "ABC"), 0x9B414243u);
}

// The bounded test looks at no byte past the n it is given: a lead with
// fewer than three bytes left, or a zero among them, starts nothing.
TEST(Bytes, BoundedFourByteTestStaysWithinItsBytes) {
  const char text[] = "\x9B" "ABC";
  struct {
    size_t n;
    bool whole;
  } cases[] = {{4, true}, {5, true}, {3, false}, {1, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(al_quad_in(text, c.n), c.whole) << c.n;
  EXPECT_FALSE(al_quad_in(std::string("\x9B" "A\0C", 4).data(), 4));
  EXPECT_FALSE(al_quad_in("A\x9B" "BC", 4));
}

TEST(Bytes, LittleEndianWordsRoundTripByteByByte) {
  uint8_t b[5] = {0xEE, 0, 0, 0, 0};
  al_put_le32(b + 1, 0x9B01FF7F);  // unaligned
  EXPECT_EQ(b[1], 0x7F);
  EXPECT_EQ(b[4], 0x9B);
  EXPECT_EQ(al_get_le32(b + 1), 0x9B01FF7Fu);
  EXPECT_EQ(al_get_be32(b + 1), 0x7FFF019Bu);
  al_put_le16(b, 0xABCD);
  EXPECT_EQ(b[0], 0xCD);
  EXPECT_EQ(al_get_le16(b), 0xABCDu);
}

TEST(Bytes, CutDropsOnlyACharacterThatTheEndSplit) {
  struct {
    std::string text;
    size_t kept;
  } cases[] = {
      {"abc", 3},  {"ab\x9B", 2},       {"a\x9B" "X", 1},  {"\x9B" "XY", 0},
      {"\x9B" "XYZ", 4}, {"xy\x9B" "XYZ", 6}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(al_quad_cut(c.text.data(), c.text.size()), c.kept) << c.text;
}
