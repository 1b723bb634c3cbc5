// Index-ordered reads and reference queries against tvxdrv, as a driver
// library (D) and on a pipe (P): the statement texts of the read shapes,
// walks in key order on a unique index and on one with duplicates, the
// open set that a next goes on with, the end-of-set errors, locked and
// delayed reads that an update follows, the callbacks put back on every
// way out, and the child searches over a combined column.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_eval.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

std::string slot17(const std::string& s) {
  char b[32];
  std::snprintf(b, sizeof b, "%-17s", s.c_str());
  return b;
}

// otrow100: id (long, key 1), grp (string of 4, key 2 with duplicates),
// qty (short) and amt (float), combined as qa (key 3, unique).
void put_dictionaries() {
  DictTest::put_file("dot.pd", "D\n:N    id\n:T    l\n:DIGV 9\nD\n:N    grp\n:T    s\n:CL   4\n"
                               "D\n:N    qty\n:T    i\n:DIGV 4\nD\n:N    amt\n:T    f\n:DIGV 5\n:DIGA 2\n"
                               "D\n:N    txt\n:T    s\n:CL   6\nD\n:N    byt\n:T    b\n:DIGV 3\n"
                               "D\n:N    dbl\n:T    d\n:DIGV 9\n:DIGA 2\nD\n:N    day\n:T    t\n");
  auto field = [](const std::string& name, const char* dom) { return "F\n:N    " + name + "\n:DO   " + dom + "\n"; };
  auto key = [](int nr, bool dup, const std::string& col) {
    return "I\n:I    " + std::to_string(nr) + "\n:A    1\n:DU   " + (dup ? "1" : "0") + "\n:KEYF " + slot17(col) + "\n";
  };
  DictTest::put_file("dotrow100", ":V    1\nD\n:T    Rows\n" + field("otrow100.id", "otid") + field("otrow100.grp", "otgrp") +
                                      field("otrow100.qty", "otqty") + field("otrow100.amt", "otamt") +
                                      "F\n:N    otrow100.qa\n:C    " + slot17("otrow100.qty") + slot17("otrow100.amt") +
                                      "\n" + key(1, false, "otrow100.id") + key(2, true, "otrow100.grp") +
                                      key(3, false, "otrow100.qa"));
  // otkin100: a key of every kind over texts, bytes, shorts, doubles and
  // days: id (key 1); txt (2, duplicates); byt and sh (3, unique); dbl
  // and txt (4, duplicates); day (5, duplicates); txt and byt (6, unique).
  auto key2 = [](int nr, bool dup, const std::string& a, const std::string& b) {
    return "I\n:I    " + std::to_string(nr) + "\n:A    1\n:DU   " + (dup ? "1" : "0") + "\n:KEYF " + slot17(a) +
           slot17(b) + "\n";
  };
  DictTest::put_file("dotkin100", ":V    1\nD\n:T    Kinds\n" + field("otkin100.id", "otid") +
                                      field("otkin100.txt", "ottxt") + field("otkin100.byt", "otbyt") +
                                      field("otkin100.sh", "otqty") + field("otkin100.dbl", "otdbl") +
                                      field("otkin100.day", "otday") + key(1, false, "otkin100.id") +
                                      key(2, true, "otkin100.txt") + key2(3, false, "otkin100.byt", "otkin100.sh") +
                                      key2(4, true, "otkin100.dbl", "otkin100.txt") + key(5, true, "otkin100.day") +
                                      key2(6, false, "otkin100.txt", "otkin100.byt"));
}

// The table bound to a record of its own.
struct rows_table {
  kdm_cursor* d = nullptr;
  dd_table* dd = nullptr;
  std::vector<uint8_t> rec;
  int open(int32_t trans) {
    dd = dd_read_table("otrow100");
    if (!dd) return -1;
    rec.assign(size_t(dd->int_len) + 8, 0);
    kdm_host_column h{};
    h.address = rec.data();
    return kdm_open(&d, "otrow100", 100, &h, 0, trans);
  }
  void close() {
    kdm_close(d);
    d = nullptr;
  }
  uint8_t* at(const char* col) { return rec.data() + dd_find_column((std::string("otrow100.") + col).c_str())->offset; }
  void set(int32_t id, const char* grp = "", int16_t qty = 0, float amt = 0) {
    std::memcpy(rec.data(), dd->defrow, std::min<size_t>(rec.size(), dd->defrow_len));
    dd_put_be32(at("id"), uint32_t(id));
    std::memset(at("grp"), ' ', 4);
    std::memcpy(at("grp"), grp, std::strlen(grp));
    dd_put_be16(at("qty"), uint16_t(qty));
    std::memcpy(at("amt"), &amt, 4);
  }
  int32_t id() { return int32_t(dd_get_be32(at("id"))); }
  std::string grp() {
    std::string s(reinterpret_cast<char*>(at("grp")), 4);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  int act(int action, uint32_t flags = 0) { return kdm_row_action(d, action, flags, 0xFFFF); }
  int change_order(uint32_t k) { return kdm_table_action(d, KDM_T_CHANGE_ORDER, &k, 0xFFFF); }
  // The ids read by a first (or last) read and its nexts (prevs) until
  // the end; the end's error as the last entry when it is not 110.
  std::vector<int32_t> walk(int start, int step, uint32_t flags = 0) {
    std::vector<int32_t> out;
    for (int a = start; out.size() < 50; a = step) {
      if (act(a, flags) != 0) {
        if (kdm_errno != 110) out.push_back(-kdm_errno);
        break;
      }
      out.push_back(id());
    }
    return out;
  }
};

struct driver_case {
  const char* letter;
  const char* name;
};

std::string g_errors;
void error_callback(int32_t, const char* text) { g_errors += std::string(text) + "\n"; }
void* host_create(const char*, uint8_t*, const void*, void*, uint32_t) { return nullptr; }

// A connection of the file that a driver has closed (a driver process may
// still be going), with stand-ins of the driver's functions that an index
// of the first layout is made of.
sqlite3* open_file(const std::string& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_create_collation(db, "TVX", SQLITE_UTF8, nullptr, [](void*, int n1, const void* a, int n2, const void* b) {
    int r = std::memcmp(a, b, size_t(std::min(n1, n2)));
    return r ? r : n1 - n2;
  });
  sqlite3_create_function(
      db, "tvx_int", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* cx, int, sqlite3_value** v) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v[0]));
        int n = sqlite3_value_bytes(v[0]);
        int64_t x = n > 0 && p && (p[0] & 0x80) ? -1 : 0;
        for (int i = 0; i < n; i++) x = int64_t(uint64_t(x) << 8 | p[i]);
        sqlite3_result_int64(cx, x);
      },
      nullptr, nullptr);
  return db;
}

