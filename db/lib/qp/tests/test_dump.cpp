// The query trace's dumps: the distribution plan, the dump of a parsed
// query, result data sets (which keep their read position) and fetched
// values. Handles and other addresses are masked as "<p>".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_dump.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qp/tests/plan_fixture.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_float.h"

namespace {

// Parses queries, builds their views for a company and compares what the dump functions write to
// the trace with the expected text. The trace hook and the SQL error callback both append to
// g_trace_dump, so a failed parse shows its message in the assertion. Because the text
// accumulates, it is cleared before a dump whose output is to be judged alone. Ids that differ
// between runs are put into the expected text in place of "#", while addresses are masked in the
// actual text. The tests of data sets and fetched values build their own input and parse no query.
std::string g_trace_dump;

// The second alternative is the form glibc prints for a null pointer, so "addr 0x7f10" and "addr
// (nil)" both become "addr <p>". A comparison of masked text therefore can't tell a null address
// from a real one.
std::string masked(const std::string& text) {
  return std::regex_replace(text, std::regex("0x[0-9a-f]+|\\(nil\\)"), "<p>");
}

class Dumps : public PlanFixture {
 protected:
  // The base fixture is set up first and the hooks are laid over it. Each change to the seams is
  // followed by qp_test_install, and the text is cleared before the trace hook goes in, so a test
  // starts with an empty dump.
  void SetUp() override {
    PlanFixture::SetUp();
    qp_code_init();
    qp_test_seams().dbcinit = [] { return 0; };  // as logon leaves it: the query text is kept
    qp_test_install();
    g_trace_dump.clear();
    qp_test_seams().trace = [](const char* t) { g_trace_dump += t; };
    qp_test_install();
    // The unary plus turns the lambda into a plain function pointer, which the cast needs. Such a
    // lambda can't capture anything, so the text has to go to a global.
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(+[](int32_t, const char* t) { g_trace_dump += t; }));
  }
  // Undoes the hooks before the base fixture is torn down, the reverse of the order in SetUp.
  void TearDown() override {
    sql_init_func(SQL_FUNC_ERROR, nullptr);
    qp_test_seams().trace = nullptr;
    qp_test_seams().dbcinit = nullptr;
    qp_test_install();
    PlanFixture::TearDown();
  }
  // A parsed query with its views built for the company.
  SqlId* planned(const char* text, uint16_t company) {
    // The steps build on each other: the parse yields the context, its tables are ordered, then
    // the views are built. EXPECT is used because the fatal ASSERT forms need a function returning
    // void; the explicit null test keeps a failed parse from being dereferenced. On success the
    // caller has to close the returned query with SqlClose.
    SqlId* id = SqlParse(text, 1, 0);
    EXPECT_NE(id, nullptr) << text << g_trace_dump;
    if (!id) return nullptr;
    EXPECT_EQ(qp_order_tables(&id->ctx), 0);
    EXPECT_GE(qp_build_views(&id->ctx, company), 0) << g_trace_dump;
    // Drops whatever parsing and planning wrote, so the caller's dump starts from empty text.
    g_trace_dump.clear();
    return id;
  }
};

