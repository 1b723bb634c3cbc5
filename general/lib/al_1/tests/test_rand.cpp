/*
 * Pins down the pseudo-random generator by its exact output as well as by its properties. The
 * generator has one shared state that al_random_seed resets, so each test that draws seeds first
 * and could run in any order. Reseeding also lets a test record raw values and replay them, which
 * is how al_random_range is tied to al_random. The last test draws nothing and checks the
 * structure of the mask table.
 */
#include "general/lib/al_1/al_rand.h"

#include <gtest/gtest.h>

#include <vector>

// The first 20 values after each seed. These freeze the generator's tables:
// scrambled texts in stored files and at peers depend on them.
struct Golden {
  uint32_t seed;
  uint32_t values[20];
};
static const Golden golden[] = {
    {0u, {0x21FE5B, 0x189674, 0x458C20, 0x258BF8, 0x621CF2, 0x0D0A7A, 0x5D2BC7, 0x7EC122, 0x60EAAD, 0x45E1F1,
          0x0F6FFC, 0x75CAF9, 0x455A61, 0x5C339B, 0x5A9A79, 0x64B837, 0x78DAA7, 0x1F2DFB, 0x42A998, 0x1F1BFF}},
    {1u, {0x0AB81E, 0x2CC315, 0x4F4893, 0x058D75, 0x2EE852, 0x3CF1F0, 0x4707CB, 0x4C1382, 0x71B591, 0x545F39,
          0x2F7997, 0x6DDA40, 0x28FF03, 0x46176D, 0x5EFD5C, 0x25B5C5, 0x7A028F, 0x00C58C, 0x7EC73B, 0x538967}},
    {31u, {0x780467, 0x7082D5, 0x191162, 0x30FC8F, 0x12314B, 0x5E15F4, 0x146FDC, 0x476C9C, 0x02A073, 0x62F44B,
           0x4EB878, 0x02078D, 0x4B79C2, 0x791F40, 0x3C2469, 0x380D42, 0x7CABEF, 0x7371B7, 0x565707, 0x7D1E46}},
    {32u, {0x342383, 0x63F76B, 0x7C2B4C, 0x052627, 0x07711F, 0x7971CC, 0x1562F8, 0x256188, 0x372812, 0x0EA1CE,
           0x5CB087, 0x44D618, 0x297300, 0x3BBEEF, 0x24B2CF, 0x3899CA, 0x1C9506, 0x0EE92A, 0x18C35A, 0x6A1541}},
    {12345u, {0x776B86, 0x78A9F9, 0x57E27C, 0x4C72F0, 0x3A098D, 0x685607, 0x5825A3, 0x13F673, 0x1EC4F4, 0x083938,
              0x3E613E, 0x11DBE3, 0x1A42F9, 0x32ACCA, 0x35DE94, 0x4AEC41, 0x0FFA55, 0x304D98, 0x78CA38, 0x30F3CB}},
};

TEST(Random, ReproducesGoldenSequences) {
  for (const Golden& g : golden) {
    al_random_seed(g.seed);
    for (int i = 0; i < 20; i++) EXPECT_EQ(al_random(), g.values[i]) << "seed " << g.seed << " value " << i;
  }
}

TEST(Random, SameSeedSameSequenceAndSeedsDiffer) {
  std::vector<uint32_t> a, b;
  al_random_seed(777);
  for (int i = 0; i < 1000; i++) a.push_back(al_random());
  al_random_seed(777);
  for (int i = 0; i < 1000; i++) b.push_back(al_random());
  EXPECT_EQ(a, b);
  for (uint32_t s = 0; s < 32; s++) {
    al_random_seed(s);
    uint32_t first = al_random();
    // Pairs seeds 32 apart, from 0 with 32 to 31 with 63. A generator that used only the low five
    // bits of the seed would fail here.
    al_random_seed(s + 32);
    EXPECT_NE(al_random(), first) << s;
  }
}

TEST(Random, ValuesStayWithin23Bits) {
  al_random_seed(5);
  uint32_t max = 0;
  for (int i = 0; i < 200000; i++) max = std::max(max, al_random());
  EXPECT_LE(max, 0x7FFFFFu);
  EXPECT_GT(max, 0x7F0000u);  // the top of the range is reached
}

// Replaying seed 42 shows that a call uses exactly one raw value. For example, the raw value
// 0x21FE5B is 2227803, and with n = 10 its remainder 3 gives 10 - 1 - 3 = 6. For n of 0x800000 or
// more the remainder is the raw value itself, so only the top 0x800000 numbers of the range can
// occur.
TEST(Random, RangeIsNMinusOneMinusRemainder) {
  for (uint32_t n : {1u, 2u, 7u, 93u, 1000u, 0x7FFFFEu, 0x7FFFFFu, 0x800000u, 0x7FFFFFEu}) {
    al_random_seed(42);
    std::vector<uint32_t> r;
    for (int i = 0; i < 500; i++) r.push_back(al_random());
    al_random_seed(42);
    for (int i = 0; i < 500; i++) {
      uint32_t v = al_random_range(n);
      ASSERT_LT(v, n);
      ASSERT_EQ(v, n - 1 - r[static_cast<size_t>(i)] % n) << n;
    }
  }
  al_random_seed(1);
  for (int i = 0; i < 100; i++) EXPECT_EQ(al_random_range(1), 0u);
  // An empty range yields 0 and no division by zero.
  EXPECT_EQ(al_random_range(0), 0u);
  for (int i = 0; i < 100; i++) EXPECT_LT(al_random_range(0xFFFFFFFBu), 0xFFFFFFFBu);
}

TEST(Random, RangeIsRoughlyUniform) {
  al_random_seed(2024);
  const int draws = 100000;
  int counts[10] = {};
  for (int i = 0; i < draws; i++) counts[al_random_range(10)]++;
  for (int c : counts) {
    // About 10000 draws are due to each number, and 9501 to 10499 pass. The fixed seed makes the
    // outcome the same on every run.
    EXPECT_GT(c, draws / 10 * 95 / 100);
    EXPECT_LT(c, draws / 10 * 105 / 100);
  }
}

TEST(Random, MaskGroupsPickEveryByteOnce) {
  for (int g = 0; g < 16; g++) {
    uint32_t all = 0;
    for (int k = 0; k < 4; k++) {
      uint32_t m = al_random_mask_table[g][k];
      // No byte may be taken by two masks of a group; the check after the loop shows that none is
      // left out.
      EXPECT_EQ(all & m, 0u) << g;
      for (int b = 0; b < 4; b++) {
        uint32_t byte = (m >> (8 * b)) & 0xFF;
        EXPECT_TRUE(byte == 0 || byte == 0xFF) << g;
      }
      all |= m;
    }
    EXPECT_EQ(all, 0xFFFFFFFFu) << g;
  }
}
