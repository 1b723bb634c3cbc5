// Tables of a transaction: the action tables against their golden list,
// and open, cursors, reads by key, buffered actions, table actions, commit
// and abort against tvxdrv, started from a fixture lib/ipc_info and
// lib/tabledef as a driver library (D) and on a pipe (P).
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_hooks.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_audit.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/dbc/kdm_print.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_chkpnt.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/nw_1/ipc.h"

extern char dbc_user[9];

namespace {

TEST(ActionTables, MatchTheGoldenList) {
  std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/db/lib/dbc/tests/golden/actions.txt");
  ASSERT_TRUE(in);
  std::string kind, name, flags;
  int code, lines = 0;
  std::set<int> row_codes;
  while (in >> kind >> code >> name) {
    lines++;
    SCOPED_TRACE(kind + " " + std::to_string(code));
    if (kind == "bfrd") {
      EXPECT_STREQ(row_action_name(code), name.c_str());
      continue;
    }
    in >> flags;
    uint32_t f = uint32_t(std::stoul(flags, nullptr, 0));
    if (kind == "row") {
      row_codes.insert(code);
      EXPECT_STREQ(row_action_name(code), name.c_str());
      EXPECT_EQ(row_action_flags(code), f);
    } else if (kind == "table") {
      EXPECT_STREQ(table_action_name(code), name.c_str());
      EXPECT_EQ(table_action_flags(code), f);
    } else {
      EXPECT_STREQ(trans_action_name(code), name.c_str());
      EXPECT_EQ(trans_action_flags(code), f);
    }
  }
  EXPECT_EQ(lines, 76);
  // The codes between the listed ones are not row actions.
  testing::internal::CaptureStderr();
  for (int c = 0; c <= 110; c++)
    if (!row_codes.count(c)) { EXPECT_EQ(row_action_flags(c), 0u) << c; }
  testing::internal::GetCapturedStderr();
}

TEST(ActionTables, UnknownCodesAreReported) {
  struct {
    uint32_t (*fn)(int);
    int code;
  } cases[] = {{row_action_flags, 0}, {row_action_flags, 25}, {row_action_flags, 101}, {row_action_flags, -3},
               {table_action_flags, 0}, {table_action_flags, 10}, {trans_action_flags, 0}, {trans_action_flags, 9}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.fn(c.code), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex("Wrong command in .+: [0-9]+ command " + std::to_string(c.code) + "\n")))
        << err;
  }
  EXPECT_STREQ(row_action_name(99), "?");
  EXPECT_STREQ(table_action_name(0), "?");
  EXPECT_STREQ(trans_action_name(9), "?");
}

// A table made in memory: a long, a string of 3, a short array of 2, a
// double, and a hidden column that is not printed.
struct print_table {
  dd_column cols[5]{};
  dd_table t{};
  print_table() {
    auto set = [](dd_column& c, uint16_t off, uint16_t size, uint8_t dept, uint8_t type, uint8_t flags) {
      c.offset = off, c.size = size, c.dept = dept, c.type = type, c.flags = flags;
    };
    // Out of offset order on purpose: the string comes first in the list.
    set(cols[0], 4, 3, 1, DD_STRING, 0);
    set(cols[1], 0, 4, 1, DD_LONG, 0);
    set(cols[2], 7, 4, 2, DD_SHORT, DDC_ARRAY);
    set(cols[3], 11, 8, 1, DD_DOUBLE, 0);
    set(cols[4], 19, 4, 1, DD_LONG, DDC_HIDDEN);
    t.columns = cols;
    t.ncols = 5;
    t.real_len = 19;
  }
};

TEST(RowPrinting, ColumnsInOffsetOrder) {
  print_table p;
  p.t.ncols = 2;
  p.cols[0].offset = 4;
  uint8_t row[32] = {0, 0, 0, 5, 'a', 'b', 'c'};
  testing::internal::CaptureStderr();
  print_row(&p.t, row, "tag");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tag 5 'abc' \n");
}

TEST(RowPrinting, ArraysNegativesDoublesAndKeys) {
  print_table p;
  uint8_t row[32] = {0xFF, 0xFF, 0xFF, 0xFE, 'x', 'y', ' ', 0x00, 0x07, 0xFF, 0xFF};
  double d = 2.5;
  std::memcpy(row + 11, &d, 8);
  row[19] = 9;
  EXPECT_EQ(row_text(&p.t, row), "-2 'xy ' 7 -1 2.500000 ");
  dd_column* key[] = {&p.cols[2], &p.cols[0], nullptr};
  EXPECT_EQ(key_text(key, row), "7 -1 'xy ' ");
}

// The customer table qacus100 bound to host variables.
struct customer_vars {
  char code[8];
  char name[30];
  int32_t refcntu;
  kdm_host_column cols[3];
  customer_vars() {
    std::memset(code, ' ', sizeof code);
    std::memset(name, ' ', sizeof name);
    refcntu = 0;
    cols[0] = {code, 8, 1, "qacus100.code", KDM_H_STRING};
    cols[1] = {name, 30, 1, "qacus100.name", KDM_H_STRING};
    cols[2] = {&refcntu, 4, 1, "qacus100.Refcntu", KDM_H_LONG};
  }
  void set(const char* c, const char* n) {
    std::memset(code, ' ', sizeof code);
    std::memset(name, ' ', sizeof name);
    std::memcpy(code, c, std::strlen(c));
    std::memcpy(name, n, std::strlen(n));
  }
  std::string get_name() const { return std::string(name, 6); }
};

struct driver_case {
  const char* letter;
  const char* name;
};

