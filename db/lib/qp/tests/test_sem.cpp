// Name resolution against the data dictionary: cases from
// tests/parse/semantic.cases, parsed with the dictionary kit of the
// dictionary's own tests installed (customers qacus100, orders qaord100,
// order lines qaord110). Same output form as the grammar cases.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_sql.h"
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

std::string g_msgs;
void collect_msg(int32_t, const char* text) { g_msgs += std::string(text) + "\n"; }

// UPDATE and DELETE through SqlParse: the restrictions of the statement's
// table (keys and references of the kit), then the parse's end.
TEST_F(QuerySemantics, UpdateDeleteRestrictions) {
  struct row {
    const char* text;
    const char* messages;  // in order; empty for a statement that may run
    int32_t errnum;
  };
  const row rows[] = {
      {"DELETE FROM qacus100", "Deletes on referenced tables are not supported yet.\n"
                               "Restrictions on UPDATE/DELETE statements violated.\n", 301},
      {"DELETE FROM qaord100 WHERE ordno = 1", "Deletes of foreign keys are not supported yet.\n"
                                               "Restrictions on UPDATE/DELETE statements violated.\n", 301},
      {"DELETE FROM qaord110 WHERE qty > 1", "", 0},
      {"UPDATE qaord100 SET ordno = 2", "Updates on primary key are not allowed.\n"
                                        "Restrictions on UPDATE/DELETE statements violated.\n", 301},
      {"UPDATE qaord100 SET total = 1.5, agent = 'x'", "Updates on foreign keys are not supported yet.\n"
                                                       "Restrictions on UPDATE/DELETE statements violated.\n", 301},
      // the reference of cust is not checked by the run time (0x100)
      {"UPDATE qaord100 SET cust = 'x' WHERE ordno = :n", "", 0},
      {"UPDATE qaord110 SET line = 3", "Updates on primary key are not allowed.\n"
                                       "Restrictions on UPDATE/DELETE statements violated.\n", 301},
      {"UPDATE qaord100 SET nosuch = 1", "Unknown column 'nosuch'\n"
                                         "Found 1 errors during scanning/parsing .. Stopped.\n", 301},
      {"UPDATE qaord100 SET total = 'abc'", "Type incompatibility: [NUMBER] and [STRING]\n"
                                            "Found 1 errors during scanning/parsing .. Stopped.\n", 301},
      {"UPDATE qaord110 SET olkey = 1", "Combined columns are not supported in the SET clause\n"
                                        "Found 1 errors during scanning/parsing .. Stopped.\n", 301},
      {"DELETE FROM nosuch01", "Unknown table 'nosuch01'\n"
                               "Found 1 errors during scanning/parsing .. Stopped.\n", 301},
  };
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(collect_msg));
  for (const row& r : rows) {
    g_msgs.clear();
    int32_t err = 0;
    SqlId* id = SqlParse(r.text, 1, 0, &err);
    EXPECT_EQ(g_msgs, r.messages) << r.text;
    EXPECT_EQ(id == nullptr ? err : 0, r.errnum) << r.text;
    if (id) SqlClose(id);
  }
  // in no-reference-check mode foreign keys may be updated, keys still not
  dbc_norefs = 1;
  g_msgs.clear();
  SqlId* id = SqlParse("UPDATE qaord100 SET agent = 'x'", 1, 0);
  EXPECT_NE(id, nullptr) << g_msgs;
  if (id) SqlClose(id);
  EXPECT_EQ(SqlParse("UPDATE qaord100 SET ordno = 2", 1, 0), nullptr);
  dbc_norefs = 0;
  sql_init_func(SQL_FUNC_ERROR, nullptr);
}

}  // namespace
