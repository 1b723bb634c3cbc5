// Name resolution against the data dictionary: cases from
// tests/parse/semantic.cases, parsed with the dictionary kit of the
// dictionary's own tests installed (customers qacus100, orders qaord100,
// order lines qaord110). Same output form as the grammar cases.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/qp_plan.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/tests/case_file.h"
#include "db/lib/qp/tests/parse_run.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/mal.h"

namespace {

std::string parse_sem(const std::string& text) { return parse_run(text); }

// The run time's locale is set before it parses: IN sets order their
// texts by its sort weights.
class QuerySemantics : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    TSSset_iso_locale();
  }
};

TEST_F(QuerySemantics, CaseFile) {
  for (const char* file : {"semantic", "references", "sets", "clauses", "client_statements", "expressions"}) {
    auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/parse/") + file + ".cases");
    ASSERT_GT(cases.size(), 3u) << file;
    for (const auto& c : cases) {
      if (c.kind != "query") continue;
      EXPECT_EQ(case_got(c, parse_sem(c.text)), c.expected) << c.file << ":" << c.line << " " << c.name;
    }
  }
}

// Without a dictionary loaded names stay as written (the client's own
// statement texts are parsed that way before a dictionary exists).
TEST(QuerySemanticsOff, NoDictionaryKeepsNames) {
  dd_forget_all();
  std::string out = parse_sem("SELECT nosuch01.x FROM nosuch01");
  EXPECT_EQ(out.find("Unknown"), std::string::npos) << out;
}

// The trace of the semantic layer (bit 2) names every table added and
// the select list before and after completion.
// The rules trace (bit 2) of parsing the texts.
std::string rules_trace(std::initializer_list<const char*> texts) {
  static std::string all;
  all.clear();
  qp_test_seams().trace = [](const char* t) { all += t; };
  qp_test_install();
  uint32_t old = qp_trace_mask;
  qp_trace_mask = QP_TRACE_RULES;
  for (const char* t : texts) parse_sem(t);
  qp_trace_mask = old;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  return all;
}

TEST_F(QuerySemantics, TraceBitTwo) {
  std::string all = rules_trace({"SELECT AVG(o.total) FROM qaord100 o"});
  EXPECT_NE(all.find("Table added: 'o' (DD 'qaord100')"), std::string::npos) << all;
  EXPECT_NE(all.find("Select after complete_select1(0):"), std::string::npos) << all;
  EXPECT_NE(all.find("Select after complete_select1(1):"), std::string::npos) << all;
  EXPECT_NE(all.find("Select COUNT() added"), std::string::npos) << all;
}

