// The execution half of the call interface: binding, the status rules of
// execution and fetching, the steps that wait for the view messages, and
// the query trace (logon, changes, handle headers, fetch times).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/tests/db_role_kit.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_res.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/tests/test_role_util.h"

namespace {

std::string g_err, g_trace_handle;
void on_error_handle(int32_t, const char* text) { g_err += std::string(text) + "\n"; }
void on_trace_handle(const char* text) { g_trace_handle += text; }

// Handles print as pointers; the cases compare them masked.
std::string masked_handle(std::string s) { return std::regex_replace(s, std::regex("SqlId : 0x[0-9a-f]+"), "SqlId : %p"); }

struct Calls : ::testing::Test {
  void SetUp() override {
    g_err.clear();
    g_trace_handle.clear();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(on_error_handle));
    qp_test_seams().trace = on_trace_handle;
    qp_test_install();
    qp_trace_mask = 0;
    kdm_errno = 0;
    qp_test_seams().dbcinit = [] { return 0; };  // as logon leaves it
    qp_test_install();
  }
  void TearDown() override {
    qp_trace_mask = 0;
    sql_init_func(SQL_FUNC_ERROR, nullptr);
    sql_init_func(SQL_CRT_EXTVAR, nullptr);
    sql_init_func(SQL_GET_EXTVAR, nullptr);
    qp_test_seams().trace = nullptr;
    qp_test_seams().clock = nullptr;
    qp_test_seams().times_alloc = nullptr;
    qp_test_seams().dbcinit = nullptr;
    qp_test_install();
  }
};

TEST_F(Calls, BindingValues) {
  SqlId* q = SqlParse("select a from t where b = :s and c = :n", 1, 0);
  ASSERT_NE(q, nullptr) << g_err;
  std::string big(3071, 'x');
  const char* text = big.c_str();
  EXPECT_EQ(SqlBind(q, "s", 6, 3071, &text), 0) << g_err;
  EXPECT_EQ(strlen(q->ctx.hostvars->str), 3071u);
  EXPECT_EQ(SqlBind(q, "s", 6, 3072, &text), -1);
  EXPECT_EQ(g_err, "Size of bind variable 's' too large, size 3072, max. 3071\n");
  g_err.clear();
  // a number on a string variable
  int32_t five = 5;
  EXPECT_EQ(SqlBind(q, "s", 3, 4, &five), -1);
  EXPECT_EQ(g_err, "Illegal type assigned to s, expected [STRING]\n");
  g_err.clear();
  // the same long twice leaves the variable as it is
  ASSERT_EQ(SqlBind(q, "n", 3, 4, &five), 0);
  qc_hostvar* n = q->ctx.hostvars->next;
  ASSERT_NE(n, nullptr);
  n->flags &= ~1;  // a changed value would set it again
  EXPECT_EQ(SqlBind(q, "n", 3, 4, &five), 0);
  EXPECT_EQ(n->flags & 1, 0);
  EXPECT_EQ(n->lval, 5);
  double d = 2.5;
  EXPECT_EQ(SqlBind(q, "n", 5, 8, &d), 0);
  EXPECT_EQ(n->kind, QP_DOUBLE);
  EXPECT_EQ(n->num->digits, 255);
  // a name the query lacks is no error; noted under trace bit 2
  qp_trace_mask = QP_TRACE_BINDS;
  EXPECT_EQ(SqlBind(q, "nosuch", 3, 4, &five), 0);
  qp_trace_mask = 0;
  EXPECT_NE(g_trace_handle.find("Host variable 'nosuch' not used in query"), std::string::npos) << g_trace_handle;
  EXPECT_EQ(SqlBind(q, "n", 7, 4, &five), -1);
  EXPECT_EQ(g_err, "Type 7 not implemented in fill_where_var\n");
  g_err.clear();
  EXPECT_EQ(SqlSetRdsFull(q, 0), -1);
  EXPECT_EQ(g_err, "RDS_FULL should be at least 1\n");
  EXPECT_EQ(SqlSetRdsFull(q, 20), 0);
  EXPECT_EQ(q->rds_full, 20);
  EXPECT_EQ(SqlClose(q), 0);
}

// Every call refuses a handle whose magic byte is wrong.
// A statement bound again and again with new texts (a read executed anew
// with its last key every few rows) keeps its pool's size: each text goes
// into the copy of the last; one past the size the copy was made for gets
// a new copy, and every value reads back whole.
TEST_F(Calls, NewTextsOfAVariableDoNotGrowThePool) {
  SqlId* q = SqlParse("select a from t where b > :k", 1, 0);
  ASSERT_NE(q, nullptr) << g_err;
  auto bind_text = [&](const std::string& v, int32_t size) {
    const char* text = v.c_str();
    return SqlBind(q, "k", 6, size, &text);
  };
  ASSERT_EQ(bind_text("key 0", 8), 0) << g_err;
  int32_t used = mal_heap_used(q->exec_pool);
  for (int i = 1; i < 2000; i++) {
    std::string v = "key " + std::to_string(i);
    ASSERT_EQ(bind_text(v, 8), 0) << g_err;
    ASSERT_STREQ(q->ctx.hostvars->str, v.c_str());
  }
  EXPECT_EQ(mal_heap_used(q->exec_pool), used);
  // shorter, empty and cut at the size bound
  ASSERT_EQ(bind_text("k", 8), 0);
  EXPECT_STREQ(q->ctx.hostvars->str, "k");
  ASSERT_EQ(bind_text("", 8), 0);
  EXPECT_STREQ(q->ctx.hostvars->str, "");
  ASSERT_EQ(bind_text("abcdefghij", 8), 0);
  EXPECT_STREQ(q->ctx.hostvars->str, "abcdefgh");
  // past the room of the copy: a new one, whole
  std::string longer(100, 'z');
  ASSERT_EQ(bind_text(longer, 100), 0);
  EXPECT_EQ(std::string(q->ctx.hostvars->str), longer);
  EXPECT_GT(mal_heap_used(q->exec_pool), used);
  EXPECT_EQ(SqlClose(q), 0);
}