// Each view, oldest first, with the driver of its first table and its
// tables; a view whose driver is not chosen yet says so.
TEST_F(Dumps, DistributionPlan) {
  struct {
    const char* text;
    uint16_t company;
    bool drivers;  // false: the tables' drivers are not chosen
    // "#" stands for the query id. In the join for company 200 the two tables have different
    // drivers, so each gets a view of its own, with o listed before c although the query names c
    // first.
    const char* want;
  } cases[] = {
      {"SELECT c.code FROM qacus100 c WHERE c.code > 'a'", 100, true,
       "Query Distribution Plan (QID : #)\n"
       "Query: SELECT c.code FROM qacus100 c WHERE c.code > 'a'\n"
       "   Driver: dr_type 'tesk' specs '' (type 031 addr <p>)\n"
       "   Tables:\n"
       "      c (DD: qacus100)\n"},
      {"SELECT c.code, o.ordno FROM qacus100 c, qaord100 o WHERE o.cust = c.code", 200, true,
       "Query Distribution Plan (QID : #)\n"
       "Query: SELECT c.code, o.ordno FROM qacus100 c, qaord100 o WHERE o.cust = c.code\n"
       "   Driver: dr_type 'oracle' specs '' (type 042 addr <p>)\n"
       "   Tables:\n"
       "      o (DD: qaord100)\n"
       "   Driver: dr_type 'tesk' specs '' (type 031 addr <p>)\n"
       "   Tables:\n"
       "      c (DD: qacus100)\n"},
      {"SELECT c.code, o.ordno FROM qacus100 c, qaord100 o WHERE o.cust = c.code", 200, false,
       "Query Distribution Plan (QID : #)\n"
       "Query: SELECT c.code, o.ordno FROM qacus100 c, qaord100 o WHERE o.cust = c.code\n"
       "   Driver: Not known at this stage\n"
       "   Tables:\n"
       "      o (DD: qaord100)\n"
       "   Driver: Not known at this stage\n"
       "   Tables:\n"
       "      c (DD: qacus100)\n"},
  };
  for (const auto& c : cases) {
    SqlId* id = planned(c.text, c.company);
    ASSERT_NE(id, nullptr);
    // Clearing the driver of each table in each view recreates the state before drivers are
    // chosen. Both the view list and the table arrays end with a null pointer.
    if (!c.drivers)
      for (db_view* v = qp_query_views(&id->ctx); v; v = v->next_query)
        for (qc_table** t = v->tables; *t; t++) (*t)->driver = nullptr;
    qp_dump_plan(id);
    // Replaces every "#" in the text, so a query added to the table must not contain one itself.
    std::string want = std::regex_replace(c.want, std::regex("#"), std::to_string(id->qid));
    EXPECT_EQ(masked(g_trace_dump), want) << c.text;
    g_trace_dump.clear();
    SqlClose(id);
  }
}

TEST_F(Dumps, FullQueryDump) {
  SqlId* id = planned("SELECT c.code, COUNT(*) :n FROM qacus100 c WHERE c.code > :low AND c.name <> 'x' "
                      "GROUP BY c.code ORDER BY c.code",
                      100);
  ASSERT_NE(id, nullptr);
  qp_dump_query(id, 0);
  // The next_eval numbers link the conditions in evaluation order: 0 leads to 1, 1 to 2, and 2
  // ends the chain with -1. Since the host variable has not been bound yet, it is listed as NULL.
  std::string want =
      "Dump of Query - Id : # - Flag 010230\n"
      "Select list of <p>:\n"
      "   Name c.code Col c.code [type 6 size 8] \n"
      "   Name COUNT() Extern n \n"
      "Table list\n"
      "   c (dd: qacus100) flag 1005 cost 0\n"
      "      Columns\n"
      "         c.code\n"
      "         c.name\n"
      "Where Expression\n"
      // the list holds its right side's members first
      "   [0]  flag 00 cost 0 next_eval 1 next -1\n"
      "      [1]  flag 01 cost 0 next_eval 2 next 2\n"
      "         Operand1: \n"
      "            Col c.name\n"
      "         Operator: <>\n"
      "         Operand2: \n"
      "            'x'\n"
      "      AND (01)\n"
      "      [2]  flag 01 cost 0 next_eval -1 next -1\n"
      "         Operand1: \n"
      "            Col c.code\n"
      "         Operator: >\n"
      "         Operand2: \n"
      "            Host var 'low' [STRING]\n"
      "   [3] End of Query\n"
      "Order By\n"
      "   c.code\n"
      "Group By\n"
      "   c.code\n"
      "\n"
      "Host variables:\n"
      "   Host var: 'low' = NULL (unref)\n";
  // Here "#" is the number of the query's main pool, not the query id that the distribution plan
  // prints.
  want = std::regex_replace(want, std::regex("#"), std::to_string(id->main_pool));
  EXPECT_EQ(masked(g_trace_dump), want);
  // a bound value is printed with its kind's form
  const char* low = "c2";
  // The address of the pointer is passed, not the text itself, so low has to stay in scope while
  // the binding is used.
  ASSERT_EQ(SqlBind(id, "low", 6, 2, &low), 0);
  g_trace_dump.clear();
  // Level 1 indents by three more blanks than level 0: the host variable line that began with
  // three blanks in the first dump now begins with six.
  qp_dump_query(id, 1);
  EXPECT_NE(g_trace_dump.find("\n      Host var: 'low' = 'c2'\n"), std::string::npos) << g_trace_dump;
  // This query has no WITH RETRY, so the heading must be absent; the next query has it and must
  // show the heading.
  EXPECT_EQ(g_trace_dump.find("Retry Expression"), std::string::npos);
  SqlClose(id);
  // a statement with a SET list and a retry tree
  id = planned("SELECT c.code FROM qacus100 c WHERE c.code > 'b' ORDER BY c.code WITH RETRY", 100);
  ASSERT_NE(id, nullptr);
  qp_dump_query(id, 0);
  EXPECT_NE(g_trace_dump.find("Retry Expression\n   [0]  flag"), std::string::npos) << g_trace_dump;
  SqlClose(id);
  // a statement the client completes shows its evaluation view instead
  id = planned("SELECT c.code, COUNT(*) :n FROM qacus100 c, qaord100 o WHERE o.cust = c.code GROUP BY c.code", 200);
  ASSERT_NE(id, nullptr);
  ASSERT_NE(id->ctx.main->plan, nullptr);
  // The evaluation view can only be looked for when the plan has a client result. The other branch
  // reports its absence as a failure and still lets the query be closed below.
  if (id->ctx.main->plan->result) {
    qp_dump_statement(&id->ctx, id->ctx.main, 0);
    EXPECT_NE(g_trace_dump.find("Evaluation View\n"), std::string::npos) << g_trace_dump;
    // The absence check is meaningful because planned emptied the text, leaving only this
    // statement's dump in it.
    EXPECT_EQ(g_trace_dump.find("Where Expression\n"), std::string::npos) << g_trace_dump;
    EXPECT_NE(g_trace_dump.find("Database View Id "), std::string::npos) << g_trace_dump;
  } else {
    ADD_FAILURE() << "the join across drivers has no client result";
  }
  SqlClose(id);
  id = SqlParse("UPDATE qacus100 SET name = 'n', status = 2 WHERE code = 'c1'", 1, 0);
  ASSERT_NE(id, nullptr) << g_trace_dump;
  // This statement comes straight from SqlParse and not through planned, so the text has to be
  // cleared by hand.
  g_trace_dump.clear();
  qp_dump_statement(&id->ctx, id->ctx.main, 0);
  // The number 2 is written bare in the statement but dumped in quotes, just like the string 'n'.
  EXPECT_NE(g_trace_dump.find("Update clause\n   qacus100.name = \n      'n'\n   qacus100.status = \n      '2'\n"),
            std::string::npos)
      << g_trace_dump;
  SqlClose(id);
}

