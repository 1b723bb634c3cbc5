// Regular expressions: compiled forms, matches and errors.
#include "expr/tests/expr_fixture.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct match_case {
  const char* pattern;
  const char* subject;
  int start;   // 1-based start of the match, 0 no match, -1 compile error
  int length;  // match length, or the error number when start is -1
};

const match_case match_cases[] = {
    // plain, any, star
    {"ab*", "xabbbc", 2, 4},
    {"abc", "xxabcx", 3, 3},
    {"a.c", "abxc abc", 6, 3},
    {"b*", "abc", 1, 0},
    {".*", "abc", 1, 3},
    {"a.*c", "xaxcxcx", 2, 5},
    {"x*y", "xxxz xy", 6, 2},
    {"", "abc", -1, 41},
    // anchors
    {"^b", "abc", 0, 0},
    {"^ab", "abc", 1, 2},
    {"c$", "abc", 3, 1},
    {"b$", "abc", 0, 0},
    {"a$b", "a$b", 1, 3},
    {"x^", "ax^", 2, 2},
    {"^$", "", 1, 0},
    {"^*a", "*a", 1, 2},
    // groups and back-references
    {"(ab)(cd)\\2", "abcdcd", 1, 6},
    {"(ab)(cd)\\2", "abcdab", 0, 0},
    {"(a*)b\\1", "aabaa", 1, 5},
    {"(a*)b\\1", "aaba", 2, 3},
    {"(x)\\1*y", "xxxxy", 1, 5},
    {"(ab)\\1*abc", "abababc", 1, 7},
    {"()\\1*y", "ay", 2, 1},
    {"(a(b))", "ab", -1, 42},
    {"a)", "a)", -1, 42},
    {"(a)\\2", "aa", -1, 25},
    {"(a\\1)", "aa", -1, 25},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", 1, 9},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", -1, 43},
    {"(*a)", "*a", 1, 2},
    // sets
    {"[^a-c]x", "bxdx", 3, 2},
    {"[a-c]*", "abcd", 1, 3},
    // a repeated item that ends the pattern: its longest run, or nothing
    {"x*", "xxabc", 1, 2},
    {"b*", "", 1, 0},
    {"a[b-d]*", "xabdbe", 2, 4},
    {"ab.*", "xxab", 3, 2},
    {"^.*", "", 1, 0},
    {"(a)x*", "bax", 2, 2},
    {"[]a]", "x]", 2, 1},
    {"[^]a]", "]ab", 3, 1},
    {"[a-]", "x-", 2, 1},
    {"[\\n]", "a\nb", 2, 1},
    {"[\\]]", "a]", 2, 1},
    {"[0-9][0-9]*", "ab123c", 3, 3},
    {"[abc", "abc", -1, 49},
    {"[^a]", "a", 0, 0},
    {"[a]", "\xe1", 1, 1},  // bytes above 127 test their low seven bits
    // counts
    {"a{2\\}", "caab", 2, 2},
    {"a{2,\\}", "caaaab", 2, 4},
    {"a{1,2\\}", "caaaab", 2, 2},
    {"a{0,1\\}b", "ab", 1, 2},
    {"[ab]{3\\}", "xabab", 2, 3},
    {".{2\\}c", "abc", 1, 3},
    {"a{3\\}", "aab", 0, 0},
    {"a{3,2\\}", "", -1, 46},
    {"a{256\\}", "", -1, 11},
    {"a{2x\\}", "", -1, 16},
    {"a{,2\\}", "", -1, 16},
    {"a{1,2,3\\}", "", -1, 44},
    {"a{2\\x", "", -1, 45},
    {"{2\\}", "{2}", 1, 3},
    {"a{1,\\}{", "aa{", 1, 3},
    // escapes and the end of the pattern
    {"\\(a\\)", "(a)", 1, 3},
    {"a\\*", "aa*", 2, 2},
    {"\\.", "a.", 2, 1},
    {"\\\\", "a\\", 2, 1},
    {"a\\nb", "a\nb", 1, 3},
    {"a\\", "a", -1, 36},
    {"ab\ncd", "xab", 2, 2},
};

