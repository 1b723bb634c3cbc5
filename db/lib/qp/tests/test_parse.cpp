// Grammar cases from tests/parse/grammar.cases of kind "query": the error
// messages in order ("! <message> [line <n>]"), a line "errors <count> errno
// <number>" when any were counted, then the dump of the parsed query when
// the parse got to its end.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/parse_run.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/mal.h"

namespace {

std::string parse(const std::string& text, int32_t* rc = nullptr) { return parse_run(text, rc); }

void run_cases(const char* file) {
  auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/parse/") + file);
  ASSERT_GT(cases.size(), 3u) << file;
  for (const auto& c : cases) {
    if (c.kind != "query") continue;
    EXPECT_EQ(case_got(c, parse(c.text)), c.expected) << c.file << ":" << c.line << " " << c.name;
  }
}

TEST(QueryGrammar, CaseFile) { run_cases("grammar.cases"); }

// The statements the database client writes for ordered reads and
// reference look-ups.
TEST(QueryGrammar, ClientStatements) { run_cases("statements.cases"); }

// Nesting deeper than the bound is the parser's stack overflow: a syntax
// error with 302, and no crash however deep the text goes.
TEST(QueryGrammar, NestingBound) {
  auto nest = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
    std::string t;
    for (int i = 0; i < n; i++) t += open;
    t += inner;
    for (int i = 0; i < n; i++) t += close;
    return t;
  };
  struct row {
    std::string text;
    int32_t rc;
  } rows[] = {
      {"select a from t where " + nest("(", "a = 1", ")", 1000), 0},
      {"select a from t where " + nest("(", "a = 1", ")", 1001), 1},
      {"select a from t where a = " + nest("(", "1", ")", 1000), 0},
      {"select a from t where a = " + nest("(", "1", ")", 1001), 1},
      {"select a from t where " + nest("not ", "a = 1", "", 1000), 0},
      {"select a from t where " + nest("not ", "a = 1", "", 1001), 1},
      {"select a from t where a = " + nest("{", "1", "}", 1001), 1},
      {"select a from t where a = " + nest("x(", "1", ")", 1001), 1},
      {"select a from t where " + nest("exists (select a from t where ", "a = 1", ")", 1001), 1},
      {"select a from t where a = " + std::string(20000, '(') + "1", 1},
  };
  for (auto& r : rows) {
    int32_t rc = -1;
    std::string out = parse(r.text, &rc);
    EXPECT_EQ(rc, r.rc) << r.text.substr(0, 60) << " " << out.substr(0, 200);
    if (r.rc) { EXPECT_NE(out.find("errno 302"), std::string::npos) << out.substr(0, 200); }
  }
}

// After a parse the token heap is back to its start: the query keeps copies.
TEST(QueryGrammar, TokenHeapEmptyAfterParse) {
  std::string one = "x";  // one token, so that the heap has its kept chunk
  qc_lex_begin(one.data());
  yylex();
  qc_lex_end();
  int32_t base = qc_token_heap_used();
  parse("select a, b :x from t where c = 'text' and d in (1, 2, 'x') order by a");
  EXPECT_EQ(qc_token_heap_used(), base);
}

}  // namespace