class Tables : public DictTest, public ::testing::WithParamInterface<driver_case> {
 protected:
  static void SetUpTestSuite() {
    DictTest::SetUpTestSuite();
    std::string bin = TOLVEX_BIN_DIR;
    // The drivers on pipes that tests give faults (TVXDRV_FAULTS) are their
    // build with the switches; the audit driver is the shipped one.
    std::string faults = TOLVEX_TVXDRV_FAULTS;
    std::ofstream(root() + "/lib/ipc_info") << "tesk_tvd D " << bin << "/libtvxdrv.so\n"
                                             << "tesk_tvp P " << faults << "\n"
                                             << "tesk_tvq P " << faults << "\n"
                                             << "tesk_tvr P " << faults << "\n"
                                             << "audit_tv P " << bin << "/tvxdrv\n";
    put_audit_dictionaries();
  }
  // The notification tables, their tabi column of 240 bytes.
  static void put_audit_dictionaries() {
    auto dom = [](const char* name, const char* type, int len) {
      std::string d = std::string("D\n:N    ") + name + "\n:T    " + type + "\n";
      if (len) d += ":CL   " + std::to_string(len) + "\n";
      return d;
    };
    put_file("dtt.pd", dom("trid", "s", 20) + dom("nr", "i", 0) + dom("user", "s", 8) + dom("sess", "s", 13) +
                           dom("time", "k", 0) + dom("tabi", "s", 240) + dom("tabl", "s", 8) + dom("long", "l", 0) + ":DIGV 9\n");
    auto table = [](const char* t, std::vector<std::pair<const char*, const char*>> fields, const char* key) {
      std::string b = ":V    1\nD\n:T    Notes\n";
      for (auto& [f, d] : fields) b += std::string("F\n:N    ") + t + "." + f + "\n:DO   " + d + "\n";
      char k[32];
      std::snprintf(k, sizeof k, "%-17s", (std::string(t) + "." + key).c_str());
      return b + "I\n:I    1\n:A    1\n:DU   0\n:KEYF " + k + "\n";
    };
    put_file("dttaud100", table("ttaud100",
                                {{"trid", "tttrid"}, {"tlnr", "ttnr"}, {"user", "ttuser"}, {"sess", "ttsess"},
                                 {"comt", "tttime"}, {"noft", "ttnr"}, {"tabi", "tttabi"}},
                                "tlnr"));
    put_file("dttaud110", table("ttaud110",
                                {{"trid", "tttrid"}, {"tsnr", "ttnr"}, {"sess", "ttsess"}, {"user", "ttuser"},
                                 {"comt", "tttime"}, {"tabl", "tttabl"}, {"comp", "ttnr"}, {"seqn", "ttnr"},
                                 {"trof", "ttlong"}},
                                "tsnr"));
  }
  void SetUp() override {
    DictTest::SetUp();
    unsetenv("TVXDRV_FAULTS");
    mkdir((root() + "/tmp").c_str(), 0700);
    std::system(("rm -rf '" + root() + "/db'").c_str());
    write_tabledef(std::string("qacus100:*:") + GetParam().name + "\nttaud100:*:" + GetParam().name +
                   "\nttaud110:*:" + GetParam().name + "\n");
    ipc_info_reset();
    compnr_reset();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    al_settings.usertype = 'S';
    ASSERT_EQ(kdm_logon("tst"), 0);
    set_server_death_handler([] {});
    trans = dbc_start_transaction("t1");
    ASSERT_GT(trans, 0);
  }
  void TearDown() override {
    dbc_detach_all();
    dbc_conn_reset();
    kdm_reset();
    kdm_tables_reset();
    DictTest::TearDown();
  }
  static void write_tabledef(const std::string& body) {
    std::ofstream(root() + "/lib/tabledef" + al_version_string()) << body;
    tabledef_forget();
  }
  kdm_cursor* open(customer_vars& v, int company = 100) {
    kdm_cursor* d = nullptr;
    EXPECT_EQ(kdm_open(&d, "qacus100", company, v.cols, 3, trans), 0) << kdm_errno << log_text();
    return d;
  }
  int create(kdm_cursor* d) {
    uint32_t arg = 0;
    return kdm_table_action(d, KDM_T_CREATE_TABLE, &arg, 0xFFFF);
  }
  // The table open and created with one row committed.
  kdm_cursor* open_with_row(customer_vars& v, const char* code, const char* name) {
    kdm_cursor* d = open(v);
    EXPECT_EQ(create(d), 0) << kdm_errno << log_text();
    v.set(code, name);
    EXPECT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno;
    EXPECT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
    return d;
  }
  // The name of a customer read by key, or the error of the read.
  static std::string read_name(kdm_cursor* d, customer_vars& v, const char* code) {
    v.set(code, "");
    if (kdm_row_action(d, 13, 0, 0xFFFF) != 0) return "error " + std::to_string(kdm_errno);
    return v.get_name();
  }
  // The table open in another transaction, on its own session.
  kdm_cursor* open_other(customer_vars& w, int32_t* other) {
    *other = dbc_start_transaction("t2");
    kdm_cursor* d = nullptr;
    EXPECT_EQ(kdm_open(&d, "qacus100", 100, w.cols, 3, *other), 0) << kdm_errno;
    return d;
  }
  int32_t trans = 0;
};

