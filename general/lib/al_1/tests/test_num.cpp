/*
 * Checks conversion between doubles and decimal text, rounding, comparison with a tolerance and
 * integer powers. Tables pin chosen inputs, while loops with fixed seeds feed random doubles
 * through the same routines, so a failure can be repeated. Those loops check reading against
 * snprintf, al_dtoa against its own text read back, and the al_fmt_exp and al_fmt_fixed output
 * against a long snprintf expansion rounded by round_half_up. Halves go away from zero throughout
 * the text routines, so printf's own rounding would not serve as the expected value.
 */
#include "general/lib/al_1/al_num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

// The expectation does not stop the test, so a failed conversion is reported and the comparison in
// the caller still runs. AL_DTOA_SIZE has to hold the 310 characters of the lowest double and a
// terminator.
static std::string dtoa(double x, int32_t dec) {
  char buf[AL_DTOA_SIZE];
  EXPECT_GE(al_dtoa(x, buf, sizeof buf, dec), 0);
  return buf;
}

// A text counts as a whole or not at all: "12.5x" gives 0, not 12.5. Comma and point both work as
// the decimal mark, but only one may appear, and blanks around the number are skipped while a tab
// is not. 9007199254740993 lies halfway between two doubles and goes to the even one,
// 9007199254740992.
TEST(Atof, Table) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {" 12,5", 12.5},         {"12.5 ", 12.5},     {"12.5x", 0.0},       {"1e", 0.0},
      {"1e3", 1000.0},         {"", 0.0},           {"123456789012.25", 123456789012.25},
      {"+5", 5.0},             {"1,5.3", 0.0},      {"  -1.5e-3  ", -0.0015},
      {".5", 0.5},             {"5.", 5.0},         {".", 0.0},           {"e5", 0.0},
      {"\t1", 0.0},            {"1 2", 0.0},        {"inf", 0.0},         {"nan", 0.0},
      {"0x10", 0.0},           {"1e+5", 1e5},       {"1E-2", 0.01},       {"1e5x", 0.0},
      {"1e+", 0.0},            {"--1", 0.0},        {"0.1", 0.1},         {"1e-400", 0.0},
      {"0.1000000000000000055511151231257827", 0.1},
      {"2.675", 2.675},        {"9007199254740993", 9007199254740992.0},
      {"00000000000000000000000000001", 1.0},
      {"0,000000000000000000000000000000000000000000000000000000000000000000000000000000001e81", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(al_atof(c.text), c.want);
  }
  // -0.0 equals 0.0 in a comparison, so only signbit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(al_atof("-")));
  EXPECT_TRUE(std::signbit(al_atof("-0")));
  EXPECT_EQ(al_atof("1e400"), HUGE_VAL);
  // The exponent does not fit a 32-bit integer. It still has to act as a huge one, giving infinity
  // here and zero below, and must not wrap to some ordinary value.
  EXPECT_EQ(al_atof("-1e99999999999999999999"), -HUGE_VAL);
  EXPECT_EQ(al_atof("1e-99999999999999999999"), 0.0);
  EXPECT_EQ(al_atof(nullptr), 0.0);
}

// Seventeen significant digits identify a double uniquely, so reading the text must give back the
// very same value. Random bit patterns spread the test over the whole exponent range.
TEST(Atof, ReadsEveryDoubleExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; i++) {
    uint64_t bits = rng();
    double x;
    memcpy(&x, &bits, sizeof x);
    // Random bits also form infinities and NaNs, whose texts al_atof reads as 0.
    if (!std::isfinite(x)) continue;
    char text[64];
    snprintf(text, sizeof text, "%.17g", x);
    ASSERT_EQ(al_atof(text), x) << text;
    char* dot = strchr(text, '.');
    // %g drops trailing zeros and then the point, so a text such as "5" has no mark to exchange
    // for a comma.
    if (dot) {
      *dot = ',';
      ASSERT_EQ(al_atof(text), x) << text;
    }
  }
}