// A database view: its driver and session, tables, the conditions it
// evaluates and its output columns; a view in a condition's operand is
// dumped where it stands.
TEST_F(Dumps, DatabaseViewDump) {
  SqlId* id = planned("SELECT c.code, MAX(c.name) FROM qacus100 c WHERE c.code > 'a' GROUP BY c.code", 100);
  ASSERT_NE(id, nullptr);
  db_view* v = qp_query_views(&id->ctx);
  ASSERT_NE(v, nullptr);
  qp_dump_view(&id->ctx, v, 1);
  std::string got = masked(g_trace_dump);
  // Each fragment is searched for separately, so their order isn't checked. Several stop right
  // before a flag or cost, which leaves those values open.
  for (const char* part : {
           "   Database View Id 1 Flag 0",
           " - Drivers:\n      dr_type 'tesk' specs '' (type 031 addr <p>)\n      db_session <p> db_server <p>\n",
           "   Database View - Tables:\n      c (dd: qacus100) flag ",
           "   Database View - Expression:\n      [0]  flag 01 cost ",
           "         Operand1: \n            Col c.code\n         Operator: >\n         Operand2: \n            'a'\n",
           "   Database View - Output Columns:\n",
           "      InColumn\n         Col c.code\n",
       })
    EXPECT_NE(got.find(part), std::string::npos) << part << "\n" << got;
  // A hinted condition is marked; the sub-queries a view's conditions use
  // are listed with their results, after its host variables.
  ASSERT_NE(v->where, nullptr);
  ASSERT_NE(v->where[0], nullptr);
  // A null-terminated list that passes the main context off as a sub-query, so that the view has
  // one to print.
  qc_ctx* subs[] = {id->ctx.main, nullptr};
  qc_ctx** had = v->subqueries;
  v->subqueries = subs;
  // Flags are printed in octal: the 01 seen in the first dump joined with 0x20 is 0x21, which
  // appears as 041 below.
  v->where[0]->taken |= 0x20;
  g_trace_dump.clear();
  qp_dump_view(&id->ctx, v, 1);
  v->where[0]->taken &= uint8_t(~0x20);
  // The borrowed list lives on this function's stack, so the view's own pointer is put back before
  // the assertions and well before SqlClose.
  v->subqueries = had;
  EXPECT_NE(g_trace_dump.find("   Database View - Expression:\n      [0] (hinted) flag 041 cost "), std::string::npos) << g_trace_dump;
  char line[80];
  // The real address is formatted into the expected line, so this comparison uses the unmasked
  // text.
  std::snprintf(line, sizeof line, "   Database View - SubQuery Results:\n      SubQuery %p\n",
                static_cast<const void*>(id->ctx.main));
  EXPECT_NE(g_trace_dump.find(line), std::string::npos) << g_trace_dump;
  EXPECT_EQ(got.find("SubQuery Results"), std::string::npos) << "none without sub-queries";
  // the same view as the operand of the client's step
  g_trace_dump.clear();
  qc_expr op{};
  op.code = QP_C_DBVIEW;
  // The operand refers to the view by its id, not by pointer; the dump has to find it among the
  // query's views.
  op.lval = v->id;
  qp_dump_operand(&id->ctx, &op, 0);
  // Searching backwards from position 0 can only match at the very start, so this also proves that
  // level 0 adds no indentation.
  EXPECT_EQ(g_trace_dump.rfind("Database View Id 1 Flag 0", 0), 0u) << g_trace_dump;
  g_trace_dump.clear();
  // No view of this query has the id 99, and the dump must say so instead of failing.
  op.lval = 99;
  qp_dump_operand(&id->ctx, &op, 0);
  EXPECT_EQ(g_trace_dump, "Database View Id 99 (not built)\n");
  SqlClose(id);
}

