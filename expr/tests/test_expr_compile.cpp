// The scanner: handles, token records, the save area and self-contained blocks.
#include "expr/tests/expr_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// One text and the form it must compile to, written as dump_tokens prints it.
struct compile_case {
  const char* text;
  const char* dump;  // tokens, or "handle N"
};

// Only a lone integer 0 or 1 becomes a constant handle; "1.0" and "true" stay blocks, and a blank
// text is a block with just the end record. An integer above 2147483647 turns into a real. An
// exponent needs a fraction before it and digits after it: "1e5" is 1 and the name e5, "1.5e+" is
// 1.5, the name e and a plus. An unclosed string leaves no token. Strings become patterns only
// after "in", and a second string directly behind does too. "=>" and "=<" give the codes of ">="
// and "<=".
const compile_case compile_cases[] = {
    {"", "handle 1"},
    {"0", "handle 1"},
    {"  0  ", "handle 1"},
    {"1", "handle 2"},
    {"01", "handle 2"},
    {"1.0", "260:1 0"},
    {"   ", "0"},
    {"2", "259:2 0"},
    {"true", "263 0"},
    {"1 + 0", "259:1 319 259:0 0"},
    {"2147483647", "259:2147483647 0"},
    {"2147483648", "260:2.14748e+09 0"},
    {"1e5", "259:1 258:e5 0"},
    {"1.", "259:1 46 0"},
    {"1.5e3", "260:1500 0"},
    {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000007 + 1",
     "259:7 319 259:1 0"},
    {"1.5e+", "260:1.5 258:e 319 0"},
    {"2.5E-1", "260:0.25 0"},
    {"ABS(x)", "268 304 258:x 305 0"},
    {"abs(X)", "268 304 258:x 305 0"},
    {"Date", "277 0"},
    {"Tab.Field$ + _x1", "258:tab.field$ 319 258:_x1 0"},
    {"\"a\"\"b\"", "257:a\"b 0"},
    {"\"abc", "0"},
    {"x = \"a*\"", "258:x 313 257:a* 0"},
    {"s in \"ab*\" \"^c\"", "258:s 281 261:4.97.5.98.22 261:64.4.99.22 0"},
    {"a => b >< c =< d <> e <= f >= g", "258:a 316 258:b 314 258:c 315 258:d 314 258:e 315 258:f 316 258:g 0"},
    {"a := $$ ; $ ? : [ ] , ( )", "258:a 265 262 308 36 311 312 306 307 303 304 305 0"},
    {"! % | . ", "33 37 124 46 0"},
    {"a & b * c / d \\ e ^ f - g < h > i", "258:a 321 258:b 322 258:c 323 258:d 324 258:e 325 258:f 320 258:g 317 258:h 318 258:i 0"},
    {"fmin fmax in int len log log10 max min not or pi pos pow round rpos str strip",
     "309 310 281 282 283 284 285 286 287 288 289 290 291 292 293 294 295 296 0"},
    {"sin sinh sqrt tan tanh time utc val acos and asc asin atan chr cos cosh edit exp false",
     "300 301 302 297 298 299 278 267 269 270 271 272 273 274 275 276 279 280 264 0"},
};

TEST(ExprCompile, HandlesAndTokenDumps) {
  for (const compile_case& c : compile_cases) {
    expr_errno = 0;
    expr_handle h = expr_compile(c.text, test_alloc);
    EXPECT_EQ(dump_tokens(h), c.dump) << "text: " << c.text;
    EXPECT_EQ(expr_errno, 0) << c.text;
    // This runs for the constant handles 1 and 2 as well, so expr_free has to accept them.
    expr_free(h);
  }
}

