// Assignment and conversion: the string storage rules, numbers into strings
// and back, substring references, array copies, the incompatible-types
// report and TO_LONG, through MOVE programs and the routines themselves.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// The report of mv_symbols; the flag names are those of symbol_flag_names.
std::string incompatible(const char* dname, uint32_t dflags, const char* sname, uint32_t sflags) {
  std::string d = symbol_flag_names(dflags);
  std::string s = symbol_flag_names(sflags);
  return std::string("process 0: mv_symbols error : INCOMPATIBLE TYPES:\n(") + dname + " " + d + ", " + sname + " " + s +
         ")\n";
}

// MOVE of a pushed constant into a string variable, by storage rule.
TEST(AssignMove, NumbersAndTextsIntoStrings) {
  struct row {
    const char* decl;
    uint32_t extra;
    const char* push;
    std::string want;
  } rows[] = {
      {"string 5 fixed", 0, "PUSHBYTE 7", std::string("7    ")},
      {"string 5", 0, "PUSHBYTE 7", std::string("7\0\0\0\0", 5)},
      {"string 5", SYMF_NOT_FIXED, "PUSHBYTE 7", std::string("7QQQQ")},
      {"string 5", 0, "PUSHNEGL 123456", std::string("-1234")},
      {"string 8", 0, "PUSHFP 2.5", std::string("2.5\0\0\0\0\0", 8)},
      {"string 4", 0, "PUSHS \"abcdef\"", std::string("abcd")},
      {"string 6 fixed", 0, "PUSHS \"ab\"", std::string("ab    ")},
      {"string 6", 0, "PUSHS \"a\\0bc\"", std::string("a\0\0\0\0\0", 6)},
  };
  for (const row& r : rows) {
    machine m;
    m.extra_flags = {{"s", r.extra}};
    ASSERT_TRUE(m.assemble(std::string(".var s ") + r.decl + "\nPUSH s\n" + r.push + "\nMOVE\n")) << m.errors;
    if (r.extra & SYMF_NOT_FIXED) memset(m.var("s")->value.s, 'Q', 5);
    m.run(10);
    EXPECT_TRUE(m.fatals.empty()) << r.decl << " " << r.push;
    EXPECT_EQ(m.text("s"), r.want) << r.decl << " " << r.push;
    EXPECT_EQ(m.depth(), 0);
  }
}

TEST(AssignMove, ValuesIntoNumbers) {
  struct row {
    const char* decl;
    const char* push;
    double want;
  } rows[] = {
      {"long", "PUSHFP 2.5", 2},         {"long", "PUSHFP -2.5", -2},
      {"long", "PUSHS \" 42x\"", 42},    {"long", "PUSHS \"\"", 0},
      {"long", "PUSHFP 1e12", INT_MAX},  {"long", "PUSHFP -1e12", INT_MIN},
      {"double", "PUSHBYTE 7", 7.0},     {"double", "PUSHS \"2,25\"", 2.25},
      {"double", "PUSHFP -0.125", -0.125},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var v ") + r.decl + "\nPUSH v\n" + r.push + "\nMOVE\n")) << m.errors;
    m.run(10);
    symbol* v = m.var("v");
    double got = (v->flags & SYMF_LONG) ? v->value.l : v->value.d;
    EXPECT_EQ(got, r.want) << r.decl << " " << r.push;
  }
}

TEST(AssignMove, XyMoveAndElementReferences) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long array 4\n.var x long\n.var d double\n"
                         "PUSHBYTE 3\nPOFF a\nPUSHINT 300\nMOVE\n"   // a(3) = 300
                         "PUSH x\nPUSHBYTE 3\nPOFF a\nMOVE\n"        // x = a(3)
                         "XY_MOV_B d x\n"
                         "PUSHFP 0.5\nXY_MOVE a x\n"))                // a long array from a long: incompatible
      << m.errors;
  m.run(100);
  EXPECT_EQ(m.var("a")->value.lp[2], 300);
  EXPECT_EQ(m.var("x")->value.l, 300);
  EXPECT_EQ(m.var("d")->value.d, 300.0);
  EXPECT_EQ(m.depth(), 1);
  ASSERT_EQ(m.fatals.size(), 2u);  // the report, then the one of the fatal flag
  EXPECT_EQ(m.fatals[0], incompatible("a", SYMF_LONG | SYMF_ARRAY, "x", SYMF_LONG));
  EXPECT_EQ(m.fatals[1], "Use of NULL pointer on ''");
}