// A dump prints every row from the start and leaves the set where it was:
// its read position, byte position and the row read next.
TEST_F(Dumps, SetDumpsKeepTheReadPosition) {
  // The columns fill a 16-byte row: the integer at 0, four bytes of text at 4 and the double at 8.
  rds_col cols[] = {{RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1}, {RDS_TEXT, RDS_VALUE, RDS_VALUE, 4, 4, 1},
                    {RDS_DOUBLE, RDS_VALUE, RDS_VALUE, 8, 8, 1}};
  for (uint32_t mode : {uint32_t(RDS_DELTA), uint32_t(RDS_FIXED)}) {
    // The total of 39 and the row size of 16 reappear in the info line as "Size 16 39".
    RDS* s = rds_create(16 + 8 + 15, 16, 3, cols, mode);
    ASSERT_NE(s, nullptr);
    for (int i = 1; i <= 3; i++) {
      uint8_t row[16] = {};
      rds_put_long(s, 0, row, i * 10);
      // Rows 2 and 3 share their text, so the delta form of row 3 has no column 2: "[3] 1:30
      // 3:0.750000".
      std::memcpy(row + 4, i >= 2 ? "bb  " : "a   ", 4);
      rds_put_double(s, 2, row, i / 4.0);
      ASSERT_EQ(rds_add_row(s, row), 0);
    }
    rds_rewind(s);
    uint8_t row[16];
    // Reading one row first moves the position off the start. A dump that left the set rewound
    // would make the later read return 10 instead of 20.
    ASSERT_EQ(rds_next_row(s, row), 0);
    uint32_t position = s->position, bytepos = s->bytepos;
    g_trace_dump.clear();
    qp_rds_full_info(s, 1);
    qp_rds_info(s, 0);
    EXPECT_EQ(s->position, position) << mode;
    EXPECT_EQ(s->bytepos, bytepos) << mode;
    ASSERT_EQ(rds_next_row(s, row), 0);
    EXPECT_EQ(rds_get_long(s, 0, row), 20) << mode;
    std::string rows = "10 a    0.250000 \n      20 bb   0.500000 \n      30 bb   0.750000 \n";
    EXPECT_NE(g_trace_dump.find("   Dump Info on RDS:\n   MalId 0 - Size 16 39 - Flag "), std::string::npos) << g_trace_dump;
    // Columns are numbered from 0 in this list, so [ 1] is the text column at offset 4; the coded
    // rows further down number them from 1.
    EXPECT_NE(g_trace_dump.find("      [ 1] type   6 dept   1 size   4 offset   4\n"), std::string::npos) << g_trace_dump;
    EXPECT_NE(g_trace_dump.find("      " + rows), std::string::npos) << g_trace_dump;
    EXPECT_NE(g_trace_dump.find("Info on RDS:\n"), std::string::npos);
    bool delta = mode == RDS_DELTA;
    // a delta set's rows a second time as stored: what changed per row
    const char* coded = "      [1] 1:10  2:a    3:0.250000 \n      [2] 1:20  2:bb   3:0.500000 \n"
                        "      [3] 1:30  3:0.750000 \n";
    // Comparing with delta checks both ways: the coded rows must appear for the delta set and must
    // be missing for the fixed one.
    EXPECT_EQ(g_trace_dump.find(coded) != std::string::npos, delta) << g_trace_dump;
    EXPECT_EQ(g_trace_dump.find("Reduction at entry 1, total used ") != std::string::npos, delta) << g_trace_dump;
    rds_free(s);
  }
}