// Runs a script of tests/layout on the file.
void to_first_layout(const std::string& file, const char* script) {
  std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/db/lib/qp/tests/layout/" + script);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty()) << script;
  sqlite3* db = open_file(file);
  EXPECT_EQ(sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The names of the key indexes of t_otkin100, one a line.
std::string key_indexes(const std::string& file) {
  sqlite3* db = open_file(file);
  sqlite3_stmt* q = nullptr;
  std::string out;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 't_otkin100' "
                               "AND name LIKE 't_otkin100_k%' ORDER BY name",
                               -1, &q, nullptr),
            SQLITE_OK);
  while (sqlite3_step(q) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) + std::string("\n");
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

class Ordered : public DictTest, public ::testing::WithParamInterface<driver_case> {
 protected:
  static void SetUpTestSuite() {
    DictTest::SetUpTestSuite();
    al_init("tolvex");  // resources are read under the program's name
    tvxdrv_kit_ipc_info(root(), {"tesk_tvp"});
  }
  void SetUp() override {
    DictTest::SetUp();
    tvxdrv_kit_fresh(root(), std::string("otrow100:*:") + GetParam().name + "\n");
    put_dictionaries();
    dd_forget_all();
    init_local_dd();
    TSSset_iso_locale();
    qp_code_init();
    dbc_hooks_install({.qp = &qp_dbc_hooks});
    qp_ordered_reset();
    g_errors.clear();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(error_callback));
    al_settings.usertype = 'S';
  }
  void start(const char* resources = "ssts_set_rows: 0\n") {
    std::filesystem::create_directories(root() + "/lib/defaults");
    std::ofstream(root() + "/lib/defaults/db_resource") << resources;
    ASSERT_EQ(kdm_logon("tst"), 0);
    set_server_death_handler([] {});
    trans = dbc_start_transaction("t1");
    ASSERT_GT(trans, 0);
    ASSERT_EQ(t.open(trans), 0) << kdm_errno << log_text();
    uint32_t arg = 0;
    ASSERT_EQ(kdm_table_action(t.d, KDM_T_CREATE_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  }
  void TearDown() override {
    t.close();
    dbc_detach_all();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    sql_init_func(SQL_FUNC_ERROR, nullptr);
    std::remove((root() + "/lib/defaults/db_resource").c_str());
    DictTest::TearDown();
  }
  // The reads of EveryIndexKindReadsInTheEvaluatorsOrder; with first_layout
  // the file is turned into the first layout after the rows are written.
  void index_kinds(bool first_layout);
  // A table of company 100 made and bound to a record of its own.
  void open_created(const char* table, dd_table** dd, std::vector<uint8_t>* rec, kdm_cursor** d) {
    *dd = dd_read_table(table);
    ASSERT_NE(*dd, nullptr);
    rec->assign(size_t((*dd)->int_len) + 8, 0);
    kdm_host_column h{};
    h.address = rec->data();
    ASSERT_EQ(kdm_open(d, table, 100, &h, 0, trans), 0);
    uint32_t arg = 0;
    ASSERT_EQ(kdm_table_action(*d, KDM_T_CREATE_TABLE, &arg, 0xFFFF), 0);
  }
  // Rows id 1-7: groups b, a, b, c, a, b, a; qty 70 down to 10.
  void fill() {
    const char* groups[] = {"b", "a", "b", "c", "a", "b", "a"};
    for (int i = 0; i < 7; i++) {
      t.set(i + 1, groups[i], int16_t(70 - 10 * i), 1.25f * float(i));
      ASSERT_EQ(t.act(22), 0) << kdm_errno << log_text();
    }
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  }
  // Without row 2, a db_first: its open set holds 1, 3 and 4.
  void first_before_a_gap() {
    t.set(2);
    ASSERT_EQ(t.act(14), 0);
    ASSERT_EQ(t.act(21), 0);
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
    ASSERT_EQ(t.act(1), 0);
    ASSERT_EQ(t.id(), 1);
  }
  int32_t trans = 0;
  rows_table t;
};

// The statements of the read shapes: the key values as host variables,
// the primary key completing the position on an index with duplicates.
// The key of first and last in a multibyte column: the locale's lowest and
// highest multibyte characters of database strings over the column's size
// (whole characters, blanks behind); in single-byte mode those of the sort
// order, as for a plain string.
TEST(OrderedBounds, MultibyteKeyColumnsTakeTheLocalesCharacters) {
  dd_column mb{};
  mb.type = DD_MBSTRING;
  mb.size = 10;
  mb.offset = 0;
  std::snprintf(mb.name, sizeof mb.name, "%s", "qambs100.text");
  std::vector<dd_column*> cols{&mb};
  uint8_t row[10];
  TSSset_iso_locale();
  ASSERT_EQ(ssts_key_bounds(cols, false, row), 0);
  std::string single_low(reinterpret_cast<char*>(row), 10);
  EXPECT_EQ(single_low, std::string(10, single_low[0])) << "one character of the sort order, repeated";
  // A multibyte locale whose database strings run from 0x9B000141 to
  // 0x9B00FFFF.
  TSSreset_iso_locale();
  uint32_t saved_min = tss_cur_locale.tss_codes[TSS_DB_MB_MIN], saved_max = tss_cur_locale.tss_codes[TSS_DB_MB_MAX];
  tss_cur_locale.tss_codes[TSS_DB_MB_MIN] = 0x9B000141;
  tss_cur_locale.tss_codes[TSS_DB_MB_MAX] = 0x9B00FFFF;
  ASSERT_EQ(TSSsingle_byte(), 0);
  ASSERT_EQ(ssts_key_bounds(cols, false, row), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 10), std::string("\x9B\x00\x01\x41\x9B\x00\x01\x41  ", 10));
  ASSERT_EQ(ssts_key_bounds(cols, true, row), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 10), std::string("\x9B\x00\xFF\xFF\x9B\x00\xFF\xFF  ", 10));
  tss_cur_locale.tss_codes[TSS_DB_MB_MIN] = saved_min;
  tss_cur_locale.tss_codes[TSS_DB_MB_MAX] = saved_max;
  TSSset_iso_locale();
}