TEST(Round, Table) {
  struct Case {
    double x;
    // Mode 1 rounds to nearest with halves away from zero, mode 0 cuts towards zero and mode 2
    // goes away from zero. Modes 0 and 2 first forgive a tiny error: 1.999999999999 cuts to 2, but
    // 1.9999999999 is too far off and cuts to 1.
    int32_t n, mode;
    double want;
  } cases[] = {
      {2.675, 2, 1, 2.68},
      {2.675, 2, 0, 2.67},
      {2.675, 2, 2, 2.68},
      {-2.675, 2, 1, -2.68},
      {-2.5, 0, 1, -3.0},
      {2.5, 0, 1, 3.0},
      {2.4, 0, 1, 2.0},
      {1.999999999999, 0, 0, 2.0},
      {1.9999999999, 0, 0, 1.0},
      {-2.9, 0, 0, -2.0},
      {-2.999999999999, 0, 0, -3.0},
      {2.0000001, 0, 2, 3.0},
      {2.000000000001, 0, 2, 2.0},
      {-2.1, 0, 2, -3.0},
      {2.9, 0, 5, 2.0},   // other modes truncate without tolerance
      {-2.9, 0, 5, -2.0},
      {0.125, 2, 1, 0.13},
      {1234567.891, 2, 1, 1234567.89},
      {1.005, 2, 1, 1.01},
      {0.285, 2, 1, 0.29},
      {123.0, 20, 1, 123.0},          // no spare digits: unchanged
      {1e15, 0, 1, 1e15},
      {0.5, 14, 1, 0.5},
  };
  for (const Case& c : cases) {
    // to_string prints six decimals, so 1.999999999999 appears as 2.000000; n and mode help to
    // tell such rows apart.
    SCOPED_TRACE(std::to_string(c.x) + " n=" + std::to_string(c.n) + " mode=" + std::to_string(c.mode));
    EXPECT_EQ(al_round(c.x, c.n, c.mode), c.want);
  }
  // More than 9 decimals scale in steps of 1e9; the steps may cost an ulp.
  EXPECT_DOUBLE_EQ(al_round(1.23456789012345, 12, 1), 1.234567890123);
  EXPECT_DOUBLE_EQ(al_round(1.2345678901235, 12, 0), 1.234567890123);
  EXPECT_EQ(al_halfadj(2.675, 2), 2.68);
  double r = 0;
  // al_round hands back 123.0 unchanged for the same arguments; only al_round_ex tells the caller
  // that nothing was rounded. The limit for 0.5 is 14 decimals, as al_double_decimals reports
  // further down, so 15 is refused.
  EXPECT_EQ(al_round_ex(&r, 123.0, 20, 1), -1);
  EXPECT_EQ(al_round_ex(&r, 0.5, 15, 1), -1);
  EXPECT_EQ(al_round_ex(&r, 2.5, -1, 1), -1);
  EXPECT_EQ(al_round_ex(nullptr, 2.5, 0, 1), -1);
  EXPECT_EQ(al_round_ex(&r, std::numeric_limits<double>::infinity(), 0, 1), -1);
  EXPECT_EQ(al_round_ex(&r, std::nan(""), 0, 1), -1);
  EXPECT_EQ(al_round_ex(&r, 2.5, 0, 1), 0);
  EXPECT_EQ(r, 3.0);
}

// The same rounding with room for six significant digits: 123.4567 can be rounded to 3 decimals,
// giving 123.457, but 4 decimals would need a seventh digit and leave it unchanged.
TEST(Round, SixDigits) {
  struct Case {
    double x;
    int32_t n, mode;
    double want;
  } cases[] = {
      {0.1234567, 6, 1, 0.123457}, {123.4567, 3, 1, 123.457}, {123.4567, 4, 1, 123.4567},
      {2.675, 2, 1, 2.68},         {2.675, 2, 0, 2.67},       {0.5, 7, 1, 0.5},
      {-0.1234565, 6, 1, -0.123457}, {999999.4, 0, 1, 999999.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " n=" + std::to_string(c.n));
    EXPECT_EQ(al_round6(c.x, c.n, c.mode), c.want);
  }
  double r;
  EXPECT_EQ(al_round6_ex(&r, 123.4567, 4, 1), -1);
  EXPECT_EQ(al_round6_ex(&r, 0.5, 7, 1), -1);
}

