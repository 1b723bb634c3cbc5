// The expression built-ins on harness symbols: compiling into the handle
// table, evaluating with and without a value for $$, quiet evaluations,
// the error number in "e", and freeing.
#include "builtins/tests/test_fmt_fixture.h"
#include "expr/expr.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/tests/test_vm_wire.h"

#include <memory>

namespace fmttest {
namespace {

class ExprBuiltinTest : public FmtTest {
 protected:
  void SetUp() override {
    FmtTest::SetUp();
    e = h.lng(0, "e");
    h.proc->predef_slots[0] = e;
    log = std::make_unique<vmwire::log_capture>();
  }
  void TearDown() override {
    log.reset();
    FmtTest::TearDown();
  }
  // The expression language's messages: lines of the log file.
  std::vector<std::string> messages() { return log->texts(); }
  std::unique_ptr<vmwire::log_capture> log;
  int32_t compile(const std::string& text) { return lcall("expr.compile", {h.str(text)}); }
  symbol* e = nullptr;
};

TEST_F(ExprBuiltinTest, CompileAndEvaluate) {
  int32_t twice = compile("$$ * 2");
  ASSERT_GT(twice, 0x10000);
  EXPECT_EQ(e->value.l, 0);
  EXPECT_EQ(lcall("l.expr", {h.lng(twice), h.lng(5)}), 10);
  EXPECT_DOUBLE_EQ(dcall("d.expr", {h.lng(twice), h.dbl(1.25)}), 2.5);
  EXPECT_EQ(scall("s.expr$", {h.lng(twice), h.lng(21)}), "42");
  // A text is passed without its trailing blanks.
  int32_t bang = compile("$$ & \"!\"");
  EXPECT_EQ(scall("s.expr$", {h.lng(bang), h.str("hi   ", 8)}), "hi!");
  EXPECT_EQ(lcall("l.expr", {h.lng(compile("3 + 4"))}), 7);
  EXPECT_EQ(scall("s.expr$", {h.lng(compile("\"ab\" & \"cd\""))}), "abcd");
  // A constant expression has a handle too.
  int32_t yes = compile("1");
  ASSERT_NE(yes, 0);
  EXPECT_EQ(lcall("l.expr", {h.lng(yes)}), 1);
  EXPECT_EQ(scall("s.expr$", {h.lng(yes)}), "1");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(e->value.l, 0);
}

TEST_F(ExprBuiltinTest, CompileFailures) {
  e->value.l = 99;
  EXPECT_EQ(compile("$$ in \"(\\1)\""), 0);  // a pattern that cannot compile
  EXPECT_NE(e->value.l, 0);
  EXPECT_NE(e->value.l, 99);
  EXPECT_FALSE(messages().empty());
}

TEST_F(ExprBuiltinTest, QuietEvaluationsSendNoMessage) {
  int32_t bad = compile("1 +");
  ASSERT_NE(bad, 0);
  EXPECT_EQ(lcall("l.expr", {h.lng(bad), h.lng(0), h.lng(1)}), 0);
  EXPECT_EQ(e->value.l, -1);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(dcall("d.expr", {h.lng(bad), h.lng(0), h.lng(1)}), 0.0);
  EXPECT_EQ(scall("s.expr$", {h.lng(bad), h.lng(0), h.lng(1)}), "0");  // the language's value
  EXPECT_TRUE(messages().empty());
  // The hook is back afterwards; a third argument of 0 is not quiet.
  EXPECT_EQ(lcall("l.expr", {h.lng(bad), h.lng(0), h.lng(0)}), 0);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "Syntax error in expression: value 0 assumed");
  // With three arguments the second is no value for $$.
  int32_t dollar = compile("$$ + 1");
  EXPECT_EQ(lcall("l.expr", {h.lng(dollar), h.lng(41), h.lng(1)}), 1);  // $$ taken as 0
  EXPECT_EQ(e->value.l, -1);
  EXPECT_EQ(lcall("l.expr", {h.lng(dollar), h.lng(41)}), 42);
  EXPECT_EQ(e->value.l, 0);
}

TEST_F(ExprBuiltinTest, FreedHandlesAreUnknown) {
  int32_t h1 = compile("2 * 3");
  EXPECT_EQ(lcall("l.expr", {h.lng(h1)}), 6);
  call("expr.free", {h.lng(h1)});
  EXPECT_EQ(handle_lookup(HANDLE_OBJECT, h1), nullptr);
  EXPECT_EQ(lcall("l.expr", {h.lng(h1)}), 0);
  EXPECT_EQ(e->value.l, 0);
  call("expr.free", {h.lng(h1)});  // again: nothing happens
  call("expr.free", {h.lng(12345)});
  EXPECT_EQ(lcall("l.expr", {h.lng(0x7F00FFFF)}), 0);
  EXPECT_TRUE(h.fatal_texts.empty());
}

}  // namespace
}  // namespace fmttest