// The reference search traces the chain it found, the step lines and the
// reference column, and a search that found none.
TEST_F(QuerySemantics, TraceOfReferences) {
  std::string all = rules_trace({"SELECT l.qty FROM qaord110 l WHERE l.item REFERS TO qbcat100 AND l.order REFERS TO qbitm100.id",
                                 "SELECT o.ordno FROM qaord100 o WHERE o.ordno REFERS TO qbitm100"});
  for (const char* line : {"Found reference from qaord110.item to qbcat100 in 2 step(s)", "[0] qaord110.item -> qbitm100",
                           "[1] qbitm100.cat -> qbcat100", "Refcol for 'qbcat100': 'qbitm100.cat'",
                           "Refcol for 'qbitm100': 'qbitm100.id'", "No DD reference from 'qaord100.ordno' to 'qbitm100'"})
    EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

// The index matcher over the kit's keys: qaord100 key 1 ordno (unique),
// key 2 custdate = (cust, odate) (duplicate); qaord110 key 1 olkey =
// (order, line) (unique), key 2 (item, lb = (line, batch)) (duplicate).
TEST_F(QuerySemantics, IndexMatcher) {
  struct row {
    const char* columns;  // full names, blank-separated
    int32_t mode, nparts, key;
  };
  const row rows[] = {
      {"qaord100.ordno", 1, 1, 1},
      {"qaord100.ordno qaord100.total", 1, 1, 1},
      {"qaord100.cust qaord100.odate", 2, 2, 2},
      {"qaord100.cust", 3, 1, 2},
      {"qaord100.cust qaord100.total", 4, 1, 2},
      {"qaord100.total", 5, 0, 1},
      {"qaord110.order qaord110.line", 1, 2, 1},
      {"qaord110.order", 3, 1, 1},
      {"qaord110.item qaord110.line", 3, 2, 2},
      {"qaord110.item qaord110.line qaord110.batch", 2, 3, 2},
      {"qaord110._index2", 2, 3, 2},
      {"qaord110._index1", 1, 2, 1},
  };
  for (const row& r : rows) {
    std::vector<dd_column*> cols;
    std::istringstream in(r.columns);
    for (std::string n; in >> n;) {
      cols.push_back(dd_find_column(n.c_str()));
      ASSERT_NE(cols.back(), nullptr) << n;
    }
    cols.push_back(nullptr);
    int32_t mode = 0, nparts = -1;
    const dd_key* key = nullptr;
    qp_match_index(dd_read_table(std::string(r.columns, 8).c_str()), cols.data(), &mode, &nparts, &key);
    EXPECT_EQ(mode, r.mode) << r.columns;
    EXPECT_EQ(nparts, r.nparts) << r.columns;
    ASSERT_NE(key, nullptr) << r.columns;
    EXPECT_EQ(key->nr, r.key) << r.columns;
  }
}

// COUNT(*) counts the reference counter when the table has one, else the
// first part of the primary key.
TEST_F(QuerySemantics, CountColumn) {
  qc_table t{};
  t.dd = dd_read_table("qacus100");
  ASSERT_NE(t.dd, nullptr);
  ASSERT_NE(qp_count_column(&t), nullptr);
  EXPECT_STREQ(qp_count_column(&t)->name, "qacus100.Refcntu");
  t.dd = dd_read_table("qaord110");
  ASSERT_NE(qp_count_column(&t), nullptr);
  EXPECT_STREQ(qp_count_column(&t)->name, "qaord110.olkey");
  t.dd = nullptr;
  EXPECT_EQ(qp_count_column(&t), nullptr);
}

// Dependencies found during the parse wait in the pending list; a pair
// keeps its strongest weight.
TEST_F(QuerySemantics, PendingDependencies) {
  qc_query q{};
  q.heap = mal_heap_create(0, 4096);
  qc_table a{}, b{};
  a.alias = "a";
  b.alias = "b";
  EXPECT_EQ(qp_add_dependency(&q, nullptr, &a, &b, 2), 0);
  EXPECT_EQ(qp_add_dependency(&q, nullptr, &b, &a, 4), 0);
  EXPECT_EQ(qp_add_dependency(&q, nullptr, &a, &b, 4), 0);
  EXPECT_EQ(qp_add_dependency(&q, nullptr, &a, &b, 1), 0);
  EXPECT_EQ(qc_dump_query(&q), "pending a on b weight 4\npending b on a weight 4\n");
  mal_heap_destroy(q.heap);
}

// A resolving parse leaves the token heap as it found it, and SqlClose
// gives back the pool that holds the resolved records.
TEST_F(QuerySemantics, HeapsAfterResolvingParse) {
  std::string one = "x";  // one token, so that the heap has its kept chunk
  qc_lex_begin(one.data());
  yylex();
  qc_lex_end();
  int32_t base = qc_token_heap_used();
  SqlId* id = SqlParse("SELECT o.*, c.name FROM qaord100 o, qacus100 c WHERE o.cust REFERS TO qacus100 "
                       "AND EXISTS (SELECT l.qty FROM qaord110 l WHERE l.order = o.ordno) AND o.ordno IN (1, 2) ORDER BY c.name",
                       1, SQL_MODE_QUIET);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(qc_token_heap_used(), base);
  uint32_t pool = id->main_pool;
  EXPECT_GT(mal_heap_used(pool), 0);
  EXPECT_EQ(SqlClose(id), 0);
  EXPECT_EQ(mal_heap_used(pool), -1);
}

// The client's own statement texts go through the whole parse and give a
// handle that closes cleanly.
TEST_F(QuerySemantics, ClientStatementsParse) {
  auto cases = read_cases(std::string(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/parse/client_statements.cases"));
  ASSERT_GT(cases.size(), 5u);
  for (const auto& c : cases) {
    int32_t err = -1;
    SqlId* id = SqlParse(c.text.c_str(), 1, SQL_MODE_QUIET, &err);
    ASSERT_NE(id, nullptr) << c.name << " error " << err;
    EXPECT_EQ(err, 0) << c.name;
    EXPECT_EQ(SqlClose(id), 0) << c.name;
  }
}

std::string g_msgs;
void collect_msg(int32_t, const char* text) { g_msgs += std::string(text) + "\n"; }

// Whole parses through SqlParse: the messages in order, the count line and
// the error number; UPDATE and DELETE with the restrictions of the
// statement's table (keys and references of the kit).
TEST_F(QuerySemantics, ParseOutcomes) {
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
      // every semantic error is reported, then the count
      {"SELECT nosuch FROM qacus100 WHERE x = 1 AND y = 2", "Unknown column 'nosuch'\nUnknown column 'x'\n"
                                                              "Unknown column 'y'\n"
                                                              "Found 3 errors during scanning/parsing .. Stopped.\n", 301},
      // a semantic error and then a syntax error: both, and the syntax error's number
      {"SELECT nosuch FROM qacus100 WHERE = 1", "Unknown column 'nosuch'\nSyntax error: '=' not expected\n"
                                                "Found 2 errors during scanning/parsing .. Stopped.\n", 302},
      {"SELECT code FROM qacus100 c WHERE EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code)", "", 0},
      {"DELETE FROM nosuch01", "Unknown table 'nosuch01'\n"
                               "Found 1 errors during scanning/parsing .. Stopped.\n", 301},
      // a refused parse gives back the sets it made (the leak check sees it)
      {"SELECT name FROM qacus100 WHERE code IN ('a', 'b') AND nosuch = 1", "Unknown column 'nosuch'\n"
                                                                          "Found 1 errors during scanning/parsing .. Stopped.\n", 301},
      {"SELECT name FROM qacus100 WHERE code IN ('a', 'b') AND = 1", "Syntax error: '=' not expected\n"
                                                                   "Found 1 errors during scanning/parsing .. Stopped.\n", 302},
      // an aggregate in WHERE fails the parse
      {"SELECT cust, COUNT(*) FROM qaord100 WHERE COUNT(*) > 1 GROUP BY cust", "Operand QpcHaving not allowed in WHERE\n"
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