TEST(AssignMove, SubstringReferenceBlanksTheLeadAndBecomesFixed) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 10\nPUSHBYTE 6\nPUSHBYTE 2\nPOES s\nPUSHS \"xy\"\nMOVE\n")) << m.errors;
  memcpy(m.var("s")->value.s, "ab", 2);
  m.run(10);
  EXPECT_TRUE(m.fatals.empty());
  EXPECT_EQ(m.text("s"), bytes("ab   xy\0\0\0", 10));
}

TEST(AssignRoutines, SubstringReferenceIsMarkedFixed) {
  char data[10] = {'a', 'b'};
  symbol ref{};
  ref.flags = SYMF_STRING | SYMF_EXPR;
  ref.value.s = data + 5;
  ref.dims.data = data;
  ref.size = 3;
  assign_string(&ref, "x", 1, 0);
  EXPECT_TRUE(ref.flags & SYMF_FIXED);
  EXPECT_EQ(bytes(data, 10), bytes("ab   x  \0\0", 10));
}

TEST(AssignRoutines, StripTssCutAndOverlap) {
  // strip flag: trailing blanks dropped before a zero-padded store
  char d1[8];
  memset(d1, 'Q', 8);
  symbol s1{};
  s1.flags = SYMF_STRING;
  s1.value.s = d1;
  s1.size = 8;
  assign_string(&s1, "ab   ", 5, SYMF_STRIP);
  EXPECT_EQ(bytes(d1, 8), bytes("ab\0\0\0\0\0\0", 8));
  assign_string(&s1, "   ", 3, SYMF_STRIP);  // blanks only keep their length
  EXPECT_EQ(bytes(d1, 8), bytes("   \0\0\0\0\0", 8));

  // a four-byte character that does not fit whole is dropped
  char d2[5];
  symbol s2{};
  s2.flags = SYMF_STRING | SYMF_TSS_STRING | SYMF_FIXED;
  s2.value.s = d2;
  s2.size = 5;
  const char mb[] = "abc\x9b\x41\x42\x43";
  assign_string(&s2, mb, 7, 0);
  EXPECT_EQ(bytes(d2, 5), "abc  ");
  char d3[7];
  symbol s3 = s2;
  s3.value.s = d3;
  s3.size = 7;
  assign_string(&s3, mb, 7, 0);  // fits whole: kept
  EXPECT_EQ(bytes(d3, 7), bytes(mb, 7));

  // text starting two bytes before the destination: copied back to front
  char buf[12] = "abcdefgh";
  symbol s4{};
  s4.flags = SYMF_STRING | SYMF_NOT_FIXED;
  s4.value.s = buf + 2;
  s4.size = 8;
  assign_string(&s4, buf, 6, 0);
  EXPECT_EQ(bytes(buf, 8), "ababcdef");

  // exact bytes, zero bytes included
  char d5[6];
  symbol s5{};
  s5.flags = SYMF_STRING | SYMF_FIXED;
  s5.value.s = d5;
  s5.size = 6;
  assign_string_bytes(&s5, "a\0b", 3, 0);
  EXPECT_EQ(bytes(d5, 6), bytes("a\0b   ", 6));
}

TEST(AssignArrays, RawCopiesAndTheIncompatibleReport) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long array 5\n.var b long array 3\n.var d double array 3\n"
                         ".var sa string 4 array 2 fixed\n.var sb string 4 array 3 fixed\n"
                         "XY_MOVE b a\nXY_MOVE sb sa\n.bytes 122\nXY_MOVE d a\n"))
      << m.errors;
  for (int i = 0; i < 5; i++) m.var("a")->value.lp[i] = i + 1;
  memcpy(m.var("sa")->value.s, "abcdefgh", 8);
  m.run(100, 2);
  EXPECT_EQ(std::vector<int32_t>(m.var("b")->value.lp, m.var("b")->value.lp + 4), (std::vector<int32_t>{1, 2, 3, 0}));
  EXPECT_EQ(bytes(m.var("sb")->value.s, 12), bytes("abcdefgh\0\0\0\0", 12));
  ASSERT_GE(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], incompatible("d", SYMF_DOUBLE | SYMF_ARRAY, "a", SYMF_LONG | SYMF_ARRAY));
  EXPECT_EQ(m.var("d")->value.dp[0], 0.0);  // unchanged
}