TEST_F(Calls, BadHandleRefused) {
  SqlId* q = SqlParse("select a from t", 1, 0);
  ASSERT_NE(q, nullptr);
  q->magic = 7;
  int32_t v = 1;
  EXPECT_EQ(SqlBind(q, "x", 3, 4, &v), -1);
  EXPECT_EQ(SqlSelectBind(q, "x", nullptr), -1);
  EXPECT_EQ(SqlSetRdsFull(q, 1), -1);
  EXPECT_EQ(SqlExec(q, 0), -1);
  EXPECT_EQ(SqlFetch(q), -1);
  EXPECT_EQ(SqlBreak(q), -1);
  EXPECT_EQ(SqlRetry(q), -1);
  EXPECT_EQ(SqlSaveRpoint(q), -1);
  EXPECT_EQ(SqlStatementKind(q), -1);
  EXPECT_EQ(SqlClose(q), -1);
  EXPECT_NE(g_err.find("Undefined SqlId ("), std::string::npos);
  q->magic = SQL_ID_MAGIC;
  EXPECT_EQ(SqlClose(q), 0);
}

TEST_F(Calls, StatusRulesAndMissingSteps) {
  SqlId* q = SqlParse("select a from t where b = :1", 1, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(SqlStatementKind(q), 1);
  EXPECT_STREQ(SqlStatementName(SqlStatementKind(q)), "select");
  EXPECT_EQ(SqlFetch(q), -1);
  EXPECT_EQ(g_err, "Query should be in Exec Status or Eval Status\n");
  g_err.clear();
  EXPECT_EQ(SqlExec(q, 100), -1);
  EXPECT_EQ(g_err, "Pseudo var '1' not binded before sql_exec()\n");
  g_err.clear();
  EXPECT_EQ(SqlRetry(q), -1);
  EXPECT_EQ(g_err, "Not a RetryPoint query\n\n");
  EXPECT_EQ(SqlClose(q), 0);

  SqlId* d = SqlParse("delete from t where a = 1", 1, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(SqlStatementName(SqlStatementKind(d)), "delete");
  // a table without a database: nothing is sent
  EXPECT_EQ(SqlExec(d, 100), -1);
  EXPECT_EQ(kdm_errno, 505);
  EXPECT_NE(g_err.find("No database specified for 't' (company 100)"), std::string::npos) << g_err;
  EXPECT_EQ(SqlFetch(d), -1);
  EXPECT_NE(g_err.find("Query is not a SELECT statement; fetch not possible"), std::string::npos) << g_err;
  EXPECT_EQ(SqlClose(d), 0);
}

// Automatic binding reads unbound variables through the host's callbacks.
TEST_F(Calls, AutomaticBind) {
  static int made = 0;
  made = 0;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(+[](const char* name, uint8_t*, const void*, void*,
                                                               uint32_t) -> void* {
                  made++;
                  return std::string(name) == "h" ? reinterpret_cast<void*>(0x10) : nullptr;
                }));
  sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(+[](void*, sql_value* v, int32_t* type, int32_t* size) {
                  v->l = 42;
                  *type = 3;
                  *size = 4;
                  return int32_t(0);
                }));
  SqlId* q = SqlParse("select a from t where b = :h and c = :nosuch", 1, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(SqlExec(q, 100), -1);
  EXPECT_EQ(q->ctx.hostvars->lval, 42);
  EXPECT_EQ(g_err, "Extern var 'nosuch' not found\n");
  EXPECT_EQ(made, 2);
  EXPECT_EQ(SqlClose(q), 0);
}

// The configured mask loses bit 0x100: octal 400 alone traces nothing.
TEST_F(Calls, TraceSettingAtLogon) {
  qp_trace_at_logon(0400);
  EXPECT_EQ(qp_trace_mask, 0u);
  EXPECT_EQ(g_trace_handle, "");
  qp_trace_at_logon(0402);
  EXPECT_EQ(qp_trace_mask, 02u);
  EXPECT_EQ(g_trace_handle, "Tracing on: TT_SQL_TRACE = 02\n");
}

// Switching bit 0x400 on dumps the open queries; the mask goes into the
// environment.
TEST_F(Calls, TraceChangeDumpsOpenQueries) {
  SqlId* q = SqlParse("select a from t", 4, 0);
  ASSERT_NE(q, nullptr);
  qp_trace_changed(0400 | 02000);
  std::string out = masked_handle(g_trace_handle);
  EXPECT_NE(out.find("---- start of query dump\n[SqlParse: before parsed] SqlId : %p - QID : " +
                     std::to_string(q->qid) + " - Status : 2\nTrans 4 (< unknown >) Query:\nselect a from t\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("---- end of query dump\n\n---- TT_SQL_TRACE set to 02000\n"), std::string::npos) << out;
  EXPECT_STREQ(getenv("TT_SQL_TRACE"), "02000");
  qp_trace_changed(0);
  EXPECT_EQ(SqlClose(q), 0);
}

// The fetch-time report, from fetch times of a fixed clock.
TEST_F(Calls, FetchTimeReport) {
  SqlId* q = SqlParse("select a from t", 3, 0);
  ASSERT_NE(q, nullptr);
  qp_trace_changed(0200);
  ASSERT_NE(q->times, nullptr);
  EXPECT_NE(g_trace_handle.find("---- initialize times\n"), std::string::npos);
  g_trace_handle.clear();
  static int64_t now = 0;
  qp_test_seams().clock = [] { return now; };
  qp_test_install();
  for (int32_t ms : {120, 400, 80}) qp_fetch_time_add(q, ms);
  EXPECT_EQ(SqlClose(q), 0);
  std::string eq(48, '='), dash(48, '-');
  EXPECT_EQ(g_trace_handle, eq + "\nFetch times of Query (QID : " + std::to_string(q->qid) +
                         ") Trans 3 (< unknown >) in SqlClose :\n\nselect a from t\n" + dash +
                         "\nNr Rows Fetched                 :     3\n"
                         "Fetch Time for 1st Row          :  0.120 sec\n"
                         "Max Fetch Time                  :  0.400 sec\n"
                         "Average Fetch Time              :  0.200 sec\n"
                         "Average Fetch Time (except Max) :  0.100 sec\n"
                         "Total Time                      :  0.600 sec\n" +
                         eq + "\n");
  qp_trace_changed(0);
}

// A fetch-time record that cannot be made: 501, a log line, and bit 0x80
// is dropped.
TEST_F(Calls, FetchTimesFail) {
  static std::string log;
  log.clear();
  al_test_tables().vm.log_hook = [](const char* t) { log += t; };
  al_test_install();
  uint32_t old = log_set_mask(LOG_HOOK);
  SqlId* q = SqlParse("select a from t", 3, 0);
  ASSERT_NE(q, nullptr);
  qp_test_seams().times_alloc = [](SqlId*) -> qp_fetch_times* { return nullptr; };
  qp_test_install();
  qp_trace_changed(0202);
  log_set_mask(old);
  al_test_tables().vm.log_hook = nullptr;
  al_test_install();
  EXPECT_EQ(kdm_errno, 501);
  EXPECT_NE(log.find("timers could not be initialized"), std::string::npos) << log;
  EXPECT_NE(g_trace_handle.find("\n---- DBG_TIMES Failed\n"), std::string::npos) << g_trace_handle;
  EXPECT_EQ(qp_trace_mask, 02u);
  qp_trace_changed(0);
  EXPECT_EQ(SqlClose(q), 0);
}

// Logon reads tt_sql_trace through the registration, and a change of the
// resource reaches the query engine.
TEST_F(Calls, LogonWritesTracingOn) {
  role_fixture::make_root();
  db_role_kit::install_customer_dictionary();
  db_role_kit kit;
  kit.begin();
  std::filesystem::create_directories(role_fixture::root + "/lib/defaults");
  std::ofstream(role_fixture::root + "/lib/defaults/db_resource") << "tt_sql_trace: 0502\n";
  al_settings.usertype = 'S';
  unsetenv("TT_SQL_TRACE");  // it would override the file
  dbc_hooks_install({.qp = &qp_dbc_hooks});
  SqlId* q = SqlParse("select c.name from qacus100 c", 1, 0);
  ASSERT_NE(q, nullptr) << g_err;
  ASSERT_EQ(kdm_logon("u1"), 0);
  // octal 502: bit 0x100 goes
  EXPECT_NE(g_trace_handle.find("Tracing on: TT_SQL_TRACE = 0102\n"), std::string::npos) << g_trace_handle;
  g_trace_handle.clear();
  qp_trace_mask = 0;
  EXPECT_EQ(al_resource_command("TT_SQL_TRACE=2000", nullptr), 0) << [] {
    std::string all;
    for (auto& l : role_fixture::logged_lines) all += l + "\n";
    return all;
  }();
  EXPECT_NE(g_trace_handle.find("---- start of query dump"), std::string::npos) << g_trace_handle;
  EXPECT_EQ(qp_trace_mask, 02000u);
  qp_trace_changed(0);
  EXPECT_EQ(SqlClose(q), 0);
  dbc_hooks_install({});
  unsetenv("TT_SQL_TRACE");
  kit.end();
  role_fixture::remove_root();
}

}  // namespace