TEST(Regexp, TableOfPatternsAndMatches) {
  for (const match_case& c : match_cases) {
    message_capture cap;
    unsigned char buf[256] = {};
    expr_errno = 0;
    unsigned char* e = regexp_compile(c.pattern, buf, buf + sizeof buf, 0);
    if (c.start < 0) {
      EXPECT_EQ(e, nullptr) << c.pattern;
      EXPECT_EQ(expr_errno, c.length) << c.pattern;
      EXPECT_EQ(regexp_match.error, c.length) << c.pattern;
      EXPECT_EQ(cap.joined(), "Regular expression error nr " + std::to_string(c.length) + "\n") << c.pattern;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.pattern << " " << cap.joined();
    EXPECT_EQ(regexp_end(buf), e) << c.pattern;
    int r = regexp_step(c.subject, buf);
    EXPECT_EQ(r, c.start > 0) << c.pattern << " on " << c.subject;
    if (r && c.start > 0) {
      EXPECT_EQ(regexp_match.match_start - c.subject + 1, c.start) << c.pattern << " on " << c.subject;
      EXPECT_EQ(regexp_match.match_end - regexp_match.match_start, c.length) << c.pattern << " on " << c.subject;
    }
    EXPECT_EQ(expr_errno, 0) << c.pattern;
  }
}

TEST(Regexp, CompiledForms) {
  struct form {
    const char* pattern;
    std::vector<int> bytes;
  };
  const form forms[] = {
      {"^a*.", {0x40, 5, 'a', 8, 22}},
      {"(x)\\1*$", {2, 0, 4, 'x', 24, 0, 37, 0, 20, 22}},
      {"b{2,\\}.{1,3\\}", {7, 'b', 2, 255, 11, 1, 3, 22}},
  };
  for (const form& f : forms) {
    unsigned char buf[64] = {};
    unsigned char* e = regexp_compile(f.pattern, buf, buf + sizeof buf, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::vector<int>(buf, e), f.bytes) << f.pattern;
  }
  unsigned char set[64] = {};
  unsigned char* e = regexp_compile("[^a]", set, set + sizeof set, 0);
  ASSERT_EQ(e - set, 18);
  EXPECT_EQ(set[0], 12);
  EXPECT_EQ(set[1], 0xFE);           // the NUL is never in a set
  EXPECT_EQ(set[1 + ('a' >> 3)], 0xFD);  // all but 'a' of 0x60..0x67
}

TEST(Regexp, EmptyPatternReusesTheBuffer) {
  message_capture cap;
  unsigned char buf[32] = {};
  ASSERT_NE(regexp_compile("bc", buf, buf + sizeof buf, 0), nullptr);
  unsigned char* e = regexp_compile("", buf, buf + sizeof buf, 0);
  ASSERT_EQ(e, buf + 5);
  EXPECT_EQ(regexp_step("abc", buf), 1);
  unsigned char zero[32] = {};
  EXPECT_EQ(regexp_compile("\n", zero, zero + sizeof zero, 0), nullptr);
  EXPECT_EQ(expr_errno, 41);
}

TEST(Regexp, OutputBufferIsNeverOverrun) {
  message_capture cap;
  // Every prefix length of the buffer: either it fits or error 50, and no
  // byte past the end is written.
  const char* patterns[] = {"abc*[a-z]{2,5\\}(x)\\1$", "[ab][cd]", "\x9B" "ABC" "d"};
  for (const char* p : patterns) {
    unsigned char whole[128] = {};
    unsigned char* full = regexp_compile(p, whole, whole + sizeof whole, 0);
    ASSERT_NE(full, nullptr) << p;
    size_t need = static_cast<size_t>(full - whole);
    for (size_t n = 0; n <= need; ++n) {
      unsigned char buf[160];
      std::memset(buf, 0xAA, sizeof buf);
      unsigned char* e = regexp_compile(p, buf, buf + n, 0);
      if (n < need) {
        EXPECT_EQ(e, nullptr) << p << " in " << n;
        EXPECT_EQ(regexp_match.error, 50) << p << " in " << n;
      } else {
        EXPECT_EQ(e, buf + n) << p;
      }
      for (size_t k = n; k < sizeof buf; ++k) ASSERT_EQ(buf[k], 0xAA) << p << " wrote past " << n;
    }
  }
}

TEST(Regexp, MultibyteCharactersMatchWhole) {
  unsigned char buf[64] = {};
  ASSERT_NE(regexp_compile("x\x9B" "ABC" "y", buf, buf + sizeof buf, 0), nullptr);
  EXPECT_EQ(regexp_step("ax\x9B" "ABC" "y", buf), 1);
  EXPECT_EQ(regexp_match.match_end - regexp_match.match_start, 6);
  EXPECT_EQ(regexp_step("ax\x9B" "ABD" "y", buf), 0);
  EXPECT_EQ(regexp_step("axCy", buf), 0);
}

TEST(Regexp, RunawayBacktrackingIsStopped) {
  message_capture cap;
  unsigned char buf[128] = {};
  ASSERT_NE(regexp_compile("a*a*a*a*a*a*a*a*b", buf, buf + sizeof buf, 0), nullptr);
  std::string subject(200, 'a');
  expr_errno = 0;
  EXPECT_EQ(regexp_step(subject.c_str(), buf), 0);
  EXPECT_EQ(expr_errno, RE_E_STEPS);
  EXPECT_EQ(regexp_match.error, RE_E_STEPS);
  EXPECT_EQ(cap.joined(), "Regular expression error nr 51\n");
  // Ordinary long subjects stay well inside the bound.
  std::string text(100000, 'x');
  text += "needle";
  ASSERT_NE(regexp_compile("n[a-z]*e$", buf, buf + sizeof buf, 0), nullptr);
  expr_errno = 0;
  EXPECT_EQ(regexp_step(text.c_str(), buf), 1);
  EXPECT_EQ(regexp_match.match_start - text.c_str(), 100000);
  EXPECT_EQ(expr_errno, 0);
  // A counted item tried at every position of a long run is quadratic: bounded too.
  ASSERT_NE(regexp_compile("x{1,\\}n", buf, buf + sizeof buf, 0), nullptr);
  EXPECT_EQ(regexp_step(text.c_str(), buf), 0);
  EXPECT_EQ(regexp_match.error, RE_E_STEPS);
  EXPECT_EQ(regexp_step("xxxn", buf), 1);
  EXPECT_EQ(regexp_match.match_end - regexp_match.match_start, 4);
}

// Runs `fn` on a thread with a small stack, so that a matcher recursing per
// item would overflow it (and ASan would say so) instead of passing.
template <typename Fn>
void on_small_stack(Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, trampoline, &fn), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += s;
  return out;
}