TEST_P(Tables, OpenChecksNamesAndColumnTypes) {
  customer_vars v;
  kdm_cursor* d = nullptr;
  EXPECT_EQ(kdm_open(&d, "", 100, v.cols, 3, trans), -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_EQ(kdm_open(&d, "qanone00", 100, v.cols, 3, trans), -1);
  EXPECT_EQ(kdm_errno, 513);
  float f = 0;
  int16_t s = 0;
  kdm_host_column bad[] = {{&f, 4, 1, "qacus100.Refcntu", KDM_H_FLOAT}};
  EXPECT_EQ(kdm_open(&d, "qacus100", 100, bad, 1, trans), -1);
  EXPECT_EQ(kdm_errno, 504);
  kdm_host_column unknown[] = {{&s, 2, 1, "qacus100.nothing", KDM_H_SHORT}};
  EXPECT_EQ(kdm_open(&d, "qacus100", 100, unknown, 1, trans), -1);
  EXPECT_EQ(kdm_errno, 504);
  EXPECT_TRUE(logged("Invalid column 'qacus100.nothing'"));
  kdm_host_column early[] = {{&s, 2, 1, "qacus100.Refcntu", KDM_H_SHORT}, {nullptr, 0, 0, "", 0}};
  EXPECT_EQ(kdm_open(&d, "qacus100", 100, early, 2, trans), -1);
  EXPECT_EQ(kdm_errno, 503);
  EXPECT_EQ(kdm_open(&d, "qacus100", 100, early, 1, trans), 0) << "a short on a long column";
  EXPECT_EQ(cursor_compnr(d), 100);
  EXPECT_EQ(set_table_compnr(d, 1000), -1);
  EXPECT_EQ(kdm_errno, 519);
  kdm_close(d);
  EXPECT_EQ(get_transaction(trans)->tables, nullptr);
}

// A row action in a company outside 0..999, given or the descriptor's
// default, is refused with 519 before any cursor is made, and the log names
// the action; the descriptor stays usable.
TEST_P(Tables, RowActionsRefuseACompanyOutOfRange) {
  customer_vars v;
  kdm_cursor* d = open_with_row(v, "c1", "alice");
  kdm_cursor* none = nullptr;
  ASSERT_EQ(kdm_open(&none, "qacus100", -1, v.cols, 3, trans), 0) << kdm_errno;
  struct {
    kdm_cursor* d;
    int action;
    uint16_t compnr;
    const char* text;
  } cases[] = {
      {d, 13, 1000, "Unknown compnr 1000 for db_eq on 'qacus100'."},
      {d, 22, 0xFFFE, "Unknown compnr 65534 for db_insert on 'qacus100'."},
      {none, 14, 0xFFFF, "Unknown compnr -1 for db_eq(locked) on 'qacus100'."},
  };
  for (const auto& c : cases) {
    kdm_errno = 0;
    EXPECT_EQ(kdm_row_action(c.d, c.action, 0, c.compnr), -1) << c.text;
    EXPECT_EQ(kdm_errno, 519) << c.text;
    EXPECT_TRUE(logged(c.text)) << log_text();
  }
  EXPECT_EQ(none->cursors, nullptr);
  EXPECT_EQ(read_name(d, v, "c1"), "alice ");
  kdm_close(none);
  kdm_close(d);
}

TEST_P(Tables, InsertReadUpdateDeleteCommitAbort) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  v.set("c1", "alice");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  v.set("c2", "bob");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno;
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;

  // A read by key into the host variables.
  v.set("c1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << kdm_errno << log_text();
  EXPECT_EQ(v.get_name(), "alice ");
  // An update needs a locked row.
  v.set("c1", "carol");
  EXPECT_NE(kdm_row_action(d, 23, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 206);
  v.set("c1", "");
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0) << kdm_errno;
  v.set("c1", "carol");
  ASSERT_EQ(kdm_row_action(d, 23, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  v.set("c1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0);
  EXPECT_EQ(v.get_name(), "carol ");

  // A delete that is aborted leaves the row.
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0);
  ASSERT_EQ(kdm_row_action(d, 21, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0) << kdm_errno;
  v.set("c1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(v.get_name(), "carol ");
  // Committed, it is gone; a miss is 111, accepted with flag 4.
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0);
  ASSERT_EQ(kdm_row_action(d, 21, 0, 0xFFFF), 0);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  EXPECT_NE(kdm_row_action(d, 13, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 111);
  EXPECT_EQ(kdm_row_action(d, 13, 4, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 0);
  kdm_close(d);
  // db_curr on a fresh descriptor has no current row: 112.
  d = open(v);
  EXPECT_NE(kdm_row_action(d, 15, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 112);
  kdm_close(d);
}

TEST_P(Tables, SequenceNumbersAndNoOpUpdates) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0);
  dbc_transaction* t = get_transaction(trans);
  v.set("a1", "x");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0);
  EXPECT_EQ(t->seq, 2u);
  v.set("a2", "y");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0);
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0);
  ASSERT_EQ(kdm_row_action(d, 21, 0, 0xFFFF), 0);
  EXPECT_EQ(t->seq, 4u) << "the rows were numbered 1, 2 and 3";
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  EXPECT_EQ(t->seq, 1u);
  v.set("a1", "");
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0);
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  ASSERT_EQ(kdm_row_action(d, 23, 0, 0xFFFF), 0) << "an update that changes nothing";
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_EQ(trace.find("-> EXE_UPDATE"), std::string::npos) << trace;
  EXPECT_NE(trace.find("- row not modified"), std::string::npos) << trace;
  EXPECT_EQ(t->seq, 1u);
  kdm_close(d);
}

TEST_P(Tables, OrderedReadsWaitForTheQueryEngine) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0);
  EXPECT_NE(kdm_row_action(d, 1, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(logged("db_first on 'qacus100'"));
  uint32_t key = 2;
  EXPECT_EQ(kdm_table_action(d, KDM_T_CHANGE_ORDER, &key, 0xFFFF), -1) << "qacus100 has one key";
  EXPECT_EQ(kdm_errno, 103);
  kdm_close(d);
}

TEST_P(Tables, CompanyMappingAndSpares) {
  std::ofstream(root() + "/lib/compnr" + al_version_string()) << "qacus100:100:5\n";
  compnr_reset();
  customer_vars v;
  kdm_cursor* d = open(v, 5);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  kdm_ccursor* c = d->cursors;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state->logical, 5);
  EXPECT_EQ(c->state->physical, 100);
  EXPECT_EQ(get_company_cursor(d, 5), c);
  EXPECT_EQ(c->next, nullptr);
  uint32_t arg = 0;
  EXPECT_EQ(kdm_table_action(d, KDM_T_DROP_TABLE, &arg, 0xFFFF), -1);
  EXPECT_EQ(kdm_errno, 214);
  std::remove((root() + "/lib/compnr" + al_version_string()).c_str());
  kdm_close(d);
}

TEST_P(Tables, ClosedWithPendingActionsKeepsSpares) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0);
  kdm_ccursor* c = d->cursors;
  // An integrity insert (62) waits in the pending set.
  v.set("s1", "spare");
  ASSERT_EQ(kdm_row_action(d, 62, 0, 0xFFFF), 0) << kdm_errno << log_text();
  kdm_attachment* a = c->att;
  kdm_close(d);
  EXPECT_EQ(a->spare, c);
  EXPECT_EQ(a->open, nullptr);
  kdm_cursor* d2 = open(v);
  EXPECT_EQ(get_company_cursor(d2, 100), c) << "the spare is reused";
  EXPECT_EQ(a->spare, nullptr);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  v.set("s1", "");
  ASSERT_EQ(kdm_row_action(d2, 13, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(v.get_name(), "spare ");
  kdm_close(d2);
}

// Descriptors of one table and company in a transaction share the pending
// actions; a cursor of the pair found without them is logged and passed
// over.
TEST_P(Tables, DescriptorsShareThePendingActions) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0);
  kdm_cursor* d2 = open(v);
  ASSERT_NE(get_company_cursor(d2, 100), nullptr);
  kdm_pending* p = d->cursors->state->pending;
  EXPECT_EQ(d2->cursors->state->pending, p);
  EXPECT_EQ(p->refs, 2);
  EXPECT_FALSE(logged("DubInfo"));
  d->cursors->state->pending = nullptr;
  d2->cursors->state->pending = nullptr;
  kdm_cursor* d3 = open(v);
  ASSERT_NE(get_company_cursor(d3, 100), nullptr);
  EXPECT_TRUE(logged("Warning: No dub-info table qacus100100")) << log_text();
  EXPECT_NE(d3->cursors->state->pending, nullptr);
  EXPECT_NE(d3->cursors->state->pending, p);
  d->cursors->state->pending = p;
  d2->cursors->state->pending = p;
  kdm_close(d3);
  kdm_close(d2);
  EXPECT_EQ(p->refs, 1);
  kdm_close(d);
}