TEST(AssignArrays, TemporariesAreMarked) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long array 2\nPUSH a\nPUSHFP 1.5\nMOVE\n")) << m.errors;
  m.run(10);
  ASSERT_GE(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], incompatible("a", SYMF_LONG | SYMF_ARRAY, "[tempsym]", SYMF_DOUBLE));
}

TEST(AssignConvert, ToLong) {
  struct row {
    const char* push;
    int32_t want;
  } rows[] = {
      {"PUSHS \"  -12abc\"", -12}, {"PUSHS \"abc\"", 0},     {"PUSHFP -3.99", -3},
      {"PUSHFP 3.99", 3},         {"PUSHFP 1e300", INT_MAX}, {"PUSHFP -1e300", INT_MIN},
      {"PUSHS \"+7\"", 7},        {"PUSHS \"99999999999\"", INT_MAX},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n") + r.push + "\nTO_LONG\n")) << m.errors;
    m.run(10);
    EXPECT_EQ(m.top()->flags, SYMF_LONG) << r.push;
    EXPECT_EQ(m.top()->value.l, r.want) << r.push;
  }
}

TEST(AssignConvert, ToLongKeepsALongReference) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nPUSH n\nTO_LONG\n")) << m.errors;
  m.run(10);
  EXPECT_EQ(m.top(), m.var("n"));
}

TEST(AssignConvert, NaNAndLimitsToLong) {
  EXPECT_EQ(double_to_long(std::nan("")), 0);
  EXPECT_EQ(double_to_long(2147483647.9), INT_MAX);
  EXPECT_EQ(double_to_long(-2147483648.0), INT_MIN);
  EXPECT_EQ(double_to_long(-2147483647.5), -2147483647);
  // only the first 255 bytes of a text are looked at
  std::string t(254, ' ');
  EXPECT_EQ(text_to_long((t + "12").c_str(), 256), 1);
}

TEST(AssignValue, ZeroPointerFromABuiltinEndsTheSlice) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 4\n.var n long\n")) << m.errors;
  symbol* s = m.var("s");
  s->value.s = nullptr;
  cpu.ticks = 40;
  m.proc->total_ticks = 100;
  assign_value(s, m.var("n"));
  EXPECT_TRUE(cpu.flags & CPUF_FATAL_PENDING);
  EXPECT_EQ(cpu.ticks, 0);
  EXPECT_EQ(m.proc->total_ticks, 60u);
}

}  // namespace

// A text's length is the first zero byte within its n bytes, or n: every
// place of the zero (or none) in every short size, where the scan reads
// words, and a long one, where it calls memchr. The buffer has no room
// past n, so that the sanitizer sees a read beyond it.
TEST(TextLen, FirstZeroOrSize) {
  for (int32_t n = 0; n <= 40; n++) {
    for (int32_t zero = -1; zero < n; zero++) {
      std::unique_ptr<char[]> buf(new char[size_t(n > 0 ? n : 1)]);
      for (int32_t i = 0; i < n; i++) buf[size_t(i)] = char(i == zero ? 0 : 'a' + i % 26);
      if (zero >= 0 && zero + 1 < n) buf[size_t(n - 1)] = 0;  // a later zero does not count
      int32_t want = zero >= 0 ? zero : n;
      EXPECT_EQ(cpu_text_len(buf.get(), n), want) << "n " << n << " zero at " << zero;
    }
  }
  char high[8] = {'\x80', '\x81', '\xff', 1, '\x7f', 0, 'x', 'y'};  // bytes with the high bit set are not zero
  EXPECT_EQ(cpu_text_len(high, 8), 5);
  EXPECT_EQ(cpu_text_len(high, 5), 5);
  EXPECT_EQ(cpu_text_len(high, -3), 0);
}
