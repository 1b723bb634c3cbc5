// Name resolution against the data dictionary: cases from
// tests/parse/semantic.cases, parsed with the dictionary kit of the
// dictionary's own tests installed (customers qacus100, orders qaord100,
// order lines qaord110). Same output form as the grammar cases.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/parse_run.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/mal.h"

namespace {

std::string parse(const std::string& text) { return parse_run(text); }

class QuerySemantics : public DictTest {};

TEST_F(QuerySemantics, CaseFile) {
  auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/parse/semantic.cases"));
  ASSERT_GT(cases.size(), 3u);
  for (const auto& c : cases) {
    if (c.kind != "query") continue;
    EXPECT_EQ(parse(c.text), c.expected) << c.file << ":" << c.line << " " << c.name;
  }
}

// Without a dictionary loaded names stay as written (the client's own
// statement texts are parsed that way before a dictionary exists).
TEST(QuerySemanticsOff, NoDictionaryKeepsNames) {
  dd_forget_all();
  std::string out = parse("SELECT nosuch01.x FROM nosuch01");
  EXPECT_EQ(out.find("Unknown"), std::string::npos) << out;
}

// The trace of the semantic layer (bit 2) names every table added and
// the select list before and after completion.
TEST_F(QuerySemantics, TraceBitTwo) {
  static std::string all;
  all.clear();
  qp_set_trace_sink([](const char* t) { all += t; });
  uint32_t old = qp_trace_mask;
  qp_trace_mask = QP_TRACE_RULES;
  parse("SELECT AVG(o.total) FROM qaord100 o");
  qp_trace_mask = old;
  qp_set_trace_sink(nullptr);
  EXPECT_NE(all.find("Table added: 'o' (DD 'qaord100')"), std::string::npos) << all;
  EXPECT_NE(all.find("Select after complete_select1(0):"), std::string::npos) << all;
  EXPECT_NE(all.find("Select after complete_select1(1):"), std::string::npos) << all;
  EXPECT_NE(all.find("Select COUNT() added"), std::string::npos) << all;
}

}  // namespace
