/*
 * Checks how edit masks lay a decimal number out as text and how the digit places of a mask are
 * counted. A test environment puts '!', ',' and '.' into the global settings before the tests run,
 * and the expected texts of the case table depend on them. The table drives one parameterized
 * test; separate tests cover empty settings, small buffers and long numbers. The last test looks
 * masks up through a fake callback in the shared test table, which has to be installed before use
 * and is removed afterwards.
 */
#include "general/lib/al_1/al_mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "general/lib/os/tests/file_environment.h"

// The settings the masks read, as a user's settings file would set them.
class MaskSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    al_settings.overflow_ch = '!';
    al_settings.radixchar = ',';
    al_settings.thousep = '.';
  }
};
TOLVEX_FILE_ENVIRONMENT(MaskSettings);

// One layout case. want is compared even when fits is false, because a refused number still leaves
// defined text in the buffer.
struct MaskCase {
  const char* number;
  const char* mask;
  const char* want;
  bool fits;
};

// GoogleTest finds this overload by argument type and uses it to name the case in a failure
// message; otherwise it would print the raw bytes of the struct.
static void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.number << " in " << c.mask; }

class EditMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(EditMask, LaysOut) {
  const MaskCase& c = GetParam();
  char out[64];
  char* r = al_edit_mask(c.number, c.mask, out, sizeof out);
  EXPECT_EQ(r != nullptr, c.fits);
  EXPECT_STREQ(out, c.want);
}

// A number with more digits than the mask has places fills the whole mask width with the overflow
// character: seven digits in "ZZZ.ZZ9", which has six places, give seven '!'. Text that is no
// number gives a single '!'. A minus without a place of its own takes a free digit place, so "-12"
// fits "ZZZ9" but not "99". Fraction digits are cut, not rounded: "3.14159" in "ZZ9V99" ends in
// 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditMask,
    ::testing::Values(
        MaskCase{"1234567", "Z.ZZZ.ZZ9", "1.234.567", true},
        MaskCase{"1234567", "ZZZ.ZZ9", "!!!!!!!", false},
        MaskCase{"12", "Z.ZZZ.ZZ9", "       12", true},
        MaskCase{"12", "ZZZ9", "  12", true},
        MaskCase{"12", "9999", "0012", true},
        MaskCase{"12", "*ZZZ9", "**12", true},
        MaskCase{"-12", "ZZZ9-", "  12-", true},
        MaskCase{"12", "ZZZ9-", "  12 ", true},
        MaskCase{"-12", "(ZZZ9)", "  (12)", true},
        MaskCase{"12", "(ZZZ9)", "   12 ", true},
        MaskCase{"-12", "ZZZ9", " -12", true},
        MaskCase{"-12", "99", "!!", false},
        MaskCase{"-12", "(99)", "(12)", true},
        MaskCase{"-123", "(99)", "!!!!", false},
        MaskCase{"12", "+ZZZ9", "  +12", true},
        MaskCase{"-12", "+ZZZ9", "  -12", true},
        MaskCase{"12", "ZZZ9+", "  12+", true},
        MaskCase{"3.14159", "ZZ9V99", "  314", true},
        MaskCase{"3,14159", "ZZ9V99", "  314", true},
        MaskCase{"3.1", "ZZ9V99", "  310", true},
        MaskCase{"3.14", "ZZ9DV99", "  3,14", true},
        MaskCase{"1234.5", "ZTZZ9DV99", "1.234,50", true},
        MaskCase{"12.5", "ZZZ9", "  12", true},           // no fraction places: cut
        MaskCase{"-3.145", "(ZZ9V99)", "  (314)", true},  // the closing parenthesis takes no digit
        MaskCase{"3.145", "(ZZ9V99)", "   314 ", true},
        MaskCase{"-3.14", "ZZ9V99-", "  314-", true},
        MaskCase{"-3.1", "ZZ9VZZ", " -31 ", true},        // a tail Z leaves the sign to the head
        MaskCase{"0", "ZZZ9", "   0", true},
        MaskCase{"0", "ZZZZ", "    ", true},
        MaskCase{"", "ZZZ9", "   0", true},
        MaskCase{"  0012", "ZZZ9", "  12", true},
        MaskCase{"12 junk", "ZZZ9", "  12", true},        // a blank ends the number
        MaskCase{"1x", "ZZZ9", "!", false},
        MaskCase{"1.2.3", "ZZZ9", "!", false},
        MaskCase{"12", "ZZ/ZZ", "  /12", true},           // other characters are copied
        MaskCase{"1234", "ZZ/ZZ", "12/34", true},
        MaskCase{"-5", "*ZZZ9", "**-5", true},
        MaskCase{"12", "", "", false}));

