// Math built-ins on harness symbols: rounding, conversions, edit masks,
// the floating-point functions and their float exceptions, the integer
// power and the random generators.
#include <cmath>
#include <set>

#include "builtins/tests/test_fmt_fixture.h"

namespace fmttest {
namespace {

using MathTest = FmtTest;

// Mode 0 of round truncates, 1 rounds the half away from zero, and 2 moves any remainder away from
// zero. Truncation has a tolerance as well: 2.999999999999 becomes 3, while 2.9 becomes 2.
TEST_F(MathTest, Rounding) {
  struct Case {
    const char* fn;
    double x;
    int32_t decimals, mode;
    double want;
  } cases[] = {
      {"halfadj", 2.5, 0, 0, 3.0},
      {"halfadj", -2.5, 0, 0, -3.0},
      {"halfadj", 1.005, 2, 0, 1.01},      // the tolerance takes the binary error up to the half
      {"halfadj", 1.2345, -1, 0, 1.2345},  // negative decimals leave x
      {"round", 2.999999999999, 0, 0, 3.0},
      {"round", 2.9, 0, 0, 2.0},
      {"round", 2.1, 0, 2, 3.0},
      {"round", -2.1, 0, 2, -3.0},
      {"round", 2.75, 1, 1, 2.8},
      {"round", 2.79, 1, 7, 2.7},  // other modes truncate
      {"round", 5.55, -2, 1, 5.55},
  };
  for (const Case& c : cases) {
    // The first letter picks the argument list: halfadj takes no mode, so its rows leave that
    // column at 0.
    symbol* r = c.fn[0] == 'h' ? call(c.fn, {h.dbl(c.x), h.lng(c.decimals)})
                               : call(c.fn, {h.dbl(c.x), h.lng(c.decimals), h.lng(c.mode)});
    ASSERT_EQ(r->flags, SYMF_DOUBLE);
    EXPECT_DOUBLE_EQ(r->value.d, c.want) << c.fn << "(" << c.x << ", " << c.decimals << ", " << c.mode << ")";
  }
}

TEST_F(MathTest, FormatRoundTakesTheFormatsDecimals) {
  struct Case {
    const char* format;
    double x;
    int mode;  // -1: none given
    double want;
  } cases[] = {
      {"%@ZZ9V99@", 2.345, -1, 2.35}, {"%@ZZ9V99@", 2.349, 0, 2.34},
      {"%@ZZ9@", 2.5, -1, 3.0},       {"%AST1", 7.125, -1, 7.13},  // the amount format of the process's company
      {"%d items", 2.345, -1, 2.345},                              // no number directive
      {"%AXX9", 2.345, -1, 2.345},                                 // one that cannot be resolved
  };
  for (const Case& c : cases) {
    // A negative mode leaves the third argument out, which tests the default rather than passing
    // -1.
    double got = c.mode < 0 ? dcall("format.round", {h.dbl(c.x), h.str(c.format)})
                            : dcall("format.round", {h.dbl(c.x), h.str(c.format), h.lng(c.mode)});
    EXPECT_DOUBLE_EQ(got, c.want) << c.format;
  }
}

TEST_F(MathTest, ComparisonsAbsMaxMin) {
  // The third argument is the tolerance: the difference of 0.05 counts as equal within 0.1 but not
  // within 0.01.
  EXPECT_EQ(lcall("double.cmp", {h.dbl(1.0), h.dbl(1.05), h.dbl(0.1)}), 0);
  EXPECT_EQ(lcall("double.cmp", {h.dbl(1.0), h.dbl(1.05), h.dbl(0.01)}), -1);
  EXPECT_EQ(lcall("double.cmp", {h.dbl(1.05), h.dbl(1.0), h.dbl(0.01)}), 1);
  EXPECT_EQ(lcall("abs", {h.lng(-5)}), 5);
  EXPECT_EQ(lcall("abs", {h.lng(INT32_MIN)}), INT32_MIN);  // wraps, as 32-bit arithmetic does
  EXPECT_EQ(lcall("abs", {h.str("-12")}), 12);             // a string counts as a long
  EXPECT_DOUBLE_EQ(dcall("abs", {h.dbl(-2.5)}), 2.5);
  // max and min give doubles; on a tie the first.
  symbol* one = h.lng(1);
  // A long and a double that tie: the result is a double even though the first argument is a long.
  symbol* r = call("max", {one, h.dbl(1.0)});
  EXPECT_EQ(r->flags, SYMF_DOUBLE);
  EXPECT_DOUBLE_EQ(dcall("max", {h.lng(3), h.lng(7)}), 7.0);
  EXPECT_DOUBLE_EQ(dcall("min", {h.lng(3), h.lng(7)}), 3.0);
  EXPECT_DOUBLE_EQ(dcall("max", {h.dbl(-0.0), h.dbl(0.0)}), -0.0);
  // The comparison above holds for either zero, as -0.0 equals 0.0. Only the sign bit shows that
  // the first argument was returned.
  EXPECT_TRUE(std::signbit(dcall("max", {h.dbl(-0.0), h.dbl(0.0)})));
  EXPECT_FALSE(std::signbit(dcall("min", {h.dbl(0.0), h.dbl(-0.0)})));
}

// The functions differ on fractions: int first allows for a tiny binary error, so 2.9999999 gives
// 3 but 2.5 gives 2, while lval simply cuts -2.7 to -2.
TEST_F(MathTest, Conversions) {
  EXPECT_EQ(lcall("int", {h.dbl(2.9999999)}), 3);
  EXPECT_EQ(lcall("int", {h.dbl(-2.9999999)}), -3);
  EXPECT_EQ(lcall("int", {h.dbl(2.5)}), 2);
  EXPECT_EQ(lcall("int", {h.dbl(1e12)}), INT32_MAX);  // out of range: as the accessors convert
  EXPECT_EQ(lcall("int", {h.lng(-7)}), -7);
  // Leading blanks are skipped and reading stops at the first character that is no digit.
  EXPECT_EQ(lcall("lval", {h.str("  42abc")}), 42);
  EXPECT_EQ(lcall("lval", {h.dbl(-2.7)}), -2);
  EXPECT_EQ(lcall("lval", {h.dbl(-1e20)}), INT32_MIN);
  // A comma is taken as the decimal sign although the fixture sets the radix character to a point.
  EXPECT_DOUBLE_EQ(dcall("val", {h.str("3,25")}), 3.25);
  EXPECT_DOUBLE_EQ(dcall("val", {h.lng(4)}), 4.0);
  EXPECT_EQ(scall("str$", {h.lng(-12)}), "-12");
  EXPECT_EQ(scall("str$", {h.dbl(1.5)}), "1.5");  // the text accessor's text
  // The blank at the end belongs to the value and is kept; the larger declared size of 6 adds
  // nothing.
  EXPECT_EQ(scall("str$", {h.str("a b ", 6)}), "a b ");
}

TEST_F(MathTest, EditMasks) {
  EXPECT_EQ(scall("edit$", {h.lng(1234), h.str("Z,ZZ9")}), "1,234");
  // Each Z without a digit becomes a blank. The V marks the decimal position and prints nothing,
  // so seven mask characters give six.
  EXPECT_EQ(scall("edit$", {h.dbl(3.5), h.str("ZZ9.V99")}), "  3.50");
  // The parentheses show the negative sign, and the opening one moves up to the first digit behind
  // the blanks.
  EXPECT_EQ(scall("edit$", {h.str("-12"), h.str("(ZZZ9)")}), "  (12)");
  EXPECT_TRUE(proc_messages().empty());
  // A value too wide for its mask gives the overflow character of the settings, '!', once for each
  // mask position. It is also reported twice, in the log and as a message to the process.
  EXPECT_EQ(scall("edit$", {h.lng(123), h.str("99")}), "!!");
  EXPECT_EQ(logged("Overflow: format='99' value='123'"), 1u);
  ASSERT_EQ(proc_messages().size(), 1u);
  EXPECT_EQ(proc_messages()[0], "2:Overflow: format='99' value='123'");
  // Text that is no number gives a single '!', whatever the width of the mask.
  EXPECT_EQ(scall("edit$", {h.str("1x"), h.str("ZZ9")}), "!");
}

TEST_F(MathTest, Functions) {
  struct Case {
    const char* fn;
    double x, want;
  } cases[] = {
      {"cos", 0.0, 1.0},       {"sin", 0.0, 0.0},       {"tan", 0.0, 0.0},  {"acos", 1.0, 0.0},
      {"asin", 1.0, M_PI / 2}, {"atan", 1.0, M_PI / 4}, {"cosh", 0.0, 1.0}, {"sinh", 0.0, 0.0},
      {"tanh", 0.0, 0.0},      {"exp", 1.0, M_E},       {"log", M_E, 1.0},  {"log10", 1000.0, 3.0},
      {"sqrt", 2.0, M_SQRT2},
  };
  // Compared within 1e-12 because these results are rounded and need not match the constants to
  // the last bit.
  for (const Case& c : cases) EXPECT_NEAR(dcall(c.fn, {h.dbl(c.x)}), c.want, 1e-12) << c.fn;
  // The first argument is y and the second x: (1, -1) lies in the second quadrant, hence 3/4 of pi
  // and not -1/4.
  EXPECT_NEAR(dcall("atan2", {h.dbl(1.0), h.dbl(-1.0)}), 3 * M_PI / 4, 1e-12);
  EXPECT_DOUBLE_EQ(dcall("pow", {h.lng(2), h.dbl(0.5)}), M_SQRT2);
  // Outside the domain: what the math library gives, and no error.
  EXPECT_TRUE(std::isnan(dcall("sqrt", {h.dbl(-1.0)})));
  EXPECT_TRUE(std::isnan(dcall("acos", {h.dbl(2.0)})));
  EXPECT_TRUE(std::isinf(dcall("exp", {h.dbl(INFINITY)})));  // infinite in, infinite out
  EXPECT_TRUE(h.fatal_texts.empty());
}

// Only an infinity that arises from finite arguments is an error, by a pole such as log(0) or by
// overflow such as 10^400. An infinite argument passes quietly, as the test above shows for exp.
TEST_F(MathTest, InfiniteResultsOfFiniteArgumentsAreFloatExceptions) {
  // The message names the running object, so the test gives it a known name.
  snprintf(h.proc->object, sizeof h.proc->object, "ottmath");
  struct Case {
    const char* fn;
    std::vector<double> args;
  } cases[] = {
      {"log", {0.0}},     {"exp", {1000.0}},    {"log10", {0.0}},
      {"cosh", {1000.0}}, {"pow", {0.0, -1.0}}, {"pow", {10.0, 400.0}},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the count of 1 belongs to this call alone.
    h.fatal_texts.clear();
    h.reset_args();
    for (double d : c.args) h.push(h.dbl(d));
    h.call(c.fn);
    ASSERT_EQ(h.fatal_texts.size(), 1u) << c.fn;
    EXPECT_EQ(h.fatal_texts[0], "float exception in 'ottmath'") << c.fn;
  }
}

TEST_F(MathTest, IntegerPower) {
  EXPECT_EQ(lcall("lpow", {h.lng(2), h.lng(10)}), 1024);
  EXPECT_EQ(lcall("lpow", {h.lng(2), h.lng(0)}), 1);
  EXPECT_EQ(lcall("lpow", {h.lng(-3), h.lng(3)}), -27);
  // 2^32 needs a 33rd bit, so the low 32 bits are all zero.
  EXPECT_EQ(lcall("lpow", {h.lng(2), h.lng(32)}), 0);           // wraps in 32 bits
  // 3^21 is 10460353203; less 2 * 2^32 that leaves 1870418611, which is below 2^31 and so stays
  // positive.
  EXPECT_EQ(lcall("lpow", {h.lng(3), h.lng(21)}), 1870418611);  // 3^21 mod 2^32, signed
  EXPECT_TRUE(h.fatal_texts.empty());
  // A negative exponent has no integer result: the call reports a fatal error and gives -1.
  EXPECT_EQ(lcall("lpow", {h.lng(2), h.lng(-1)}), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "Error in lpow(2, -1)\n");
}

TEST_F(MathTest, RandomStaysInRangeAndRepeatsAfterSrand) {
  call("srand", {h.lng(17)});
  std::vector<int32_t> first;
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; i++) {
    int32_t v = lcall("random", {});
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    first.push_back(v);
    seen.insert(v);
  }
  // 2000 draws from 32768 values should repeat only rarely, so far fewer distinct values would
  // point to a short cycle.
  EXPECT_GT(seen.size(), 1500u);
  call("srand", {h.lng(17)});
  for (int32_t v : first) ASSERT_EQ(lcall("random", {}), v);
}

// Like random after srand, the same start value must give the same sequence. The loop that follows
// checks ranges only and carries on from wherever the sequence stands.
TEST_F(MathTest, OwnGenerator) {
  call("rnd.init", {h.lng(99)});
  std::vector<int32_t> seq;
  for (int i = 0; i < 500; i++) {
    int32_t v = lcall("rnd.i", {});
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 0x7FFF);
    seq.push_back(v);
  }
  call("rnd.init", {h.lng(99)});
  for (int32_t v : seq) ASSERT_EQ(lcall("rnd.i", {}), v);
  for (int i = 0; i < 200; i++) {
    // A bound n gives 0 to n - 1, so 6 gives 0 to 5 and 1 can give only 0.
    int32_t v = lcall("rnd.i", {h.lng(6)});
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 6);
    ASSERT_EQ(lcall("rnd.i", {h.lng(1)}), 0);
    double d = dcall("rnd.d", {});
    // The range is open at 0 and closed at 1, the reverse of the usual convention.
    ASSERT_GT(d, 0.0);
    ASSERT_LE(d, 1.0);
  }
  // A bound of 0 or less gives 0.
  EXPECT_EQ(lcall("rnd.i", {h.lng(0)}), 0);
  EXPECT_EQ(lcall("rnd.i", {h.lng(-4)}), 0);
}

TEST_F(MathTest, TooFewArguments) {
  // The count is checked before any work is done, and the error goes to the harness's list of
  // fatal texts, where the test can read it.
  call("halfadj", {h.dbl(1.0)});
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "halfadj(): 2 arguments expected, 1 given");
}

}  // namespace
}  // namespace fmttest
