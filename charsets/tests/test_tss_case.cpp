// Case mapping and classes of internal characters, and the weights and
// comparisons of internal texts, in a single-byte external set whose C1
// area is held as four-byte characters, in a double-byte set and in
// single-byte mode.
#include "charsets/tss_case.h"
#include "charsets/tss_cmp.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_nls.h"
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <random>
#include <string>

namespace {

// Four-byte characters of the single-byte external set: external 0x9A and
// its upper-case partner 0x8A, and 0x85, which has none.
constexpr tss_wc S_LOWER = 0x9B01819A, S_UPPER = 0x9B01818A, S_OTHER = 0x9B018185;
const std::string S_LOWER_B = "\x9B\x01\x81\x9A", S_UPPER_B = "\x9B\x01\x81\x8A";
// A two-byte code of the double-byte set.
constexpr tss_wc D_CHAR = 0x9B028141;
const std::string D_CHAR_B = "\x9B\x02\x81\x41";

int sign(int v) { return (v > 0) - (v < 0); }

struct Sets : testing::Test {
  tss_zre zre;
  void SetUp() override {
    tss_nls_reset();
    zre.compile("set 0 SB\n width 1\n"
                " range 0x01-0x7F\n"
                " range 0x80-0x9F to 0x9B018180\n"
                " range 0xA0-0xFF\n"
                "end\n"
                "set 1 DB\n width 2\n"
                " range 0x01-0x7F\n"
                " range 0x8140-0x81FE bytes 2 font 2 to 0x9B028140\n"
                "end\n"
                "locale sb: SB, C\n"
                "locale db: DB, C\n"
                "font sb latin 1\n"
                "font db ascii 1\nfont db wide 2\n");
    // The national file of sb pairs the C1 letters 0x9A and 0x8A and
    // weighs 0x9A as 143, before the letters s and t.
    zre.write("lib/nlsinf/sb", "(shift)\n\\0x9a \\0x8a\n(end)\n(sort)\n\\0x9a \\0x8f\n");
  }
  void use(const char* locale) {
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale(locale, tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
  }
  void TearDown() override { tss_nls_reset(); }
};

TEST_F(Sets, CaseOfFourByteCharactersInASingleByteExternalSet) {
  use("sb");
  ASSERT_TRUE(tss_cur_locale.flags & TSS_LOC_SINGLE_EXT);
  struct row {
    tss_wc c, upper, lower;
    int is_lower, is_upper;
  } rows[] = {
      {S_LOWER, S_UPPER, S_LOWER, 1, 0},
      {S_UPPER, S_UPPER, S_LOWER, 0, 1},
      {S_OTHER, S_OTHER, S_OTHER, 0, 0},
      {'a', 'A', 'a', 1, 0},
      {0xE9, 0xC9, 0xE9, 1, 0},
      {'1', '1', '1', 0, 0},
  };
  tss_capture cap;
  for (const row& r : rows) {
    EXPECT_EQ(TSStowupper(r.c), r.upper) << std::hex << r.c;
    EXPECT_EQ(TSStowlower(r.c), r.lower) << std::hex << r.c;
    EXPECT_EQ(TSSiswlower(r.c), r.is_lower) << std::hex << r.c;
    EXPECT_EQ(TSSiswupper(r.c), r.is_upper) << std::hex << r.c;
  }
  EXPECT_EQ(cap.count(), 0u) << cap.all();

  std::string text = "ab" + S_LOWER_B + "\xe9" + S_UPPER_B + "z";
  TSSmbs_toupper_n(text.data(), 32767);
  EXPECT_EQ(text, "AB" + S_UPPER_B + "\xc9" + S_UPPER_B + "Z");
  TSSmbs_tolower_n(text.data(), 3);  // the limit bounds the walk, and cuts no character
  EXPECT_EQ(text, "ab" + S_UPPER_B + "\xc9" + S_UPPER_B + "Z");
  TSSmbs_tolower_n(text.data(), 32767);
  EXPECT_EQ(text, "ab" + S_LOWER_B + "\xe9" + S_LOWER_B + "z");
}

TEST_F(Sets, SpaceClass) {
  use("sb");
  EXPECT_EQ(TSSiswspace(' '), 1);
  EXPECT_EQ(TSSiswspace('\n'), 1);
  EXPECT_EQ(TSSiswspace('a'), 0);
  TSSset_space_bit(0x85, 1);  // external 0x85 is the four-byte S_OTHER
  EXPECT_EQ(TSSiswspace(S_OTHER), 1);
  tss_wc w[] = {'a', ' ', S_OTHER, '\t', 0};
  TSSwcs_rtrim(w);
  EXPECT_EQ(w[1], 0u);
  TSSset_space_bit(0x85, 0);
}

TEST_F(Sets, DoubleByteSetLeavesFourByteCharactersAlone) {
  use("db");
  EXPECT_FALSE(tss_cur_locale.flags & TSS_LOC_SINGLE_EXT);
  EXPECT_EQ(TSStowupper(D_CHAR), D_CHAR);
  EXPECT_EQ(TSStowlower(D_CHAR), D_CHAR);
  EXPECT_EQ(TSSiswlower(D_CHAR), 0);
  EXPECT_EQ(TSSiswupper(D_CHAR), 0);
  EXPECT_EQ(TSSiswspace(D_CHAR), 0);
  std::string text = "x" + D_CHAR_B + "y";
  TSSmbs_toupper_n(text.data(), 32767);
  EXPECT_EQ(text, "X" + D_CHAR_B + "Y");
}

TEST_F(Sets, WeightsByMode) {
  use("db");
  // A character weighs its external code: one-byte codes in the top byte.
  EXPECT_EQ(TSSwc_weight('A'), 0x41000000u);
  EXPECT_EQ(TSSwc_weight(D_CHAR), 0x81410000u);
  EXPECT_LT(TSSwc_weight('z'), TSSwc_weight(D_CHAR));
  EXPECT_GT(TSSwc_weight(0x82), TSSwc_weight(D_CHAR));  // 0x82 sorts after every code 0x81xx

  use("sb");
  EXPECT_EQ(TSSwc_weight('a'), 127u);
  EXPECT_EQ(TSSwc_weight(S_LOWER), 0x8Fu);  // the national weight of its external byte
  EXPECT_EQ(TSSwc_weight(S_OTHER), 0x85u + 62);

  tss_library_reset();
  TSSdefault_locale();
  EXPECT_EQ(TSSwc_weight(0xE9), 142u);
  EXPECT_EQ(TSSwc_weight(D_CHAR), D_CHAR);  // above 255: the code itself
}

struct cmp_row {
  std::string a, b;
  int32_t la, lb;
  int want;
};

TEST_F(Sets, ComparisonsInADoubleByteSet) {
  use("db");
  tss_capture cap;
  const cmp_row ncmp[] = {
      {"abc", "ab", 32767, 32767, 1},  // a text against its own prefix
      {"ab", "abc", 32767, 32767, -1},
      {"abc", "abc", 32767, 32767, 0},
      {"abc", "abd", 2, 2, 0},         // the limit ends the compare
      {"ab" + D_CHAR_B, "abz", 32767, 32767, 1},
      {"ab" + D_CHAR_B, "ab" + D_CHAR_B, 5, 5, 0},  // a cut character is no character
      {"A", "a", 32767, 32767, -1},
  };
  for (const cmp_row& r : ncmp) EXPECT_EQ(TSSmbsncmp(r.a.c_str(), r.b.c_str(), r.la), r.want) << r.a << "/" << r.b;
  for (const cmp_row& r : ncmp) EXPECT_EQ(sign(TSSmbsncoll(r.a.c_str(), r.b.c_str(), r.la)), r.want) << r.a;
  EXPECT_EQ(cap.count(), 0u) << cap.all();

  const cmp_row weight[] = {
      {"ab", "abc", 2, 3, -1},
      {"abc", "ab", 3, 3, 1},
      {"abc", "abd", 2, 2, 0},
      {"abc", "abd", 2, 3, -1},
      {"", "", 0, 0, 0},
      {"a", "", 1, 0, 1},
      {D_CHAR_B, "z", 4, 1, 1},
  };
  for (const cmp_row& r : weight) {
    EXPECT_EQ(TSSmbs_weight_cmp(r.a.c_str(), r.b.c_str(), r.la, r.lb), r.want) << r.a << "/" << r.b;
    EXPECT_EQ(sign(TSSmbsncoll2(r.a.c_str(), r.b.c_str(), r.la, r.lb)), r.want) << r.a << "/" << r.b;
  }
  // A NUL inside a four-byte character ends that text, with a warning.
  EXPECT_EQ(TSSmbsncmp("a\x9B\x02", "ab", 10), -1);
  EXPECT_TRUE(cap.has("*** Error in TSSmbsncmp:\nIncomplete multibyte character\n")) << cap.all();
}

TEST_F(Sets, CollationInASingleByteExternalSetUsesNationalWeights) {
  use("sb");
  tss_capture cap;
  const cmp_row rows[] = {
      {"\xe9", "f", 1, 1, -1},                 // e-acute between e and f
      {"\xe9", "e", 1, 1, 1},
      {S_LOWER_B, "t", 4, 1, -1},              // weighed as its external byte 0x9A: 0x8F, before t
      {S_LOWER_B, "s", 4, 1, -1},
      {"a" + S_LOWER_B, "a" + S_UPPER_B, 5, 5, -1},
      {"ab", "ab  ", 2, 4, -1},
      {std::string("ab\0\0", 4), "ab", 4, 2, 0},
  };
  for (const cmp_row& r : rows)
    EXPECT_EQ(sign(TSSmbsncoll2(r.a.data(), r.b.data(), r.la, r.lb)), r.want) << r.a << "/" << r.b;
  EXPECT_LT(TSSmbsncoll(S_LOWER_B.c_str(), "t", 32767), 0);
  EXPECT_EQ(TSSmbsncoll("abc", "abd", 2), 0);
  // Texts longer than the external copies are compared over their start.
  std::string longa(5000, 'a'), longb = std::string(4000, 'a') + "b";
  EXPECT_EQ(TSSmbsncoll2(longa.c_str(), longb.c_str(), 5000, 4001), 0);
  EXPECT_EQ(cap.count(), 0u) << cap.all();
}

// Comparisons and case over random texts in buffers of exactly their
// length: nothing reads past the lengths given, in each kind of set.
TEST_F(Sets, RandomTextsStayInBounds) {
  const unsigned char alphabet[] = {'a', 'b', ' ', 0x9B, 0x01, 0x02, 0x81, 0x9A, 0x8A, 0x41, 0x00, 0xE9};
  std::mt19937 rng(5);
  tss_capture cap;
  for (const char* locale : {"sb", "db", static_cast<const char*>(nullptr)}) {
    if (locale) {
      use(locale);
    } else {
      tss_library_reset();
      TSSdefault_locale();
    }
    for (int round = 0; round < 2000; ++round) {
      size_t la = rng() % 12, lb = rng() % 12;
      auto a = std::make_unique<char[]>(la ? la : 1);
      auto b = std::make_unique<char[]>(lb ? lb : 1);
      for (size_t k = 0; k < la; ++k) a[k] = static_cast<char>(alphabet[rng() % sizeof alphabet]);
      for (size_t k = 0; k < lb; ++k) b[k] = static_cast<char>(alphabet[rng() % sizeof alphabet]);
      auto na = static_cast<int32_t>(la), nb = static_cast<int32_t>(lb);
      int32_t n = na < nb ? na : nb;
      int r1 = TSSmbs_weight_cmp(a.get(), b.get(), na, nb);
      int r2 = TSSmbs_weight_cmp(b.get(), a.get(), nb, na);
      ASSERT_EQ(r1, -r2) << locale;  // the order is antisymmetric
      TSSmbsncmp(a.get(), b.get(), n);
      TSSmbsncoll(a.get(), b.get(), n);
      TSSmbsncoll2(a.get(), b.get(), na, nb);
      TSSmbs_toupper_n(a.get(), na);
      TSSmbs_tolower_n(b.get(), nb);
    }
  }
}

TEST_F(Sets, SingleByteModeComparesBytesByWeight) {
  tss_library_reset();
  TSSdefault_locale();
  EXPECT_LT(TSSmbsncoll2("\xe9", "f", 1, 1), 0);
  EXPECT_LT(TSSmbsncoll2("ab", "abc", 2, 3), 0);
  EXPECT_GT(TSSmbsncoll("\xe8", "e", 1), 0);
  EXPECT_EQ(TSSmbsncoll("abc", "abd", 2), 0);
  // Case follows the built-in tables; four-byte characters have no case.
  EXPECT_EQ(TSStowupper(0xFE), 0xDEu);
  EXPECT_EQ(TSSiswupper(D_CHAR), 0);
  EXPECT_EQ(TSSiswspace(D_CHAR), 0);
  EXPECT_EQ(TSStowupper(D_CHAR), D_CHAR);
}

}  // namespace