// The result is -1, 0 or 1, and close values count as equal: 5.0 matches 5.000000001 but is less
// than 5.00000002. Near 1e20 doubles lie 16384 apart, so adding 1e5 gives a different value, which
// must still compare as larger.
TEST(Compare, Table) {
  struct Case {
    double a, b;
    int32_t want;
  } cases[] = {
      {0.1 + 0.2, 0.3, 0},
      {1000000.001, 1000000.0, 1},
      {1000000.0, 1000000.001, -1},
      {1e-300, 0.0, 0},
      {5.0, 5.000000001, 0},
      {5.0, 5.00000002, -1},
      {10.0, 0.5, 1},
      {0.5, 10.0, -1},
      {1e20, 1e20 + 1e5, -1},
      {99.999, 100.001, -1},
      {-0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(al_double_cmp(c.a, c.b), c.want);
  }
  // A difference of exactly the tolerance already counts as unequal; 0.5 is exact in binary, so
  // this tests the boundary itself.
  EXPECT_EQ(al_double_cmp_eps(1.0, 1.5, 0.5), -1);
  EXPECT_EQ(al_double_cmp_eps(1.0, 1.4, 0.5), 0);
  EXPECT_EQ(al_double_cmp_eps(2.0, 1.0, 0.5), 1);
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(al_double_cmp(inf, 1.0), 1);
  EXPECT_EQ(al_double_cmp(-inf, inf), -1);
  EXPECT_EQ(al_double_decimals(0.5), 14);
  EXPECT_EQ(al_double_decimals(1.0), 14);
  // Fifteen significant digits less the three before the point leave 12 decimals. 1e15 has sixteen
  // digits before the point, hence -1.
  EXPECT_EQ(al_double_decimals(100.0), 12);
  EXPECT_EQ(al_double_decimals(1e15), -1);
}

TEST(Ipow, Table) {
  struct Case {
    // Results keep the low 32 bits: 3^21 is 10460353203, and taking off 2^32 twice leaves
    // 1870418611. A negative exponent gives -1, as the row for 5 shows, and 0^0 is 1.
    int32_t b, e, want;
  } cases[] = {
      {2, 31, INT32_MIN}, {2, 32, 0},  {3, 0, 1},     {0, 0, 1},     {-2, 3, -8},
      {5, -1, -1},        {10, 9, 1000000000}, {-1, 1001, -1}, {1, INT32_MAX, 1}, {3, 21, 1870418611},
  };
  for (const Case& c : cases) EXPECT_EQ(al_ipow(c.b, c.e), c.want) << c.b << "^" << c.e;
}

TEST(Dtoa, Table) {
  double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    // An upper limit, since trailing zeros are dropped; -1 stands for six. Digits stop at about
    // fifteen significant ones: 1e9 + 0.123456789 has ten before the point and so shows five
    // decimals, not six. A negative value that rounds to zero loses its minus.
    int32_t dec;
    const char* want;
  } cases[] = {
      {2.5, 0, "3"},
      {1234.5, 2, "1234.5"},
      {100.0, 2, "100"},
      {-0.0000001, 6, "0"},
      {0.0000001, 10, "0.0000001"},
      {0.00000001, 10, "0"},
      {-1.5, 0, "-2"},
      {0.0, -1, "0"},
      {-0.0, 6, "0"},
      {3.14159265358979, -1, "3.141593"},
      {1e9 + 0.123456789, 6, "1000000000.12346"},
      {1.0 / 3.0, 20, "0.33333333333333"},
      {2.0 / 3.0, 16, "0.66666666666667"},
      {123456789012345.678, 6, "123456789012346"},
      {1e20, 6, "100000000000000000000"},
      {-123.456, 2, "-123.46"},
      {0.125, 2, "0.13"},
      {0.00390625, 7, "0.0039063"},  // exact tie, away from zero
      {2.675, 2, "2.68"},
      {0.5, 0, "1"},
      {12.0, -5, "12"},
      {inf, 2, "inf"},
      {-inf, 2, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " dec=" + std::to_string(c.dec));
    EXPECT_EQ(dtoa(c.x, c.dec), c.want);
  }
  EXPECT_EQ(dtoa(std::nan(""), 2), "nan");
  // Room for three characters and the terminator. "1234.5" does not fit and must leave an empty
  // string in place of "xx", not a cut number, while "123" fills the array exactly.
  char small[4] = "xx";
  EXPECT_EQ(al_dtoa(1234.5, small, sizeof small, 2), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(al_dtoa(123.0, small, sizeof small, 2), 3);
  char big[AL_DTOA_SIZE];
  // A minus and 309 digits.
  EXPECT_EQ(al_dtoa(-std::numeric_limits<double>::max(), big, sizeof big, 6), 310);
}

TEST(Dtoa, TextRoundTripIsStable) {
  const int iterations = 1000000;
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mag(-8.0, 15.0);
  std::uniform_int_distribution<int> decs(-1, 16);
  char s1[AL_DTOA_SIZE], s2[AL_DTOA_SIZE];
  for (int i = 0; i < iterations; i++) {
    // The exponent is drawn evenly, so small and large magnitudes come up equally often.
    double x = std::pow(10.0, mag(rng)) * ((rng() & 1) ? -1 : 1);
    int32_t dec = decs(rng);
    ASSERT_GT(al_dtoa(x, s1, sizeof s1, dec), 0);
    double y = al_atof(s1);
    ASSERT_GT(al_dtoa(y, s2, sizeof s2, dec), 0);
    // Rounding must settle at once: a text read back and written again with the same dec may not
    // change.
    ASSERT_STREQ(s1, s2) << x << " dec " << dec;
    int32_t d = dec == -1 ? 6 : dec;
    // Below 1e9 there are at most nine digits before the point, so six decimals still fit into
    // fifteen significant digits and the error bound depends on d alone.
    if (d <= 6 && std::fabs(x) < 1e9) {
      // Correctly rounded to d decimals (after the 1e-9 nudge).
      double slack = 2e-9 + 4 * std::fabs(x) * std::numeric_limits<double>::epsilon();
      ASSERT_LE(std::fabs(y - x), 0.5 * std::pow(10.0, -d) + slack) << x << " -> " << s1;
    }
  }
}

// Rounds a decimal digit text half up at `keep` digits: the oracle for ties.
static std::string round_half_up(std::string digits, size_t keep, int* carry) {
  // The first dropped digit decides alone, because anything from 5 upwards goes up whatever
  // follows. The text must hold at least keep digits, or resize would pad it with null characters.
  bool up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  *carry = 0;
  if (up) {
    // Nines turn to zero from the right until a smaller digit takes the carry: "1996" kept to
    // three digits becomes "200".
    size_t i = keep;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // Only nines were kept, so the result gains a digit: "996" at two digits becomes "100". The
    // carry tells the caller that the decimal point moves one place.
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      *carry = 1;
    } else {
      digits[i - 1]++;
    }
  }
  return digits;
}