TEST(ExprCompile, KeywordTableIsSortedAndComplete) {
  // Strictly ascending order also rules out a name that is listed twice.
  for (int k = 1; k < EXPR_KEYWORDS; ++k)
    EXPECT_LT(std::strcmp(expr_keyword_table[k - 1].name, expr_keyword_table[k].name), 0) << k;
  for (const expr_keyword_entry& e : expr_keyword_table) EXPECT_EQ(expr_keyword(e.name), e.code) << e.name;
  // The misses sort before "abs" and after "val", and the last one is empty, so a lookup that ran
  // past an end of the table would show here.
  EXPECT_EQ(expr_keyword("abc"), 0);
  EXPECT_EQ(expr_keyword("zzz"), 0);
  EXPECT_EQ(expr_keyword(""), 0);
}

TEST(ExprCompile, BadPatternAfterInStaysAPlainString) {
  message_capture cap;
  expr_errno = 0;
  // The lower count 3 exceeds the upper count 2, which is error 46. The scanner reports it and
  // keeps the text as a TK_STRING, so the handle is still a usable block.
  expr_handle h = expr_compile("s in \"a{3,2\\}\"", test_alloc);
  EXPECT_EQ(expr_errno, 46);
  EXPECT_EQ(dump_tokens(h), "258:s 281 257:a{3,2\\} 0");
  EXPECT_EQ(cap.joined(), "Regular expression error nr 46\n");
  expr_free(h);
}

TEST(ExprCompile, MultibyteNamesAndStringsKeepTheirBytes) {
  // A four-byte character in a name and in a string.
  const char text[] = {'\x9B', 'A', 'B', 'C', 'X', ' ', '&', ' ', '"', '\x9B', '1', '2', '3', '"', 0};
  // 0x9B begins a four-byte character, so A, B and C belong to it and keep their case. Only X is a
  // letter of its own and folds to x; folding byte by byte would give "abcx".
  expr_handle h = expr_compile(text, test_alloc);
  const auto* t = reinterpret_cast<const expr_token*>(h);
  ASSERT_EQ(t[0].code, TK_NAME);
  // The literal is split because a hex escape takes all hex digits that follow, and A, B and C are
  // such digits.
  EXPECT_STREQ(expr_block_text(t, t[0]), "\x9B" "ABCx");
  ASSERT_EQ(t[2].code, TK_STRING);
  EXPECT_STREQ(expr_block_text(t, t[2]), "\x9B" "123");
  expr_free(h);
}

TEST(ExprCompile, BlockIsSelfContained) {
  fake_store store;
  fake_store::set_long("a", 7);
  fake_store::set_text("s", "xyz");
  // With a = 7 the condition is 7 * 2 + 1 = 15 > 10 and "xyz" fits a pattern. The string after the
  // comma is the value of the whole, "k" & "7".
  expr_handle h = expr_compile("a * 2 + 1 > 10 and s in \"y\" \"x*\", \"k\" & str(a)", test_alloc);
  size_t size = expr_block_size(h);
  ASSERT_GT(size, 5 * sizeof(expr_token));
  std::vector<unsigned char> copy(size + 64);
  // The copy lies at another address, and the original is then overwritten, so a pointer left into
  // the old block would read 0xEE bytes instead of tokens, texts or patterns.
  std::memcpy(copy.data() + 16, reinterpret_cast<void*>(h), size);
  std::memset(reinterpret_cast<void*>(h), 0xEE, size);  // the original is gone
  expr_handle moved = reinterpret_cast<expr_handle>(copy.data() + 16);
  char out[64];
  EXPECT_EQ(expr_eval_string(moved, out, sizeof out, 0, {}), EXPR_STRING);
  EXPECT_STREQ(out, "k7");
  // Evaluates the condition alone, since the first expression shows only its last value.
  expr_handle h2 = expr_compile("a * 2 + 1 > 10 and s in \"y\" \"x*\"", test_alloc);
  std::vector<unsigned char> c2(expr_block_size(h2));
  std::memcpy(c2.data(), reinterpret_cast<void*>(h2), c2.size());
  EXPECT_EQ(expr_eval_long(reinterpret_cast<expr_handle>(c2.data()), 0, {}), 1);
  expr_free(h);
  expr_free(h2);
}