TEST_P(Ordered, StatementTexts) {
  start();
  const dd_table* dd = dd_read_table("otrow100");
  const std::string tail = " AS SET WITH 3 ROWS";
  struct {
    int action, index;
    std::string want;
  } cases[] = {
      {5, 2,
       "SELECT otrow100.* WHERE otrow100._index2 > { :1 } OR ( otrow100._index2 = { :1 } AND otrow100._index1 > { :2 } ) "
       "ORDER BY  otrow100.grp ASC,  otrow100.id ASC"},
      {15, 2,
       "SELECT otrow100.* WHERE otrow100._index2 = { :1 } AND otrow100._index1 = { :2 } ORDER BY  otrow100.grp ASC,  "
       "otrow100.id ASC"},
      {8, 2,
       "SELECT otrow100.* WHERE otrow100._index2 < { :1 } OR ( otrow100._index2 = { :1 } AND otrow100._index1 < { :2 } ) "
       "ORDER BY  otrow100.grp DESC,  otrow100.id DESC"},
      {1, 1, "SELECT otrow100.* WHERE otrow100._index1 >= { :1 } ORDER BY  otrow100.id ASC"},
      {32, 1, "SELECT otrow100.* WHERE otrow100._index1 <= { :1 } ORDER BY  otrow100.id DESC"},
      {53, 1, "SELECT otrow100.* WHERE otrow100._index1 > { :1 } ORDER BY  otrow100.id ASC"},
      {13, 1, "SELECT otrow100.* WHERE otrow100._index1 = { :1 } "},
      {15, 1, "SELECT otrow100.* WHERE otrow100._index1 = { :1 } "},
      {13, 2, "SELECT otrow100.* WHERE otrow100._index2 = { :1 } ORDER BY  otrow100.grp ASC,  otrow100.id ASC"},
      {11, 3, "SELECT otrow100.* WHERE otrow100._index3 >= { :1, :2 } ORDER BY  otrow100.qty ASC,  otrow100.amt ASC"},
      {20, 3, "SELECT otrow100.* WHERE otrow100._index3 <= { :1, :2 } ORDER BY  otrow100.qty DESC,  otrow100.amt DESC"},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_EQ(ssts_statement(dd, c.index, c.action, 3, &got), 0) << c.action;
    EXPECT_EQ(got, c.want + tail) << "action " << c.action << " index " << c.index;
    // every text is one the query engine takes
    SqlId* q = SqlParse(got.c_str(), trans, 0);
    EXPECT_NE(q, nullptr) << got << g_errors;
    if (q) SqlClose(q);
  }
  std::string got;
  EXPECT_EQ(ssts_statement(dd, 1, 25, 3, &got), -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(logged("Qtype (d) 25 (o) 31")) << log_text();
  EXPECT_EQ(ssts_statement(dd, 9, 1, 3, &got), -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(logged("Get key desription failed")) << log_text();
}

// Rows per round trip: the resource when above 0, else 3.
TEST_P(Ordered, RowsPerRoundTrip) {
  struct {
    const char* resources;
    int32_t rows;
  } cases[] = {{"ssts_set_rows: 0\n", 3}, {"", 3}, {"ssts_set_rows: 5\n", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resources);
    start(c.resources);
    qp_ordered_reset();
    EXPECT_EQ(ssts_rows(), c.rows);
    TearDown();
    SetUp();
  }
}

// db_first and db_next walk the table in key order, on the primary key and
// on an index with duplicates (their order by primary key); db_last and
// db_prev walk it backwards; every flavour (plain, locked, delayed, 51)
// reads the same rows.
TEST_P(Ordered, WalksInKeyOrder) {
  start();
  fill();
  struct {
    uint32_t index;
    int first, next;
    std::vector<int32_t> want;
  } cases[] = {
      {1, 1, 5, {1, 2, 3, 4, 5, 6, 7}},    {1, 2, 6, {1, 2, 3, 4, 5, 6, 7}},  {1, 31, 33, {1, 2, 3, 4, 5, 6, 7}},
      {1, 51, 53, {1, 2, 3, 4, 5, 6, 7}},  {1, 3, 7, {7, 6, 5, 4, 3, 2, 1}},  {1, 32, 34, {7, 6, 5, 4, 3, 2, 1}},
      {2, 1, 5, {2, 5, 7, 1, 3, 6, 4}},    {2, 2, 6, {2, 5, 7, 1, 3, 6, 4}},  {2, 3, 7, {4, 6, 3, 1, 7, 5, 2}},
      {3, 1, 5, {7, 6, 5, 4, 3, 2, 1}},    {3, 4, 8, {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + " actions " + std::to_string(c.first) + "/" +
                 std::to_string(c.next));
    ASSERT_EQ(t.change_order(c.index), 0);
    EXPECT_EQ(t.walk(c.first, c.next), c.want) << log_text() << g_errors;
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  }
  EXPECT_EQ(g_errors, "");
}

// A next after a first goes on with the open set while rows are left (3
// per round trip): no statement is executed again until they are used up.
TEST_P(Ordered, NextGoesOnWithTheOpenSet) {
  start();
  fill();
  qp_ordered_reset();
  ASSERT_EQ(t.act(1), 0);
  EXPECT_EQ(ssts_executions(), 1);
  ASSERT_EQ(t.act(5), 0);
  ASSERT_EQ(t.act(5), 0);
  EXPECT_EQ(t.id(), 3);
  EXPECT_EQ(ssts_executions(), 1) << "rows 2 and 3 came with the first";
  ASSERT_EQ(t.act(5), 0);
  EXPECT_EQ(t.id(), 4);
  EXPECT_EQ(ssts_executions(), 2) << "the set was used up";
  // a prev turns round: a new statement from the saved position
  ASSERT_EQ(t.act(7), 0);
  EXPECT_EQ(t.id(), 3);
  EXPECT_EQ(ssts_executions(), 3);
  // eq on the primary key is a row request, eq on another index a statement
  t.set(6);
  ASSERT_EQ(t.act(13), 0);
  EXPECT_EQ(t.grp(), "b");
  EXPECT_EQ(ssts_executions(), 3);
  ASSERT_EQ(t.change_order(2), 0);
  t.set(0, "c");
  ASSERT_EQ(t.act(13), 0) << kdm_errno << log_text();
  EXPECT_EQ(t.id(), 4);
  EXPECT_EQ(ssts_executions(), 4);
}

// A row written in the table stops the open set: the next read starts
// afresh from the saved position and sees the new row.
TEST_P(Ordered, AWriteStopsTheOpenSet) {
  start();
  fill();
  first_before_a_gap();
  rows_table other;
  ASSERT_EQ(other.open(trans), 0);
  other.set(2, "n");
  ASSERT_EQ(other.act(22), 0) << kdm_errno << log_text();
  EXPECT_EQ(t.walk(5, 5), (std::vector<int32_t>{2, 3, 4, 5, 6, 7})) << log_text();
  other.close();
}

// Another transaction's commit on the table stops the open set as well.
TEST_P(Ordered, AnotherTransactionsCommitStopsTheOpenSet) {
  start();
  fill();
  first_before_a_gap();
  int32_t t2 = dbc_start_transaction("t2");
  rows_table other;
  ASSERT_EQ(other.open(t2), 0);
  other.set(2, "n");
  ASSERT_EQ(other.act(22), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, t2), 0) << kdm_errno << log_text();
  other.close();
  EXPECT_EQ(t.walk(5, 5), (std::vector<int32_t>{2, 3, 4, 5, 6, 7})) << log_text();
}

// A commit of another program on the store's file (not a driver: it
// takes no gate and says nothing to the driver) between two round trips of
// nexts: the rows the client holds stay as they were read, and the next
// trip reads what the file now holds, not what the last trip's read,
// which a next goes on with, saw. Rows 1-10, three a trip: the first read
// gives 1-3, the nexts' first trip 4-6 (its read goes on at 7); row 8 is
// deleted before the trip after. Then again from a new first, row 9.
TEST_P(Ordered, AnotherProgramsCommitIsSeenByTheNextTrip) {
  start();
  fill();
  for (int i = 8; i <= 10; i++) {
    t.set(i, "d", int16_t(i), 0);
    ASSERT_EQ(t.act(22), 0) << kdm_errno << log_text();
  }
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  const std::string file = root() + "/db/" + GetParam().name + ".sqlite";
  sqlite3* other = open_file(file);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(tvx_store_functions(other));  // the keys' indexes are of sort keys
  auto remove = [&](int id) {
    char sql[80];
    std::snprintf(sql, sizeof sql, "DELETE FROM t_otrow100 WHERE _key = x'%08x'", unsigned(id));
    ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    ASSERT_EQ(sqlite3_changes(other), 1) << id;
  };
  for (auto [gone, want] : {std::pair{8, std::vector<int32_t>{5, 6, 7, 9, 10}}, {9, {5, 6, 7, 10}}}) {
    SCOPED_TRACE("row " + std::to_string(gone));
    ASSERT_EQ(t.act(1), 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(t.act(5), 0);
    ASSERT_EQ(t.id(), 4);
    remove(gone);
    EXPECT_EQ(t.walk(5, 5), want) << log_text();
  }
  sqlite3_close(other);
}

// Every open query closed behind the reads' back (as the end of a process
// closes them all): the next read starts afresh, and closing the cursor
// later touches none of them.
TEST_P(Ordered, QueriesClosedBehindItsBack) {
  start();
  fill();
  ASSERT_EQ(t.act(1), 0);
  ASSERT_EQ(t.act(5), 0);
  while (SqlId* q = sql_open_queries()) ASSERT_EQ(SqlClose(q), 0);
  ASSERT_EQ(t.act(5), 0) << kdm_errno << log_text();
  EXPECT_EQ(t.id(), 3);
  while (SqlId* q = sql_open_queries()) ASSERT_EQ(SqlClose(q), 0);
  t.close();
  EXPECT_EQ(sql_open_count(), 0);
}

// Reads from the record's key: gt, ge, eq, lt and le on a unique index,
// on one with duplicates, and on a combined key whose float part is bound
// as a double.
TEST_P(Ordered, ReadsFromTheRecordsKey) {
  start();
  fill();
  struct {
    uint32_t index;
    int action;
    int32_t id;
    const char* grp;
    int16_t qty;
    float amt;
    int32_t want;  // the id read, or -error
  } cases[] = {
      {1, 9, 3, "", 0, 0, 4},       {1, 11, 3, "", 0, 0, 3},     {1, 17, 3, "", 0, 0, 2},
      {1, 19, 3, "", 0, 0, 3},      {1, 9, 7, "", 0, 0, -111},   {1, 17, 1, "", 0, 0, -111},
      {1, 10, 0, "", 0, 0, 1},      {2, 11, 0, "b", 0, 0, 1},    {2, 9, 0, "b", 0, 0, 4},
      {2, 17, 0, "b", 0, 0, 7},     {2, 13, 0, "d", 0, 0, -111}, {2, 19, 0, "c", 0, 0, 4},
      {3, 11, 0, "", 30, 5.0f, 5},  {3, 11, 0, "", 30, 5.1f, 4}, {3, 19, 0, "", 30, 5.1f, 5},
      {3, 13, 0, "", 40, 3.75f, 4}, {3, 9, 0, "", 70, 0, -111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + " action " + std::to_string(c.action) + " id " +
                 std::to_string(c.id) + " grp " + c.grp + " qty " + std::to_string(c.qty));
    ASSERT_EQ(t.change_order(c.index), 0);
    t.set(c.id, c.grp, c.qty, c.amt);
    int rc = t.act(c.action);
    EXPECT_EQ(rc == 0 ? t.id() : -kdm_errno, c.want) << log_text() << g_errors;
  }
}

// The end of a set and a row that went: first on an empty table 110 (flag
// 16 takes it as success), curr on a deleted row 112, next past the end
// 110 again without a new statement.
TEST_P(Ordered, EndOfSetErrors) {
  start();
  EXPECT_NE(t.act(1), 0);
  EXPECT_EQ(kdm_errno, 110);
  EXPECT_NE(t.act(3), 0);
  EXPECT_EQ(kdm_errno, 110);
  EXPECT_EQ(t.act(1, 16), 0);
  EXPECT_EQ(kdm_errno, 0);
  fill();
  ASSERT_EQ(t.change_order(2), 0);
  t.set(0, "c");
  ASSERT_EQ(t.act(11), 0);
  ASSERT_EQ(t.id(), 4);
  int32_t execs = ssts_executions();
  EXPECT_NE(t.act(5), 0);
  EXPECT_EQ(kdm_errno, 110);
  EXPECT_EQ(ssts_executions(), execs) << "the end came from the open set";
  // curr of a row deleted meanwhile
  t.set(2);
  ASSERT_EQ(t.change_order(1), 0);
  ASSERT_EQ(t.act(11), 0);
  ASSERT_EQ(t.act(15), 0);
  EXPECT_EQ(t.id(), 2);
  {
    rows_table other;
    int32_t t2 = dbc_start_transaction("t2");
    ASSERT_EQ(other.open(t2), 0);
    other.set(2);
    ASSERT_EQ(other.act(14), 0);
    ASSERT_EQ(other.act(21), 0);
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, t2), 0) << kdm_errno << log_text();
    other.close();
  }
  EXPECT_NE(t.act(15), 0);
  EXPECT_EQ(kdm_errno, 112);
}

// A locked read is followed by an update and a delete; so is a delayed
// read in delayed-lock mode, whose row the update sends as it was read.
TEST_P(Ordered, LockedAndDelayedReadsAllowUpdates) {
  start();
  fill();
  ASSERT_EQ(t.act(2), 0) << kdm_errno << log_text();
  ASSERT_EQ(t.id(), 1);
  std::memcpy(t.at("grp"), "z   ", 4);
  ASSERT_EQ(t.act(23), 0) << kdm_errno << log_text();
  ASSERT_EQ(t.act(6), 0) << kdm_errno << log_text();
  ASSERT_EQ(t.id(), 2);
  ASSERT_EQ(t.act(21), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  t.set(1);
  ASSERT_EQ(t.act(13), 0);
  EXPECT_EQ(t.grp(), "z");
  t.set(2);
  EXPECT_NE(t.act(13), 0);
  EXPECT_EQ(kdm_errno, 111);
  // delayed: db_first(delayed) and db_update(delayed)
  ASSERT_EQ(t.act(31), 0) << kdm_errno << log_text();
  ASSERT_EQ(t.id(), 1);
  std::memcpy(t.at("grp"), "y   ", 4);
  ASSERT_EQ(t.act(42), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  t.set(1);
  ASSERT_EQ(t.act(13), 0);
  EXPECT_EQ(t.grp(), "y");
}

// The host's callbacks are back after every read, a failed one too, and a
// read that is refused before any statement.
TEST_P(Ordered, CallbacksArePutBack) {
  start();
  auto mine = reinterpret_cast<sql_func>(host_create);
  sql_init_func(SQL_CRT_EXTVAR, mine);
  EXPECT_NE(t.act(1), 0) << "empty";
  fill();
  ASSERT_EQ(t.act(1), 0);
  ASSERT_EQ(t.act(5), 0);
  EXPECT_NE(t.act(25), 0);
  EXPECT_EQ(sql_init_func(SQL_CRT_EXTVAR, nullptr), mine);
  EXPECT_EQ(sql_init_func(SQL_PUT_EXTVAR, nullptr), nullptr);
}

// The child searches of the reference code over a combined column of two
// parts (a short and a float, bound as a long and a double): the texts,
// the test that finds one row, and the delete and the rewrite of every
// referring row; a value that no row has touches nothing.
TEST_P(Ordered, ReferenceQueries) {
  start();
  const dd_table* dd = dd_read_table("otrow100");
  dd_column* parts[] = {dd_find_column("otrow100.qty"), dd_find_column("otrow100.amt"), nullptr};
  EXPECT_EQ(ref_query_text(dd, parts, 2),
            "SELECT FOR UPDATE otrow100.* FROM otrow100  WHERE { otrow100.qty ,otrow100.amt } = { :1 ,:2 }");
  EXPECT_EQ(ref_query_text(dd, parts, 1),
            "SELECT otrow100.id FROM otrow100  WHERE { otrow100.qty ,otrow100.amt } = { :1 ,:2 } AS SET WITH 1 "
            "ROWS ");
  fill();
  // two more rows with qty 40 and amt 3.75, like id 4
  for (int32_t id : {8, 9}) {
    t.set(id, "d", 40, 3.75f);
    ASSERT_EQ(t.act(22), 0) << kdm_errno << log_text();
  }
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  auto key = [](int16_t qty, float amt) {
    std::vector<uint8_t> k(6);
    dd_put_be16(k.data(), uint16_t(qty));
    std::memcpy(k.data() + 2, &amt, 4);
    return k;
  };
  kdm_ccursor* c = get_company_cursor(t.d, 100);
  ASSERT_NE(c, nullptr);
  auto mine = reinterpret_cast<sql_func>(host_create);
  sql_init_func(SQL_CRT_EXTVAR, mine);
  std::vector<uint8_t> none = key(40, 3.5f), some = key(40, 3.75f), moved = key(45, 9.0f);
  EXPECT_EQ(ref_query(c, nullptr, parts, none.data(), nullptr, 1, 0), 0) << kdm_errno << log_text();
  EXPECT_EQ(ref_query(c, nullptr, parts, none.data(), nullptr, 2, 0), 0) << kdm_errno << log_text();
  EXPECT_EQ(ref_query(c, nullptr, parts, none.data(), moved.data(), 3, 0), 0) << kdm_errno << log_text();
  EXPECT_EQ(ref_query(c, nullptr, parts, some.data(), nullptr, 1, 0), -1);
  EXPECT_EQ(kdm_errno, 605);
  // the rows of 40/3.75 get 45/9.0
  ASSERT_EQ(ref_query(c, nullptr, parts, some.data(), moved.data(), 3, 0), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  EXPECT_EQ(ref_query(c, nullptr, parts, some.data(), nullptr, 1, 0), 0) << "none left";
  for (int32_t id : {4, 8, 9}) {
    t.set(id);
    ASSERT_EQ(t.act(13), 0);
    float amt;
    std::memcpy(&amt, t.at("amt"), 4);
    EXPECT_EQ(int16_t(dd_get_be16(t.at("qty"))), 45) << id;
    EXPECT_EQ(amt, 9.0f) << id;
  }
  // and then they go
  ASSERT_EQ(ref_query(c, nullptr, parts, moved.data(), nullptr, 2, 0), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  for (int32_t id : {4, 8, 9}) {
    t.set(id);
    EXPECT_NE(t.act(13), 0) << id;
  }
  ASSERT_EQ(t.change_order(1), 0);
  EXPECT_EQ(t.walk(1, 5), (std::vector<int32_t>{1, 2, 3, 5, 6, 7})) << "the others stay";
  EXPECT_EQ(sql_init_func(SQL_CRT_EXTVAR, nullptr), mine) << "the host's callback is back";
  // a type that cannot be bound
  dd_column bad = *parts[0];
  bad.type = DD_COMBINED;
  dd_column* broken[] = {&bad, nullptr};
  EXPECT_EQ(ref_query(c, nullptr, broken, some.data(), nullptr, 1, 0), -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(logged("Illegal kdm_type : 13")) << log_text();
}

// A jump out of a search (as a retry jump unwinds through the row actions
// it runs) puts back the host's callbacks and closes the query.
int jumping_row_perm(kdm_ccursor*, int, const uint8_t*) { throw std::runtime_error("retry"); }

TEST_P(Ordered, AJumpOutOfASearchPutsBackWhatItChanged) {
  start();
  fill();
  dd_column* parts[] = {dd_find_column("otrow100.qty"), nullptr};
  std::vector<uint8_t> key(2);
  dd_put_be16(key.data(), 40);
  kdm_ccursor* c = get_company_cursor(t.d, 100);
  auto mine = reinterpret_cast<sql_func>(host_create);
  sql_init_func(SQL_CRT_EXTVAR, mine);
  int32_t open_before = sql_open_count();
  static const kdm_checks checks = {.row_perm = jumping_row_perm};
  dbc_hooks_install({.qp = &qp_dbc_hooks, .checks = &checks});
  bool jumped = false;
  try {
    ref_query(c, nullptr, parts, key.data(), nullptr, 2, 0);
  } catch (const std::runtime_error&) {
    jumped = true;
  }
  dbc_hooks_install({.qp = &qp_dbc_hooks});
  EXPECT_TRUE(jumped);
  EXPECT_EQ(sql_open_count(), open_before) << "the search's query is closed";
  EXPECT_EQ(sql_init_func(SQL_CRT_EXTVAR, mine), mine);
  // the reads after it work as before
  ASSERT_EQ(t.act(1), 0) << kdm_errno << log_text();
  EXPECT_EQ(t.id(), 1);
  EXPECT_EQ(sql_init_func(SQL_CRT_EXTVAR, nullptr), mine);
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0);
  t.set(4);
  EXPECT_EQ(t.act(13), 0) << "nothing was deleted";
}

// Every index kind reads in the evaluator's order, as the driver sorted
// the rows before its indexes gave them: texts with blanks, NULs, capitals
// and characters beyond ASCII, bytes above 127, negative shorts, doubles
// with equal values, days; unique and with duplicates, of one part and of
// two. Forwards and backwards to the end, and gt, ge, eq, lt and le from
// the keys of rows, each followed by nexts or prevs.
TEST_P(Ordered, EveryIndexKindReadsInTheEvaluatorsOrder) { index_kinds(false); }

// A file of the first layout (rows unique by their key bytes, no index of
// the keys after the first; made from the same rows by the readable script
// tests/layout/otkin100_first_layout.sql) is laid out again when the table
// is taken: an index for every key, and every read as above.
TEST_P(Ordered, AFileOfTheFirstLayoutReadsInTheSameOrder) { index_kinds(true); }

void Ordered::index_kinds(bool first_layout) {
  tvxdrv_kit_fresh(root(), std::string("otrow100:*:") + GetParam().name + "\notkin100:*:" + GetParam().name + "\n");
  start();
  dd_table* dd = nullptr;
  std::vector<uint8_t> rec;
  kdm_cursor* d = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_created("otkin100", &dd, &rec, &d));
  auto at = [&](const char* c, uint8_t* row) { return row + dd_find_column((std::string("otkin100.") + c).c_str())->offset; };
  const std::string texts[] = {"",     "a",    "A",   "ab",  "a b",    std::string("ab \0\0", 5), "b",     "Zz", "zz",
                               "\xe9t\xe9", "\xc9T", "k001", "k0010", "k002", "~", std::string("a\0b", 3), " a", "aB"};
  const size_t ntexts = sizeof texts / sizeof texts[0];
  const int n = 60;
  std::vector<std::vector<uint8_t>> rows;
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> r(rec.size());
    std::memcpy(r.data(), dd->defrow, std::min<size_t>(r.size(), dd->defrow_len));
    dd_put_be32(at("id", r.data()), uint32_t((i * 7) % 61 - 20));
    const std::string& x = texts[size_t(i) % ntexts];
    std::memset(at("txt", r.data()), ' ', 6);
    std::memcpy(at("txt", r.data()), x.data(), std::min<size_t>(6, x.size()));
    *at("byt", r.data()) = uint8_t((i * 37) % 256);
    dd_put_be16(at("sh", r.data()), uint16_t(int16_t(i * 1000 - 30000)));
    double v = ((i * 13) % 17 - 8) * 0.25;
    std::memcpy(at("dbl", r.data()), &v, 8);
    dd_put_be32(at("day", r.data()), uint32_t((i * 11) % 9 * 1000));
    std::memcpy(rec.data(), r.data(), rec.size());
    ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
    rows.push_back(r);
  }
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  if (first_layout) {
    kdm_close(d);
    t.close();
    dbc_detach_all();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    const std::string file = root() + "/db/" + GetParam().name + ".sqlite";
    ASSERT_NO_FATAL_FAILURE(to_first_layout(file, "otkin100_first_layout.sql"));
    EXPECT_EQ(key_indexes(file), "t_otkin100_k1\n");
    qp_ordered_reset();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_created("otkin100", &dd, &rec, &d));
    EXPECT_EQ(key_indexes(file), "t_otkin100_k1\nt_otkin100_k2\nt_otkin100_k3\nt_otkin100_k4\nt_otkin100_k5\nt_otkin100_k6\n");
  }
  auto id_of = [&](uint8_t* r) { return int32_t(dd_get_be32(at("id", r))); };
  // The evaluator's comparison of one part of two rows.
  auto part = [&](const char* c, uint8_t* a, uint8_t* b) -> int {
    uint8_t* x = at(c, a);
    uint8_t* y = at(c, b);
    if (!std::strcmp(c, "txt")) {
      int r = qp_strcmp_len(reinterpret_cast<char*>(x), reinterpret_cast<char*>(y), 6);
      return r < 0 ? -1 : r > 0;
    }
    int64_t p, q;
    if (!std::strcmp(c, "byt")) p = *x, q = *y;
    else if (!std::strcmp(c, "sh")) p = int16_t(dd_get_be16(x)), q = int16_t(dd_get_be16(y));
    else if (!std::strcmp(c, "dbl")) {
      double u, w;
      std::memcpy(&u, x, 8);
      std::memcpy(&w, y, 8);
      return u < w ? -1 : u > w;
    } else {
      p = int32_t(dd_get_be32(x)), q = int32_t(dd_get_be32(y));
    }
    return p < q ? -1 : p > q;
  };
  struct index_case {
    uint32_t nr;
    std::vector<const char*> parts;
    bool dup;
  } indexes[] = {{1, {"id"}, false},         {2, {"txt"}, true},       {3, {"byt", "sh"}, false},
                 {4, {"dbl", "txt"}, true},  {5, {"day"}, true},       {6, {"txt", "byt"}, false}};
  auto key_cmp = [&](const index_case& ix, uint8_t* a, uint8_t* b) {
    for (const char* c : ix.parts)
      if (int r = part(c, a, b)) return r;
    return 0;
  };
  // the ids read by action a, then b until the end (or `most` of them)
  auto walk = [&](int a, int b, size_t most = 61) {
    std::vector<int32_t> out;
    for (int act = a; out.size() < most; act = b) {
      if (kdm_row_action(d, act, 0, 0xFFFF) != 0) {
        if (kdm_errno != 110 && kdm_errno != 111) out.push_back(-kdm_errno);
        break;
      }
      out.push_back(id_of(rec.data()));
    }
    return out;
  };
  for (const index_case& ix : indexes) {
    SCOPED_TRACE("index " + std::to_string(ix.nr));
    ASSERT_EQ(kdm_table_action(d, KDM_T_CHANGE_ORDER, const_cast<uint32_t*>(&ix.nr), 0xFFFF), 0);
    std::vector<uint8_t*> order;
    for (auto& r : rows) order.push_back(r.data());
    std::stable_sort(order.begin(), order.end(), [&](uint8_t* a, uint8_t* b) {
      int r = key_cmp(ix, a, b);
      return r ? r < 0 : id_of(a) < id_of(b);
    });
    // The rows from the first (or, backwards, the last) whose key compares
    // with the key of `from` as `holds` asks.
    auto rows_from = [&](uint8_t* from, bool back, bool (*holds)(int)) {
      std::vector<int32_t> want;
      size_t m = order.size();
      for (size_t j = 0; j < m; j++) {
        uint8_t* r = order[back ? m - 1 - j : j];
        if (!want.empty() || holds(key_cmp(ix, r, from))) want.push_back(id_of(r));
      }
      return want;
    };
    // first and last from the lowest and highest key values (a byte's
    // highest is 127: the rows above it are not read by last)
    std::vector<dd_column*> leaves;
    for (const char* c : ix.parts) leaves.push_back(dd_find_column((std::string("otkin100.") + c).c_str()));
    std::vector<uint8_t> low(rec.size()), high(rec.size());
    ASSERT_EQ(ssts_key_bounds(leaves, false, low.data()), 0);
    ASSERT_EQ(ssts_key_bounds(leaves, true, high.data()), 0);
    EXPECT_EQ(walk(1, 5), rows_from(low.data(), false, [](int r) { return r >= 0; })) << log_text() << g_errors;
    EXPECT_EQ(walk(3, 7), rows_from(high.data(), true, [](int r) { return r <= 0; })) << log_text() << g_errors;
    // From the key of every fifth row, the first read and seven more (three
    // round trips).
    struct read_case {
      int action, then;
      bool back;
      bool (*holds)(int);
    } reads[] = {{9, 5, false, [](int r) { return r > 0; }},  {11, 5, false, [](int r) { return r >= 0; }},
                 {17, 7, true, [](int r) { return r < 0; }},  {19, 7, true, [](int r) { return r <= 0; }},
                 {13, 5, false, [](int r) { return r == 0; }}};
    for (size_t k = 0; k < rows.size(); k += 5) {
      for (const read_case& rc : reads) {
        std::vector<int32_t> want = rows_from(rows[k].data(), rc.back, rc.holds);
        want.resize(std::min<size_t>(want.size(), 8));
        std::memcpy(rec.data(), rows[k].data(), rec.size());
        std::vector<int32_t> got = walk(rc.action, rc.then, 8);
        EXPECT_EQ(got, want) << "action " << rc.action << " from row id " << id_of(rows[k].data()) << log_text()
                             << g_errors;
      }
    }
  }
  EXPECT_EQ(g_errors, "");
  kdm_close(d);
}

// Keys that the evaluator calls equal but whose bytes differ ("ab" and
// "ab \0\0", "a" and "a\0b") on a unique index of two parts: a read on
// from such a key skips every row of an equal key, also the rows that a
// read of the last round trip, going on, meets first. Reads of 1, 2 and 3
// rows a trip, forwards by gt and next, backwards by lt and prev, from
// every row, as the evaluator orders and judges the keys.
TEST_P(Ordered, EqualKeysOfOtherBytesAreSkippedOnEveryTrip) {
  struct key_row {
    std::string txt;
    uint8_t byt;
  };
  const key_row keys[] = {{"ab", 5},  {"a", 5},  {std::string("ab \0\0", 5), 5}, {std::string("a\0b", 3), 5},
                          {"ab", 7},  {"b", 5},  {std::string("a\0c", 3), 5},    {std::string("ab\0", 3), 5},
                          {"zz", 1},  {std::string("ab \0x", 5), 5}, {"a", 4},   {"ab", 4}};
  for (int per_trip : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(per_trip) + " rows a trip");
    TearDown();
    SetUp();
    tvxdrv_kit_fresh(root(), std::string("otrow100:*:") + GetParam().name + "\notkin100:*:" + GetParam().name + "\n");
    start(("ssts_set_rows: " + std::to_string(per_trip) + "\n").c_str());
    dd_table* dd = nullptr;
    std::vector<uint8_t> rec;
    kdm_cursor* d = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_created("otkin100", &dd, &rec, &d));
    auto at = [&](const char* c, uint8_t* row) {
      return row + dd_find_column((std::string("otkin100.") + c).c_str())->offset;
    };
    std::vector<std::vector<uint8_t>> rows;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
      std::vector<uint8_t> r(rec.size());
      std::memcpy(r.data(), dd->defrow, std::min<size_t>(r.size(), dd->defrow_len));
      dd_put_be32(at("id", r.data()), uint32_t(i + 1));
      std::memset(at("txt", r.data()), ' ', 6);
      std::memcpy(at("txt", r.data()), keys[i].txt.data(), keys[i].txt.size());
      *at("byt", r.data()) = keys[i].byt;
      std::memcpy(rec.data(), r.data(), rec.size());
      ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
      rows.push_back(r);
    }
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
    uint32_t nr = 6;
    ASSERT_EQ(kdm_table_action(d, KDM_T_CHANGE_ORDER, &nr, 0xFFFF), 0);
    auto id_of = [&](uint8_t* r) { return int32_t(dd_get_be32(at("id", r))); };
    auto key_cmp = [&](uint8_t* a, uint8_t* b) {
      int r = qp_strcmp_len(reinterpret_cast<char*>(at("txt", a)), reinterpret_cast<char*>(at("txt", b)), 6);
      if (r) return r < 0 ? -1 : 1;
      return *at("byt", a) < *at("byt", b) ? -1 : *at("byt", a) > *at("byt", b);
    };
    std::vector<uint8_t*> order;
    for (auto& r : rows) order.push_back(r.data());
    std::stable_sort(order.begin(), order.end(), [&](uint8_t* a, uint8_t* b) {
      int r = key_cmp(a, b);
      return r ? r < 0 : id_of(a) < id_of(b);
    });
    // Each trip: the next rows in the read's order whose key is past the
    // last one delivered (the first trip: past the start row's).
    auto want = [&](uint8_t* from, bool back) {
      std::vector<int32_t> out;
      uint8_t* last = from;
      for (;;) {
        std::vector<uint8_t*> trip;
        for (size_t j = 0; j < order.size() && trip.size() < size_t(per_trip); j++) {
          uint8_t* r = order[back ? order.size() - 1 - j : j];
          int c = key_cmp(r, last);
          if (back ? c < 0 : c > 0) trip.push_back(r);
        }
        if (trip.empty()) return out;
        for (uint8_t* r : trip) out.push_back(id_of(r));
        last = trip.back();
      }
    };
    for (auto& r : rows) {
      for (bool back : {false, true}) {
        std::memcpy(rec.data(), r.data(), rec.size());
        std::vector<int32_t> got;
        for (int act = back ? 17 : 9;; act = back ? 7 : 5) {
          if (kdm_row_action(d, act, 0, 0xFFFF) != 0) {
            if (kdm_errno != 110 && kdm_errno != 111) got.push_back(-kdm_errno);
            break;
          }
          got.push_back(id_of(rec.data()));
          if (got.size() > rows.size()) break;
        }
        EXPECT_EQ(got, want(r.data(), back)) << (back ? "lt" : "gt") << " from row id " << id_of(r.data())
                                             << log_text() << g_errors;
      }
    }
    EXPECT_EQ(g_errors, "");
    kdm_close(d);
  }
}