TEST(EditMaskSettings, DefaultsWhenSettingsAreEmpty) {
  // The settings are global to the test program, so they are saved here and put back at the end
  // for the tests that expect ',' and '.'.
  char saved[3] = {al_settings.overflow_ch, al_settings.radixchar, al_settings.thousep};
  al_settings.overflow_ch = 0;
  al_settings.radixchar = 0;
  al_settings.thousep = 0;
  char out[16];
  EXPECT_NE(al_edit_mask("1234.5", "ZTZZ9DV9", out, sizeof out), nullptr);
  // With no separators set, the mask letters T and D themselves appear in the result.
  EXPECT_STREQ(out, "1T234D5");
  EXPECT_EQ(al_edit_mask("123", "99", out, sizeof out), nullptr);
  EXPECT_STREQ(out, "!!");
  al_settings.overflow_ch = '#';
  EXPECT_EQ(al_edit_mask("123", "99", out, sizeof out), nullptr);
  EXPECT_STREQ(out, "##");
  al_settings.overflow_ch = saved[0];
  al_settings.radixchar = saved[1];
  al_settings.thousep = saved[2];
}

TEST(EditMaskLimits, BufferAndLongNumbers) {
  char small[4];
  // Four places and the closing NUL make five bytes, one more than the buffer has. The result is
  // then an empty string, not overflow characters.
  EXPECT_EQ(al_edit_mask("12", "ZZZ9", small, sizeof small), nullptr);  // needs 5 bytes
  EXPECT_STREQ(small, "");
  char out[8];
  std::string huge(600, '7');
  EXPECT_EQ(al_edit_mask(huge.c_str(), "ZZZ9", out, sizeof out), nullptr);
  EXPECT_STREQ(out, "!!!!");
  const char number[] = "12 ";
  EXPECT_NE(al_edit_mask(number, "ZZZ9", out, sizeof out), nullptr);
  EXPECT_STREQ(number, "12 ");  // the caller's text is left alone
}

TEST(MaskDigits, Counts) {
  struct Case {
    const char* mask;
    int32_t before, after;
  } cases[] = {
      {"ZZZ9V99", 4, 2}, {"ZZZ9-", 4, 0}, {"-ZZ9", 3, 0}, {"ZZ9V9-", 3, 1}, {"", 0, 0},
      {"   ", 0, 0},     {" ZZ9  ", 3, 0}, {"Z.ZZZ.ZZ9", 7, 0}, {"+ZZ9V9+", 4, 1}, {"(ZZ9)", 3, 0},
  };
  for (const Case& c : cases) {
    // The counts start at 0 because the function adds to them; the return value is the sum for
    // this mask alone.
    int32_t b = 0, a = 0;
    EXPECT_EQ(al_mask_digits(c.mask, &b, &a), c.before + c.after) << c.mask;
    EXPECT_EQ(b, c.before) << c.mask;
    EXPECT_EQ(a, c.after) << c.mask;
  }
  int32_t b = 10, a = 20;  // counts add to what the caller holds
  al_mask_digits("Z9V9", &b, &a);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(a, 21);
}

// Stands in for the mask lookup: 0 means found, 1 not found. An empty currency is accepted as well
// as "EUR", so "%A001" and "%12A001,EUR" both reach the mask with six places before and two after
// the point.
static int fake_masks(const char* code, const char* currency, const void*, char* out, size_t size) {
  if (strcmp(code, "001") == 0 && (strcmp(currency, "EUR") == 0 || *currency == '\0')) {
    snprintf(out, size, "ZZZ.ZZ9V99");
    return 0;
  }
  return 1;
}

TEST(FormatDigits, References) {
  al_test_tables().bi.edit_mask = fake_masks;
  al_test_install();
  struct Case {
    const char* format;
    int32_t before, after;
  } cases[] = {
      {"%@ZZ9V99@", 3, 2}, {"%-10@ZZ9V99@", 3, 2}, {"%@ZZ9V99", 0, 0}, {"%A001", 6, 2},
      {"%12A001,EUR", 6, 2}, {"%A002", 0, 0}, {"%d", 0, 0},     {"ZZZ9", 4, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that this function sets the counts, also to 0 when the format names no
    // usable mask, where al_mask_digits would add to them.
    int32_t b = -1, a = -1;
    EXPECT_EQ(al_format_digits(c.format, &b, &a, nullptr), c.before + c.after) << c.format;
    EXPECT_EQ(b, c.before) << c.format;
    EXPECT_EQ(a, c.after) << c.format;
  }
  int32_t b = -1, a = -1;
  EXPECT_EQ(al_format_digits(nullptr, &b, &a, nullptr), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(a, 0);
  // The callback is taken out again so that later tests do not find the fake.
  al_test_tables().bi.edit_mask = nullptr;
  al_test_install();
}