TEST(FmtExp, AgreesWithExactExpansionRoundedHalfUp) {
  std::mt19937_64 rng(99);
  static char exact[2000];
  for (int i = 0; i < 20000; i++) {
    double x;
    if (i % 2) {
      // Dyadic values with short expansions: frequent exact ties.
      x = std::ldexp(static_cast<double>(rng() % 100000 + 1), -static_cast<int>(rng() % 12));
    } else {
      // Clears the sign bit, so neg must come out as 0 below.
      uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFull;
      memcpy(&x, &bits, sizeof x);
      if (!std::isfinite(x) || x == 0) continue;
    }
    int32_t prec = static_cast<int32_t>(rng() % 17);
    // No double has more than 767 significant digits, so 800 decimals show the value in full and
    // the rounding starts from exact digits.
    snprintf(exact, sizeof exact, "%.800e", x);
    std::string all;
    const char* e = strchr(exact, 'e');
    for (const char* q = exact; q < e; q++)
      if (*q != '.') all += *q;
    int ex = atoi(e + 1);
    int carry;
    // One digit stands before the point, so prec decimals need prec + 1 digits.
    std::string digits = round_half_up(all, static_cast<size_t>(prec) + 1, &carry);
    // 9.96 at one decimal becomes "100" with a carry, so the exponent grows by one and the text
    // reads 1.0e+01. The substr below leaves out the surplus last zero.
    ex += carry;
    std::string want = digits.substr(0, 1);
    if (prec > 0) want += "." + digits.substr(1, static_cast<size_t>(prec));
    char tail[16];
    snprintf(tail, sizeof tail, "e%c%02d", ex < 0 ? '-' : '+', std::abs(ex));
    want += tail;
    char got[64];
    int32_t neg = -1;
    ASSERT_GT(al_fmt_exp(x, got, sizeof got, prec, 'e', &neg), 0);
    ASSERT_EQ(std::string(got), want) << "x=" << exact << " prec " << prec;
    ASSERT_EQ(neg, 0);
  }
}