// A table with enumeration and set columns and the reference counters:
// each row comes back byte for byte as it was written, in key order.
TEST_P(Ordered, EveryColumnKindComesBackWhole) {
  tvxdrv_kit_fresh(root(), std::string("otrow100:*:") + GetParam().name + "\nqacus100:*:" + GetParam().name + "\n");
  start();
  dd_table* dd = nullptr;
  std::vector<uint8_t> rec;
  kdm_cursor* d = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_created("qacus100", &dd, &rec, &d));
  auto put = [&](const char* col, uint32_t v) {
    dd_column* c = dd_find_column(col);
    uint8_t* p = rec.data() + c->offset;
    if (c->size == 1) *p = uint8_t(v);
    else if (c->size == 2) dd_put_be16(p, uint16_t(v));
    else dd_put_be32(p, v);
  };
  std::vector<std::vector<uint8_t>> written(5);
  for (int i : {3, 1, 4, 0, 2}) {
    std::memcpy(rec.data(), dd->defrow, std::min<size_t>(rec.size(), dd->defrow_len));
    dd_column* code = dd_find_column("qacus100.code");
    std::memset(rec.data() + code->offset, ' ', code->size);
    rec[code->offset] = 'K';
    rec[code->offset + 1] = char('0' + i);
    put("qacus100.status", i % 2 ? 5 : 2);
    put("qacus100.flags", uint32_t(i + 1));
    // the counters, which t.* leaves out, apart from each other and per row
    put("qacus100.Refcntu", uint32_t(100 + i));
    put("qacus100.Refcntd", uint32_t(200 + 7 * i));
    ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
    written[size_t(i)].assign(rec.begin(), rec.begin() + dd->real_len);
  }
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  size_t n = 0;
  for (int a = 1; kdm_row_action(d, a, 0, 0xFFFF) == 0; a = 5, n++) {
    ASSERT_LT(n, written.size());
    EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.begin() + dd->real_len), written[n]) << "row " << n;
  }
  EXPECT_EQ(kdm_errno, 110) << log_text() << g_errors;
  EXPECT_EQ(n, written.size());
  kdm_close(d);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Ordered,
                         ::testing::Values(driver_case{"D", "tesk_tvd"}, driver_case{"P", "tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.letter); });

}  // namespace
