// Query handles: SqlParse's error reporting and numbers, SqlGetError,
// SqlClose giving back the pools, and the callback slots.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "db/lib/qp/qc_lex.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// The callbacks are plain functions without a context argument, so their output is gathered in
// these globals. SetUp empties both, which lets a test compare them whole.
std::string g_out_sql, g_trace_sql;
void collect_error_sql(int32_t line, const char* text) { g_out_sql += std::to_string(line) + ": " + text + "\n"; }
void collect_trace_sql(const char* text) { g_trace_sql += text; }

struct Handles : ::testing::Test {
  void SetUp() override {
    g_out_sql.clear();
    g_trace_sql.clear();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(collect_error_sql));
    qp_test_seams().trace = collect_trace_sql;
    // With 0 the handle keeps its query text even when no trace is on, which ParseAndClose needs
    // for its check of a->text.
    qp_test_seams().dbcinit = [] { return 0; };  // as logon leaves it
    qp_test_install();
  }
  // The callbacks and seams outlive the fixture, so they are emptied here. Otherwise a later test
  // would still write into these globals.
  void TearDown() override {
    sql_init_func(SQL_FUNC_ERROR, nullptr);
    qp_test_seams().trace = nullptr;
    qp_test_seams().dbcinit = nullptr;
    qp_test_install();
  }
};

TEST_F(Handles, ParseAndClose) {
  // Counts are compared with this starting value, so handles left open elsewhere in the process do
  // not matter.
  int32_t before = sql_open_count();
  // The text ends in blanks and names :h twice. The checks below expect the blanks gone and a
  // single host variable record.
  SqlId* a = SqlParse("select a, b :x from t where c = :h and d = :h   ", 7, 0);
  ASSERT_NE(a, nullptr) << g_out_sql;
  SqlId* b = SqlParse("delete from t where a = 1", 7, SQL_MODE_QUIET);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->qid, a->qid + 1);
  EXPECT_EQ(a->magic, SQL_ID_MAGIC);
  EXPECT_EQ(a->status, 2);
  EXPECT_EQ(a->company, 65535);
  EXPECT_EQ(a->transaction, 7);
  EXPECT_EQ(b->err.mode & SQL_MODE_QUIET, 0u);  // cleared by a successful parse
  EXPECT_STREQ(a->text, "select a, b :x from t where c = :h and d = :h");
  ASSERT_NE(a->ctx.hostvars, nullptr);  // one record per name
  EXPECT_STREQ(a->ctx.hostvars->var.name, "h");
  EXPECT_EQ(a->ctx.hostvars->next, nullptr);
  EXPECT_EQ(sql_open_count(), before + 2);
  // Both start with values that mean no success, so the checks show that SqlGetError wrote them.
  int32_t e = -1;
  std::string m = "x";
  EXPECT_EQ(SqlGetError(a, &e, &m), 0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(m, "");
  // The pool number is copied now because the handle may not be read after SqlClose.
  uint32_t pool = a->main_pool;
  EXPECT_GT(mal_heap_used(pool), 0);
  EXPECT_EQ(SqlClose(a), 0);
  EXPECT_EQ(mal_heap_used(pool), -1);  // the pool is gone
  EXPECT_EQ(SqlClose(b), 0);
  EXPECT_EQ(sql_open_count(), before);
  EXPECT_EQ(g_out_sql, "");
}

// Semantic errors are all reported, then the count line; the number is 301
// unless another was recorded first (302 for a syntax error).
TEST_F(Handles, ParseFailures) {
  // Quiet mode drops the messages but not the number: the second and third rows share one text,
  // and both expect 302.
  struct row {
    const char* text;
    uint32_t mode;
    const char* out;
    int32_t errnum;
  } rows[] = {
      {"select a from t where d = date(2001, 2, 30)\nhint array size 0 and buffer 0 rows", 0,
       "1: Illegal date format (Y:2001, M:2, D:30)\n"
       "2: Array size must be at least 1\n"
       "2: Buffer size must be at least 1\n"
       "0: Found 3 errors during scanning/parsing .. Stopped.\n",
       301},
      {"select a from t where d = date(2001, 2, 30) and", 0,
       "1: Illegal date format (Y:2001, M:2, D:30)\n"
       "1: End of Query not expected\n"
       "0: Found 2 errors during scanning/parsing .. Stopped.\n",
       302},
      {"select a from t where d = date(2001, 2, 30) and", SQL_MODE_QUIET, "", 302},
      {"delete from t where a like 'x'", SQL_MODE_QUIET, "", 301},
  };
  for (auto& r : rows) {
    g_out_sql.clear();
    // A refused parse must leave no open handle behind, so the count has to come back to this
    // value.
    int32_t before = sql_open_count();
    int32_t e = 0;
    EXPECT_EQ(SqlParse(r.text, 1, r.mode, &e), nullptr) << r.text;
    EXPECT_EQ(g_out_sql, r.out) << r.text;
    EXPECT_EQ(e, r.errnum) << r.text;
    EXPECT_EQ(sql_open_count(), before);
  }
}