TEST(Regexp, BackReferencesStayInsideTheSubject) {
  struct { const char* pattern; const char* subject; int start, length; } cases[] = {
      {"(abc)\\1", "abca", 0, 0},
      {"(abc)\\1", "abcab", 0, 0},
      {"(abc)\\1", "xabcabc", 2, 6},
      {"(abc)\\1*$", "abcab", 0, 0},
      {"(abc)\\1*", "abcabcab", 1, 6},
      {"(a*)\\1$", "aaa", 2, 2},
      {"(ab)\\1\\1", "ababa", 0, 0},
  };
  for (const auto& c : cases) {
    message_capture cap;
    unsigned char buf[64] = {};
    ASSERT_NE(regexp_compile(c.pattern, buf, buf + sizeof buf, 0), nullptr) << c.pattern;
    // The subject ends exactly where its heap block does, so a read past the
    // NUL is an ASan report.
    std::vector<char> subject(c.subject, c.subject + std::strlen(c.subject) + 1);
    int r = regexp_step(subject.data(), buf);
    EXPECT_EQ(r, c.start > 0) << c.pattern << " on " << c.subject;
    if (r && c.start > 0) {
      EXPECT_EQ(regexp_match.match_start - subject.data() + 1, c.start) << c.pattern;
      EXPECT_EQ(regexp_match.match_end - regexp_match.match_start, c.length) << c.pattern;
    }
    EXPECT_EQ(regexp_match.error, 0) << c.pattern;
  }
}

// Patterns built to hurt a backtracking matcher: each ends with a match or
// error 51 inside the step bound, on a small fixed stack.
TEST(Regexp, PathologicalPatternsStayBounded) {
  struct { std::string pattern, subject; int result; int32_t error; } cases[] = {
      // 30,000 starred items: one choice point each, all on the heap.
      {repeat("a*", 30000), std::string(100, 'a'), 1, 0},
      {repeat("a*", 30000) + "b", std::string(30, 'a'), 0, RE_E_STEPS},
      {repeat("a*b*", 2000) + "c", repeat("ab", 50), 0, RE_E_STEPS},
      {repeat(".*", 5000) + "x", std::string(40, 'y'), 0, RE_E_STEPS},
      {repeat("[ab]*", 3000) + "$", repeat("ab", 2000), 1, 0},
      {repeat("a{0,\\}", 200) + "b", std::string(50, 'a'), 0, RE_E_STEPS},
      {"(a*)" + repeat("\\1*", 1000) + "b", std::string(60, 'a'), 0, RE_E_STEPS},
      {"(a)" + repeat("\\1", 2000), std::string(1500, 'a'), 0, 0},
      {"(ab*)\\1*$", "ab" + repeat("abb", 3000), 1, 0},
      {"(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)(x*)y", std::string(200, 'x'), 0, RE_E_STEPS},
      {"(((((((((a)))))))))", "a", -1, RE_E_PAREN},
  };
  on_small_stack([&] {
    for (const auto& c : cases) {
      message_capture cap;
      std::vector<unsigned char> buf(c.pattern.size() * 4 + 64);
      unsigned char* e = regexp_compile(c.pattern.c_str(), buf.data(), buf.data() + buf.size(), 0);
      std::string name = c.pattern.substr(0, 24) + "...";
      if (c.result < 0) {
        EXPECT_EQ(e, nullptr) << name;
        EXPECT_EQ(regexp_match.error, c.error) << name;
        continue;
      }
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(regexp_step(c.subject.c_str(), buf.data()), c.result) << name;
      EXPECT_EQ(regexp_match.error, c.error) << name;
      EXPECT_LE(regexp_match.steps, REGEXP_STEP_LIMIT + static_cast<int64_t>(c.subject.size()) + 1) << name;
    }
  });
}