TEST(FmtFixed, AgreesWithExactExpansionRoundedHalfUp) {
  std::mt19937_64 rng(5);
  static char exact[1400];
  for (int i = 0; i < 20000; i++) {
    // Odd rounds give short binary fractions that often end in an exact tie; even rounds fill all
    // 53 bits of the mantissa.
    double x = (i % 2) ? std::ldexp(static_cast<double>(rng() % 1000000 + 1), -static_cast<int>(rng() % 10))
                       : std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60));
    int32_t prec = static_cast<int32_t>(rng() % 7);
    // Larger values would run past fifteen significant digits at six decimals, where al_fmt_fixed
    // shortens the fraction and the oracle does not.
    if (x >= 1e9) continue;
    snprintf(exact, sizeof exact, "%.1100f", x);
    std::string s(exact);
    size_t point = s.find('.');
    std::string all = s.substr(0, point) + s.substr(point + 1);
    int carry;
    std::string digits = round_half_up(all, point + static_cast<size_t>(prec), &carry);
    // A carry adds a digit before the point: 9.96 at one decimal gives "100", split after two
    // digits into 10.0.
    size_t int_len = point + static_cast<size_t>(carry);
    std::string want = digits.substr(0, int_len);
    if (prec > 0) want += "." + digits.substr(int_len);
    char got[64];
    int32_t neg;
    ASSERT_GT(al_fmt_fixed(x, got, sizeof got, prec, &neg), 0);
    ASSERT_EQ(std::string(got), want) << "x=" << x << " prec " << prec;
  }
}