// Fetched values by dictionary type, to a stream or to the trace.
TEST_F(Dumps, PutExtvarFormatsByType) {
  uint8_t f[4], d[8];
  al_put_float(1.5, f);
  al_put_double(-2.25, d);
  // Integers are stored big-endian and signed: FF FE reads as -2, and 00 00 01 00 as 256.
  const uint8_t b1[] = {7}, b2[] = {0xFF, 0xFE}, b4[] = {0, 0, 1, 0};
  struct {
    const void* value;
    int32_t type;
    int32_t size;
    // Text ends at a NUL or at the given size, whichever comes first: "abc\0zz" with size 6 and
    // "abcdef" with size 3 both print 'abc'. Type 0 prints nothing, while an unknown type prints a
    // message in place of the value.
    const char* want;
  } cases[] = {
      {b1, 1, 1, "  7 "},      {b1, 11, 1, "  7 "},      {b2, 2, 2, "   -2 "},  {b4, 3, 4, "    256 "},
      {b4, 7, 4, "    256 "},  {f, 4, 4, "1.5000 "},     {d, 5, 8, "-2.2500 "}, {"abc\0zz", 6, 6, "'abc' "},
      {"abcdef", 14, 3, "'abc' "}, {b1, 0, 1, ""},        {b1, 13, 1, "Illegal type 13 in put_extvar\n"},
  };
  for (const auto& c : cases) {
    char* buf = nullptr;
    size_t n = 0;
    FILE* out = open_memstream(&buf, &n);
    put_extvar(c.value, c.type, c.size, out);
    // The stream has to be closed before buf and n are read, since open_memstream only updates
    // them on a flush or close. The buffer then belongs to the caller, hence the free.
    std::fclose(out);
    EXPECT_EQ(std::string(buf, n), c.want) << c.type;
    std::free(buf);
    g_trace_dump.clear();
    // A null stream sends the output to the trace, and the text must be the same as in the stream.
    put_extvar(c.value, c.type, c.size, nullptr);
    EXPECT_EQ(g_trace_dump, c.want) << c.type;
  }
}

TEST_F(Dumps, NameHelpers) {
  // The bits of 0x48 set beside the 2 must not hide the function's name. A code without a name,
  // such as 1 below, gets a fallback text and not a null pointer.
  EXPECT_STREQ(qp_item_function_name(0x48 | 2), "COUNT");
  EXPECT_STREQ(qp_item_function_name(7), "EXISTS");
  EXPECT_STREQ(qp_item_function_name(1), "Unknown QP function");
  EXPECT_STREQ(qp_hostvar_type_name(2), "[STRING]");
  EXPECT_STREQ(qp_hostvar_type_name(5), "[COMBINED]");
  EXPECT_STREQ(qp_hostvar_type_name(9), "??");
  EXPECT_STREQ(qp_arith_name(QP_IDIV), "\\");
  EXPECT_STREQ(qp_arith_name(QP_INDEX), "INDEXING");
  EXPECT_STREQ(qp_arith_name(QP_RNG), "Unknown operator");
}

}  // namespace