TEST(ExprCompile, LongTextsCompileWithoutOverflow) {
  // Worst cases for the work areas: all one-character tokens, all sets.
  std::string ops(20000, '(');
  expr_errno = 0;
  expr_handle h = expr_compile(ops.c_str(), test_alloc);
  EXPECT_EQ(expr_errno, 0);
  EXPECT_EQ(reinterpret_cast<const expr_token*>(h)[19999].code, TK_LPAREN);
  EXPECT_EQ(reinterpret_cast<const expr_token*>(h)[20000].code, TK_END);
  expr_free(h);
  // Three characters of text can grow into an opcode and 16 bytes of bits, so 2000 sets take about
  // 34000 bytes from a text of some 6000.
  std::string sets = "s in \"";
  for (int k = 0; k < 2000; ++k) sets += "[a]";
  sets += "\"";
  h = expr_compile(sets.c_str(), test_alloc);
  EXPECT_EQ(expr_errno, 0);
  EXPECT_EQ(reinterpret_cast<const expr_token*>(h)[2].code, TK_REGEXP);
  expr_free(h);
}

// 32767 characters is the longest text: one more is refused with its
// reason, never compiled cut (a pattern of 16383 "a*" in its quotes would
// lose its closing quote and match nothing).
TEST(ExprCompile, TextBeyondTheLimitIsRefused) {
  // The text has 8 characters around the pairs, 7 before them and the closing quote. (32767 - 8) /
  // 2 is 16379 pairs and 32766 characters, within the limit; 16383 pairs make 32774 characters and
  // are refused.
  auto pattern = [](size_t pairs) {
    std::string t = "$$ in \"";
    for (size_t k = 0; k < pairs; ++k) t += "a*";
    return t + "\"";
  };
  struct row {
    std::string text;
    bool refused;
  } rows[] = {
      {std::string(32767, '('), false},
      {std::string(32768, '('), true},
      {std::string(100000, '('), true},
      {pattern((32767 - 8) / 2), false},
      {pattern(16383), true},
      // multibyte characters count as one each
      {std::string(32766, '(') + "\x9B" "ABC", false},
      {std::string(32767, '(') + "\x9B" "ABC", true},
  };
  for (const row& r : rows) {
    // A new capture for each row empties the list, so a message cannot carry over to the next
    // text.
    message_capture cap;
    expr_errno = 0;
    expr_handle h = expr_compile(r.text.c_str(), test_alloc);
    if (r.refused) {
      EXPECT_EQ(h, EXPR_NONE) << r.text.size();
      EXPECT_EQ(expr_errno, -1) << r.text.size();
      EXPECT_EQ(cap.joined(), "Expression text longer than 32767 characters") << r.text.size();
    } else {
      EXPECT_GT(h, EXPR_TRUE) << r.text.size();
      EXPECT_EQ(expr_errno, 0) << r.text.size();
      EXPECT_EQ(cap.joined(), "") << r.text.size();
    }
    // For a refused text this passes EXPR_NONE to expr_free.
    expr_free(h);
  }
  // The longest pattern still matches what it says.
  expr_handle h = expr_compile(pattern((32767 - 8) / 2).c_str(), test_alloc);
  // The subject has three characters for 16379 repeated items, so nearly all of them must match
  // the empty text.
  EXPECT_EQ(expr_eval_bool(h, EXPR_STRING, expr_dollar_string("aaa")), 1);
  expr_free(h);
}

TEST(ExprCompile, DebugTraceGoesThroughTheLog) {
  expr_debug_yy = 1;
  expr_handle h = expr_compile("a + 1", test_alloc);
  // The flag is global and is cleared before the checks, so that a failure here does not leave
  // tracing on. The dump shows that tracing leaves the tokens unchanged.
  expr_debug_yy = 0;
  EXPECT_EQ(dump_tokens(h), "258:a 319 259:1 0");
  expr_free(h);
}

}  // namespace