TEST(FmtFixed, Table) {
  struct Case {
    double x;
    // Trailing zeros are kept, unlike in al_dtoa, but the fifteen-digit limit still holds: 123.25
    // at 20 decimals stops after twelve.
    int32_t prec;
    const char* want;
    // The sign is reported here and not in the text. -0.001 at two decimals becomes "0.00" and is
    // no longer negative.
    int32_t neg;
  } cases[] = {
      {2.5, 0, "3", 0},
      {0.125, 2, "0.13", 0},
      {-0.001, 2, "0.00", 0},
      {-1.5, 1, "1.5", 1},
      {3.14159, -1, "3.141590", 0},
      {1e10 + 0.5, 6, "10000000000.5000", 0},
      {0.1, 20, "0.10000000000000", 0},
      {123.25, 20, "123.250000000000", 0},
      {1.0, 0, "1", 0},
      {0.0, 3, "0.000", 0},
      {-0.0, 2, "0.00", 0},
      {-2.5, 0, "3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " prec=" + std::to_string(c.prec));
    char out[64];
    // Neither 0 nor 1, so a sign left unwritten would fail the check.
    int32_t neg = -1;
    EXPECT_EQ(al_fmt_fixed(c.x, out, sizeof out, c.prec, &neg), static_cast<int32_t>(strlen(c.want)));
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(neg, c.neg);
  }
  char tiny[3];
  int32_t neg;
  EXPECT_EQ(al_fmt_fixed(1.5, tiny, sizeof tiny, 2, &neg), -1);
}

TEST(FmtExp, Table) {
  struct Case {
    double x;
    // Not held to fifteen digits: 0.1 at 30 decimals shows the digits of the stored binary value.
    int32_t prec;
    char letter;
    const char* want;
    int32_t neg;
  } cases[] = {
      {12345.678, 2, 'e', "1.23e+04", 0},
      {0.0, -1, 'e', "0.000000e+00", 0},
      {1e100, 1, 'e', "1.0e+100", 0},
      {1.5e-5, 0, 'e', "2e-05", 0},
      {2.5, 0, 'E', "3E+00", 0},
      {0.125, 1, 'e', "1.3e-01", 0},
      {9.5, 0, 'e', "1e+01", 0},
      {-9.99, 1, 'e', "1.0e+01", 1},
      {2.5e21, 0, 'e', "3e+21", 0},  // an integer tie
      {-0.0, 2, 'e', "0.00e+00", 0},
      {0.1, 30, 'e', "1.000000000000000055511151231258e-01", 0},
      {5e-324, 2, 'e', "4.94e-324", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " prec=" + std::to_string(c.prec));
    char out[64];
    int32_t neg = -1;
    EXPECT_EQ(al_fmt_exp(c.x, out, sizeof out, c.prec, c.letter, &neg), static_cast<int32_t>(strlen(c.want)));
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(neg, c.neg);
  }
  // Precision past every digit of the double pads with zeros.
  char big[1200];
  int32_t neg;
  // One digit, the point, 1000 decimals and the four characters of "e+00".
  ASSERT_EQ(al_fmt_exp(1.0, big, sizeof big, 1000, 'e', &neg), 1006);
  EXPECT_EQ(std::string(big).substr(996), "000000e+00");
}

TEST(FmtGeneral, Table) {
  struct Case {
    double x;
    // Counts significant digits; -1 means six and 0 acts as one. 1234567 needs seven digits and so
    // takes the exponent form, while 9.9999999 at three digits rounds up to 10.
    int32_t prec;
    const char* want;
  } cases[] = {
      {0.0001, -1, "0.0001"},
      {0.00001234, -1, "0.00001234"},  // point position -4 still fixed
      {0.000001234, -1, "1.234e-06"},
      {123456.0, -1, "123456"},
      {1234567.0, -1, "1.23457e+06"},
      {100.0, -1, "100"},
      {1e6, 6, "1e+06"},
      {0.0, -1, "0"},
      {2.5, 1, "3"},
      {1.5, 0, "2"},
      {-0.0, 3, "0"},
      {1234.5678, 6, "1234.57"},
      {1e-5, -1, "0.00001"},
      {0.5, 3, "0.5"},
      {9.9999999, 3, "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " prec=" + std::to_string(c.prec));
    char out[64];
    int32_t neg = -1;
    EXPECT_EQ(al_fmt_general(c.x, out, sizeof out, c.prec, 'e', &neg), static_cast<int32_t>(strlen(c.want)));
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(neg, 0);
  }
  char out[64];
  int32_t neg;
  // 12.5 is an exact tie at two digits and goes up to 13; the minus appears only in neg.
  al_fmt_general(-12.5, out, sizeof out, 2, 'e', &neg);
  EXPECT_STREQ(out, "13");
  EXPECT_EQ(neg, 1);
}
