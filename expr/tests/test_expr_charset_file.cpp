// A set file whose ranges convert by expression loads and converts both ways.
#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"
#include "charsets/tss_charset.h"
#include "expr/expr_charset.h"
#include "expr/tests/expr_fixture.h"

#include <gtest/gtest.h>

namespace {

// Halves of 0xA0-0xBF swapped in both directions; internal codes stay in
// the range's bounds.
const char* const EXPR_SET =
    "set 4 SWAPPED\n width 1\n"
    " range 0x20-0x7E\n"
    " range 0xA0-0xBF expr \"$$ < 176 ? $$ + 16 : $$ - 16\" \"$$ < 176 ? $$ + 16 : $$ - 16\"\n"
    "end\n";

TEST(ExprCharsetFile, ExpressionRangesLoadAndConvert) {
  tss_zre zre;
  // The hooks must be in place before TSSinit, which refuses a set with expression rules when
  // there is no evaluator.
  tss_hooks_install({.expr = &expr_tss_hooks});
  zre.compile(std::string(tss_sample_description()) + EXPR_SET);
  tss_capture cap;
  ASSERT_EQ(TSSinit(tss_capture_hook), 0) << cap.all();
  EXPECT_EQ(cap.all(), "");
  int set = find_charset("SWAPPED");
  ASSERT_EQ(set, 4);
  struct conv {
    uint32_t ext, internal;
  };
  // The pairs sit on both sides of the limit 176: 0xAF is 175 and becomes 191 (0xBF), 0xB0 is 176
  // and becomes 160 (0xA0). 0x41 lies in the range without an expression and keeps its code.
  const conv table[] = {{0xA0, 0xB0}, {0xA1, 0xB1}, {0xAF, 0xBF}, {0xB0, 0xA0}, {0xBF, 0xAF}, {0x41, 0x41}};
  for (const conv& c : table) {
    tss_range* r = find_range_in_set(set, c.ext);
    ASSERT_NE(r, nullptr) << c.ext;
    EXPECT_EQ(range_to_internal(c.ext, r), c.internal) << c.ext;
    // The way back starts from a lookup by internal code. It finds the same range because the swap
    // maps 0xA0-0xBF onto itself.
    tss_range* back = find_range_internal(set, c.internal);
    ASSERT_NE(back, nullptr) << c.internal;
    EXPECT_EQ(range_to_external(c.internal, back), c.ext) << c.internal;
  }
  // The hooks outlive the test, so they are emptied again for the tests that follow in the same
  // process.
  tss_hooks_install({});
}

TEST(ExprCharsetFile, WithoutTheEvaluatorTheSetIsRefused) {
  tss_zre zre;
  tss_hooks_install({});
  zre.compile(std::string(tss_sample_description()) + EXPR_SET);
  tss_capture cap;
  // Without an evaluator the load as a whole still succeeds; only the set is left out, which the
  // lookup at the end shows as -1.
  ASSERT_EQ(TSSinit(tss_capture_hook), 0) << cap.all();
  EXPECT_TRUE(cap.has("Characterset 'SWAPPED' uses expression rules, which are not supported")) << cap.all();
  EXPECT_EQ(find_charset("SWAPPED"), -1);
}

TEST(ExprCharsetFile, RuleThatDoesNotCompileRefusesTheFile) {
  tss_zre zre;
  tss_hooks_install({.expr = &expr_tss_hooks});
  // With the quoting removed the rule reads $$ in "[", a set that is never closed. Unlike a
  // missing evaluator, this fails the whole load with -1.
  zre.compile(std::string(tss_sample_description()) +
              "set 4 BAD\n width 1\n range 0xA0-0xBF expr \"$$ in \\\"[\\\"\" \"$$\"\nend\n");
  tss_capture cap;
  // Pattern errors go through expr_error and not through the TSS hook, so they need a capture of
  // their own.
  message_capture expr_messages;
  EXPECT_EQ(TSSinit(tss_capture_hook), -1);
  EXPECT_EQ(expr_messages.joined(), "Regular expression error nr 49\n");
  tss_hooks_install({});
}

}  // namespace
