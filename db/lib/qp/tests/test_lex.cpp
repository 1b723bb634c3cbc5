// Scanner cases from tests/parse/*.cases of kind "tokens": each token as
// "<code> <text>", lexical errors as "! <message> [line <n>]" where they
// happen, and the error count at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/qp_seams.h"

namespace {

std::string g_out;
void collect_error(int32_t line, const char* text) {
  g_out += "! " + std::string(text) + " [line " + std::to_string(line) + "]\n";
}
std::string g_trace_lex;
void collect_trace_lex(const char* text) { g_trace_lex += text; }

std::string scan_all(const std::string& query, qp_err_state& q) {
  g_out.clear();
  std::string buf = query;
  qp_err_set_current(&q);
  qp_error_scope errors(collect_error);
  EXPECT_EQ(qc_lex_begin(buf.data()), 0);
  for (int i = 0; i < 10000; i++) {
    uint32_t code = yylex();
    const qc_token* t = qc_current_token();
    g_out += std::to_string(code) + " " + t->text + "\n";
    if (code == TK_EOF || code == TK_ERROR) break;
  }
  qc_lex_end();
  qp_err_set_current(nullptr);
  if (q.err_count) g_out += "errors " + std::to_string(q.err_count) + "\n";
  return g_out;
}

TEST(QueryLexer, CaseFile) {
  auto cases = read_cases(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/parse/lex.cases");
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) {
    if (c.kind != "tokens") continue;
    qp_err_state q;
    EXPECT_EQ(case_got(c, scan_all(c.text, q)), c.expected) << c.file << ":" << c.line << " " << c.name;
  }
}

// Capitals and small letters scan to the same tokens.
TEST(QueryLexer, CaseInsensitive) {
  qp_err_state a, b;
  std::string lower = scan_all("select t.col, count(*) from tab where x.y = :Hv and date.num() > 1", a);
  std::string upper = scan_all("SELECT T.Col, COUNT(*) FROM TAB WHERE X.Y = :HV AND DATE.NUM() > 1", b);
  EXPECT_EQ(lower, upper);
}

// A token longer than the buffer is cut at 1023 bytes with one message, for
// names, numbers and strings alike, and nothing overruns.
TEST(QueryLexer, TokenTooLong) {
  struct row {
    std::string text;
    uint32_t code;
  } rows[] = {
      {std::string(3000, 'n'), TK_NAME},
      {std::string(2000, '7'), TK_INTEGER},
      {"'" + std::string(1500, 's') + "'", TK_STRING},
  };
  for (auto& r : rows) {
    qp_err_state q;
    std::string buf = r.text;
    g_out.clear();
    qp_err_set_current(&q);
    qp_error_scope errors(collect_error);
    ASSERT_EQ(qc_lex_begin(buf.data()), 0);
    EXPECT_EQ(yylex(), r.code);
    EXPECT_EQ(strlen(qc_current_token()->text), 1023u);
    EXPECT_EQ(yylex(), TK_EOF);
    qc_lex_end();
    qp_err_set_current(nullptr);
    EXPECT_EQ(q.err_count, 1);
    EXPECT_EQ(g_out, "! Token too long, max. 1023 [line 1]\n");
  }
}

// After a scan the token heap is empty again; keyword and operator records
// are static and survive it.
TEST(QueryLexer, TokenHeapEmptiedAfterScan) {
  qp_err_state q;
  std::string one = "x";  // one token, so that the heap has its kept chunk
  qp_err_set_current(&q);
  ASSERT_EQ(qc_lex_begin(one.data()), 0);
  yylex();
  qc_lex_end();
  const int32_t base = qc_token_heap_used();  // the kept chunk's own header
  std::string buf = "select a, b, c from t where x = 'a string' and y = 1.5e3";
  ASSERT_EQ(qc_lex_begin(buf.data()), 0);
  while (yylex() != TK_EOF) {
  }
  EXPECT_GT(qc_token_heap_used(), base);
  qc_lex_end();
  EXPECT_EQ(qc_token_heap_used(), base);
  EXPECT_EQ(qc_line_number(), 0);
  qp_err_set_current(nullptr);
}

// A token record that cannot be made ends the scan with error 501.
TEST(QueryLexer, AllocationFailureEndsWith501) {
  qp_err_state q;
  std::string buf = "select alpha, beta from t";
  qp_err_set_current(&q);
  ASSERT_EQ(qc_lex_begin(buf.data()), 0);
  qc_lex_fail_alloc_after(2);
  EXPECT_EQ(yylex(), TK_SELECT);
  EXPECT_EQ(yylex(), TK_NAME);
  EXPECT_EQ(yylex(), TK_COMMA);
  EXPECT_EQ(yylex(), TK_ERROR);
  qc_lex_fail_alloc_after(0);
  qc_lex_end();
  qp_err_set_current(nullptr);
  EXPECT_EQ(q.sql_errno, 501);
  EXPECT_EQ(q.err_count, 1);
}

// Trace bit 1 writes every token as "%4d -- %s".
TEST(QueryLexer, TokenTrace) {
  qp_err_state q;
  std::string buf = "select x";
  g_trace_lex.clear();
  qp_test_seams().trace = collect_trace_lex;
  qp_test_install();
  qp_trace_mask = QP_TRACE_TOKENS;
  qp_err_set_current(&q);
  ASSERT_EQ(qc_lex_begin(buf.data()), 0);
  while (yylex() != TK_EOF) {
  }
  qc_lex_end();
  qp_trace_mask = 0;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  qp_err_set_current(nullptr);
  EXPECT_EQ(g_trace_lex, " 272 -- select\n 312 -- x\n   0 -- END-OF-FILE\n");
}

// The parser's error report: 302 and the current token's text, or the end.
TEST(QueryLexer, Yyerror) {
  struct row {
    const char* text;
    int tokens;
    const char* message;
  } rows[] = {
      {"select from", 2, "! Syntax error: 'from' not expected [line 1]\n"},
      {"select\n\n  'x y'", 2, "! Syntax error: 'x y' not expected [line 3]\n"},
      {"", 1, "! End of Query not expected [line 1]\n"},
  };
  for (auto& r : rows) {
    qp_err_state q;
    q.sql_errno = 0;
    std::string buf = r.text;
    g_out.clear();
    qp_err_set_current(&q);
    qp_error_scope errors(collect_error);
    ASSERT_EQ(qc_lex_begin(buf.data()), 0);
    for (int i = 0; i < r.tokens; i++) yylex();
    yyerror("syntax error");
    qc_lex_end();
    qp_err_set_current(nullptr);
    EXPECT_EQ(g_out, r.message) << r.text;
    EXPECT_EQ(q.sql_errno, 302);
  }
}

}  // namespace
