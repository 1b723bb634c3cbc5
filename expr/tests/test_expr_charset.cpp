// Range rules by expression: $$ is the code, the value wraps as unsigned.
#include "expr/expr_charset.h"
#include "expr/tests/expr_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(ExprRule, CodesByExpression) {
  struct rule_case {
    const char* text;
    uint32_t code;
    uint32_t value;
  };
  // The third row traces as 0x8241 = 33345: int(33345 / 256) is 130, less 129 is 1, times 188 is
  // 188; the remainder by 256 is 65, so 188 + 65 - 64 = 189.
  const rule_case cases[] = {
      {"$$ - 128", 200, 72},
      {"$$ + 0x", 5, 0},  // a syntax error gives 0
      {"(int($$ / 256) - 129) * 188 + $$ \\ 256 - 64", 0x8241, 189},
      {"$$ < 128 ? $$ : $$ + 65280", 0xE1, 0xFFE1},
      {"$$ - 1", 0, 0xFFFFFFFFu},
      {"$$", 0x9B414243u, 0x9B414243u},
      {"1", 7, 1},
  };
  message_capture cap;
  for (const rule_case& c : cases) {
    expr_handle h = expr_rule_compile(c.text);
    ASSERT_NE(h, EXPR_NONE) << c.text;
    EXPECT_EQ(expr_rule_eval(h, c.code), c.value) << c.text;
  }
}

TEST(ExprRule, TextThatDoesNotCompileGivesNoHandle) {
  message_capture cap;
  // A value no error here produces: the failed compile must leave the caller's expr_errno as it
  // was. The pattern refers to group 1 while that group is still open, hence error 25.
  expr_errno = 7;
  EXPECT_EQ(expr_rule_compile("$$ in \"(\\1)\""), EXPR_NONE);
  EXPECT_EQ(expr_errno, 7);
  EXPECT_EQ(cap.joined(), "Regular expression error nr 25\n");
}

}  // namespace
