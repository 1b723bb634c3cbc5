// The table switch for each key kind, assembled: direct tables with
// subtract and divisor, long, string and double keys, entries with offset
// 0 and tables without a default; and the EQ21 case chain.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

// Case bodies push their number and stop; the default pushes 99; the byte
// after the table pushes 77.
std::string switch_program(const std::string& sw, const std::string& before = "") {
  return ".var v long\n.var s string 8\n.var d double\n.function main\n.locals v s d\n" + before +
         "br.bra @sw\n"
         "c1: PUSHBYTE 1\n.bytes 122\nc2: PUSHBYTE 2\n.bytes 122\n"
         "c3: PUSHBYTE 3\n.bytes 122\nc4: PUSHBYTE 4\n.bytes 122\n"
         "dflt: PUSHBYTE 99\n.bytes 122\n"
         "sw: " + sw + "\nPUSHBYTE 77\n.bytes 122\n.end\n";
}

struct switch_case {
  const char* sw;
  int32_t v;       // the long selector (v)
  const char* s;   // the string selector (s)
  double d;        // the double selector (d)
  int32_t landed;  // the number the landing place pushes
};

const switch_case k_cases[] = {
    // direct, subtract 10: entry v - 10
    {"SWITCH_T v keys=direct subtract=10 default=@dflt { @c1 @c2 @c3 }", 12, "", 0, 3},
    {"SWITCH_T v keys=direct subtract=10 default=@dflt { @c1 @c2 @c3 }", 10, "", 0, 1},
    {"SWITCH_T v keys=direct subtract=10 default=@dflt { @c1 @c2 @c3 }", 13, "", 0, 99},
    {"SWITCH_T v keys=direct subtract=10 default=@dflt { @c1 @c2 @c3 }", 9, "", 0, 99},
    // direct, divisor 5: multiples only
    {"SWITCH_T v keys=direct divisor=5 default=@dflt { @c1 @c2 @c3 @c4 }", 15, "", 0, 4},
    {"SWITCH_T v keys=direct divisor=5 default=@dflt { @c1 @c2 @c3 @c4 }", 16, "", 0, 99},
    {"SWITCH_T v keys=direct divisor=5 default=@dflt { @c1 @c2 @c3 @c4 }", 0, "", 0, 1},
    // an entry with offset 0 is the default; D = 0 continues after the table
    {"SWITCH_T v keys=direct default=@dflt { @c1 - @c3 }", 1, "", 0, 99},
    {"SWITCH_T v keys=direct { @c1 @c2 }", 5, "", 0, 77},
    {"SWITCH_T v keys=direct { @c1 - }", 1, "", 0, 77},
    // long keys
    {"SWITCH_T v keys=long default=@dflt { 3 @c1 7 @c2 20 @c3 }", 7, "", 0, 2},
    {"SWITCH_T v keys=long default=@dflt { 3 @c1 7 @c2 20 @c3 }", 20, "", 0, 3},
    {"SWITCH_T v keys=long default=@dflt { 3 @c1 7 @c2 20 @c3 }", 3, "", 0, 1},
    {"SWITCH_T v keys=long default=@dflt { 3 @c1 7 @c2 20 @c3 }", 8, "", 0, 99},
    {"SWITCH_T v keys=long { 3 @c1 7 @c2 20 @c3 }", 21, "", 0, 77},
    {"SWITCH_T v keys=long default=@dflt { 100000 @c3 -5 @c1 300 @c2 }", -5, "", 0, 1},
    {"SWITCH_T v keys=long default=@dflt { 100000 @c3 -5 @c1 300 @c2 }", 100000, "", 0, 3},
    {"SWITCH_T v keys=long subtract=1 default=@dflt { 4 @c1 6 @c2 }", 7, "", 0, 2},
    // string keys, written out of order
    {"SWITCH_T s keys=string default=@dflt { \"b\" @c2 \"a\" @c1 \"cz\" @c3 \"c\" @c4 }", 0, "b", 0, 2},
    {"SWITCH_T s keys=string default=@dflt { \"b\" @c2 \"a\" @c1 \"cz\" @c3 \"c\" @c4 }", 0, "cz", 0, 3},
    {"SWITCH_T s keys=string default=@dflt { \"b\" @c2 \"a\" @c1 \"cz\" @c3 \"c\" @c4 }", 0, "c", 0, 4},
    {"SWITCH_T s keys=string default=@dflt { \"b\" @c2 \"a\" @c1 \"cz\" @c3 \"c\" @c4 }", 0, "d", 0, 99},
    {"SWITCH_T s keys=string default=@dflt { \"b\" @c2 \"a\" @c1 \"cz\" @c3 \"c\" @c4 }", 0, "", 0, 99},
    // the table is in sort-weight order, which is not the byte order:
    // A-grave (0xC0) sorts between A and B
    {"SWITCH_T s keys=string default=@dflt { \"A\" @c1 \"B\" @c2 \"\\xC0\" @c3 }", 0, "\xC0", 0, 3},
    {"SWITCH_T s keys=string default=@dflt { \"A\" @c1 \"B\" @c2 \"\\xC0\" @c3 }", 0, "B", 0, 2},
    // double keys, equal within 1e-7
    {"SWITCH_T d keys=double default=@dflt { 2.5 @c2 1.5 @c1 }", 0, "", 2.5, 2},
    {"SWITCH_T d keys=double default=@dflt { 2.5 @c2 1.5 @c1 }", 0, "", 1.50000000001, 1},
    {"SWITCH_T d keys=double default=@dflt { 2.5 @c2 1.5 @c1 }", 0, "", 3.0, 99},
    {"SWITCH_T d keys=double { 2.5 @c2 1.5 @c1 }", 0, "", 2.6, 77},
};