// The shapes answered without backtracking give what the matcher gives:
// every shape on every subject, each subject in a heap block of its own
// size so that a read past its NUL is an ASan report.
TEST(RegexpShape, AgreesWithTheMatcher) {
  const char* const shaped[] = {
      "abc", "^abc", "a", "^a", "aab", "x*", "^x*", "b*", "ab*", "^ab*", "abc*", ".*", "^.*",
      "ab.*", "^ab.*", "^", "\\n", "a\\.", "*a", "a\x9B" "ABC*", "\x9B" "ABC", "^\xe9\xe9*",
      "abcdefghijklmnopqrstuvwxyz01", "abcdefghijklmnopqrstuvwxyz0*",
  };
  const char* const subjects[] = {
      "", "a", "x", "xxabc", "abc", "zabcabc", "aaab", "aaaab", "ab", "abbbx", "abcccd", "a\nb", "a.b",
      "*a", "ya\x9B" "ABCCCz", "\x9B" "AB", "\xe9\xe9\xe9x", "abcdefghijklmnopqrstuvwxyz012",
  };
  for (const char* p : shaped) {
    unsigned char buf[128] = {};
    ASSERT_NE(regexp_compile(p, buf, buf + sizeof buf, 0), nullptr) << p;
    regexp_shape shape;
    ASSERT_TRUE(regexp_shape_of(buf, &shape)) << p;
    for (const char* text : subjects) {
      std::vector<char> subject(text, text + std::strlen(text) + 1);
      const char* start = nullptr;
      const char* end = nullptr;
      int by_shape = regexp_shape_match(shape, subject.data(), &start, &end);
      int by_matcher = regexp_step(subject.data(), buf);
      ASSERT_EQ(by_shape, by_matcher) << p << " on " << text;
      if (by_matcher) {
        EXPECT_EQ(start, regexp_match.match_start) << p << " on " << text;
        EXPECT_EQ(end, regexp_match.match_end) << p << " on " << text;
      }
    }
  }
  // Anything else stays with the matcher: sets, groups, counts, an end
  // anchor, a repeated item inside the pattern, a literal past the room.
  for (const char* p : {"a.c", "[ab]", "(a)", "a{2\\}", "c$", "x*y", "a*b*", "^$", ".", "(a)\\1",
                        "abcdefghijklmnopqrstuvwxyz012"}) {
    unsigned char buf[128] = {};
    ASSERT_NE(regexp_compile(p, buf, buf + sizeof buf, 0), nullptr) << p;
    regexp_shape shape;
    EXPECT_FALSE(regexp_shape_of(buf, &shape)) << p;
  }
}

// Where the matcher could pass its step bound the shape does not answer,
// so that the bound's error stays the matcher's; inside it, it does.
TEST(RegexpShape, LeavesTheStepBoundToTheMatcher) {
  message_capture cap;
  struct {
    const char* pattern;
    std::string subject;
    int by_matcher;  // what regexp_step gives
    int by_shape;    // what the shape gives
  } cases[] = {
      // 21 steps at each of 200,000 positions: past the bound.
      {"aaaaaaaaaaaaaaaaaaaab", std::string(200000, 'a') + "b", 0, -1},
      {"aaaaaaaaaaaaaaaaaaaab", std::string(1000, 'a') + "b", 1, 1},
      {"x*", std::string(3900000, 'x'), 1, 1},
      {"x*", std::string(4100000, 'x'), 0, -1},
      {"^ab.*", "ab" + std::string(4100000, 'y'), 0, -1},
  };
  for (const auto& c : cases) {
    unsigned char buf[64] = {};
    ASSERT_NE(regexp_compile(c.pattern, buf, buf + sizeof buf, 0), nullptr);
    regexp_shape shape;
    ASSERT_TRUE(regexp_shape_of(buf, &shape));
    const char* start;
    const char* end;
    EXPECT_EQ(regexp_shape_match(shape, c.subject.c_str(), &start, &end), c.by_shape) << c.pattern << " " << c.subject.size();
    expr_errno = 0;
    EXPECT_EQ(regexp_step(c.subject.c_str(), buf), c.by_matcher) << c.pattern << " " << c.subject.size();
    EXPECT_EQ(regexp_match.error, c.by_matcher ? 0 : RE_E_STEPS) << c.pattern;
  }
}

TEST(Regexp, CountRanges) {
  int32_t low, size;
  const unsigned char c1[] = {2, 5};
  regexp_getrnge(c1, &low, &size);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(size, 3);
  const unsigned char c2[] = {1, 255};
  regexp_getrnge(c2, &low, &size);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(size, REGEXP_UNBOUNDED);
}

}  // namespace
