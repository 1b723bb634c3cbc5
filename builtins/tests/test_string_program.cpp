// String built-ins called by assembled programs through the interpreter's
// call instructions, with the built-ins found by name in the table.
#include "builtins/tests/bi_wire.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

#include <gtest/gtest.h>

#include "builtins/bi_builtins.h"

using cpu_test::machine;

namespace {

// Assembles, links the program's built-in names through the table, runs.
void run_program(machine& m, std::vector<builtin_fn>& externals, const std::string& text) {
  ASSERT_TRUE(m.assemble(text)) << m.errors;
  // The functions are stored in the order of the assembler's name list, so a position in one is
  // the same position in the other.
  for (const std::string& n : m.b.builtins) externals.push_back(builtin_lookup(n.c_str()));
  // cpu.externals keeps a bare pointer into the vector. It is taken after the last push_back,
  // which could move the storage, and the vector must outlive the run.
  cpu.externals = externals.data();
  m.run(1000);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
}

struct StringProgram : ::testing::Test {
  machine m;
  std::vector<builtin_fn> externals;
  static void SetUpTestSuite() { bi_test_register(); }
  void run(const std::string& text) { run_program(m, externals, text); }
};

TEST_F(StringProgram, LongResults) {
  struct Case {
    const char* call;
    int32_t result;
  } cases[] = {
      {"PUSHS \"abcabc\"\nPUSHS \"bc\"\nJSR pos 2", 2},
      {"PUSHS \"abcabc\"\nPUSHS \"bc\"\nJSR rpos 2", 5},
      {"PUSHS \"AB\"\nJSR asc 1", 131},
      {"PUSHS \"-12\"\nJSR isdigit 1", 1},
      {"PUSHS \"hello\"\nJSR len 1", 5},
  };
  for (const Case& c : cases) {
    // A new machine and an empty vector for each case keep the function positions starting at 0.
    machine one;
    std::vector<builtin_fn> ext;
    // r is pushed before the arguments, so it lies under the call's result as the target of MOVE.
    // A depth of 0 afterwards shows that call and move took everything off the stack.
    run_program(one, ext, std::string(".var r long\n.function main\n.locals r\nPUSH r\n") + c.call + "\nMOVE\n.bytes 122\n.end\n");
    EXPECT_EQ(one.var("r")->value.l, c.result) << c.call;
    EXPECT_EQ(one.depth(), 0) << c.call;
  }
}

TEST_F(StringProgram, StringResultIntoAVariable) {
  run(".var t string 10\n.function main\n.locals t\n"
      "PUSH t\nPUSHS \"  ab\"\nJSR shiftl$ 1\nMOVE\n.bytes 122\n.end\n");
  // Three bytes are compared, so the zero byte after "ab" is checked too.
  EXPECT_EQ(m.text("t").substr(0, 3), std::string("ab\0", 3));
}

TEST_F(StringProgram, ConcatWithNumbers) {
  run(".var t string 12\n.function main\n.locals t\n"
      "PUSH t\nPUSHS \";\"\nPUSHS \"a\"\nPUSHINT 1\nPUSHS \"b\"\nJSR concat$ 4\nMOVE\n.bytes 122\n.end\n");
  // The long 1 is joined as its text, giving five characters and the closing zero byte.
  EXPECT_EQ(m.text("t").substr(0, 6), std::string("a;1;b\0", 6));
}

}  // namespace