TEST(CpuSwitch, EveryKeyKindLandsOnItsTarget) {
  for (const switch_case& c : k_cases) {
    machine m;
    ASSERT_TRUE(m.assemble(switch_program(c.sw))) << c.sw << "\n" << m.errors;
    m.var("v")->value.l = c.v;
    strncpy(m.var("s")->value.s, c.s, 8);
    m.var("d")->value.d = c.d;
    m.run(100);
    SCOPED_TRACE(std::string(c.sw) + " v=" + std::to_string(c.v) + " s=" + c.s + " d=" + std::to_string(c.d));
    EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
    ASSERT_EQ(m.depth(), 1);
    EXPECT_EQ(m.top()->value.l, c.landed);
  }
}

TEST(CpuSwitch, PoppedSelectorLeavesTheStack) {
  machine m;
  ASSERT_TRUE(m.assemble(switch_program("SWITCH_T pop keys=long default=@dflt { 4 @c1 9 @c2 }", "PUSHBYTE 9\n")))
      << m.errors;
  m.run(100);
  ASSERT_EQ(m.depth(), 1);
  EXPECT_EQ(m.top()->value.l, 2);
}

// A key kind the table cannot have would run into the table's bytes.
TEST(CpuSwitch, UnknownKeyKindIsAFatalError) {
  for (int kk : {1, 2, 3, 9, 13}) {
    machine m;
    std::string raw = ".bytes 120 3 0 0 7 1 7 0 7 0 7 0 " + std::to_string(kk) + " 7 0 0 0 0 0\n";
    ASSERT_TRUE(m.assemble(switch_program("NOP\n" + raw))) << m.errors;
    m.run(100);
    ASSERT_EQ(m.fatals.size(), 1u) << kk;
    EXPECT_EQ(m.fatals[0], "SWITCH_T: invalid key kind " + std::to_string(kk) + " (offset kind 7) in 'cputest'");
  }
}

TEST(CpuSwitch, NullSelectorIsReported) {
  machine m;
  ASSERT_TRUE(m.assemble(switch_program("SWITCH_T s keys=string default=@dflt { \"a\" @c1 }"))) << m.errors;
  m.var("s")->value.s = nullptr;
  m.run(100);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Use of NULL pointer on ''");
}

// EQ21 keeps the selector until a label matches.
TEST(CpuSwitch, CaseChainKeepsTheSelector) {
  const char* prog =
      ".var v long\n.function main\n.locals v\n"
      "PUSH v\nPUSHBYTE 1\nbr.eq21 @one\nPUSHBYTE 2\nbr.eq21 @two\nPUSHBYTE 50\n.bytes 122\n"
      "one: PUSHBYTE 1\n.bytes 122\ntwo: PUSHBYTE 2\n.bytes 122\n.end\n";
  struct row {
    int32_t v;
    int depth;
    int32_t top;
  } rows[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 50}};
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(prog)) << m.errors;
    m.var("v")->value.l = r.v;
    m.run(100);
    ASSERT_EQ(m.depth(), r.depth) << r.v;
    EXPECT_EQ(m.top()->value.l, r.top);
    if (r.depth == 2) { EXPECT_EQ(m.stack[1].sym, m.var("v")); }
  }
}

}  // namespace