TEST_P(Tables, LockTableKeepsOthersOutAndReadsInDelayedMode) {
  customer_vars v, w;
  kdm_cursor* d = open_with_row(v, "l1", "locked");
  uint32_t arg = 0;
  ASSERT_EQ(kdm_table_action(d, KDM_T_LOCK_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  int32_t other = 0;
  kdm_cursor* d2 = open_other(w, &other);
  arg = 0;
  EXPECT_EQ(kdm_table_action(d2, KDM_T_LOCK_TABLE, &arg, 0xFFFF), -1);
  EXPECT_EQ(kdm_errno, 113) << "the table is locked";
  EXPECT_NE(d2->cursors->att->session, d->cursors->att->session);
  // Its locked reads and writes get 113 too; a plain read is served.
  w.set("l1", "");
  EXPECT_NE(kdm_row_action(d2, 14, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 113);
  w.set("l2", "refused");
  EXPECT_NE(kdm_row_action(d2, 22, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 113);
  // The refused insert is not kept for a later send: the next read does
  // not fail with it, and the other's commit does not write it.
  EXPECT_EQ(read_name(d2, w, "l1"), "locked");
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, other), 0) << kdm_errno;
  // Locked: a plain read becomes its delayed twin and keeps a copy.
  v.set("l1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(v.get_name(), "locked");
  kdm_state* s = d->cursors->state;
  EXPECT_EQ(s->dlock_id, 1);
  // The copy of the row as read, by the id in a record's hidden header.
  std::vector<uint8_t> rec(s->row, s->row + d->dd->int_len);
  std::memset(&rec[dd_find_column("qacus100.name")->offset], 'x', 6);
  ASSERT_EQ(get_old_row(d, rec.data()), 0) << kdm_errno;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&rec[dd_find_column("qacus100.name")->offset]), 6), "locked");
  // Updating it reads the current row in delayed mode first, an ordered
  // read that waits for the query engine.
  v.set("l1", "newer");
  EXPECT_NE(kdm_row_action(d, 23, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(logged("db_curr(delayed) on 'qacus100'"));
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  EXPECT_EQ(s->dlock_id, 0) << "released by the commit";
  // Releasing the transaction id releases its delayed locks too.
  v.set("l1", "");
  ASSERT_EQ(kdm_row_action(d, 37, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(s->dlock_id, 2) << "ids go on after the commit";
  ASSERT_EQ(dbc_release_transaction(trans), 0);
  EXPECT_EQ(s->dlock_id, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_dlock(d->cursors, 2), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(kdm_errno, 206);
  trans = dbc_start_transaction("t1");
  // The other transaction gets the table now.
  arg = 0;
  EXPECT_EQ(kdm_table_action(d2, KDM_T_LOCK_TABLE, &arg, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(read_name(d2, w, "l2"), "error 111") << "the refused insert was never written";
  EXPECT_EQ(dbc_trans_action(KDM_X_ABORT, other), 0);
  kdm_close(d2);
  kdm_close(d);
}

// db_check_row_changed sends the row as it was read: the driver answers
// 201 once another transaction changed it, and the check itself writes
// nothing, not even host variables the program has changed since. A
// fresh read in delayed mode makes the check pass again.
TEST_P(Tables, CheckRowChangedComparesWithTheRowAsRead) {
  customer_vars v, w;
  kdm_cursor* d = open_with_row(v, "c1", "alice");
  int32_t other = 0;
  kdm_cursor* d2 = open_other(w, &other);
  auto read_delayed = [&] {
    v.set("c1", "");
    ASSERT_EQ(kdm_row_action(d, 37, 0, 0xFFFF), 0) << kdm_errno << log_text();
    EXPECT_EQ(v.get_name(), "alice ");
  };
  auto other_does = [&](int action, const char* name) {
    w.set("c1", "");
    ASSERT_EQ(kdm_row_action(d2, 14, 0, 0xFFFF), 0) << kdm_errno;
    w.set("c1", name);
    ASSERT_EQ(kdm_row_action(d2, action, 0, 0xFFFF), 0) << kdm_errno << log_text();
    ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, other), 0) << kdm_errno;
  };

  // Unchanged: success, and the edited host variable is not written.
  read_delayed();
  v.set("c1", "edited");
  EXPECT_EQ(kdm_row_action(d, 43, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  EXPECT_EQ(read_name(d, v, "c1"), "alice ");

  // Changed by another transaction in between: 201, and the failed check
  // is not sent again with the next one.
  read_delayed();
  other_does(23, "bobby");
  EXPECT_NE(kdm_row_action(d, 43, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 201);
  v.set("c1", "");
  ASSERT_EQ(kdm_row_action(d, 37, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(v.get_name(), "bobby ");
  EXPECT_EQ(kdm_row_action(d, 43, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0);
  w.set("c1", "");
  ASSERT_EQ(kdm_row_action(d2, 14, 0, 0xFFFF), 0);
  w.set("c1", "alice");
  ASSERT_EQ(kdm_row_action(d2, 23, 0, 0xFFFF), 0);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, other), 0);

  // Deleted in between: no current row any more.
  read_delayed();
  other_does(21, "");
  EXPECT_NE(kdm_row_action(d, 43, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 112);
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0);

  // Without a current row there is nothing to check.
  kdm_cursor* fresh = open(v);
  EXPECT_NE(kdm_row_action(fresh, 43, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 112);
  kdm_close(fresh);
  kdm_close(d2);
  kdm_close(d);
}

// Detaching every driver with tables still open: the descriptors forget
// their cursors, and the next action attaches again.
TEST_P(Tables, DetachingAllDriversClosesTheCursors) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0);
  v.set("k1", "kept");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  // A spare with a pending integrity insert, and an open descriptor.
  kdm_cursor* spare = open(v);
  v.set("k2", "pending");
  ASSERT_EQ(kdm_row_action(spare, 62, 0, 0xFFFF), 0);
  kdm_close(spare);
  ASSERT_NE(d->cursors, nullptr);
  EXPECT_EQ(dbc_detach_all(), 0);
  EXPECT_EQ(d->cursors, nullptr);
  v.set("k1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << kdm_errno << log_text();
  EXPECT_EQ(v.get_name(), "kept  ");
  v.set("k2", "");
  EXPECT_NE(kdm_row_action(d, 13, 0, 0xFFFF), 0) << "the pending insert went with its session";
  kdm_close(d);
}

// The checks of the integrity and permission code are called where the
// actions need them; a refusal stops the action.
TEST_P(Tables, ChecksAreCalledAndCanRefuse) {
  static std::vector<std::string> calls;
  calls.clear();
  static const kdm_checks checks = {
      .domain = [](kdm_ccursor*, const uint8_t*) { return calls.push_back("domain"), 0; },
      .row_perm =
          [](kdm_ccursor*, int a, const uint8_t*) {
            calls.push_back("perm " + std::to_string(a));
            kdm_errno = 212;
            return a == 102 ? -1 : 0;
          },
      .table_perm =
          [](kdm_ccursor*, int t) {
            calls.push_back("table " + std::to_string(t));
            kdm_errno = 212;
            return t == KDM_T_DROP_TABLE ? -1 : 0;
          },
  };
  dbc_hooks_install({.checks = &checks});
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0);
  v.set("p1", "perm");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno;
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0);
  EXPECT_NE(kdm_row_action(d, 21, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 212);
  uint32_t arg = 0;
  EXPECT_EQ(kdm_table_action(d, KDM_T_DROP_TABLE, &arg, 0xFFFF), -1);
  EXPECT_TRUE(logged("Unallowed operation (drop_table) on 'qacus100'"));
  EXPECT_EQ(calls, (std::vector<std::string>{"table 4", "domain", "perm 101", "perm 102", "table 6"}));
  dbc_hooks_install({});
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  v.set("p1", "");
  EXPECT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << "the refused delete left the row";
  kdm_close(d);
}

// With domaincheck on, an insert whose code breaks its domain (upper case,
// letters and digits) is refused with 205 and sends nothing; a user whose
// role grants modify may update but neither insert nor delete (208).
TEST_P(Tables, DomainsAndRolesGuardTheRowActions) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  al_settings.domaincheck = 1;
  v.set("c1", "lower");
  EXPECT_NE(kdm_row_action(d, 22, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 205);
  EXPECT_TRUE(logged("qacus100.code not according to LECH (value 'c1      ')")) << log_text();
  v.set("C1", "upper");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  al_settings.domaincheck = 0;
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;

  std::string dir = root() + "/lib/roles/db/T";
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(dir + "/TMOD") << "TMOD\nqacus100:*:M\n";
  al_settings.usertype = 'N';
  ASSERT_EQ(load_db_role_list("TMOD"), 1);
  v.set("C2", "denied");
  EXPECT_NE(kdm_row_action(d, 22, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 208);
  v.set("C1", "");
  ASSERT_EQ(kdm_row_action(d, 14, 0, 0xFFFF), 0) << kdm_errno;
  v.set("C1", "edited");
  EXPECT_EQ(kdm_row_action(d, 23, 0, 0xFFFF), 0) << kdm_errno << log_text();
  EXPECT_NE(kdm_row_action(d, 21, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 208);
  uint32_t arg = 0;
  EXPECT_EQ(kdm_table_action(d, KDM_T_CLEAR_TABLE, &arg, 0xFFFF), -1);
  EXPECT_EQ(kdm_errno, 208);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  al_settings.usertype = 'S';
  roles_reset();
  role_kind_init(ROLE_TABLE);
  v.set("C1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(v.get_name(), "edited");
  v.set("C2", "");
  EXPECT_NE(kdm_row_action(d, 13, 0, 0xFFFF), 0) << "the refused insert left no row";
  kdm_close(d);
}

// Roles loaded before a driver is attached travel in its PERMISSION
// request: several permission names, a chain of conditional records and
// an included role. The driver must read them to their end and answer;
// reading on would leave both sides waiting on the pipe.
TEST_P(Tables, ADriverAttachedWithRolesLoadedAnswers) {
  std::string dir = root() + "/lib/roles/db/";
  std::system(("mkdir -p '" + dir + "H' '" + dir + "I'").c_str());
  std::ofstream(dir + "H/HROLE") << "HROLE:IROLE\nqacus100:*:D\nqacus100:100:W:code = \"a\"\n"
                                   "qacus100:100:R:code = \"b\"\nqaord100:*:R\nqacus100.name:*:M\n";
  std::ofstream(dir + "I/IROLE") << "IROLE\nqbcat100:200:W\n";
  struct after {
    ~after() {
      alarm(0);
      roles_reset();
      role_kind_init(ROLE_TABLE);
    }
  } guard;
  ASSERT_EQ(load_db_role_list("HROLE"), 1);
  dbc_detach_all();
  alarm(60);  // a driver that reads on past the roles never answers
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  v.set("r1", "roles");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  EXPECT_EQ(read_name(d, v, "r1"), "roles ");
  kdm_close(d);
}

// The rows of qacus100 company 100 on each driver of a cursor's mirror chain.
std::vector<uint32_t> rows_per_driver(kdm_ccursor* c) {
  std::vector<uint32_t> n;
  for (kdm_ccursor* m = c; m; m = m->next_mirror) {
    uint32_t arg = 0;
    EXPECT_EQ(exe_tbl_cntr(m->att->session, "qacus100", 100, KDM_T_NR_ROWS, &arg), 0) << kdm_errno;
    n.push_back(arg);
  }
  return n;
}

TEST_P(Tables, TwoDriversWriteBothAndReadFromTheMarkedOne) {
  // The driver of the case first, the "+" one on a pipe.
  write_tabledef(std::string("qacus100:*:") + GetParam().name + "&tesk_tvq+\n");
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  kdm_ccursor* c = d->cursors;
  ASSERT_NE(c->next_mirror, nullptr);
  EXPECT_STREQ(c->state->primary->att->session->server->driver->name, "tesk_tvq");
  EXPECT_STREQ(c->att->session->server->driver->name, GetParam().name);
  EXPECT_NE(c->att->session, c->next_mirror->att->session);
  v.set("m1", "mirror");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  EXPECT_EQ(rows_per_driver(c), (std::vector<uint32_t>{1, 1}));
  uint32_t arg = 0;
  EXPECT_EQ(kdm_table_action(d, KDM_T_NR_ROWS, &arg, 0xFFFF), 0);
  EXPECT_EQ(arg, 1u);
  // Locked on both drivers: another transaction gets 113 for its lock and
  // its writes until the commit.
  arg = 5;
  ASSERT_EQ(kdm_table_action(d, KDM_T_LOCK_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  EXPECT_EQ(arg, 0u);
  customer_vars w;
  int32_t other = 0;
  kdm_cursor* d2 = open_other(w, &other);
  arg = 0;
  EXPECT_EQ(kdm_table_action(d2, KDM_T_LOCK_TABLE, &arg, 0xFFFF), -1);
  EXPECT_EQ(kdm_errno, 113);
  w.set("m2", "other");
  EXPECT_NE(kdm_row_action(d2, 22, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 113);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  arg = 0;
  EXPECT_EQ(kdm_table_action(d2, KDM_T_LOCK_TABLE, &arg, 0xFFFF), 0) << kdm_errno;
  // Now the first one is kept out, on the first driver already.
  arg = 0;
  EXPECT_EQ(kdm_table_action(d, KDM_T_CLEAR_TABLE, &arg, 0xFFFF), -1);
  EXPECT_EQ(kdm_errno, 113);
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, other), 0) << kdm_errno;
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0) << kdm_errno;
  // Refused on the second driver only: the first one, locked already, has
  // its transaction aborted.
  dbc_session* second = get_company_cursor(d2, 100)->next_mirror->att->session;
  arg = 0;
  ASSERT_EQ(exe_tbl_cntr(second, "qacus100", 100, KDM_T_LOCK_TABLE | table_action_flags(KDM_T_LOCK_TABLE), &arg), 0);
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  arg = 0;
  EXPECT_EQ(kdm_table_action(d, KDM_T_LOCK_TABLE, &arg, 0xFFFF), -1);
  std::string locks = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_EQ(kdm_errno, 113);
  EXPECT_NE(locks.find("-> EXE_DB_CNTR"), std::string::npos) << locks;
  EXPECT_NE(locks.find("action (3)"), std::string::npos) << locks;
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, other), 0) << kdm_errno;
  kdm_close(d2);
  ASSERT_EQ(dbc_trans_action(KDM_X_ABORT, trans), 0) << kdm_errno;
  EXPECT_EQ(rows_per_driver(c), (std::vector<uint32_t>{1, 1}));
  // A read goes to the marked driver only.
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  v.set("m1", "");
  ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << kdm_errno;
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_EQ(v.get_name(), "mirror");
  size_t first = trace.find("-> EXE_ROW_CNTR");
  ASSERT_NE(first, std::string::npos) << trace;
  EXPECT_EQ(trace.find("-> EXE_ROW_CNTR", first + 1), std::string::npos) << trace;
  // Clear and drop reach both.
  arg = 0;
  ASSERT_EQ(kdm_table_action(d, KDM_T_CLEAR_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  EXPECT_EQ(rows_per_driver(c), (std::vector<uint32_t>{0, 0}));
  arg = 2;
  EXPECT_EQ(kdm_table_action(d, KDM_T_CREATE_INDEX, &arg, 0xFFFF), 0) << kdm_errno;
  arg = 0;
  ASSERT_EQ(kdm_table_action(d, KDM_T_DROP_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  for (kdm_ccursor* m = c; m; m = m->next_mirror) {
    arg = 0;
    EXPECT_EQ(exe_tbl_cntr(m->att->session, "qacus100", 100, KDM_T_NR_ROWS, &arg), -1) << "dropped on every driver";
  }
  kdm_close(d);
}

// Audit entries as a commit answer lists them.
void set_entries(dbc_transaction* t, std::vector<std::tuple<const char*, uint16_t, uint16_t, uint32_t>> list) {
  t->audit[0] = 7, t->audit[1] = 42, t->audit[2] = 1234567;
  t->changed.clear();
  for (auto& [name, comp, seq, off] : list) {
    dbc_changed_table e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.compnr = comp, e.second = seq, e.count = off;
    t->changed.push_back(e);
  }
  t->has_changed = !t->changed.empty();
}

struct note110_vars {
  char trid[20], sess[13], user[8], tabl[8];
  int16_t tsnr = 0, comp = 0, seqn = 0;
  int32_t comt = 0, trof = 0;
  kdm_host_column cols[9] = {
      {trid, 20, 1, "ttaud110.trid", KDM_H_STRING}, {&tsnr, 2, 1, "ttaud110.tsnr", KDM_H_SHORT},
      {sess, 13, 1, "ttaud110.sess", KDM_H_STRING}, {user, 8, 1, "ttaud110.user", KDM_H_STRING},
      {&comt, 4, 1, "ttaud110.comt", KDM_H_LONG},   {tabl, 8, 1, "ttaud110.tabl", KDM_H_STRING},
      {&comp, 2, 1, "ttaud110.comp", KDM_H_SHORT},  {&seqn, 2, 1, "ttaud110.seqn", KDM_H_SHORT},
      {&trof, 4, 1, "ttaud110.trof", KDM_H_LONG}};
};

struct note100_vars {
  char trid[20], tabi[240];
  int16_t tlnr = 0, noft = 0;
  kdm_host_column cols[4] = {{trid, 20, 1, "ttaud100.trid", KDM_H_STRING},
                             {&tlnr, 2, 1, "ttaud100.tlnr", KDM_H_SHORT},
                             {&noft, 2, 1, "ttaud100.noft", KDM_H_SHORT},
                             {tabi, 240, 1, "ttaud100.tabi", KDM_H_STRING}};
};

class Audit : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    // Notes are written for the tools of the newer release.
    std::strcpy(al_settings.pacc, "Install");
    determine_DT_version();
    std::strcpy(al_settings.pacc, "tst");
    ASSERT_TRUE(DT_is_new_version());
  }
  void create_note_table(const char* name) {
    kdm_cursor* d = nullptr;
    ASSERT_EQ(kdm_open(&d, name, 0, nullptr, 0, trans), 0);
    uint32_t arg = 0;
    ASSERT_EQ(kdm_table_action(d, KDM_T_CREATE_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
    kdm_close(d);
  }
};

TEST_P(Audit, TransactionNotesOnePerEntryInListOrder) {
  create_note_table("ttaud110");
  dbc_transaction* t = get_transaction(trans);
  EXPECT_EQ(write_audit_notes(t), 0) << "no entries, no rows";
  set_entries(t, {{"qacus100", 100, 1, 10}, {"Qaord100", 100, 2, 20}, {"qaord110", 200, 3, 30}});
  ASSERT_EQ(write_audit_notes(t), 1) << kdm_errno << log_text();
  EXPECT_TRUE(t->changed.empty());
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  note110_vars v;
  kdm_cursor* d = nullptr;
  ASSERT_EQ(kdm_open(&d, "ttaud110", 0, v.cols, 9, trans), 0);
  const char* tables[] = {"qaord110", "qaord100", "qacus100"};
  for (int16_t nr = 1; nr <= 3; nr++) {
    v.tsnr = nr;
    ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << nr << " " << kdm_errno;
    EXPECT_EQ(std::string(v.tabl, 8), tables[nr - 1]) << "the first letter lowered";
    EXPECT_EQ(v.trof, 10 * (4 - nr));
    EXPECT_EQ(v.seqn, 4 - nr);
    EXPECT_EQ(std::string(v.trid, 20), "         70000000042");
    EXPECT_EQ(v.comt, 1234567);
    EXPECT_EQ(std::string(v.user, 8), "tst     ");
    EXPECT_EQ(std::string(v.sess, 13), "t1           ");
  }
  v.tsnr = 4;
  EXPECT_NE(kdm_row_action(d, 13, 0, 0xFFFF), 0);
  kdm_close(d);
}

TEST_P(Audit, AuditNotesFitNineEntriesInto240Bytes) {
  create_note_table("ttaud100");
  dbc_transaction* t = get_transaction(trans);
  std::vector<std::tuple<const char*, uint16_t, uint16_t, uint32_t>> list;
  for (int i = 0; i < 25; i++) list.emplace_back("Qacus100", uint16_t(i), uint16_t(i), uint32_t(i));
  set_entries(t, list);
  ASSERT_EQ(audit_write_ttaud100(t), 1) << kdm_errno << log_text();
  t->changed.clear();  // written; the commit writes no notes of its own
  t->has_changed = false;
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno;
  note100_vars v;
  kdm_cursor* d = nullptr;
  ASSERT_EQ(kdm_open(&d, "ttaud100", 0, v.cols, 4, trans), 0);
  int expect[] = {9, 9, 7}, next = 24;
  for (int16_t nr = 1; nr <= 3; nr++) {
    v.tlnr = nr;
    ASSERT_EQ(kdm_row_action(d, 13, 0, 0xFFFF), 0) << nr << " " << kdm_errno;
    EXPECT_EQ(v.noft, 25);
    std::string tabi(v.tabi, 240);
    for (int k = 0; k < expect[nr - 1]; k++, next--) {
      char entry[48];  // room for any int in each field
      std::snprintf(entry, sizeof entry, "qacus100%03d%03d%10d", next, next, next);
      EXPECT_EQ(tabi.substr(size_t(k) * 25, 24), entry) << nr << " " << k;
    }
    EXPECT_EQ(tabi.find_last_not_of(' ') + 1, size_t(25 * expect[nr - 1] - 1)) << tabi;
  }
  v.tlnr = 4;
  EXPECT_NE(kdm_row_action(d, 13, 0, 0xFFFF), 0);
  kdm_close(d);
}

// An audit driver counts the rows changed per table and company; its
// commit answer becomes the notes, written before the others commit.
TEST_P(Audit, AnAuditDriverReportsTheChangedTables) {
  write_tabledef(std::string("qacus100:*:") + GetParam().name + "&audit_tv\nttaud110:*:" + GetParam().name + "\n");
  create_note_table("ttaud110");
  customer_vars c;
  kdm_cursor* cus = open(c);
  ASSERT_EQ(create(cus), 0) << kdm_errno << log_text();
  kdm_ccursor* cc = get_company_cursor(cus, 100);
  ASSERT_NE(cc->state->audit, nullptr) << "the audit driver's cursor";
  EXPECT_EQ(cc->next_mirror, nullptr);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  note110_vars v;
  kdm_cursor* notes = nullptr;
  ASSERT_EQ(kdm_open(&notes, "ttaud110", 0, v.cols, 9, trans), 0);
  v.tsnr = 1;
  EXPECT_NE(kdm_row_action(notes, 13, 0, 0xFFFF), 0) << "a commit without changes writes nothing";
  for (const char* code : {"a1", "a2", "a3"}) {
    c.set(code, "audited");
    ASSERT_EQ(kdm_row_action(cus, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  }
  c.set("a2", "");
  ASSERT_EQ(kdm_row_action(cus, 14, 0, 0xFFFF), 0);
  ASSERT_EQ(kdm_row_action(cus, 21, 0, 0xFFFF), 0);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  v.tsnr = 1;
  ASSERT_EQ(kdm_row_action(notes, 13, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(std::string(v.tabl, 8), "qacus100");
  EXPECT_EQ(v.comp, 100);
  EXPECT_EQ(v.seqn, 1);
  EXPECT_EQ(v.trof, 4) << "three inserts and a delete";
  EXPECT_EQ(std::string(v.trid, 20).substr(0, 10), "         1");
  uint32_t first_number = uint32_t(std::stoul(std::string(v.trid + 10, 10)));
  EXPECT_GE(first_number, 1u);
  // The next audited commit has the next transaction number.
  c.set("a4", "more");
  ASSERT_EQ(kdm_row_action(cus, 22, 0, 0xFFFF), 0);
  // The notes of the next commit would reuse entry number 1: clear them.
  uint32_t arg = 0;
  kdm_close(notes);
  ASSERT_EQ(kdm_open(&notes, "ttaud110", 0, v.cols, 9, trans), 0);
  ASSERT_EQ(kdm_table_action(notes, KDM_T_CLEAR_TABLE, &arg, 0xFFFF), 0) << kdm_errno;
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  v.tsnr = 1;
  ASSERT_EQ(kdm_row_action(notes, 13, 0, 0xFFFF), 0) << kdm_errno;
  EXPECT_EQ(uint32_t(std::stoul(std::string(v.trid + 10, 10))), first_number + 1);
  EXPECT_EQ(v.trof, 1);
  kdm_close(notes);
  kdm_close(cus);
}

// An audit driver serves what audit drivers are sent and refuses the
// rest; it counts rows that changed, which a check of an unchanged row and
// a clear of an empty table are not, and a clear of rows is.
TEST_P(Audit, AnAuditDriverTakesOnlyWhatAuditDriversAreSent) {
  write_tabledef(std::string("qacus100:*:") + GetParam().name + "&audit_tv\nttaud110:*:" + GetParam().name + "\n");
  create_note_table("ttaud110");
  customer_vars c;
  kdm_cursor* cus = open(c);
  ASSERT_EQ(create(cus), 0) << kdm_errno << log_text();
  dbc_session* audit = get_company_cursor(cus, 100)->state->audit->att->session;
  uint32_t arg = 0;
  EXPECT_EQ(exe_tbl_cntr(audit, "qacus100", 100, KDM_T_NR_ROWS, &arg), -1);
  EXPECT_EQ(kdm_errno, 215);
  uint8_t key[DBC_REPLY_BUFFER] = "a1      ";
  uint16_t len = 8;
  EXPECT_EQ(exe_row_cntr(audit, "qacus100", 100, 0, key, &len, sizeof key), -1);
  EXPECT_EQ(kdm_errno, 215);
  c.set("a1", "audited");
  ASSERT_EQ(kdm_row_action(cus, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();

  note110_vars v;
  kdm_cursor* notes = nullptr;
  ASSERT_EQ(kdm_open(&notes, "ttaud110", 0, v.cols, 9, trans), 0);
  auto first_note = [&](int32_t* trof) {
    v.tsnr = 1;
    int rc = kdm_row_action(notes, 13, 0, 0xFFFF);
    *trof = v.trof;
    return rc;
  };
  auto clear_notes = [&] {
    uint32_t a = 0;
    ASSERT_EQ(kdm_table_action(notes, KDM_T_CLEAR_TABLE, &a, 0xFFFF), 0) << kdm_errno;
  };
  int32_t trof = 0;
  ASSERT_EQ(first_note(&trof), 0) << kdm_errno;
  EXPECT_EQ(trof, 1);
  // The check of an unchanged row reaches the audit driver and changes
  // nothing there.
  clear_notes();
  c.set("a1", "");
  ASSERT_EQ(kdm_row_action(cus, 37, 0, 0xFFFF), 0) << kdm_errno;
  ASSERT_EQ(kdm_row_action(cus, 43, 0, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  EXPECT_NE(first_note(&trof), 0) << "no entries, no notes";
  // Clearing the table changes its row.
  arg = 0;
  ASSERT_EQ(kdm_table_action(cus, KDM_T_CLEAR_TABLE, &arg, 0xFFFF), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0) << kdm_errno << log_text();
  ASSERT_EQ(first_note(&trof), 0) << kdm_errno;
  EXPECT_EQ(trof, 1);
  kdm_close(notes);
  kdm_close(cus);
}

TEST_P(Audit, AFailedInsertGives254AndTheCommitAborts) {
  create_note_table("ttaud110");
  dbc_transaction* t = get_transaction(trans);
  // A note with entry number 1 already there: the insert of the first fails.
  note110_vars v;
  kdm_cursor* d = nullptr;
  ASSERT_EQ(kdm_open(&d, "ttaud110", 0, v.cols, 9, trans), 0);
  std::memset(v.trid, ' ', 20), std::memset(v.sess, ' ', 13), std::memset(v.user, ' ', 8), std::memset(v.tabl, ' ', 8);
  v.tsnr = 1;
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno;
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  customer_vars c;
  kdm_cursor* cus = open(c);
  ASSERT_EQ(create(cus), 0);
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  c.set("z1", "lost");
  ASSERT_EQ(kdm_row_action(cus, 22, 0, 0xFFFF), 0);
  set_entries(t, {{"qacus100", 100, 1, 1}});
  EXPECT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), -1);
  EXPECT_EQ(kdm_errno, 254);
  EXPECT_TRUE(logged("Insert into ttaud110 failed"));
  EXPECT_TRUE(t->changed.empty());
  c.set("z1", "");
  EXPECT_NE(kdm_row_action(cus, 13, 0, 0xFFFF), 0) << "the customer row was aborted";
  EXPECT_EQ(kdm_errno, 111);
  kdm_close(cus);
  kdm_close(d);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Audit,
                         ::testing::Values(driver_case{"D", "tesk_tvd"}, driver_case{"P", "tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.letter); });

// The faults are read when a driver process starts: these cases use pipes.
class TablesOnPipes : public Tables {};

TEST_P(TablesOnPipes, AFailedCommitAbortsTheRemainingDrivers) {
  write_tabledef("qacus100:*:tesk_tvp&tesk_tvq&tesk_tvr+\n");
  std::vector<dd_driver_node*> items;
  ASSERT_EQ(table_drivers("qacus100", 100, &items), 0);
  ASSERT_EQ(items.size(), 3u);
  dbc_transaction* t = get_transaction(trans);
  // tesk_tvr and tesk_tvp start without faults, tesk_tvq fails its first
  // transaction action. Sessions are sent newest first: tvp, tvq, tvr.
  ASSERT_NE(dbc_attach_server(items[2], t, 1), nullptr) << kdm_errno;
  setenv("TVXDRV_FAULTS", "EXE_DB_CNTR=217/1", 1);
  ASSERT_NE(dbc_attach_server(items[1], t, 1), nullptr) << kdm_errno;
  unsetenv("TVXDRV_FAULTS");
  ASSERT_NE(dbc_attach_server(items[0], t, 1), nullptr) << kdm_errno;
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  v.set("f1", "fails");
  ASSERT_EQ(kdm_row_action(d, 22, 0, 0xFFFF), 0) << kdm_errno << log_text();
  dbc_debug = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), -1);
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_EQ(kdm_errno, 217);
  std::vector<std::string> actions;
  for (size_t p = trace.find("-> EXE_DB_CNTR"); p != std::string::npos; p = trace.find("-> EXE_DB_CNTR", p + 1))
    actions.push_back(trace.substr(trace.find("action (", p), 11));
  // Commit on tvp, the failed commit on tvq and its abort, abort on tvr.
  EXPECT_EQ(actions, (std::vector<std::string>{"action (1)\n", "action (1)\n", "action (3)\n", "action (3)\n"}))
      << trace;
  // The first driver kept its commit (there is no prepare step), and so did
  // the failing one: tvxdrv's injected error comes after the work. The last
  // driver aborted.
  EXPECT_EQ(rows_per_driver(d->cursors), (std::vector<uint32_t>{1, 1, 0}));
  kdm_close(d);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Tables,
                         ::testing::Values(driver_case{"D", "tesk_tvd"}, driver_case{"P", "tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.letter); });

// A driver that dies in the commit runs the death handler; its
// transaction is absent afterwards.
TEST_P(TablesOnPipes, ADriverLostInACommitRunsTheDeathHandler) {
  customer_vars v;
  kdm_cursor* d = open(v);
  ASSERT_EQ(create(d), 0) << kdm_errno << log_text();
  ASSERT_EQ(dbc_trans_action(KDM_X_COMMIT, trans), 0);
  kdm_close(d);
  dbc_detach_all();
  EXPECT_EXIT(
      {
        // A driver of its own, with the fault.
        dbc_conn_reset();
        kdm_tables_reset();
        setenv("TVXDRV_FAULTS", "exit=EXE_DB_CNTR", 1);
        set_server_death_handler([] {
          std::fprintf(stderr, "Detected database server termination\n");
          std::_Exit(1);
        });
        int32_t t = dbc_start_transaction("dies");
        customer_vars w;
        kdm_cursor* x = nullptr;
        if (kdm_open(&x, "qacus100", 100, w.cols, 3, t) != 0) std::_Exit(7);
        w.set("d1", "doomed");
        if (kdm_row_action(x, 22, 0, 0xFFFF) != 0) std::_Exit(8);
        dbc_trans_action(KDM_X_COMMIT, t);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "Detected database server termination");
  unsetenv("TVXDRV_FAULTS");
  d = open(v);
  v.set("d1", "");
  EXPECT_NE(kdm_row_action(d, 13, 0, 0xFFFF), 0);
  EXPECT_EQ(kdm_errno, 111) << "the one driver's commit is absent";
  kdm_close(d);
}

INSTANTIATE_TEST_SUITE_P(Pipes, TablesOnPipes, ::testing::Values(driver_case{"P", "tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.letter); });

}  // namespace