// Bit 1 of dbcinit keeps the query text only while a trace that prints it
// is on; trace 0x20 prints the evaluated query after the parse.
TEST_F(Handles, KeptTextFollowsDbcinit) {
  // Being static, the variable can be read by the lambda without a capture, and each row changes
  // what the seam returns.
  static int32_t dbcinit;
  qp_test_seams().dbcinit = [] { return dbcinit; };
  qp_test_install();
  // The odd values -1, 1 and 3 drop the text unless trace 0x20, 0x80 or 0x10000 is on; trace 02
  // does not save it. The even values 0 and 2 keep it with no trace at all.
  struct row {
    int32_t dbcinit;
    uint32_t trace;
    bool kept;
  } rows[] = {
      {-1, 0, false}, {1, 02, false}, {-1, 0x20, true}, {-1, 0x80, true},
      {3, 0x10000, true}, {0, 0, true}, {2, 0, true},
  };
  for (const row& r : rows) {
    dbcinit = r.dbcinit;
    qp_trace_mask = r.trace;
    g_trace_sql.clear();
    SqlId* q = SqlParse("select a from t where b = 1  ", 1, 0);
    // Reset before the first assertion, since a failing ASSERT leaves the test at once and would
    // leave the trace on for later ones.
    qp_trace_mask = 0;
    ASSERT_NE(q, nullptr);
    if (r.kept) { EXPECT_STREQ(q->text, "select a from t where b = 1") << r.dbcinit << " " << r.trace; }
    else EXPECT_EQ(q->text, nullptr) << r.dbcinit << " " << r.trace;
    std::string line = "Evaluated Query (QID : " + std::to_string(q->qid) + ")\nselect a from t where b = 1\n";
    // The equality also checks the other direction: 0x80 and 0x10000 keep the text, yet must not
    // print this line.
    EXPECT_EQ(g_trace_sql.find(line) != std::string::npos, r.trace == 0x20) << g_trace_sql;
    EXPECT_EQ(SqlClose(q), 0);
  }
}

// Trace 0x400 shows the parse with its headers; a failed parse gives its
// number through kdm_errno too.
TEST_F(Handles, ParseTrace) {
  qp_trace_mask = 0x400;
  SqlId* q = SqlParse("select a from t", 4, 0);
  int32_t e = 0;
  SqlId* bad = SqlParse("select a from", 4, SQL_MODE_QUIET, &e);
  // Copied at once, before later calls can change kdm_errno.
  int32_t after_bad = kdm_errno;
  qp_trace_mask = 0;
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(after_bad, e);
  std::string qid = std::to_string(q->qid);
  // Handle addresses differ from run to run, so each is replaced by a fixed word before the
  // comparison.
  std::string out = std::regex_replace(g_trace_sql, std::regex("SqlId : 0x[0-9a-f]+"), "SqlId : %p");
  EXPECT_NE(out.find("[SqlParse: before parse] SqlId : %p - QID : " + qid + " - Status : 0\n"
                     "Trans 4 (< unknown >) Mode 0 Query:\nselect a from t\n"
                     "[SqlParse: after parse (e = 0)] SqlId : %p - QID : " + qid + " - Status : 2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Mode 1 Query:\nselect a from\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SqlParse failed: e = " + std::to_string(e) + "\n"), std::string::npos) << out;
  EXPECT_EQ(SqlClose(q), 0);
}

TEST_F(Handles, InvalidHandle) {
  int32_t e = 0;
  EXPECT_EQ(SqlGetError(nullptr, &e, nullptr), -1);
  EXPECT_EQ(SqlClose(nullptr), -1);
  // Both calls report the null handle, hence the message twice. "(nil)" is how glibc prints a null
  // pointer.
  EXPECT_EQ(g_out_sql, "0: Undefined SqlId ((nil)) .. can't continue\n0: Undefined SqlId ((nil)) .. can't continue\n");
}

TEST_F(Handles, CallbackSlots) {
  // Here f is only stored and compared, never called through the slot, so its signature does not
  // matter.
  auto f = reinterpret_cast<sql_func>(collect_trace_sql);
  EXPECT_EQ(sql_init_func(SQL_PUT_EXTVAR, f), nullptr);
  // sql_init_func returns what the slot held before: null on the first call, f on this one, which
  // also empties the slot.
  EXPECT_EQ(sql_init_func(SQL_PUT_EXTVAR, nullptr), f);
  EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, nullptr), reinterpret_cast<sql_func>(collect_error_sql));
  // Code 2 names no slot, so nothing is returned and the complaint goes to the trace.
  EXPECT_EQ(sql_init_func(2, f), nullptr);
  EXPECT_EQ(g_trace_sql, "Unknown function code 2 in sql_init_func\n");
  // without an error callback the message becomes a trace line
  g_trace_sql.clear();
  EXPECT_EQ(SqlParse("select", 1, 0), nullptr);
  EXPECT_NE(g_trace_sql.find("Function SQL_FUNC_ERROR not defined\n"), std::string::npos);
}

}  // namespace
