// Views answered by tvxdrv, as a driver library (D) and on a pipe (P): the
// client writes the view message of a planned query on its own session,
// the driver selects the company's rows and judges each with the shared
// evaluator, and the client reads the rows back in batches.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_client.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_dump.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_update.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qp/tests/plan_fixture.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"

extern char dbc_user[9];

namespace {

struct driver_case {
  const char* letter;
  const char* name;
};

using parsed = parsed_query;

// A customer row of qacus100.
std::vector<uint8_t> customer(const char* code, const char* name) {
  dd_table* t = dd_read_table("qacus100");
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  for (auto [col, text] : {std::pair{"qacus100.code", code}, std::pair{"qacus100.name", name}}) {
    dd_column* c = dd_find_column(col);
    std::memset(&row[c->offset], ' ', c->size);
    std::memcpy(&row[c->offset], text, std::min<size_t>(std::strlen(text), c->size));
  }
  return row;
}

// An order row of qaord100: its number and customer.
std::vector<uint8_t> order(int32_t ordno, const char* cust) {
  dd_table* t = dd_read_table("qaord100");
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  dd_column* n = dd_find_column("qaord100.ordno");
  for (int i = 0; i < 4; i++) row[n->offset + size_t(i)] = uint8_t(uint32_t(ordno) >> (24 - 8 * i));
  dd_column* c = dd_find_column("qaord100.cust");
  std::memset(&row[c->offset], ' ', c->size);
  std::memcpy(&row[c->offset], cust, std::min<size_t>(std::strlen(cust), c->size));
  return row;
}

struct update {
  uint16_t compnr;
  std::vector<std::vector<uint8_t>> rows;
  const char* table = "qacus100";
};

int write_inserts(al_stream* s, dbc_request_block*, void* arg) {
  auto* u = static_cast<update*>(arg);
  return tvxdrv_kit_write_inserts(s, u->table, u->compnr, u->rows);
}

class TvxViews : public PlanFixture, public ::testing::WithParamInterface<driver_case> {
 protected:
  static void SetUpTestSuite() {
    PlanFixture::SetUpTestSuite();
    std::string bin = TOLVEX_BIN_DIR;
    std::ofstream(root() + "/lib/ipc_info") << "# drivers of the tests\n"
                                             << "tesk_tvd D " << bin << "/libtvxdrv.so\n"
                                             << "tesk_tvp P " << bin << "/tvxdrv\n";
  }
  void SetUp() override {
    PlanFixture::SetUp();
    dbc_hooks_install({.qp = &qp_dbc_hooks});
    unsetenv("TVXDRV_FAULTS");
    unsetenv("TVX_LOCK_WAIT");
    mkdir((root() + "/tmp").c_str(), 0700);
    // the table definitions put qacus100 on "tesk": the driver of the case
    std::string bin = TOLVEX_BIN_DIR;
    std::ofstream(root() + "/lib/ipc_info") << "# drivers of the tests\n"
                                             << "tesk_tvd D " << bin << "/libtvxdrv.so\n"
                                             << "tesk_tvp P " << bin << "/tvxdrv\n"
                                             << "tesk " << GetParam().letter << " "
                                             << (GetParam().letter[0] == 'D' ? bin + "/libtvxdrv.so" : bin + "/tvxdrv")
                                             << "\n"
                                             // the second driver of the planner's tables, on pipes
                                             << "oracle P " << bin << "/tvxdrv\n";
    ipc_info_reset();
    dbc_conn_reset();
    dbc_init_codec();
    std::snprintf(dbc_user, sizeof dbc_user, "tst");
    std::system(("rm -rf '" + root() + "/db'").c_str());
    live = dd_server{0x19, const_cast<char*>(GetParam().name), const_cast<char*>(""), nullptr};
    node = dd_driver_node{&live, nullptr, nullptr};
    TSSset_iso_locale();
    qp_test_seams().trace = [](const char*) {};
    qp_test_install();
    qp_code_init();
    qp_test_seams().trace = nullptr;
    qp_test_install();
  }
  void TearDown() override {
    dbc_detach_all();
    dbc_conn_reset();
    PlanFixture::TearDown();
  }

  dd_server live{};
  dd_driver_node node{};
  dbc_session* se = nullptr;
  int32_t trans = 0;

  // A session, and qacus100 made for the companies.
  void create(std::initializer_list<uint16_t> companies, std::initializer_list<const char*> tables = {"qacus100"}) {
    int32_t id = dbc_start_transaction("t1");
    ASSERT_GT(id, 0);
    trans = id;
    se = dbc_attach_server(&node, get_transaction(id), 1);
    ASSERT_NE(se, nullptr) << "kdm_errno " << kdm_errno << "\n" << log_text();
    for (const char* t : tables)
      for (uint16_t c : companies) {
        uint32_t arg = 0;
        ASSERT_EQ(exe_tbl_cntr(se, t, c, 4 | 0xC000, &arg), 0) << kdm_errno << log_text();
      }
  }
  void insert(const std::vector<std::pair<const char*, const char*>>& customers, uint16_t compnr = 100) {
    update u{compnr, {}};
    for (auto& [code, name] : customers) u.rows.push_back(customer(code, name));
    ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  }

  // One SQL_MESSAGE of the view: 0, or the request's -1/-2.
  int send(dbv_view* dv, dbv_session* ses = nullptr, uint8_t* missing = nullptr, uint32_t room = 0) {
    dbv_exchange x{dv, ses ? ses : dv->session, missing, room};
    dbc_block_reset(&dbc_block, SQL_MESSAGE);
    dbc_block.s_id = se->s_id;
    dbc_block.view_id = dv && dv->v->id > 0 ? uint32_t(dv->v->id) : 0;
    dbc_block.part = dbv_message_part;
    dbc_block.part_arg = &x;
    dbc_block.reply_part = dbv_reply_part;
    dbc_block.reply_arg = &x;
    int rc = dbc_request(se->server);
    if (rc == 0 && dv && dv->v->id <= 0) dv->v->id = int32_t(dbc_block.view_id);
    return rc;
  }

  // The customers, and orders 5 and 7 of c2, 6 of c3 and 8 of c9, in company 100.
  void customers_and_orders();
  // A planned UPDATE or DELETE sent as a view of its kind: the fetch status.
  uint32_t change(const std::string& text, uint32_t kind, qp_err_state* e);
  // The customers as "code|name" in code order.
  std::vector<std::string> customer_rows();
  // The customers on "tesk" in companies 100 and 200, the orders of 100 on
  // "tesk" and the same orders of 200 on "oracle", committed; the host's
  // callbacks installed. The session on "oracle" goes to *oracle.
  void two_drivers(dbc_session** oracle);
};

RDS* output_set(const db_view* v) { return dbv_make_output_set(v); }

// The rows of the output set as "a|b" texts (strings without trailing blanks).
std::vector<std::string> rows_of(RDS* s) {
  std::vector<std::string> out;
  std::vector<uint8_t> row(s->data_size);
  rds_rewind(s);
  while (rds_next_row(s, row.data()) == 0) {
    std::string line;
    for (uint16_t c = 0; c < s->nr_cols; c++) {
      const rds_col& d = s->cols[c];
      if (c) line += "|";
      if (rds_value_kind(d.type) == QP_STRING) {
        std::string t(reinterpret_cast<char*>(row.data() + d.offset), d.width());
        t.erase(t.find_last_not_of(" \0", std::string::npos, 2) + 1);
        line += t;
      } else {
        line += std::to_string(rds_get_long(s, c, row.data()));
      }
    }
    out.push_back(line);
  }
  return out;
}

const std::vector<std::pair<const char*, const char*>> k_customers = {
    {"c1", "alice"}, {"c2", "bob"}, {"c3", "carol"}, {"c4", "dave"}, {"c5", "erin"}, {"c6", "frank"},
};

TEST_P(TvxViews, SelectJudgedByTheEvaluatorInBatches) {
  create({100, 200});
  insert(k_customers);
  insert({{"c7", "gina"}}, 200);  // another company's rows stay out
  struct {
    const char* where;
    const char* order;
    std::vector<std::string> want;
  } cases[] = {
      {"c.code >= 'c2' AND c.name <> 'carol'", " ORDER BY c.name", {"c2|bob", "c4|dave", "c5|erin", "c6|frank"}},
      {"c.code BETWEEN 'c2' AND 'c4'", " ORDER BY c.code DESC", {"c4|dave", "c3|carol", "c2|bob"}},
      {"c.name LIKE '[ae].*' OR c.code = 'c6'", " ORDER BY c.code", {"c1|alice", "c5|erin", "c6|frank"}},
      {"c.code IN ('c3', 'c9', 'c1')", " ORDER BY c.code", {"c1|alice", "c3|carol"}},
      {"c.code = 'c9'", "", {}},
      // comparisons of the key SQLite narrows by: blank-padded keys, under the sort weights
      {"c.code = 'c3'", "", {"c3|carol"}},
      {"c.code > 'c2' AND c.code <= 'c4' AND c.name <> 'dave'", "", {"c3|carol"}},
      {"c.code < 'c2' OR c.code >= 'c6'", " ORDER BY c.code", {"c1|alice", "c6|frank"}},
  };
  for (const auto& c : cases) {
    parsed p(std::string("SELECT c.code, c.name FROM qacus100 c WHERE ") + c.where + c.order);
    ASSERT_EQ(p.rc, 0) << c.where;
    ASSERT_EQ(qp_build_matrix(&p.q), 0);
    ASSERT_EQ(qp_order_tables(&p.q), 0);
    ASSERT_EQ(qp_build_views(&p.q, 100), 0) << c.where;
    db_view* v = qp_query_views(&p.q);
    ASSERT_NE(v, nullptr);
    v->send_state = DBV_S_STATEMENT;
    v->id = 0;
    v->flags |= DBV_V_NR_ROWS;
    RDS* out = output_set(v);
    dbv_session ses{};
    dbv_view dv{};
    dv.v = v;
    dv.session = &ses;
    dv.out_set = out;
    dv.rows_per_fetch = 2;
    std::vector<std::string> got;
    for (int round = 0; round < 10; round++) {
      ASSERT_EQ(send(&dv), 0) << c.where << " " << log_text();
      ASSERT_TRUE(v->fetch_status == DBV_F_CONT || v->fetch_status == DBV_F_END)
          << c.where << ": status " << v->fetch_status << " " << qp_err_current();
      auto batch = rows_of(out);
      EXPECT_LE(batch.size(), 2u);
      got.insert(got.end(), batch.begin(), batch.end());
      if (v->fetch_status == DBV_F_END) break;
    }
    EXPECT_GT(v->id, 0);
    EXPECT_EQ(got, c.want) << c.where;
    // closing the view travels with the next message on the session
    ses.close_q[ses.nclose++] = uint32_t(v->id);
    ASSERT_EQ(send(nullptr, &ses), 0) << log_text();
    EXPECT_EQ(ses.nclose, 0u);
    rds_free(out);
  }
}

// A planned single-view query, ready to send.
struct planned {
  parsed p;
  db_view* v = nullptr;
  RDS* out = nullptr;
  dbv_session ses{};
  dbv_view dv{};
  explicit planned(const std::string& text, uint16_t company = 100) : p(text) {
    if (p.rc != 0 || p.e.err_count || qp_build_matrix(&p.q) != 0 || qp_order_tables(&p.q) != 0 ||
        qp_build_views(&p.q, company) != 0)
      return;
    v = qp_query_views(&p.q);
    v->send_state = DBV_S_STATEMENT;
    v->id = 0;
    out = output_set(v);
    dv.v = v;
    dv.session = &ses;
    dv.out_set = out;
  }
  ~planned() {
    if (out) rds_free(out);
  }
};

// A view sent with one group of input rows: the rows of `in` against the
// view's first input column.
struct fed_view {
  qc_colref* cols[1];
  dbv_ingroup g{0, 0};
  dbv_session ses{};
  dbv_view dv{};
  fed_view(db_view* v, RDS* out, RDS* in) : cols{v->inputs->cols[0]} {
    dv.v = v;
    dv.session = &ses;
    dv.out_set = out;
    dv.in_set = in;
    dv.in_cols = cols;
    dv.groups = &g;
    dv.ngroups = 1;
  }
};

TEST_P(TvxViews, HostVariablesAreBoundAndRebound) {
  create({100});
  insert(k_customers);
  planned pq("SELECT c.code, c.name FROM qacus100 c WHERE c.code > :low ORDER BY c.code");
  ASSERT_NE(pq.v, nullptr);
  qc_hostvar* hv[] = {pq.p.q.hostvars, nullptr};
  ASSERT_NE(hv[0], nullptr);
  hv[0]->flags = 1;
  hv[0]->kind = QP_STRING;
  hv[0]->str = const_cast<char*>("c4");
  pq.dv.hostvars = hv;
  pq.v->flags |= DBV_V_HOSTVARS;
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  ASSERT_EQ(pq.v->fetch_status, DBV_F_END);
  EXPECT_EQ(rows_of(pq.out), (std::vector<std::string>{"c5|erin", "c6|frank"}));
  // a new value: the parameters go again, the statement stays
  hv[0]->str = const_cast<char*>("c1");
  pq.v->send_state = DBV_S_PARAMS;
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  ASSERT_EQ(pq.v->fetch_status, DBV_F_END);
  EXPECT_EQ(rows_of(pq.out).size(), 5u);
  // an unbound variable: the driver cannot judge, and says so
  pq.v->send_state = DBV_S_PARAMS;
  hv[0]->flags = 0;
  qp_err_state e;
  qp_err_set_current(&e);
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  qp_err_set_current(nullptr);
  EXPECT_EQ(pq.v->fetch_status, DBV_F_ERROR);
  EXPECT_EQ(e.sql_errno, 215);
  EXPECT_NE(e.errmsg.find("Host variable 0 has no value"), std::string::npos) << e.errmsg;
  // bound again after the execution without a value: narrowed by the new value
  for (auto [low, want] : {std::pair{"c4", 2u}, {"c2", 4u}, {"c6", 0u}}) {
    hv[0]->flags = 1;
    hv[0]->str = const_cast<char*>(low);
    pq.v->send_state = DBV_S_PARAMS;
    ASSERT_EQ(send(&pq.dv), 0) << log_text();
    ASSERT_EQ(pq.v->fetch_status, DBV_F_END) << low;
    EXPECT_EQ(rows_of(pq.out).size(), want) << low;
  }
}

TEST_P(TvxViews, MissingDictionariesAndTablesAreReported) {
  create({100});
  // qaord100's dictionary never went to the driver: 220 with its name
  planned pq("SELECT o.ordno FROM qaord100 o");
  ASSERT_NE(pq.v, nullptr);
  uint8_t missing[DBC_REPLY_BUFFER] = {};
  ASSERT_EQ(send(&pq.dv, nullptr, missing, sizeof missing), 0) << log_text();
  EXPECT_EQ(missing[3], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(missing + 4), 8), "qaord100");
  EXPECT_EQ(missing[12] * 256 + missing[13], 100);
  // a company the table was never made for: 506 through the query's error
  planned other("SELECT c.code FROM qacus100 c", 200);
  ASSERT_NE(other.v, nullptr);
  other.v->company = 200;
  qp_err_state e;
  qp_err_set_current(&e);
  ASSERT_EQ(send(&other.dv), 0) << log_text();
  qp_err_set_current(nullptr);
  EXPECT_EQ(other.v->fetch_status, DBV_F_ERROR);
  EXPECT_EQ(e.sql_errno, 506);
  EXPECT_NE(e.errmsg.find("Table qacus100 does not exist for company 200"), std::string::npos) << e.errmsg;
}

TEST_P(TvxViews, BreakDropsTheRowsAndTheNextFetchStartsAgain) {
  create({100});
  insert(k_customers);
  planned pq("SELECT c.code FROM qacus100 c ORDER BY c.code");
  ASSERT_NE(pq.v, nullptr);
  pq.v->flags |= DBV_V_NR_ROWS;
  pq.dv.rows_per_fetch = 4;
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  ASSERT_EQ(pq.v->fetch_status, DBV_F_CONT);
  EXPECT_EQ(rows_of(pq.out), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
  // the BREAK is queued and travels with the next FETCH of the view
  pq.ses.break_q[pq.ses.nbreak++] = uint32_t(pq.v->id);
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  EXPECT_EQ(pq.ses.nbreak, 0u);
  ASSERT_EQ(pq.v->fetch_status, DBV_F_CONT);
  EXPECT_EQ(rows_of(pq.out), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  ASSERT_EQ(pq.v->fetch_status, DBV_F_END);
  EXPECT_EQ(rows_of(pq.out), (std::vector<std::string>{"c5", "c6"}));
  // once closed, the id names no view: a FETCH of it is an error, and the session goes on
  pq.ses.close_q[pq.ses.nclose++] = uint32_t(pq.v->id);
  ASSERT_EQ(send(nullptr, &pq.ses), 0) << log_text();
  qp_err_state e;
  qp_err_set_current(&e);
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  qp_err_set_current(nullptr);
  EXPECT_EQ(pq.v->fetch_status, DBV_F_ERROR);
  EXPECT_EQ(e.errmsg, "A view without its statement");
  // a new view of the same statement: its rows per fetch go again
  pq.v->send_state = DBV_S_STATEMENT;
  pq.v->id = 0;
  pq.v->flags |= DBV_V_NR_ROWS;
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  EXPECT_EQ(pq.v->fetch_status, DBV_F_CONT);
}

// A view of one table reads its rows as they are fetched. Two such views
// of one statement on one session keep their own places; a write of the
// session in between, and its commit, leave both answering the rows of
// their first fetch, and a new view sees the write.
TEST_P(TvxViews, ViewsReadAsFetchedAnswerTheRowsOfTheirFirstFetch) {
  create({100});
  insert(k_customers);
  for (const char* order : {" ORDER BY c.code", ""}) {
    std::string text = std::string("SELECT c.code FROM qacus100 c") + order;
    planned a(text), b(text);
    ASSERT_NE(a.v, nullptr);
    ASSERT_NE(b.v, nullptr);
    std::vector<std::string> got_a, got_b;
    auto fetch = [&](planned& pq, std::vector<std::string>* got) {
      pq.v->flags |= DBV_V_NR_ROWS;
      pq.dv.rows_per_fetch = 2;
      ASSERT_EQ(send(&pq.dv), 0) << log_text();
      ASSERT_TRUE(pq.v->fetch_status == DBV_F_CONT || pq.v->fetch_status == DBV_F_END) << pq.v->fetch_status;
      auto rows = rows_of(pq.out);
      got->insert(got->end(), rows.begin(), rows.end());
    };
    fetch(a, &got_a);
    fetch(b, &got_b);
    fetch(a, &got_a);
    ASSERT_EQ(got_a.size(), 4u) << order;
    ASSERT_EQ(got_b.size(), 2u) << order;
    insert({{"c0", "zed"}, {"c9", "ida"}});
    ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();
    while (a.v->fetch_status != DBV_F_END) fetch(a, &got_a);
    while (b.v->fetch_status != DBV_F_END) fetch(b, &got_b);
    const std::vector<std::string> six{"c1", "c2", "c3", "c4", "c5", "c6"};
    EXPECT_EQ(got_a, six) << order;
    EXPECT_EQ(got_b, six) << order;
    planned c(text);
    std::vector<std::string> got_c;
    do fetch(c, &got_c);
    while (c.v->fetch_status != DBV_F_END);
    std::sort(got_c.begin(), got_c.end());
    EXPECT_EQ(got_c, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c9"})) << order;
    // the next round starts from the six
    uint32_t arg = 0;
    ASSERT_EQ(exe_tbl_cntr(se, "qacus100", 100, 5 | 0xC000, &arg), 0) << kdm_errno << log_text();
    insert(k_customers);
    ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();
  }
}

TEST_P(TvxViews, AJoinOfTwoTablesInOneView) {
  customers_and_orders();
  if (HasFatalFailure()) return;
  struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE o.ordno = 5 AND c.code = o.cust", {"5|bob"}},
      {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno",
       {"5|bob", "6|carol", "7|bob"}},
      {"SELECT c.name, o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND c.name = 'bob' "
       "ORDER BY o.ordno DESC",
       {"bob|7", "bob|5"}},
      {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.ordno > 100", {}},
  };
  for (const auto& c : cases) {
    planned pq(c.text);
    ASSERT_NE(pq.v, nullptr) << c.text;
    ASSERT_EQ(qp_query_views(&pq.p.q)->next_query, nullptr) << "one view: " << c.text;
    ASSERT_EQ(send(&pq.dv), 0) << c.text << log_text();
    ASSERT_EQ(pq.v->fetch_status, DBV_F_END) << c.text;
    EXPECT_EQ(rows_of(pq.out), c.want) << c.text;
  }
}

TEST_P(TvxViews, GroupByWithHavingInTheView) {
  create({100}, {"qaord100"});
  update u{100, {order(5, "c2"), order(6, "c3"), order(7, "c2"), order(8, "c9"), order(9, "c2"), order(10, "c3")},
           "qaord100"};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT o.cust, COUNT(*) FROM qaord100 o GROUP BY o.cust ORDER BY o.cust", {"c2|3", "c3|2", "c9|1"}},
      {"SELECT o.cust, COUNT(*) FROM qaord100 o GROUP BY o.cust HAVING COUNT(*) > 1 ORDER BY o.cust",
       {"c2|3", "c3|2"}},
      {"SELECT o.cust, MIN(o.ordno), MAX(o.ordno) FROM qaord100 o GROUP BY o.cust ORDER BY o.cust",
       {"c2|5|9", "c3|6|10", "c9|8|8"}},
      {"SELECT o.cust, SUM(o.ordno) FROM qaord100 o WHERE o.ordno < 10 GROUP BY o.cust HAVING o.cust <> 'c9' "
       "ORDER BY o.cust",
       {"c2|21", "c3|6"}},
      {"SELECT COUNT(*) FROM qaord100 o WHERE o.cust = 'c2'", {"3"}},
      {"SELECT COUNT(*) FROM qaord100 o WHERE o.cust = 'zz'", {"0"}},
      // the key narrows the table to no rows at all: still one row of 0,
      // and no group of GROUP BY
      {"SELECT COUNT(*) FROM qaord100 o WHERE o.ordno = 99", {"0"}},
      {"SELECT o.cust, COUNT(*) FROM qaord100 o WHERE o.ordno > 99 GROUP BY o.cust", {}},
  };
  for (const auto& c : cases) {
    planned pq(c.text);
    ASSERT_NE(pq.v, nullptr) << c.text;
    ASSERT_TRUE(pq.v->flags & QP_V_GROUP_BY) << "grouped in the view: " << c.text;
    ASSERT_EQ(send(&pq.dv), 0) << c.text << log_text();
    ASSERT_EQ(pq.v->fetch_status, DBV_F_END) << c.text;
    EXPECT_EQ(rows_of(pq.out), c.want) << c.text;
  }
}

// A sub-query run as a view of its own: its result travels with 210 and
// the condition names it by its position (52).
TEST_P(TvxViews, SubqueryResultsTravelWithTheParameters) {
  create({100});
  insert(k_customers);
  planned pq("SELECT c.code, c.name FROM qacus100 c WHERE c.code >= (SELECT MAX(o.cust) FROM qaord100 o)");
  ASSERT_NE(pq.v, nullptr);
  // the planner reads the sub-query inside the view; here its result comes
  // from elsewhere and travels with the parameters
  qc_table* tables[] = {pq.p.q.main->tables, nullptr};
  pq.v->tables = tables;
  qc_cond* where[] = {pq.p.q.main->where, nullptr};
  ASSERT_NE(where[0], nullptr);
  const qc_cond* leaf = where[0]->code == QP_AND ? where[0]->members : where[0];
  ASSERT_NE(leaf->right, nullptr);
  ASSERT_EQ(leaf->right->code, QP_C_SUBQUERY);
  pq.v->where = where;
  qc_ctx* subs[] = {leaf->right->subq, nullptr};
  char text[] = "c5";
  qp_operand result{};
  result.code = QP_STRING;
  result.str = text;
  pq.dv.subqueries = subs;
  pq.dv.subq_results = &result;
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  ASSERT_EQ(pq.v->fetch_status, DBV_F_END);
  std::vector<std::string> got = rows_of(pq.out);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"c5|erin", "c6|frank"}));
  // a new result: the view runs again with it
  text[1] = '3';
  pq.v->send_state = DBV_S_INPUTS;
  ASSERT_EQ(send(&pq.dv), 0) << log_text();
  ASSERT_EQ(pq.v->fetch_status, DBV_F_END);
  EXPECT_EQ(rows_of(pq.out).size(), 4u);
}

// Sub-queries whose tables the same driver holds travel inside the view and
// run there, once per outer row where they name it.
TEST_P(TvxViews, SubqueriesInsideTheView) {
  customers_and_orders();
  if (HasFatalFailure()) return;
  struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT c.code FROM qacus100 c WHERE c.code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno > 5)",
       {"c2", "c3"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code NOT IN (SELECT o.cust FROM qaord100 o)", {"c1", "c4", "c5", "c6"}},
      // correlated: the outer row's column inside the sub-query
      {"SELECT c.code FROM qacus100 c WHERE EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code)",
       {"c2", "c3"}},
      {"SELECT c.code FROM qacus100 c WHERE NOT EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code)",
       {"c1", "c4", "c5", "c6"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT o.cust FROM qaord100 o WHERE o.ordno = 6)", {"c3"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT MAX(o.cust) FROM qaord100 o WHERE o.ordno < 8)",
       {"c3"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT MIN(o.cust) FROM qaord100 o)", {"c2"}},
      // no row: a null that equals nothing
      {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT o.cust FROM qaord100 o WHERE o.ordno = 99)", {}},
      {"SELECT c.code FROM qacus100 c WHERE c.code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno = 99)", {}},
  };
  // The planner takes the sub-query's table and its condition into the
  // outer view, and the writer sends it inline.
  auto run = [&](const char* text, qp_err_state* e, std::vector<std::string>* got) {
    planned pq(text);
    ASSERT_NE(pq.v, nullptr) << text;
    EXPECT_EQ(pq.v->next_query, nullptr) << text;
    qc_cond* where = pq.p.q.main->where;
    ASSERT_NE(where, nullptr);
    const qc_cond* leaf = where->code == QP_AND ? where->members : where;
    const qc_expr* sq = nullptr;
    for (const qc_expr* x : {leaf->right, leaf->left, leaf->list})
      if (x && x->code == QP_C_SUBQUERY) sq = x;
    ASSERT_NE(sq, nullptr) << text;
    ASSERT_NE(pq.v->tables[0], nullptr);
    ASSERT_NE(pq.v->tables[1], nullptr) << text;
    EXPECT_EQ(pq.v->tables[2], nullptr) << text;
    EXPECT_TRUE(pq.v->tables[0] == sq->subq->tables || pq.v->tables[1] == sq->subq->tables) << text;
    ASSERT_EQ(pq.v->where[0], leaf) << text;
    qp_err_set_current(e);
    ASSERT_EQ(send(&pq.dv), 0) << text << log_text();
    qp_err_set_current(nullptr);
    *got = rows_of(pq.out);
    std::sort(got->begin(), got->end());
    EXPECT_EQ(pq.v->fetch_status, e->errmsg.empty() ? DBV_F_END : DBV_F_ERROR) << text;
  };
  for (auto& c : cases) {
    qp_err_state e;
    std::vector<std::string> got;
    run(c.text, &e, &got);
    EXPECT_EQ(e.errmsg, "") << c.text;
    EXPECT_EQ(got, c.rows) << c.text;
  }
  // a scalar sub-query of two rows is an error, not a guess
  qp_err_state e;
  std::vector<std::string> got;
  run("SELECT c.code FROM qacus100 c WHERE c.code = (SELECT o.cust FROM qaord100 o WHERE o.ordno > 6)", &e, &got);
  EXPECT_EQ(e.sql_errno, 215);
  EXPECT_NE(e.errmsg.find("more than one row"), std::string::npos) << e.errmsg;
}

// An order line of qaord110 (key: order, line).
std::vector<uint8_t> order_line(int32_t ordno, int32_t line) {
  dd_table* t = dd_read_table("qaord110");
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  for (auto [col, value] : {std::pair{"qaord110.order", ordno}, std::pair{"qaord110.line", line}}) {
    dd_column* c = dd_find_column(col);
    for (uint32_t i = 0; i < c->size; i++) row[c->offset + i] = uint8_t(uint32_t(value) >> (8 * (c->size - 1 - i)));
  }
  return row;
}

// Conditions on the parts of a key of two columns and on the key's row
// values narrow the rows SQLite reads; the result is the evaluator's, also
// for negative numbers, whose bytes sort after the positive ones.
TEST_P(TvxViews, NarrowingOnKeyPartsKeepsWhatTheEvaluatorKeeps) {
  create({100}, {"qaord110"});
  update u{100, {}, "qaord110"};
  for (auto [o, l] : {std::pair{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 5}, {-5, 1}, {-5, -2}, {300, 7}})
    u.rows.push_back(order_line(o, l));
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  struct {
    const char* where;
    std::vector<std::string> rows;
  } cases[] = {
      {"o.order = 1", {"1|1", "1|2", "1|3"}},
      {"o.order = 1 AND o.line >= 2", {"1|2", "1|3"}},
      {"o.line < 2", {"-5|-2", "-5|1", "1|1", "2|1"}},
      {"o.order > -10 AND o.order < 2", {"-5|-2", "-5|1", "1|1", "1|2", "1|3"}},
      {"o.order <= -5", {"-5|-2", "-5|1"}},
      {"o.order BETWEEN -5 AND 1 AND o.line > 0", {"-5|1", "1|1", "1|2", "1|3"}},
      {"o.order >= 2 OR o.line = -2", {"-5|-2", "2|1", "2|5", "300|7"}},
      {"o.line = 99999", {}},
      {"o._index1 >= {1, 3}", {"1|3", "2|1", "2|5", "300|7"}},
      {"o._index1 < {1, 2}", {"-5|-2", "-5|1", "1|1"}},
      {"o._index1 = {2, 5}", {"2|5"}},
      {"o._index1 > {-5}", {"1|1", "1|2", "1|3", "2|1", "2|5", "300|7"}},
  };
  for (auto& c : cases) {
    std::string text = std::string("SELECT o.order, o.line FROM qaord110 o WHERE ") + c.where;
    planned pq(text);
    ASSERT_NE(pq.v, nullptr) << text;
    qp_err_state e;
    qp_err_set_current(&e);
    ASSERT_EQ(send(&pq.dv), 0) << text << log_text();
    qp_err_set_current(nullptr);
    EXPECT_EQ(pq.v->fetch_status, DBV_F_END) << text << ": " << e.errmsg;
    std::vector<std::string> got = rows_of(pq.out);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows) << text;
  }
}

// Keyed selects of a text key part go through the key index under the
// sort weights; each agrees with the same condition as an OR list, which
// is never pushed down and so reads every row. Trailing blanks do not count.
TEST_P(TvxViews, TextKeyNarrowingAgreesWithAFullRead) {
  create({100, 200});
  insert(k_customers);
  insert({{"c3", "other company"}}, 200);
  struct {
    const char* where;
    std::vector<std::string> rows;
  } cases[] = {
      {"c.code = 'c3'", {"c3"}},
      {"c.code = 'c3   '", {"c3"}},
      {"c.code = 'c'", {}},
      {"c.code > 'c2' AND c.code <= 'c4'", {"c3", "c4"}},
      {"c.code BETWEEN 'c5' AND 'c9'", {"c5", "c6"}},
      {"c.code < 'c2'", {"c1"}},
  };
  for (auto& c : cases) {
    for (const std::string& where : {std::string(c.where), "(" + std::string(c.where) + ") OR c.code = 'none'"}) {
      std::string text = "SELECT c.code FROM qacus100 c WHERE " + where;
      planned pq(text);
      ASSERT_NE(pq.v, nullptr) << text;
      qp_err_state e;
      qp_err_set_current(&e);
      ASSERT_EQ(send(&pq.dv), 0) << text << log_text();
      qp_err_set_current(nullptr);
      EXPECT_EQ(pq.v->fetch_status, DBV_F_END) << text << ": " << e.errmsg;
      std::vector<std::string> got = rows_of(pq.out);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.rows) << text;
    }
  }
}

// The second view of a two-driver plan reads the first view's rows as its
// input rows: it runs once per input row and numbers its rows by it.
TEST_P(TvxViews, InputRowsFromAnotherView) {
  create({200}, {"qaord100"});
  update u{200, {order(5, "c2"), order(6, "c3"), order(7, "c2"), order(8, "c9")}, "qaord100"};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  planned pq("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno", 200);
  ASSERT_NE(pq.v, nullptr);
  db_view* v = pq.v->next_query;  // the orders' view, fed by the customers' view
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->inputs, nullptr);
  ASSERT_EQ(v->inputs->ncols, 1);
  v->send_state = DBV_S_STATEMENT;
  v->id = 0;
  RDS* out = output_set(v);
  const dd_column* code = dd_find_column("qacus100.code");
  rds_col col{RDS_TEXT, RDS_VALUE, RDS_VALUE, code->size, 0, 1};
  RDS* in = rds_create(uint32_t(code->size) + 16, code->size, 1, &col, RDS_DELTA);
  for (const char* c : {"c2", "c3", "c5"}) {
    std::vector<uint8_t> row(code->size, ' ');
    std::memcpy(row.data(), c, 2);
    ASSERT_EQ(rds_add_row(in, row.data()), 0);
  }
  fed_view feed(v, out, in);
  dbv_view& dv = feed.dv;
  ASSERT_EQ(send(&dv), 0) << log_text();
  ASSERT_EQ(v->fetch_status, DBV_F_END);
  EXPECT_EQ(rows_of(out), (std::vector<std::string>{"5|1", "7|1", "6|2"}));
  // new input rows alone: the view runs again for them
  rds_clear(in, 1);
  std::vector<uint8_t> row(code->size, ' ');
  std::memcpy(row.data(), "c9", 2);
  ASSERT_EQ(rds_add_row(in, row.data()), 0);
  v->send_state = DBV_S_INPUTS;
  ASSERT_EQ(send(&dv), 0) << log_text();
  ASSERT_EQ(v->fetch_status, DBV_F_END);
  EXPECT_EQ(rows_of(out), (std::vector<std::string>{"8|1"}));
  rds_free(in);
  rds_free(out);
}

// The rows of a table no input row narrows (the join column is no key)
// are read once for the input rows of a statement and met by their key:
// each input row still meets its rows in the order they were read, and
// the kept rows follow every change: the session's own inserts, its
// abort, and another session's commit.
TEST_P(TvxViews, InputRowsMeetTheKeptRowsOfTheirKey) {
  create({200}, {"qaord100"});
  update u{200, {order(5, "c2"), order(6, "c3"), order(7, "c2"), order(8, "c9"), order(4, "c2  ")}, "qaord100"};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();
  planned pq("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno", 200);
  ASSERT_NE(pq.v, nullptr);
  db_view* v = pq.v->next_query;  // the orders' view, fed by the customers' view
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->inputs, nullptr);
  v->send_state = DBV_S_STATEMENT;
  v->id = 0;
  RDS* out = output_set(v);
  const dd_column* code = dd_find_column("qacus100.code");
  rds_col col{RDS_TEXT, RDS_VALUE, RDS_VALUE, code->size, 0, 1};
  RDS* in = rds_create(uint32_t(code->size) + 16, code->size, 1, &col, RDS_DELTA);
  fed_view feed(v, out, in);
  dbv_view& dv = feed.dv;
  auto run = [&](std::initializer_list<const char*> codes) {
    rds_clear(in, 1);
    for (const char* c : codes) {
      std::vector<uint8_t> row(code->size, ' ');
      std::memcpy(row.data(), c, std::strlen(c));
      EXPECT_EQ(rds_add_row(in, row.data()), 0);
    }
    EXPECT_EQ(send(&dv), 0) << log_text();
    EXPECT_EQ(v->fetch_status, DBV_F_END);
    v->send_state = DBV_S_INPUTS;
    return rows_of(out);
  };
  // a key twice, a key of no order, blanks behind a key; the rows are
  // read in the order of the orders' key
  EXPECT_EQ(run({"c2", "c3", "c5", "c2 "}), (std::vector<std::string>{"4|1", "5|1", "7|1", "6|2", "4|4", "5|4", "7|4"}));
  EXPECT_EQ(run({"c9"}), (std::vector<std::string>{"8|1"}));
  // an order of the session's own, not committed
  u.rows = {order(9, "c5")};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  EXPECT_EQ(run({"c5", "c3"}), (std::vector<std::string>{"9|1", "6|2"}));
  ASSERT_EQ(exe_db_cntr(se, 3), 0) << log_text();  // abort
  EXPECT_EQ(run({"c5", "c3"}), (std::vector<std::string>{"6|2"}));
  // another session's commit
  int32_t other = dbc_start_transaction("t2");
  ASSERT_GT(other, 0);
  dbc_session* se2 = dbc_attach_server(&node, get_transaction(other), 1);
  ASSERT_NE(se2, nullptr) << log_text();
  u.rows = {order(10, "c3")};
  ASSERT_EQ(exe_update(se2, write_inserts, &u), 0) << log_text();
  ASSERT_EQ(exe_db_cntr(se2, 1), 0) << log_text();
  EXPECT_EQ(run({"c3"}), (std::vector<std::string>{"6|1", "10|1"}));
  rds_free(in);
  rds_free(out);
}

// Role data of a PERMISSION request: roles of chains of (name, value,
// condition) entries.
using perm_chain = std::vector<std::tuple<std::string, uint16_t, std::string>>;
using perm_role = std::pair<std::string, std::vector<perm_chain>>;

int write_roles(al_stream* s, dbc_request_block*, void* arg) {
  for (const perm_role& r : *static_cast<std::vector<perm_role>*>(arg)) {
    sput_short(s, uint16_t(r.first.size() + 1));
    sput_string(s, r.first.c_str());
    for (const perm_chain& c : r.second) {
      for (const auto& [name, value, cond] : c) {
        sput_string(s, name.c_str());
        sput_short(s, value);
        sput_short(s, uint16_t(cond.size()));
        if (!cond.empty()) sput_string(s, cond.c_str());
      }
      sputc(0, s);
    }
    sputc(0, s);
  }
  sput_short(s, 1);
  sputc(0, s);
  return 0;
}

void TvxViews::customers_and_orders() {
  create({100}, {"qacus100", "qaord100"});
  insert(k_customers);
  update u{100, {order(5, "c2"), order(6, "c3"), order(7, "c2"), order(8, "c9")}, "qaord100"};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
}

uint32_t TvxViews::change(const std::string& text, uint32_t kind, qp_err_state* e) {
  planned pq(text);
  EXPECT_NE(pq.v, nullptr) << text;
  if (!pq.v) return uint32_t(0);
  pq.v->flags = (pq.v->flags & ~uint32_t(DBV_V_KIND)) | kind;
  qp_err_set_current(e);
  EXPECT_EQ(send(&pq.dv), 0) << text << log_text();
  qp_err_set_current(nullptr);
  return pq.v->fetch_status;
}

std::vector<std::string> TvxViews::customer_rows() {
  planned pq("SELECT c.code, c.name FROM qacus100 c ORDER BY c.code");
  EXPECT_EQ(send(&pq.dv), 0);
  return rows_of(pq.out);
}

TEST_P(TvxViews, ReadingNeedsTheReadPermissionOfARole) {
  create({100});
  insert(k_customers);
  struct {
    const char* name;
    std::vector<perm_role> roles;
    bool allowed;
  } cases[] = {
      {"no roles", {}, true},
      {"read in the company", {{"clerk", {{{"qacus100:100", 2, ""}}}}}, true},
      {"delete includes read", {{"boss", {{{"qacus100:*", 16, ""}}}}}, true},
      {"none", {{"guest", {{{"qacus100:*", 1, ""}}}}}, false},
      {"another company", {{"clerk", {{{"qacus100:200", 2, ""}}}}}, false},
      {"the module", {{"clerk", {{{"qacus:*", 2, ""}}}}}, true},
      {"every table", {{"clerk", {{{"*:100", 2, ""}}}}}, true},
      // the first level the role holds decides: none in the company over read everywhere
      {"company level first", {{"clerk", {{{"qacus100:100", 1, ""}}, {{"*:*", 2, ""}}}}}, false},
      // a role of two chains, the read on the second
      {"second chain", {{"clerk", {{{"qaord100:*", 16, ""}}, {{"qacus100:*", 2, ""}}}}}, true},
      // a second role grants what the first does not
      {"second role", {{"guest", {{{"qacus100:*", 1, ""}}}}, {"clerk", {{{"qacus100:*", 2, ""}}}}}, true},
  };
  for (auto& c : cases) {
    dbc_block_reset(&dbc_block, PERMISSION);
    dbc_block.part = write_roles;
    dbc_block.part_arg = &c.roles;
    ASSERT_EQ(dbc_request(se->server), 0) << c.name << " " << kdm_errno << log_text();
    planned pq("SELECT c.code FROM qacus100 c");
    ASSERT_NE(pq.v, nullptr);
    qp_err_state e;
    qp_err_set_current(&e);
    ASSERT_EQ(send(&pq.dv), 0) << c.name << log_text();
    qp_err_set_current(nullptr);
    if (c.allowed) {
      EXPECT_EQ(pq.v->fetch_status, DBV_F_END) << c.name << ": " << e.errmsg;
      EXPECT_EQ(rows_of(pq.out).size(), k_customers.size()) << c.name;
    } else {
      EXPECT_EQ(pq.v->fetch_status, DBV_F_ERROR) << c.name;
      EXPECT_EQ(e.sql_errno, 208) << c.name;
      EXPECT_EQ(e.errmsg, "No permission for R on qacus100 (company 100)") << c.name;
    }
  }
}

// A conditional record is judged per row: a SELECT leaves out the rows
// its roles refuse.
TEST_P(TvxViews, ConditionalPermissionsLeaveOutTheRowsTheyRefuse) {
  create({100});
  insert(k_customers);
  struct {
    const char* name;
    std::vector<perm_role> roles;
    std::vector<std::string> rows;
  } cases[] = {
      {"conditional only", {{"clerk", {{{"qacus100:100c", 2, "code = \"c1\""}}}}}, {"c1"}},
      {"a condition of two columns", {{"clerk", {{{"qacus100:*c", 2, "code = \"c2\" or name = \"erin\""}}}}},
       {"c2", "c5"}},
      // a conditional record that holds gives its value, here none; the
      // unconditional record after it serves the rows it does not hold for
      {"fall back to the unconditional record",
       {{"clerk", {{{"qacus100:*c", 1, "code = \"c2\""}, {"qacus100:*c", 2, ""}}}}},
       {"c1", "c3", "c4", "c5", "c6"}},
      // the conditional level comes first; where its condition fails the
      // next level decides
      {"next level refuses", {{"clerk", {{{"qacus100:*c", 2, "name = \"bob\""}}, {{"qacus100:*", 1, ""}}}}},
       {"c2"}},
      {"next level grants", {{"clerk", {{{"qacus100:*c", 1, "name = \"bob\""}}, {{"qacus100:*", 16, ""}}}}},
       {"c1", "c3", "c4", "c5", "c6"}},
      {"a second role reads everything",
       {{"clerk", {{{"qacus100:*c", 2, "code = \"c1\""}}}}, {"boss", {{{"*:*", 2, ""}}}}},
       {"c1", "c2", "c3", "c4", "c5", "c6"}},
      {"a second role's condition adds rows",
       {{"clerk", {{{"qacus100:*c", 2, "code = \"c1\""}}}}, {"aide", {{{"qacus100:*c", 2, "code = \"c6\""}}}}},
       {"c1", "c6"}},
      // a condition that cannot be judged never holds
      {"unknown column", {{"clerk", {{{"qacus100:*c", 2, "colour = \"red\""}}}}}, {}},
      {"broken condition", {{"clerk", {{{"qacus100:*c", 2, "code = = ("}}}}}, {}},
  };
  for (auto& c : cases) {
    dbc_block_reset(&dbc_block, PERMISSION);
    dbc_block.part = write_roles;
    dbc_block.part_arg = &c.roles;
    ASSERT_EQ(dbc_request(se->server), 0) << c.name << " " << kdm_errno << log_text();
    planned pq("SELECT c.code FROM qacus100 c WHERE c.code >= 'c1' ORDER BY c.code");
    ASSERT_NE(pq.v, nullptr);
    qp_err_state e;
    qp_err_set_current(&e);
    ASSERT_EQ(send(&pq.dv), 0) << c.name << log_text();
    qp_err_set_current(nullptr);
    EXPECT_EQ(pq.v->fetch_status, DBV_F_END) << c.name << ": " << e.errmsg;
    EXPECT_EQ(rows_of(pq.out), c.rows) << c.name;
  }
}

// An UPDATE or DELETE that meets a row its conditional grant refuses is
// refused whole: no row changes.
TEST_P(TvxViews, ConditionalPermissionsRefuseAChangeWhole) {
  create({100});
  insert(k_customers);
  std::vector<perm_role> roles = {
      {"clerk", {{{"qacus100:*c", 16, "code = \"c1\" or code = \"c2\""}, {"qacus100:*c", 4, "code = \"c3\""}}}}};
  dbc_block_reset(&dbc_block, PERMISSION);
  dbc_block.part = write_roles;
  dbc_block.part_arg = &roles;
  ASSERT_EQ(dbc_request(se->server), 0) << log_text();
  struct {
    const char* text;
    uint32_t kind;
    uint32_t error;  // 0: done
    const char* letter;
  } cases[] = {
      {"UPDATE qacus100 SET name = 'bea' WHERE code = 'c2' OR code = 'c3'", DBV_V_UPDATE, 0, ""},
      {"UPDATE qacus100 SET name = 'x' WHERE code <= 'c4'", DBV_V_UPDATE, 208, "M"},
      {"DELETE FROM qacus100 WHERE code >= 'c2' AND code <= 'c3'", DBV_V_DELETE, 208, "D"},
      {"DELETE FROM qacus100 WHERE name = 'zed'", DBV_V_DELETE, 0, ""},  // no row met
  };
  for (auto& c : cases) {
    qp_err_state e;
    uint32_t st = change(c.text, c.kind, &e);
    if (c.error == 0) {
      EXPECT_EQ(st, DBV_F_SUCCESS) << c.text << ": " << e.errmsg;
    } else {
      EXPECT_EQ(st, DBV_F_ERROR) << c.text;
      EXPECT_EQ(e.sql_errno, c.error) << c.text;
      EXPECT_EQ(e.errmsg, std::string("No permission for ") + c.letter + " on qacus100 (company 100)") << c.text;
    }
  }
  // the refused statements changed nothing; the permitted ones all they met
  qp_err_state e;
  EXPECT_EQ(change("DELETE FROM qacus100 WHERE code = 'c1'", DBV_V_DELETE, &e), DBV_F_SUCCESS) << e.errmsg;
  EXPECT_EQ(customer_rows(), (std::vector<std::string>{"c2|bea", "c3|bea"}));
}

// UPDATE and DELETE go to the driver whole and apply to every row the WHERE
// keeps, or to none.
TEST_P(TvxViews, UpdateAndDeleteApplyWholeOrNotAtAll) {
  create({100});
  insert(k_customers);
  qp_err_state e;
  EXPECT_EQ(change("UPDATE qacus100 SET name = 'bobby' WHERE code = 'c2' OR name = 'erin'", DBV_V_UPDATE, &e),
            DBV_F_SUCCESS) << e.errmsg;
  EXPECT_EQ(customer_rows(), (std::vector<std::string>{"c1|alice", "c2|bobby", "c3|carol", "c4|dave", "c5|bobby",
                                               "c6|frank"}));
  // a value too long for the column on the second row: no row changes
  std::string longname(64, 'x');
  qp_err_state e2;
  EXPECT_EQ(change("UPDATE qacus100 SET name = 'x' WHERE code = 'c1'", DBV_V_UPDATE, &e2), DBV_F_SUCCESS);
  qp_err_state e3;
  EXPECT_EQ(change("UPDATE qacus100 SET name = '" + longname + "' WHERE code >= 'c1'", DBV_V_UPDATE, &e3),
            DBV_F_ERROR);
  EXPECT_EQ(e3.sql_errno, 205) << e3.errmsg;
  EXPECT_EQ(e3.errmsg, "Value too large for column qacus100.name");
  EXPECT_EQ(customer_rows()[0], "c1|x");
  // the first row moves to a new key, the second collides with it (100): the first stays where it was
  qp_err_state e7;
  EXPECT_EQ(change("UPDATE qacus100 SET code = 'c9' WHERE code = 'c1' OR code = 'c3'", DBV_V_UPDATE, &e7),
            DBV_F_ERROR);
  EXPECT_EQ(e7.sql_errno, 100) << e7.errmsg;
  EXPECT_EQ(customer_rows(), (std::vector<std::string>{"c1|x", "c2|bobby", "c3|carol", "c4|dave", "c5|bobby", "c6|frank"}));
  qp_err_state e4;
  EXPECT_EQ(change("DELETE FROM qacus100 WHERE name = 'bobby'", DBV_V_DELETE, &e4), DBV_F_SUCCESS) << e4.errmsg;
  EXPECT_EQ(customer_rows(), (std::vector<std::string>{"c1|x", "c3|carol", "c4|dave", "c6|frank"}));
  // a role with M but not D may update and not delete
  std::vector<perm_role> roles = {{"clerk", {{{"qacus100:*", 4, ""}}}}};
  dbc_block_reset(&dbc_block, PERMISSION);
  dbc_block.part = write_roles;
  dbc_block.part_arg = &roles;
  ASSERT_EQ(dbc_request(se->server), 0);
  qp_err_state e5;
  EXPECT_EQ(change("DELETE FROM qacus100 WHERE code = 'c3'", DBV_V_DELETE, &e5), DBV_F_ERROR);
  EXPECT_EQ(e5.sql_errno, 208);
  EXPECT_EQ(e5.errmsg, "No permission for D on qacus100 (company 100)");
  qp_err_state e6;
  EXPECT_EQ(change("UPDATE qacus100 SET name = 'cat' WHERE code = 'c3'", DBV_V_UPDATE, &e6), DBV_F_SUCCESS)
      << e6.errmsg;
  EXPECT_EQ(customer_rows()[1], "c3|cat");
}

// The host's side of the call interface: extern handles are 1-based
// indexes into the names, fetched values are collected into rows.
struct host {
  static inline std::vector<std::string> names;
  static inline std::vector<std::string> row;
  static inline std::vector<std::string> rows;
  static inline std::string low;
  static inline std::string errors;
  static inline std::string nowhere;  // the item whose value has nowhere to go
  static void* crt(const char* name, uint8_t*, const void*, void*, uint32_t) {
    if (name == nowhere) return sql_ext_nowhere();
    names.emplace_back(name);
    return reinterpret_cast<void*>(names.size());
  }
  static int32_t get(void*, sql_value* v, int32_t* type, int32_t* size) {
    v->s = low.c_str();
    *type = 6;
    *size = int32_t(low.size());
    return 0;
  }
  static inline std::vector<std::vector<uint8_t>> records;  // of t.* items
  static void put(void* ext, const void* value, int32_t type, int32_t size, const sql_put_info*) {
    if (ext == sql_ext_nowhere()) {
      errors += "an item with nowhere to go was handed over\n";
      return;
    }
    std::string name = names.at(reinterpret_cast<uintptr_t>(ext) - 1);
    if (type == 0) {
      auto* b = static_cast<const uint8_t*>(value);
      records.emplace_back(b, b + size);
      return;
    }
    std::string t(static_cast<const char*>(value), size_t(size));
    if (name.find("ordno") != std::string::npos || name == "count") {
      auto* b = static_cast<const uint8_t*>(value);
      t = std::to_string(int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]));
    } else if (name.find("_compnr") != std::string::npos && size == 2) {
      auto* b = static_cast<const uint8_t*>(value);
      t = std::to_string(uint32_t(b[0]) << 8 | b[1]);
    }
    t.erase(t.find_last_not_of(std::string(" \0", 2)) + 1);
    row.push_back(t);
  }
  static void error(int32_t, const char* text) { errors += std::string(text) + "\n"; }
  static void install() {
    nowhere.clear();
    names.clear();
    records.clear();
    rows.clear();
    errors.clear();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(error));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(crt));
    sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(get));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(put));
  }
  static void remove() {
    for (int32_t c : {SQL_FUNC_ERROR, SQL_CRT_EXTVAR, SQL_GET_EXTVAR, SQL_PUT_EXTVAR}) sql_init_func(c, nullptr);
  }
  // Fetches up to `max` rows as "a|b"; the fetch that ends gives its kdm_errno.
  static std::vector<std::string> fetch(SqlId* q, int32_t* end, int max = 100) {
    std::vector<std::string> got;
    *end = 0;
    for (int i = 0; i < max; i++) {
      row.clear();
      if (SqlFetch(q) != 0) {
        *end = kdm_errno;
        break;
      }
      std::string line;
      for (size_t k = 0; k < row.size(); k++) line += (k ? "|" : "") + row[k];
      got.push_back(line);
    }
    return got;
  }
};

// Parse, execute and fetch through the call interface: the rows come from
// the driver in batches, in the view's order, and the end of rows says
// whether any came.
TEST_P(TvxViews, SelectThroughTheCallInterface) {
  live.name = const_cast<char*>("tesk");
  create({100, 200});
  insert(k_customers);
  insert({{"c0", "zoe"}}, 200);
  host::install();
  struct {
    const char* text;
    const char* low;
    int32_t rows;  // per round trip, 0 for the driver's own
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT c.code, c.name FROM qacus100 c WHERE c.code >= :low AND c.name <> 'carol' ORDER BY c.name DESC",
       "c2", 2, {"c6|frank", "c5|erin", "c4|dave", "c2|bob"}},
      {"SELECT c.code, c.name FROM qacus100 c WHERE c.code > :low OR c.name LIKE 'a.*' ORDER BY c.code", "c4", 1,
       {"c1|alice", "c5|erin", "c6|frank"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code BETWEEN 'c2' AND :low ORDER BY c.code DESC", "c3", 0,
       {"c3", "c2"}},
      {"SELECT c.code, c.name FROM qacus100 c WHERE c.code = :low", "c9", 3, {}},
      // without company-number clauses every row is of the execution's company
      {"SELECT c.code, c._compnr FROM qacus100 c WHERE c.code <= :low ORDER BY c.code", "c2", 0,
       {"c1|100", "c2|100"}},
  };
  for (const auto& c : cases) {
    host::low = c.low;
    SqlId* q = SqlParse(c.text, trans, 0);
    ASSERT_NE(q, nullptr) << c.text << host::errors;
    if (c.rows) { ASSERT_EQ(SqlSetRdsFull(q, c.rows), 0); }
    ASSERT_EQ(SqlExec(q, 100), 0) << c.text << " " << kdm_errno << host::errors << log_text();
    int32_t end = 0;
    EXPECT_EQ(host::fetch(q, &end), c.want) << c.text;
    EXPECT_EQ(end, c.want.empty() ? 111 : 110) << c.text;
    int32_t e = -1;
    std::string msg;
    ASSERT_EQ(SqlGetError(q, &e, &msg), 0);
    EXPECT_EQ(e, 0) << c.text << ": " << msg;
    // the end stays the end
    EXPECT_EQ(SqlFetch(q), -1);
    EXPECT_EQ(kdm_errno, 110);
    EXPECT_TRUE(sql_session_in_use(se)) << c.text;
    ASSERT_EQ(SqlClose(q), 0);
  }
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// An answer longer than the 4 MiB that the in-process chain once held at
// most comes whole, in one round trip as asked and in the driver's own
// batches by default, in process and on a pipe.
TEST_P(TvxViews, AnAnswerOfAnySizeComesWhole) {
  live.name = const_cast<char*>("tesk");
  create({100});
  const int n = 90000;  // about 50 bytes a row in the reply's set
  update u{100, {}};
  for (int i = 0; i < n; i++) {
    char code[16], name[40];
    std::snprintf(code, sizeof code, "C%07d", i);
    std::snprintf(name, sizeof name, "the customer of number %07d", i);
    u.rows.push_back(customer(code, name));
  }
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  host::install();
  for (int32_t trip : {n + 1, 0}) {
    SqlId* q = SqlParse("SELECT c.code, c.name FROM qacus100 c", trans, 0);
    ASSERT_NE(q, nullptr) << host::errors;
    if (trip) { ASSERT_EQ(SqlSetRdsFull(q, trip), 0); }
    ASSERT_EQ(SqlExec(q, 100), 0) << kdm_errno << host::errors << log_text();
    int32_t end = 0;
    std::vector<std::string> got = host::fetch(q, &end, n + 1);
    ASSERT_EQ(got.size(), size_t(n)) << "rows per trip " << trip << ": " << host::errors << log_text();
    EXPECT_EQ(end, 110);
    EXPECT_EQ(got.front(), "C0000000|the customer of number 0000000");
    EXPECT_EQ(got[54321], "C0054321|the customer of number 0054321");
    EXPECT_EQ(got.back(), "C0089999|the customer of number 0089999");
    ASSERT_EQ(SqlClose(q), 0);
  }
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// What a driver's reader takes the parse takes, from the same bounds: a
// query of 64 tables, or with "c.status + 1 + ... + 1 > 0 AND ..." of 197
// additions (its column 200 deep), runs; one of 65 tables, or of 198
// additions, or 45 nested EXISTS, is refused at the parse. A message
// beyond a bound that reaches the driver all the same (planned without the
// parse's checks) is the view's error, and the session goes on serving.
TEST_P(TvxViews, QueriesBeyondTheDriversBoundsAreRefusedNotFatal) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  auto sum = [](int n) {
    std::string t = "SELECT c.code FROM qacus100 c WHERE c.status";
    for (int i = 0; i < n; i++) t += " + 1";
    return t + " > 0 AND c.code <= 'c2'";
  };
  auto tables = [](int n) {
    std::string from, where;
    for (int i = 1; i <= n; i++) {
      std::string a = "a" + std::to_string(i);
      from += std::string(i > 1 ? ", " : "") + "qacus100 " + a;
      where += std::string(i > 1 ? " AND " : "") + a + ".code = 'c1'";
    }
    return "SELECT a1.code FROM " + from + " WHERE " + where;
  };
  std::string exists = "SELECT a0.code FROM qacus100 a0 WHERE a0.code <> 'x'";
  for (int i = 1; i <= 45; i++)
    exists += " AND EXISTS (SELECT a" + std::to_string(i) + ".code FROM qacus100 a" + std::to_string(i) + " WHERE a" +
              std::to_string(i) + ".code = a" + std::to_string(i - 1) + ".code";
  exists += std::string(45, ')');
  struct {
    std::string runs, refused;
    std::vector<std::string> rows;
    const char* parse_error;
    const char* driver_error;
  } cases[] = {
      {sum(197), sum(198), {"c1", "c2"}, "Query nested deeper than 200 levels",
       "View message refused: operands nested deeper than 200"},
      {tables(64), tables(65), {"c1"}, "Query uses more than 64 tables", "View message refused: 65 tables exceed 64"},
      {sum(0), exists, {"c1", "c2"}, "Query nested deeper than 200 levels", nullptr},
  };
  for (const auto& c : cases) {
    SqlId* q = SqlParse(c.runs.c_str(), trans, 0);
    ASSERT_NE(q, nullptr) << host::errors;
    ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
    int32_t end = 0;
    EXPECT_EQ(host::fetch(q, &end), c.rows) << c.runs.substr(0, 60);
    EXPECT_EQ(end, 110);
    ASSERT_EQ(SqlClose(q), 0);
    host::errors.clear();
    int32_t err = 0;
    EXPECT_EQ(SqlParse(c.refused.c_str(), trans, 0, &err), nullptr) << c.refused.substr(0, 60);
    EXPECT_EQ(err, 301);
    EXPECT_NE(host::errors.find(c.parse_error), std::string::npos) << host::errors;
    if (!c.driver_error) continue;
    // past the parse: the driver answers the view's error
    planned beyond(c.refused);
    ASSERT_NE(beyond.v, nullptr);
    qp_err_state e;
    qp_err_set_current(&e);
    ASSERT_EQ(send(&beyond.dv), 0) << log_text();
    EXPECT_EQ(beyond.v->fetch_status, DBV_F_ERROR);
    EXPECT_EQ(e.sql_errno, 215);
    EXPECT_EQ(e.errmsg, c.driver_error);
    qp_err_set_current(nullptr);
    planned fine(c.runs);
    ASSERT_NE(fine.v, nullptr);
    ASSERT_EQ(send(&fine.dv), 0) << log_text();
    EXPECT_EQ(fine.v->fetch_status, DBV_F_END);
    EXPECT_EQ(rows_of(fine.out), c.rows);
  }
  host::remove();
}

// AS SET WITH x ROWS: a number or a long host variable is the statement's
// row limit; any other value refuses the execution.
TEST_P(TvxViews, RowLimitOfAsSetWithRows) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  SqlId* q = SqlParse("SELECT c.code FROM qacus100 c WHERE c.code < 'c4' ORDER BY c.code AS SET WITH 2 ROWS", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  ASSERT_NE(q->ctx.main->plan, nullptr);
  EXPECT_EQ(q->ctx.main->plan->max_rows, 2);
  int32_t end = 0;
  // the limit ends the rows; the view fetches them in one round trip
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"c1", "c2"}));
  ASSERT_EQ(SqlClose(q), 0);

  q = SqlParse("SELECT c.code FROM qacus100 c ORDER BY c.code AS SET WITH :n ROWS", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  host::low = "two";  // the host hands a text
  EXPECT_EQ(SqlExec(q, 100), -1);
  EXPECT_NE(host::errors.find("AS SET WITH x ROWS expects numeric value"), std::string::npos) << host::errors;
  host::errors.clear();
  int32_t three = 3;
  SqlId* r = SqlParse("SELECT c.code FROM qacus100 c ORDER BY c.code AS SET WITH :n ROWS", trans, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(SqlBind(r, "n", 3, 4, &three), 0);
  ASSERT_EQ(SqlExec(r, 100), 0) << host::errors << log_text();
  EXPECT_EQ(r->ctx.main->plan->max_rows, 3);
  EXPECT_EQ(host::fetch(r, &end).size(), 3u);
  ASSERT_EQ(SqlClose(r), 0);
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A key-order read of a row limit, executed again with a new value, reads
// on from where its last execution stopped when the new range begins past
// that row, and starts again when it does not: every execution gives the
// rows a read of its own gives, one of "<" and ">=" at its edge, and one
// written value first.
TEST_P(TvxViews, ExecutionsReadingOnGiveTheRowsOfAFreshRead) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  using rows = std::vector<std::string>;
  struct step {
    const char* low;
    rows want;
  };
  struct {
    const char* where;
    std::vector<step> steps;
  } cases[] = {
      {"c.code > :low ORDER BY c.code",
       {{"c0", {"c1", "c2"}}, {"c2", {"c3", "c4"}}, {"c4   ", {"c5", "c6"}}, {"c6", {}}, {"c1", {"c2", "c3"}},
        {"c3", {"c4", "c5"}}}},
      {"c.code >= :low ORDER BY c.code", {{"c2", {"c2", "c3"}}, {"c4", {"c4", "c5"}}, {"c5", {"c5", "c6"}}}},
      {":low < c.code ORDER BY c.code", {{"c1", {"c2", "c3"}}, {"c3", {"c4", "c5"}}, {"c5", {"c6"}}}},
      {"c.code < :low ORDER BY c.code DESC", {{"c9", {"c6", "c5"}}, {"c5", {"c4", "c3"}}, {"c4", {"c3", "c2"}}}},
      {"c.code <= :low ORDER BY c.code DESC", {{"c6", {"c6", "c5"}}, {"c4", {"c4", "c3"}}, {"c2", {"c2", "c1"}}}},
  };
  for (const auto& c : cases) {
    std::string text = std::string("SELECT c.code FROM qacus100 c WHERE ") + c.where + " AS SET WITH 2 ROWS";
    SqlId* q = SqlParse(text.c_str(), trans, 0);
    ASSERT_NE(q, nullptr) << text << host::errors;
    for (const step& st : c.steps) {
      host::low = st.low;
      ASSERT_EQ(SqlExec(q, 100), 0) << text << " " << host::errors << log_text();
      int32_t end = 0;
      EXPECT_EQ(host::fetch(q, &end), st.want) << text << " with " << st.low;
    }
    ASSERT_EQ(SqlClose(q), 0);
  }
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A new statement on the view of a read stopped by its row limit, of
// another condition, direction or index, is read afresh: its rows are not
// those of the stopped read going on.
TEST_P(TvxViews, ANewStatementOnAStoppedReadIsReadAfresh) {
  create({100});
  insert(k_customers);
  struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT c.code FROM qacus100 c WHERE c.code > 'c4' ORDER BY c.code DESC", {"c6", "c5"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code >= 'c3' ORDER BY c.code", {"c3", "c4"}},
      {"SELECT c.name FROM qacus100 c WHERE c.name < 'erin' ORDER BY c.name DESC", {"dave", "carol"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code > 'c4' AND c.name <> 'erin' ORDER BY c.code", {"c6"}},
  };
  for (const auto& c : cases) {
    planned a("SELECT c.code FROM qacus100 c WHERE c.code > 'c1' ORDER BY c.code");
    ASSERT_NE(a.v, nullptr);
    a.dv.row_limit = 2;
    ASSERT_EQ(send(&a.dv), 0) << log_text();
    EXPECT_EQ(rows_of(a.out), (std::vector<std::string>{"c2", "c3"}));
    planned b(c.text);
    ASSERT_NE(b.v, nullptr) << c.text;
    b.v->id = a.v->id;
    b.dv.row_limit = 2;
    ASSERT_EQ(send(&b.dv), 0) << log_text();
    EXPECT_EQ(rows_of(b.out), c.want) << c.text;
  }
}

// Sub-queries whose tables the statement's driver holds are planned into
// its view: the call interface reads the rows from that one view.
TEST_P(TvxViews, SubqueriesPlannedIntoTheView) {
  live.name = const_cast<char*>("tesk");
  customers_and_orders();
  if (HasFatalFailure()) return;
  host::install();
  struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT c.code FROM qacus100 c WHERE EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code) "
       "ORDER BY c.code",
       {"c2", "c3"}},
      {"SELECT c.code FROM qacus100 c WHERE c.code > 'c1' AND NOT EXISTS "
       "(SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code) ORDER BY c.code DESC",
       {"c6", "c5", "c4"}},
      {"SELECT c.code, c.name FROM qacus100 c WHERE c.code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno > 6) "
       "ORDER BY c.code",
       {"c2|bob"}},
  };
  for (const auto& c : cases) {
    SqlId* q = SqlParse(c.text, trans, 0);
    ASSERT_NE(q, nullptr) << c.text << host::errors;
    ASSERT_EQ(SqlExec(q, 100), 0) << c.text << " " << kdm_errno << host::errors << log_text();
    db_view* v = qp_query_views(&q->ctx);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->next_query, nullptr) << c.text << ": one view reads the sub-query too";
    int32_t end = 0;
    EXPECT_EQ(host::fetch(q, &end), c.want) << c.text;
    EXPECT_EQ(end, 110) << c.text;
    ASSERT_EQ(SqlClose(q), 0);
  }
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A text column that comes back without a value goes to the host as
// blanks and records 303 with its name; so does it when its handle has
// nowhere to go, though the item is never handed over.
TEST_P(TvxViews, ColumnsWithoutValue) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  for (bool nowhere : {false, true}) {
    host::install();
    if (nowhere) host::nowhere = "qacus100.name";
    auto rows = [&](std::vector<std::string> r) {
      if (nowhere)
        for (std::string& x : r) x = x.substr(0, x.find('|'));
      return r;
    };
    SqlId* q = SqlParse("SELECT c.code, c.name FROM qacus100 c WHERE c.code < 'c3' ORDER BY c.code", trans, 0);
    ASSERT_NE(q, nullptr) << host::errors;
    ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
    RDS* out = qp_view_output(qp_query_views(&q->ctx));
    ASSERT_NE(out, nullptr);
    int32_t end = 0;
    EXPECT_EQ(host::fetch(q, &end, 1), rows({"c1|alice"}));
    // the rows that are left come again, the name of the first without value
    rds_clear(out, 1);
    std::vector<uint8_t> row(out->data_size, ' ');
    std::memcpy(&row[out->cols[0].offset], "c2", 2);
    rds_set_col_flag(out, 1, RDS_NULL);
    ASSERT_EQ(rds_add_row(out, row.data()), 0);
    rds_set_col_flag(out, 1, RDS_VALUE);
    std::memcpy(&row[out->cols[1].offset], "bob", 3);
    ASSERT_EQ(rds_add_row(out, row.data()), 0);
    rds_rewind(out);
    EXPECT_EQ(host::fetch(q, &end, 1), rows({"c2|"}));
    EXPECT_EQ(kdm_errno, 303);
    int32_t e = 0;
    std::string msg;
    ASSERT_EQ(SqlGetError(q, &e, &msg), 0);
    EXPECT_EQ(e, 303);
    EXPECT_EQ(msg, "qacus100.name");
    // the next row has its value: the error goes with the fetch
    EXPECT_EQ(host::fetch(q, &end, 1), rows({"c2|bob"}));
    EXPECT_EQ(kdm_errno, 0);
    ASSERT_EQ(SqlGetError(q, &e, &msg), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(host::errors, "") << (nowhere ? "nowhere" : "");
    ASSERT_EQ(SqlClose(q), 0);
    host::remove();
  }
}

// The items' way into the host is decided once for a view: the same query
// executed in one company, another and the first again on the same view
// gives t.* records and company items of each execution's company, and a
// new query on the same text plans anew.
TEST_P(TvxViews, ARecordExecutedAgainInAnotherCompany) {
  live.name = const_cast<char*>("tesk");
  create({100, 200});
  insert(k_customers);
  insert({{"c0", "zoe"}}, 200);
  host::install();
  dd_table* customers = dd_read_table("qacus100");
  ASSERT_NE(customers, nullptr);
  dd_column* cc = dd_find_column("qacus100._compnr");
  dd_column* code = dd_find_column("qacus100.code");
  ASSERT_NE(cc, nullptr);
  ASSERT_NE(code, nullptr);
  for (int round = 0; round < 2; round++) {
    SqlId* q = SqlParse("SELECT c.*, c._compnr FROM qacus100 c WHERE c.code <= 'c1' ORDER BY c.code", trans, 0);
    ASSERT_NE(q, nullptr) << host::errors;
    for (int32_t company : {100, 200, 100}) {
      host::records.clear();
      ASSERT_EQ(SqlExec(q, company), 0) << host::errors << log_text();
      int32_t end = 0;
      std::vector<std::string> got = host::fetch(q, &end);
      std::string first = company == 100 ? "c1" : "c0";
      ASSERT_EQ(got.size(), 1u) << company;
      EXPECT_EQ(got[0].substr(got[0].rfind('|') + 1), std::to_string(company)) << got[0];
      ASSERT_EQ(host::records.size(), 1u) << company;
      const std::vector<uint8_t>& rec = host::records[0];
      ASSERT_GE(rec.size(), size_t(cc->offset + cc->size));
      uint32_t nr = 0;
      for (uint32_t i = 0; i < cc->size; i++) nr = nr << 8 | rec[cc->offset + i];
      EXPECT_EQ(nr, uint32_t(company)) << "round " << round;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[code->offset]), first.size()), first);
    }
    ASSERT_EQ(SqlClose(q), 0);
  }
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// Executing again sends the new values and starts the rows over; a break
// in the middle drops the rest; another company reads its own rows.
TEST_P(TvxViews, ExecutingAgainBreakAndAnotherCompany) {
  live.name = const_cast<char*>("tesk");
  create({100, 200});
  insert(k_customers);
  insert({{"c0", "zoe"}, {"c8", "yann"}}, 200);
  host::install();
  host::low = "c3";
  SqlId* q = SqlParse("SELECT c.code FROM qacus100 c WHERE c.code > :low ORDER BY c.code", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlSetRdsFull(q, 2), 0);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c4"}));
  // again without a break: SqlExec breaks off the rows itself
  host::low = "c1";
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 3), (std::vector<std::string>{"c2", "c3", "c4"}));
  ASSERT_EQ(SqlBreak(q), 0);
  EXPECT_EQ(SqlFetch(q), -1);
  EXPECT_NE(host::errors.find("Query should be in Exec Status or Eval Status"), std::string::npos);
  host::errors.clear();
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"c2", "c3", "c4", "c5", "c6"}));
  EXPECT_EQ(end, 110);
  host::low = "";
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"c0", "c8"}));
  EXPECT_EQ(end, 110);
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_FALSE(sql_session_in_use(se));
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A query whose break is still queued, then a new query on the same
// session: the new view gets an id of its own, so executing the first one
// again reads its own rows, not the second one's.
TEST_P(TvxViews, ANewViewAfterAQueuedBreakKeepsItsOwnId) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  SqlId* a = SqlParse("SELECT c.code FROM qacus100 c ORDER BY c.code", trans, 0);
  ASSERT_NE(a, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(a, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(a, &end, 2), (std::vector<std::string>{"c1", "c2"}));
  ASSERT_EQ(SqlBreak(a), 0);
  for (bool break_b : {true, false}) {
    SqlId* b = SqlParse("SELECT c.name FROM qacus100 c WHERE c.code = 'c5'", trans, 0);
    ASSERT_NE(b, nullptr) << host::errors;
    ASSERT_EQ(SqlExec(b, 100), 0) << host::errors << log_text();
    EXPECT_EQ(host::fetch(b, &end, 1), (std::vector<std::string>{"erin"}));
    if (break_b) { ASSERT_EQ(SqlBreak(b), 0); }
    ASSERT_EQ(SqlExec(a, 100), 0) << host::errors << log_text();
    EXPECT_EQ(host::fetch(a, &end), (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "c6"})) << break_b;
    EXPECT_EQ(end, 110);
    ASSERT_EQ(SqlBreak(a), 0);
    ASSERT_EQ(SqlClose(b), 0);
  }
  ASSERT_EQ(SqlClose(a), 0);
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// BREAK ids wait on the session record until the 128th, which goes at
// once; CLOSE with flush sends only what is queued; a session that goes
// under a query takes its views along, and the next execution attaches
// them again.
TEST_P(TvxViews, QueuedBreakAndCloseAndADetachedSession) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  SqlId* q = SqlParse("SELECT c.code FROM qacus100 c ORDER BY c.code", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlSetRdsFull(q, 2), 0);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  // a break before the view went to its driver: it has no id, nothing is queued
  db_view* v = qp_query_views(&q->ctx);
  dbv_session* ses = qp_view_session(v);
  ASSERT_NE(ses, nullptr);
  ASSERT_EQ(SqlBreak(q), 0);
  EXPECT_EQ(ses->nbreak, 0u);
  EXPECT_EQ(v->send_state, DBV_S_STATEMENT);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c1"}));
  ASSERT_EQ(qp_view_session(v), ses);
  ASSERT_NE(ses, nullptr);
  ASSERT_GT(v->id, 0);
  for (uint32_t i = 1; i < DBV_QUEUE; i++) {
    ASSERT_EQ(dbv_queue_break(v, false), 0);
    ASSERT_EQ(ses->nbreak, i);
  }
  ASSERT_EQ(dbv_queue_break(v, false), 0) << log_text();
  EXPECT_EQ(ses->nbreak, 0u) << "the 128th id goes at once";
  EXPECT_EQ(v->send_state, DBV_S_BROKEN);
  // nothing queued, no view: nothing to send
  EXPECT_EQ(dbv_queue_close(nullptr, ses, true), 0);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 3), (std::vector<std::string>{"c1", "c2", "c3"}));
  // the session goes: the view starts again on a new one
  int32_t old_id = v->id;
  ASSERT_GT(old_id, 0);
  qp_drop_session_views(se);  // what the connection layer calls before it detaches a session
  EXPECT_EQ(qp_view_session(v), nullptr);
  EXPECT_EQ(v->id, 0);
  ASSERT_EQ(SqlExec(q, 100), 0) << kdm_errno << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "c6"}));
  EXPECT_EQ(end, 110);
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A retry point saves the current row; the retry reads on after it.
TEST_P(TvxViews, RetryPointReadsOnAfterTheSavedRow) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  SqlId* q = SqlParse("SELECT c.code, c.name FROM qacus100 c WHERE c.code <> 'c3' ORDER BY c.code WITH RETRY", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end, 2), (std::vector<std::string>{"c1|alice", "c2|bob"}));
  ASSERT_EQ(SqlSaveRpoint(q), 0);
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c4|dave"}));
  ASSERT_EQ(SqlRetry(q), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"c4|dave", "c5|erin", "c6|frank"}));
  EXPECT_EQ(end, 110);
  // A break ends the retry: the next execution starts over.
  ASSERT_EQ(SqlBreak(q), 0);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c1|alice"}));
  // So does a plain execution after a retry without a break.
  ASSERT_EQ(SqlSaveRpoint(q), 0);
  ASSERT_EQ(SqlRetry(q), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c2|bob"}));
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c1|alice"}));
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A driver that lacks a table's dictionary asks for it: the dictionary goes
// and the view's message again; the driver's own error (no such table for
// the company) then ends the fetch with its number and text.
TEST_P(TvxViews, FetchSendsAMissingDictionaryAndReportsTheDriversError) {
  live.name = const_cast<char*>("tesk");
  create({100});
  host::install();
  SqlId* q = SqlParse("SELECT o.ordno FROM qaord100 o", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(SqlFetch(q), -1);
  EXPECT_EQ(kdm_errno, 506) << log_text();
  int32_t e = 0;
  std::string msg;
  ASSERT_EQ(SqlGetError(q, &e, &msg), 0);
  EXPECT_EQ(e, 506);
  EXPECT_NE(msg.find("Table qaord100 does not exist for company 100"), std::string::npos) << msg;
  ASSERT_EQ(SqlClose(q), 0);
  // once the table is there, the same query reads it
  uint32_t arg = 0;
  ASSERT_EQ(exe_tbl_cntr(se, "qaord100", 100, 4 | 0xC000, &arg), 0) << kdm_errno << log_text();
  update u{100, {order(5, "c2"), order(6, "c3")}, "qaord100"};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  q = SqlParse("SELECT o.ordno FROM qaord100 o ORDER BY o.ordno DESC", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"6", "5"}));
  EXPECT_EQ(end, 110);
  ASSERT_EQ(SqlClose(q), 0);
  host::remove();
}

// A view whose first message is answered 220 takes the id of that reply:
// the driver keeps the view under it, and the statement goes again under
// the same id, so the driver makes no second view that nobody closes.
TEST_P(TvxViews, AViewAnswered220TakesTheIdOfTheReply) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  host::install();
  SqlId* a = SqlParse("SELECT c.code FROM qacus100 c", trans, 0);
  ASSERT_NE(a, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(a, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(a, &end).size(), k_customers.size());
  int32_t first = qp_query_views(&a->ctx)->id;
  ASSERT_GT(first, 0);
  // qaord100's dictionary has not gone to the driver: 220, then the
  // statement again (and 506: the table was never made)
  SqlId* b = SqlParse("SELECT o.ordno FROM qaord100 o", trans, 0);
  ASSERT_NE(b, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(b, 100), 0) << host::errors << log_text();
  EXPECT_EQ(SqlFetch(b), -1);
  EXPECT_EQ(kdm_errno, 506) << log_text();
  EXPECT_EQ(qp_query_views(&b->ctx)->id, first + 1) << "the driver's next id, that of the 220 reply";
  ASSERT_EQ(SqlClose(b), 0);
  ASSERT_EQ(SqlClose(a), 0);
  host::remove();
}

// Another program that holds the store's write lock (sqlite3's BEGIN
// IMMEDIATE, after the statement `before`) from its start until release().
struct outsider {
  std::string dir;
  pid_t pid = -1;
  outsider(const std::string& store, const std::string& where, const std::string& before) : dir(where) {
    std::remove((dir + "/held").c_str());
    std::remove((dir + "/release").c_str());
    std::string shell = ".shell touch " + dir + "/held; while [ ! -e " + dir + "/release ]; do sleep 0.02; done";
    std::vector<std::string> args = {"sqlite3", store, ".timeout 5000", before, "BEGIN IMMEDIATE;", shell, "ROLLBACK;"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    for (int i = 0; pid > 0 && i < 400 && access((dir + "/held").c_str(), F_OK) != 0; i++) usleep(10000);
  }
  bool holding() const { return pid > 0 && access((dir + "/held").c_str(), F_OK) == 0; }
  void release() {
    if (pid <= 0) return;
    std::ofstream(dir + "/release") << "";
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
  }
  ~outsider() { release(); }
};

// The dictionary of a view's table cannot be stored while another program
// holds the store's write lock for longer than the driver waits: the fetch
// fails with the lock error, without a log block, and the view is left as
// it was, so that once the lock is gone the same query reads the table
// (empty, as a table whose dictionary changes must be).
TEST_P(TvxViews, AViewWhoseDictionaryMeetsALockReadsOnceItIsGone) {
  live.name = const_cast<char*>("tesk");
  setenv("TVX_LOCK_WAIT", "100", 1);
  create({100}, {"qacus100", "qaord100"});
  ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();
  // A new run of the driver, whose store keeps qaord100 (empty) under a
  // dictionary of another shape: this run's must be written.
  ASSERT_EQ(dbc_detach_all(), 0) << log_text();
  se = nullptr;
  outsider o(root() + "/db/tesk.sqlite", root() + "/tmp", "UPDATE _tvx_dd SET body = x'00' WHERE name = 'qaord100';");
  ASSERT_TRUE(o.holding());
  host::install();
  SqlId* q = SqlParse("SELECT o.ordno FROM qaord100 o ORDER BY o.ordno", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  int32_t rc = SqlExec(q, 100);
  if (rc == 0) rc = SqlFetch(q);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(kdm_errno, 107) << log_text();
  EXPECT_EQ(log_text().find("Sending DD"), std::string::npos) << log_text();
  o.release();
  unsetenv("TVX_LOCK_WAIT");
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end), std::vector<std::string>{});
  int32_t e = 0;
  std::string msg;
  SqlGetError(q, &e, &msg);
  EXPECT_EQ(end, 111) << "no rows: " << e << " " << msg << log_text();
  ASSERT_EQ(SqlClose(q), 0);
  host::remove();
}

// The idle schedule leaves a session that carries a view; once the query
// is closed the session goes, taking its view records along, and the next
// query attaches a session of its own.
TEST_P(TvxViews, ASessionWithAViewStaysUntilTheQueryCloses) {
  live.name = const_cast<char*>("tesk");
  create({100});
  insert(k_customers);
  ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();  // committed: the next session reads them
  host::install();
  const char* text = "SELECT c.code FROM qacus100 c ORDER BY c.code";
  SqlId* q = SqlParse(text, trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlSetRdsFull(q, 2), 0);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"c1"}));
  dbc_server* s = se->server;
  for (int i = 0; i < 6; i++) ASSERT_EQ(dbc_schedule(), 0);
  ASSERT_EQ(s->count, 1);
  EXPECT_TRUE(sql_session_in_use(se));
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"c2", "c3", "c4", "c5", "c6"}));
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_FALSE(sql_session_in_use(se));
  for (int i = 0; i < 10 && get_transaction(trans)->sessions; i++) ASSERT_EQ(dbc_schedule(), 0);
  ASSERT_EQ(get_transaction(trans)->sessions, nullptr);
  se = nullptr;
  q = SqlParse(text, trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << kdm_errno << host::errors << log_text();
  ASSERT_NE(get_transaction(trans)->sessions, nullptr);
  EXPECT_EQ(host::fetch(q, &end).size(), k_customers.size());
  EXPECT_EQ(end, 110);
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_EQ(host::errors, "");
  host::remove();
}


// A query of company 100 runs on one driver, the same query of company
// 200 on two (TvxViews::two_drivers).

struct client_case {
  const char* text;
  std::vector<std::string> want;
};

const std::vector<client_case> k_client_cases = {
    {"SELECT o.ordno FROM qaord100 o ORDER BY o.ordno", {"5", "6", "7", "8"}},
    // a join: the orders' view gets the customers' rows as input rows
    {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno",
     {"5|bob", "6|carol", "7|bob"}},
    {"SELECT c.name, o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND c.name <> 'carol' "
     "ORDER BY o.ordno DESC",
     {"bob|7", "bob|5"}},
    {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.ordno > 100", {}},
    // conditions of no table: judged by the client before the first view
    {"SELECT o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND 7 - 2 = 5 ORDER BY o.ordno",
     {"5", "6", "7"}},
    {"SELECT o.ordno FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND 'a' = 'b'", {}},
    // a sub-query beside the join
    {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.ordno IN "
     "(SELECT p.ordno FROM qaord100 p WHERE p.cust = 'c2') ORDER BY o.ordno",
     {"5|bob", "7|bob"}},
    // a row limit: the rows up to it, then the end
    {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno AS SET WITH 2 ROWS",
     {"5|bob", "6|carol"}},
    {"SELECT c.code FROM qacus100 c WHERE c.code NOT IN (SELECT o.cust FROM qaord100 o) AS SET WITH 1 ROWS", {"c1"}},
    // grouping and HAVING over the join
    {"SELECT c.name, MAX(o.ordno) FROM qaord100 o, qacus100 c WHERE c.code = o.cust GROUP BY c.name ORDER BY c.name",
     {"bob|7", "carol|6"}},
    {"SELECT c.name, MIN(o.ordno) FROM qaord100 o, qacus100 c WHERE c.code = o.cust GROUP BY c.name "
     "HAVING MIN(o.ordno) > 5 ORDER BY c.name",
     {"carol|6"}},
    // sub-queries evaluated by the client
    {"SELECT c.code FROM qacus100 c WHERE c.code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno > 5) ORDER BY c.code",
     {"c2", "c3"}},
    {"SELECT c.code FROM qacus100 c WHERE c.code NOT IN (SELECT o.cust FROM qaord100 o) ORDER BY c.code",
     {"c1", "c4", "c5", "c6"}},
    {"SELECT c.code FROM qacus100 c WHERE c.code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno = 99)", {}},
    // a set grouped at the client (two drivers) or in the view (one)
    {"SELECT c.code FROM qacus100 c WHERE c.code IN (SELECT MAX(o.cust) FROM qaord100 o, qacus100 d "
     "WHERE d.code = o.cust)",
     {"c3"}},
    // correlated: run again for every customer
    {"SELECT c.code FROM qacus100 c WHERE EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code) "
     "ORDER BY c.code",
     {"c2", "c3"}},
    {"SELECT c.code FROM qacus100 c WHERE NOT EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code) "
     "ORDER BY c.code",
     {"c1", "c4", "c5", "c6"}},
    {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT o.cust FROM qaord100 o WHERE o.ordno = 6)", {"c3"}},
    {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT MAX(o.cust) FROM qaord100 o WHERE o.ordno < 8)",
     {"c3"}},
    // no row: the comparison meets a null value and holds for no customer
    {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT o.cust FROM qaord100 o WHERE o.ordno = 99)", {}},
    {"SELECT c.code FROM qacus100 c WHERE c.code <> (SELECT o.cust FROM qaord100 o WHERE o.ordno = 99)", {}},
};

// Runs a query through the call interface: its rows, or "error: <text>".
std::vector<std::string> run_query(const char* text, int32_t trans, int32_t company) {
  host::errors.clear();
  SqlId* q = SqlParse(text, trans, 0);
  if (!q) return {"parse: " + host::errors};
  std::vector<std::string> got;
  if (SqlExec(q, company) != 0) {
    got = {"exec: " + host::errors};
  } else {
    int32_t end = 0;
    got = host::fetch(q, &end);
    if (end != 110 && end != 111) {
      int32_t e = 0;
      std::string msg;
      SqlGetError(q, &e, &msg);
      got.push_back("end " + std::to_string(end) + ": " + host::errors + msg);
    }
  }
  SqlClose(q);
  return got;
}

TEST_P(TvxViews, ClientJoinsGroupsAndSubqueriesOnOneAndTwoDrivers) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  for (const client_case& c : k_client_cases)
    for (int32_t company : {100, 200}) {
      EXPECT_EQ(run_query(c.text, trans, company), c.want) << c.text << " (company " << company << ")";
    }
  host::remove();
}

// Edge cases of the client's evaluation, per company: 100 runs on one
// driver, 200 on two, where grouping and counting fall to the client.
TEST_P(TvxViews, ClientCountsGroupsAndCompanies) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  const std::vector<std::string> all = {"c1", "c2", "c3", "c4", "c5", "c6"};
  struct {
    const char* text;
    int32_t company;
    std::vector<std::string> want;
  } cases[] = {
      // COUNT over no rows: one row with 0, in the view and at the client
      {"SELECT COUNT(*) :count FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND c.name = 'nobody'", 100, {"0"}},
      {"SELECT COUNT(*) :count FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND c.name = 'nobody'", 200, {"0"}},
      {"SELECT COUNT(*) :count FROM qaord100 o, qacus100 c WHERE c.code = o.cust", 100, {"3"}},
      {"SELECT COUNT(*) :count FROM qaord100 o, qacus100 c WHERE c.code = o.cust", 200, {"4"}},
      // the same COUNT as a value: the view counts 0, the client's grouping
      // over no rows gives the null value, which equals nothing
      {"SELECT c.code FROM qacus100 c WHERE 0 = (SELECT COUNT(*) FROM qaord100 o, qacus100 d "
       "WHERE d.code = o.cust AND d.name = 'nobody') ORDER BY c.code",
       100, all},
      {"SELECT c.code FROM qacus100 c WHERE 0 = (SELECT COUNT(*) FROM qaord100 o, qacus100 d "
       "WHERE d.code = o.cust AND d.name = 'nobody') ORDER BY c.code",
       200, {}},
      // one group at the client gives the value
      {"SELECT c.code FROM qacus100 c WHERE c.code = (SELECT MAX(o.cust) FROM qaord100 o, qacus100 d "
       "WHERE d.code = o.cust)",
       200, {"c5"}},
      // companies of one table on two drivers: each company's rows once
      {"SELECT o.ordno FROM qaord100 o WHERE o._compnr IN (100, 200) ORDER BY o.ordno", 100,
       {"5", "5", "6", "6", "7", "7", "8", "8", "9"}},
      {"SELECT o.ordno FROM qaord100 o WHERE o._compnr IN (200) ORDER BY o.ordno DESC", 100,
       {"9", "8", "7", "6", "5"}},
      {"SELECT o.ordno FROM qaord100 o WHERE o._compnr IN (200, 100) AND o.ordno >= 8", 100, {"8", "8", "9"}},
      {"SELECT c.code FROM qacus100 c WHERE c._compnr IN (100, 200) AND c.name = 'bob'", 100, {"c2", "c2"}},
      {"SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE o._compnr IN (100, 200) AND c.code = o.cust "
       "AND o.ordno > 5 ORDER BY o.ordno",
       100, {"6|carol", "6|carol", "7|bob", "7|bob", "9|erin"}},
  };
  // one order more in company 200
  update more{200, {order(9, "c5")}, "qaord100"};
  ASSERT_EQ(exe_update(oracle, write_inserts, &more), 0);
  ASSERT_EQ(exe_db_cntr(oracle, 1), 0);
  for (const auto& c : cases)
    EXPECT_EQ(run_query(c.text, trans, c.company), c.want) << c.text << " (company " << c.company << ")";
  host::remove();
}

// A t.* item is the table's whole record: its default row with the
// values of the row, from one view or from the client's join.
TEST_P(TvxViews, TableItemsDeliverTheRecord) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  dd_table* orders = dd_read_table("qaord100");
  ASSERT_NE(orders, nullptr);
  struct {
    const char* text;
    int32_t company;
  } cases[] = {
      {"SELECT o.* FROM qaord100 o WHERE o.ordno = 6", 100},
      {"SELECT o.*, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.ordno = 6", 100},
      {"SELECT o.*, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.ordno = 6", 200},
  };
  for (const auto& c : cases) {
    host::records.clear();
    std::vector<std::string> got = run_query(c.text, trans, c.company);
    ASSERT_EQ(got.size(), 1u) << c.text << (got.empty() ? "" : got[0]);
    ASSERT_EQ(host::records.size(), 1u) << c.text;
    const std::vector<uint8_t>& rec = host::records[0];
    ASSERT_EQ(rec.size(), orders->defrow_len) << c.text;
    // the row's columns, the company it was read in, the defaults elsewhere
    std::vector<uint8_t> want = order(6, "c3");
    want.resize(rec.size());
    dd_column* cc = dd_find_column("qaord100._compnr");
    ASSERT_NE(cc, nullptr);
    for (uint32_t i = 0; i < cc->size; i++)
      want[cc->offset + i] = uint8_t(uint32_t(c.company) >> (8 * (cc->size - 1 - i)));
    EXPECT_EQ(rec, want) << c.text << " (company " << c.company << ")";
  }
  host::remove();
}

// The dump of a view fed by another: its input group, where the group
// begins in the view's input set and where its column comes from in the
// source's output set, and the input set itself.
TEST_P(TvxViews, DumpOfAViewFedByAnother) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  static std::string trace;
  qp_test_seams().trace = [](const char* t) { trace += t; };
  qp_test_install();
  SqlId* q = SqlParse("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno",
                      trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors;
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end).size(), 3u);
  const db_view* fed = nullptr;
  for (const db_view* v = qp_query_views(&q->ctx); v; v = v->next_query)
    if (v->inputs) fed = v;
  ASSERT_NE(fed, nullptr);
  int32_t out_at = qp_view_out_index(fed->inputs->source, fed->inputs->cols[0]);
  ASSERT_GE(out_at, 0);
  trace.clear();
  qp_dump_view(&q->ctx, fed, 0);
  std::string group = "View Id " + std::to_string(fed->inputs->source->id) + " RdsIn 0 RdsOut " + std::to_string(out_at);
  EXPECT_NE(trace.find("Database View - Input Columns:\n   " + group + "\n      Flag 0 RdsIdx 0 "), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Database View - RDS In:\n"), std::string::npos) << trace;
  EXPECT_LT(trace.find("Database View - RDS In:\n"), trace.find("Database View - RDS Out:\n")) << trace;
  SqlClose(q);
  qp_test_seams().trace = nullptr;
  qp_test_install();
  host::remove();
}

// The stack of a client view starts at the plan's depth and grows by 32
// entries; the trace shows each view's input row, its fetches and the
// companies of a view spread over drivers.
TEST_P(TvxViews, ClientStackAndTraces) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  static std::string trace;
  trace.clear();
  qp_test_seams().trace = [](const char* t) { trace += t; };
  qp_test_install();
  qp_client_set_stack_start(1);
  SqlId* q = SqlParse("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno",
                      trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors;
  EXPECT_EQ(qp_client_stack_capacity(&q->ctx), 1u);
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"5|bob", "6|carol", "7|bob"}));
  EXPECT_EQ(qp_client_stack_capacity(&q->ctx), 33u) << "two views on the stack";
  SqlClose(q);
  qp_client_set_stack_start(0);
  EXPECT_EQ(trace.find("RdsIn:"), std::string::npos) << "no trace without its bit";
  uint32_t old = qp_trace_mask;
  qp_trace_mask = 0x4000 | 0x10;
  EXPECT_EQ(run_query("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND c.code = 'c3'",
                      trans, 200),
            (std::vector<std::string>{"6|carol"}));
  EXPECT_EQ(run_query("SELECT o.ordno FROM qaord100 o WHERE o._compnr IN (200, 100) AND o.ordno = 8", trans, 100),
            (std::vector<std::string>{"8", "8"}));
  // a subquery of no outer value runs once, a correlated one per customer
  auto passes = [&](const char* text, std::vector<std::string> want) {
    trace.clear();
    EXPECT_EQ(run_query(text, trans, 200), want) << text;
    size_t n = 0;
    for (size_t at = trace.find("After fetch(1)"); at != std::string::npos; at = trace.find("After fetch(1)", at + 1))
      n++;
    return n;
  };
  std::string kept = trace;
  EXPECT_EQ(passes("SELECT c.code FROM qacus100 c WHERE c.code NOT IN (SELECT o.cust FROM qaord100 o) ORDER BY c.code",
                   {"c1", "c4", "c5", "c6"}),
            2u);
  EXPECT_EQ(passes("SELECT c.code FROM qacus100 c WHERE EXISTS (SELECT o.ordno FROM qaord100 o WHERE o.cust = c.code) "
                   "ORDER BY c.code",
                   {"c2", "c3"}),
            1u + k_customers.size());
  trace = kept;
  qp_trace_mask = old;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  // the customer's code goes as the input row of the orders' view
  EXPECT_NE(trace.find("RdsIn:\n   1: 6333"), std::string::npos) << trace;
  EXPECT_NE(trace.find("After fetch(1)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Evaluated CompnrSet for qaord100\n  100\n  200\n"), std::string::npos) << trace;
  host::remove();
}

// A retry point of a query joined by the client saves the client's row;
// the retry reads on after it.
TEST_P(TvxViews, RetryPointOfAClientJoin) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  SqlId* q = SqlParse("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust ORDER BY o.ordno "
                      "WITH RETRY",
                      trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  int32_t end = 0;
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"5|bob"}));
  ASSERT_EQ(SqlSaveRpoint(q), 0);
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"6|carol"}));
  ASSERT_EQ(SqlRetry(q), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"6|carol", "7|bob"}));
  EXPECT_EQ(end, 110);
  SqlClose(q);
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A client join broken off or executed again starts its rows over.
TEST_P(TvxViews, AClientJoinExecutedAgain) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  host::low = "c3";
  SqlId* q = SqlParse("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND c.code <> :low "
                      "ORDER BY o.ordno DESC",
                      trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  int32_t end = 0;
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"7|bob"}));
  ASSERT_EQ(SqlBreak(q), 0);
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"7|bob", "5|bob"}));
  EXPECT_EQ(end, 110);
  // again without a break, with another value and in the other company
  host::low = "c2";
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"6|carol"}));
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end, 1), (std::vector<std::string>{"6|carol"}));
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  EXPECT_EQ(host::fetch(q, &end), (std::vector<std::string>{"6|carol"}));
  EXPECT_EQ(end, 110);
  SqlClose(q);
  EXPECT_EQ(host::errors, "");
  host::remove();
}

// A scalar sub-query of two rows fails the fetch with its message.
TEST_P(TvxViews, AScalarSubqueryOfTwoRowsFails) {
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  auto got = run_query("SELECT c.code FROM qacus100 c WHERE c.code = (SELECT o.cust FROM qaord100 o WHERE o.ordno > 5)",
                       trans, 200);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("Subquery should return just 1 result"), std::string::npos) << got[0];
  host::remove();
}

// The second driver of the other kind: a pipe driver before one in process
// and the other way round. A query on each, and both detach cleanly (no
// reply read as a lost connection).
bool driver_lost;
TEST_P(TvxViews, DriversOfBothKindsQueryAndDetachCleanly) {
  std::string bin = TOLVEX_BIN_DIR;
  bool tesk_in_process = GetParam().letter[0] == 'D';
  {
    std::ofstream out(root() + "/lib/ipc_info");
    out << "tesk " << GetParam().letter << " " << (tesk_in_process ? bin + "/libtvxdrv.so" : bin + "/tvxdrv")
        << "\n";
    out << "oracle " << (tesk_in_process ? "P " + bin + "/tvxdrv" : "D " + bin + "/libtvxdrv.so") << "\n";
  }
  ipc_info_reset();
  driver_lost = false;
  set_server_death_handler([] { driver_lost = true; });
  dbc_session* oracle = nullptr;
  two_drivers(&oracle);
  if (HasFatalFailure()) return;
  // company 100 on "tesk" alone, 200 joins across both drivers
  EXPECT_EQ(run_query("SELECT o.ordno FROM qaord100 o ORDER BY o.ordno", trans, 100),
            (std::vector<std::string>{"5", "6", "7", "8"}));
  EXPECT_EQ(run_query("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE c.code = o.cust AND o.ordno < 8 "
                      "ORDER BY o.ordno",
                      trans, 200),
            (std::vector<std::string>{"5|bob", "6|carol", "7|bob"}));
  host::remove();
  // A further connection to "oracle": while the first one's session is
  // in use, the schedule detaches the idle second whole, and the first
  // one's session is still served (a row written, committed and counted).
  static dd_server srv{0x19, const_cast<char*>("oracle"), const_cast<char*>(""), nullptr};
  static dd_driver_node again{&srv, nullptr, nullptr};
  dbc_session* second = dbc_attach_server(&again, get_transaction(trans), 1);
  ASSERT_NE(second, nullptr) << log_text();
  ASSERT_NE(second->server, oracle->server);
  EXPECT_EQ(exe_db_cntr(second, 1), 0) << kdm_errno << log_text();
  static dbc_session* kept;
  kept = oracle;
  static const dbc_table_hooks busy = {.session_busy = [](const dbc_session* se) { return se == kept; }};
  dbc_hooks_install({.qp = &qp_dbc_hooks, .table = &busy});
  const dbc_server* gone = second->server;
  auto listed = [](const dbc_server* s) {
    for (dbc_server* x = dbc_server_list(); x; x = x->next)
      if (x == s) return true;
    return false;
  };
  for (int i = 0; i < 10 && listed(gone); i++) dbc_schedule();
  dbc_hooks_install({.qp = &qp_dbc_hooks});
  ASSERT_FALSE(listed(gone));
  ASSERT_TRUE(listed(oracle->server));
  EXPECT_FALSE(driver_lost) << log_text();
  update more{200, {order(20, "c1")}, "qaord100"};
  EXPECT_EQ(exe_update(oracle, write_inserts, &more), 0) << kdm_errno << log_text();
  EXPECT_EQ(exe_db_cntr(oracle, 1), 0) << kdm_errno << log_text();
  uint32_t rows = 0;
  EXPECT_EQ(exe_tbl_cntr(oracle, "qaord100", 200, 8, &rows), 0) << kdm_errno << log_text();
  EXPECT_EQ(rows, 5u);
  EXPECT_FALSE(driver_lost) << log_text();
  EXPECT_EQ(dbc_detach_all(), 0) << kdm_errno << log_text();
  EXPECT_FALSE(driver_lost) << log_text();
  EXPECT_EQ(dbc_server_list(), nullptr);
  set_server_death_handler(nullptr);
}

void TvxViews::two_drivers(dbc_session** oracle) {
  live.name = const_cast<char*>("tesk");
  create({100, 200}, {"qacus100", "qaord100"});
  insert(k_customers);
  insert(k_customers, 200);
  update u{100, {order(5, "c2"), order(6, "c3"), order(7, "c2"), order(8, "c9")}, "qaord100"};
  ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  static dd_server srv{0x19, const_cast<char*>("oracle"), const_cast<char*>(""), nullptr};
  static dd_driver_node node{&srv, nullptr, nullptr};
  *oracle = dbc_attach_server(&node, get_transaction(trans), 1);
  ASSERT_NE(*oracle, nullptr) << log_text();
  uint32_t arg = 0;
  ASSERT_EQ(exe_tbl_cntr(*oracle, "qaord100", 200, 4 | 0xC000, &arg), 0) << kdm_errno << log_text();
  u.compnr = 200;
  ASSERT_EQ(exe_update(*oracle, write_inserts, &u), 0) << log_text();
  // committed: whichever session a view gets reads them
  ASSERT_EQ(exe_db_cntr(*oracle, 1), 0) << log_text();
  ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();
  host::install();
}

// Companies of one table on two drivers: {1, 3} on A and {2} on B give
// first A's companies, then B's, then the end, after which the set is
// evaluated again; a company without driver and a failed evaluation fail.
TEST(ViewCompanies, HandedOutDriverByDriver) {
  static dd_server a{0x19, const_cast<char*>("drv_a"), const_cast<char*>(""), nullptr};
  static dd_server b{0x19, const_cast<char*>("drv_b"), const_cast<char*>(""), nullptr};
  static int evals;
  static std::vector<uint16_t> set;
  evals = 0;
  set = {3, 1, 2, 3};
  db_view v{};
  v.driver = &b;
  dbv_compnr_spec spec;
  spec.eval = [](std::vector<uint16_t>* into, void*) {
    evals++;
    *into = set;
    return int32_t(into->empty() && evals > 9 ? -1 : 0);
  };
  spec.driver_of = [](uint16_t c, void*) -> const dd_server* { return c == 9 ? nullptr : c == 2 ? &b : &a; };
  struct step {
    int32_t rc;
    std::vector<uint16_t> companies;
    const dd_server* driver;
  } steps[] = {{0, {1, 3}, &a}, {0, {2}, &b}, {1, {2}, &b}, {0, {1, 3}, &a}};
  for (const step& st : steps) {
    EXPECT_EQ(dbv_select_companies(&v, &spec, 0), st.rc);
    EXPECT_EQ(spec.companies, st.companies);
    EXPECT_EQ(v.driver, st.driver);
  }
  EXPECT_EQ(evals, 2) << "evaluated once per round of drivers";
  // an empty set ends at once
  set.clear();
  dbv_compnr_spec empty = spec;
  empty.state = 2;
  EXPECT_EQ(dbv_select_companies(&v, &empty, 0), 1);
  // a company no driver serves
  set = {9};
  dbv_compnr_spec lost = spec;
  lost.state = 2;
  kdm_errno = 0;
  EXPECT_EQ(dbv_select_companies(&v, &lost, 0), -1);
  EXPECT_EQ(kdm_errno, 505);
  // the evaluation fails
  set.clear();
  evals = 10;
  dbv_compnr_spec bad = spec;
  bad.state = 2;
  EXPECT_EQ(dbv_select_companies(&v, &bad, 0), -1);
}

// ---- UPDATE and DELETE through the call interface ----

// Notes: a table no other table refers to and that refers to none, with a
// byte, a short with a range, a double and a float beside its key and text.
constexpr const char* k_notes_dict =
    "D\n:T    Notes\n"
    "F\n:N    qanot100.code\n:DO   qacode\n:F\n"
    "F\n:N    qanot100.text\n:DO   qaname\n"
    "F\n:N    qanot100.qty\n:DO   qaqty\n"
    "F\n:N    qanot100.lvl\n:DO   qabyte\n"
    "F\n:N    qanot100.amount\n:DO   qaprice\n"
    "I\n:I    1\n:A    1\n:DU   0\n:KEYF qanot100.code    \n";

// A notes row: its code, text and quantity.
std::vector<uint8_t> note(const char* code, const char* text, int16_t qty) {
  dd_table* t = dd_read_table("qanot100");
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  for (auto [col, value] : {std::pair{"qanot100.code", code}, std::pair{"qanot100.text", text}}) {
    dd_column* c = dd_find_column(col);
    std::memset(&row[c->offset], ' ', c->size);
    std::memcpy(&row[c->offset], value, std::min<size_t>(std::strlen(value), c->size));
  }
  dd_column* q = dd_find_column("qanot100.qty");
  row[q->offset] = uint8_t(uint16_t(qty) >> 8);
  row[q->offset + 1] = uint8_t(qty);
  return row;
}

class TvxUpdate : public TvxViews {
 protected:
  void SetUp() override {
    TvxViews::SetUp();
    put_file("dqanot100", k_notes_dict);
    std::ifstream plan(TOLVEX_SOURCE_DIR "/db/lib/qp/tests/plan/lib/tabledef");
    std::ofstream(root() + "/lib/tabledef" + al_version_string()) << plan.rdbuf() << "qanot100:*:tesk\n";
    tabledef_forget();
    live.name = const_cast<char*>("tesk");
    saved_check = al_settings.domaincheck;
    al_settings.domaincheck = 1;
    host::install();
  }
  void TearDown() override {
    host::remove();
    al_settings.domaincheck = saved_check;
    dbc_norefs = 0;
    TvxViews::TearDown();
  }
  void notes(uint16_t company, std::vector<std::vector<uint8_t>> rows) {
    update u{company, std::move(rows), "qanot100"};
    ASSERT_EQ(exe_update(se, write_inserts, &u), 0) << log_text();
  }
  // The notes of a company as "code|text|qty|lvl" in code order.
  std::vector<std::string> note_rows(uint16_t company = 100) {
    planned pq("SELECT n.code, n.text, n.qty, n.lvl FROM qanot100 n ORDER BY n.code", company);
    EXPECT_NE(pq.v, nullptr);
    if (!pq.v) return {};
    EXPECT_EQ(send(&pq.dv), 0) << log_text();
    return rows_of(pq.out);
  }
  decltype(al_settings.domaincheck) saved_check{};
};

// Each statement is parsed, executed for company 100 and closed; the rows
// after it show what the driver applied: all the WHERE keeps, or nothing.
TEST_P(TvxUpdate, StatementsRunWholeOnTheDriver) {
  create({100, 200}, {"qanot100"});
  notes(100, {note("C1", "one", 1), note("C2", "two", 2), note("C3", "three", 3)});
  std::string thirty(30, 'x'), long_text(31, 'x');
  struct {
    std::string text;
    const char* low;     // the host variable's value
    bool parsed;         // false: SqlParse refuses it
    int32_t rc;          // of SqlExec
    int32_t errnum;      // the query's error number afterwards
    std::string message; // in the host's errors
    std::vector<std::string> rows;  // of company 100 afterwards
  } cases[] = {
      {"UPDATE qanot100 SET qty = 7 WHERE code >= :low", "C2", true, 0, 0, "",
       {"C1|one|1|0", "C2|two|7|0", "C3|three|7|0"}},
      {"UPDATE qanot100 SET lvl = 127, text = :low WHERE qty = 7 AND code <> 'C3'", "new", true, 0, 0, "",
       {"C1|one|1|0", "C2|new|7|127", "C3|three|7|0"}},
      // byte columns take 0 to 127
      {"UPDATE qanot100 SET lvl = 128", "", true, -1, 205, "Value too large for column qanot100.lvl",
       {"C1|one|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"UPDATE qanot100 SET lvl = -1", "", true, -1, 205, "Value too small for column qanot100.lvl",
       {"C1|one|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"UPDATE qanot100 SET qty = 40000", "", true, -1, 205, "Value too large for column qanot100.qty",
       {"C1|one|1|0", "C2|new|7|127", "C3|three|7|0"}},
      // inside the short's range, outside the domain's
      {"UPDATE qanot100 SET qty = 10000", "", true, -1, 205, "Value not in range",
       {"C1|one|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"UPDATE qanot100 SET text = :low WHERE code = 'C1'", long_text.c_str(), true, -1, 205,
       "Value too large for column qanot100.text", {"C1|one|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"UPDATE qanot100 SET text = :low WHERE code = 'C1'", thirty.c_str(), true, 0, 0, "",
       {"C1|" + thirty + "|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"UPDATE qanot100 SET amount = 2.5 WHERE code = 'C9'", "", true, 0, 0, "",
       {"C1|" + thirty + "|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"UPDATE qanot100 SET code = 'C9' WHERE code = 'C1'", "", false, 0, 0, "Updates on primary key are not allowed.",
       {"C1|" + thirty + "|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"DELETE FROM qacus100 WHERE code = 'c1'", "", false, 0, 0,
       "Deletes on referenced tables are not supported yet.",
       {"C1|" + thirty + "|1|0", "C2|new|7|127", "C3|three|7|0"}},
      {"DELETE FROM qanot100 WHERE qty = 7 AND code < :low", "C3", true, 0, 0, "",
       {"C1|" + thirty + "|1|0", "C3|three|7|0"}},
      {"DELETE FROM qanot100 WHERE code IN ('C1', 'C7') OR qty > 5", "", true, 0, 0, "", {}},
  };
  for (const auto& c : cases) {
    host::errors.clear();
    host::low = c.low;
    SqlId* q = SqlParse(c.text.c_str(), trans, 0);
    if (!c.parsed) {
      EXPECT_EQ(q, nullptr) << c.text;
      if (q) SqlClose(q);
      q = nullptr;
    } else {
      ASSERT_NE(q, nullptr) << c.text << host::errors;
      EXPECT_EQ(SqlExec(q, 100), c.rc) << c.text << " " << host::errors << log_text();
      int32_t e = -1;
      std::string msg;
      ASSERT_EQ(SqlGetError(q, &e, &msg), 0);
      EXPECT_EQ(e, c.errnum) << c.text << ": " << msg;
      if (c.rc) {
        EXPECT_EQ(kdm_errno, c.errnum) << c.text;
        EXPECT_EQ(msg, c.message) << c.text;
      }
    }
    if (c.message.empty()) { EXPECT_EQ(host::errors, "") << c.text; }
    else EXPECT_NE(host::errors.find(c.message), std::string::npos) << c.text << ": " << host::errors;
    if (q) {
      EXPECT_EQ(SqlFetch(q), -1) << c.text;  // nothing to fetch
      EXPECT_NE(host::errors.find("Query is not a SELECT statement; fetch not possible"), std::string::npos);
      ASSERT_EQ(SqlClose(q), 0);
    }
    EXPECT_EQ(note_rows(), c.rows) << c.text;
  }
  // the other company's table was never touched
  EXPECT_EQ(note_rows(200), std::vector<std::string>{});
}

// With domain checks off the SET values are not checked here; the driver
// still refuses what does not fit its row, and nothing changes.
TEST_P(TvxUpdate, WithoutDomainChecksTheDriverJudges) {
  create({100}, {"qanot100"});
  notes(100, {note("C1", "one", 1), note("C2", "two", 2)});
  al_settings.domaincheck = 0;
  SqlId* q = SqlParse("UPDATE qanot100 SET qty = 10000 WHERE code = 'C1'", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  EXPECT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  SqlClose(q);
  host::low = std::string(31, 'y');
  q = SqlParse("UPDATE qanot100 SET text = :low", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  EXPECT_EQ(SqlExec(q, 100), -1);
  int32_t e = 0;
  std::string msg;
  SqlGetError(q, &e, &msg);
  EXPECT_EQ(e, 205) << msg;
  EXPECT_EQ(kdm_errno, 205);
  EXPECT_EQ(msg, "Value too large for column qanot100.text");
  SqlClose(q);
  // numbers beyond the column's width likewise, above and below
  for (auto [text, want] : {std::pair{"UPDATE qanot100 SET qty = 40000", "Value too large for column qanot100.qty"},
                            std::pair{"UPDATE qanot100 SET qty = -40000", "Value too small for column qanot100.qty"}}) {
    q = SqlParse(text, trans, 0);
    ASSERT_NE(q, nullptr) << host::errors;
    EXPECT_EQ(SqlExec(q, 100), -1) << text;
    SqlGetError(q, &e, &msg);
    EXPECT_EQ(e, 205) << text;
    EXPECT_EQ(msg, want);
    SqlClose(q);
  }
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"C1|one|10000|0", "C2|two|2|0"}));
}

// The driver's refusals come back with their numbers: a table not created
// for the company, a role without the right.
TEST_P(TvxUpdate, TheDriversErrorsAreTheQuerys) {
  create({100}, {"qanot100"});
  notes(100, {note("C1", "one", 1)});
  SqlId* q = SqlParse("DELETE FROM qanot100 WHERE code = 'C1'", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  EXPECT_EQ(SqlExec(q, 300), -1);
  int32_t e = 0;
  std::string msg;
  SqlGetError(q, &e, &msg);
  EXPECT_EQ(e, 506) << msg;
  EXPECT_EQ(kdm_errno, 506);
  std::vector<perm_role> roles = {{"clerk", {{{"qanot100:*", 4, ""}}}}};
  dbc_block_reset(&dbc_block, PERMISSION);
  dbc_block.part = write_roles;
  dbc_block.part_arg = &roles;
  ASSERT_EQ(dbc_request(se->server), 0) << log_text();
  EXPECT_EQ(SqlExec(q, 100), -1);
  SqlGetError(q, &e, &msg);
  EXPECT_EQ(e, 208) << msg;
  EXPECT_EQ(msg, "No permission for D on qanot100 (company 100)");
  SqlClose(q);
  q = SqlParse("UPDATE qanot100 SET qty = 5", trans, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(SqlExec(q, 100), 0) << host::errors;
  SqlClose(q);
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"C1|one|5|0"}));
}

// The same parsed statement executed again for the same company reuses its
// view on the driver; for another company the view goes with the new
// company and changes that company's rows.
TEST_P(TvxUpdate, ExecutingAgainReusesTheView) {
  create({100, 200}, {"qanot100"});
  notes(100, {note("C1", "one", 1), note("C2", "two", 2)});
  notes(200, {note("C1", "uno", 1)});
  host::low = "C1";
  SqlId* q = SqlParse("UPDATE qanot100 SET qty = 11 WHERE code = :low", trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  db_view* v = q->ctx.views;
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->flags & DBV_V_UPDATE, 0u);
  int32_t id = v->id;
  EXPECT_GT(id, 0);
  EXPECT_TRUE(sql_session_in_use(se));
  host::low = "C2";
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  EXPECT_EQ(q->ctx.views, v);
  EXPECT_EQ(v->id, id);
  EXPECT_EQ(v->flags & QP_V_COMPNR, 0u);
  EXPECT_NE(q->err.mode & SQL_MODE_SAME_COMPANY, 0u);
  host::low = "C1";
  ASSERT_EQ(SqlExec(q, 200), 0) << host::errors << log_text();
  EXPECT_EQ(q->ctx.views, v);
  EXPECT_EQ(v->id, id);
  EXPECT_EQ(v->company, 200);
  EXPECT_EQ(q->err.mode & SQL_MODE_SAME_COMPANY, 0u);
  EXPECT_EQ(note_rows(100), (std::vector<std::string>{"C1|one|11|0", "C2|two|11|0"}));
  EXPECT_EQ(note_rows(200), (std::vector<std::string>{"C1|uno|11|0"}));
  ASSERT_EQ(SqlClose(q), 0);
  EXPECT_FALSE(sql_session_in_use(se));
}

// An update is part of the session's transaction: an abort takes it back,
// a commit keeps it.
TEST_P(TvxUpdate, UpdatesGoWithTheTransaction) {
  create({100}, {"qanot100"});
  notes(100, {note("C1", "one", 1)});
  ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();  // commit the rows
  SqlId* q = SqlParse("UPDATE qanot100 SET qty = 9", trans, 0);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors;
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"C1|one|9|0"}));
  ASSERT_EQ(exe_db_cntr(se, 3), 0) << log_text();  // abort
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"C1|one|1|0"}));
  ASSERT_EQ(SqlExec(q, 100), 0) << host::errors;
  ASSERT_EQ(exe_db_cntr(se, 1), 0) << log_text();
  ASSERT_EQ(exe_db_cntr(se, 3), 0) << log_text();
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"C1|one|9|0"}));
  SqlClose(q);
}

// Sub-queries in the WHERE of an UPDATE or DELETE run on the driver with
// the statement; they read the rows as they were before it began.
TEST_P(TvxUpdate, SubqueriesInTheWhereOfAChange) {
  create({100}, {"qanot100"});
  notes(100, {note("C1", "one", 1), note("C2", "two", 2), note("C3", "three", 3), note("C4", "four", 4)});
  struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      // the average of the shorts is a long: 10 / 4 = 2
      {"UPDATE qanot100 SET lvl = 1 WHERE qty > (SELECT AVG(n.qty) FROM qanot100 n)",
       {"C1|one|1|0", "C2|two|2|0", "C3|three|3|1", "C4|four|4|1"}},
      {"UPDATE qanot100 m SET text = 'big' WHERE EXISTS (SELECT n.code FROM qanot100 n WHERE n.qty < m.qty)",
       {"C1|one|1|0", "C2|big|2|0", "C3|big|3|1", "C4|big|4|1"}},
      {"UPDATE qanot100 m SET text = 'top' WHERE NOT EXISTS (SELECT n.code FROM qanot100 n WHERE n.qty > m.qty)",
       {"C1|one|1|0", "C2|big|2|0", "C3|big|3|1", "C4|top|4|1"}},
      {"DELETE FROM qanot100 WHERE code IN (SELECT n.code FROM qanot100 n WHERE n.lvl = 1 AND n.qty > 3)",
       {"C1|one|1|0", "C2|big|2|0", "C3|big|3|1"}},
      // the minimum is that of the rows before the first delete: C2 stays
      {"DELETE FROM qanot100 WHERE qty = (SELECT MIN(n.qty) FROM qanot100 n)", {"C2|big|2|0", "C3|big|3|1"}},
  };
  for (const auto& c : cases) {
    host::errors.clear();
    SqlId* q = SqlParse(c.text, trans, 0);
    ASSERT_NE(q, nullptr) << c.text << host::errors;
    EXPECT_EQ(SqlExec(q, 100), 0) << c.text << " " << host::errors << log_text();
    int32_t e = -1;
    std::string msg;
    SqlGetError(q, &e, &msg);
    EXPECT_EQ(e, 0) << c.text << ": " << msg;
    SqlClose(q);
    EXPECT_EQ(note_rows(), c.rows) << c.text;
  }
}

// A sub-query's GROUP BY names its selected column; HAVING keeps groups by
// their count or another column's aggregate. An aggregate under IN is the
// one folded value, not every row's. (The grammar has no GROUP BY in
// sub-queries: the tests add it to the parsed statement.)
TEST_P(TvxUpdate, GroupedSubqueriesOnTheDriver) {
  customers_and_orders();
  if (HasFatalFailure()) return;
  auto having = [](qc_query* q, int32_t aggregate, qc_colref* ref, int32_t op, int32_t value) {
    auto* part = static_cast<qc_expr*>(mal_alloc(sizeof(qc_expr), MAL_GROUP, q->heap, nullptr));
    auto* constant = static_cast<qc_expr*>(mal_alloc(sizeof(qc_expr), MAL_GROUP, q->heap, nullptr));
    auto* c = static_cast<qc_cond*>(mal_alloc(sizeof(qc_cond), MAL_GROUP, q->heap, nullptr));
    *part = qc_expr{};
    part->code = QP_C_HAVING;
    part->aggregate = aggregate;
    part->ref = ref;
    *constant = qc_expr{};
    constant->code = QP_LONG;
    constant->lval = value;
    *c = qc_cond{};
    c->code = op;
    c->left = part;
    c->right = constant;
    return c;
  };
  struct {
    const char* text;
    int32_t aggregate;  // of HAVING: 2 COUNT(*), 3 MIN(o.ordno); 0 no grouping
    int32_t value;      // HAVING ... > value
    int32_t rc;
    std::vector<std::string> customers;  // the names afterwards, by code
  } cases[] = {
      {"UPDATE qacus100 SET name = 'many' WHERE code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno > 0)", 2, 1, 0,
       {"c1|alice", "c2|many", "c3|carol", "c4|dave", "c5|erin", "c6|frank"}},
      {"UPDATE qacus100 SET name = 'late' WHERE code IN (SELECT o.cust FROM qaord100 o WHERE o.ordno > 0)", 3, 5, 0,
       {"c1|alice", "c2|many", "c3|late", "c4|dave", "c5|erin", "c6|frank"}},
      {"UPDATE qacus100 SET name = 'least' WHERE code IN (SELECT MIN(o.cust) FROM qaord100 o)", 0, 0, 0,
       {"c1|alice", "c2|least", "c3|late", "c4|dave", "c5|erin", "c6|frank"}},
      {"UPDATE qacus100 SET name = 'one' WHERE code = (SELECT o.cust FROM qaord100 o WHERE o.ordno > 4)", 2, 1, 0,
       {"c1|alice", "c2|one", "c3|late", "c4|dave", "c5|erin", "c6|frank"}},
      // two groups where one value is asked for: refused whole
      {"UPDATE qacus100 SET name = 'x' WHERE code = (SELECT o.cust FROM qaord100 o WHERE o.ordno > 5)", 2, 0, -1,
       {"c1|alice", "c2|one", "c3|late", "c4|dave", "c5|erin", "c6|frank"}},
  };
  for (const auto& c : cases) {
    host::errors.clear();
    SqlId* q = SqlParse(c.text, trans, 0);
    ASSERT_NE(q, nullptr) << c.text << host::errors;
    qc_ctx* sub = q->ctx.contexts->next;
    ASSERT_NE(sub, nullptr);
    if (c.aggregate) {
      auto* g = static_cast<qc_order*>(mal_alloc(sizeof(qc_order), MAL_GROUP, q->ctx.heap, nullptr));
      *g = qc_order{"cust", 0, sub->items, nullptr};
      sub->group = g;
      qc_colref* ordno = nullptr;
      for (qc_colref* r = sub->tables->cols; r; r = r->next)
        if (r->column && std::strcmp(r->column->name, "qaord100.ordno") == 0) ordno = r;
      sub->having = having(&q->ctx, c.aggregate, c.aggregate == 2 ? nullptr : ordno, QP_GT, c.value);
    }
    EXPECT_EQ(SqlExec(q, 100), c.rc) << c.text << " " << host::errors << log_text();
    int32_t e = -1;
    std::string msg;
    SqlGetError(q, &e, &msg);
    if (c.rc) { EXPECT_NE(msg.find("A sub-query gave more than one row"), std::string::npos) << msg; }
    else EXPECT_EQ(e, 0) << c.text << ": " << msg;
    SqlClose(q);
    EXPECT_EQ(customer_rows(), c.customers) << c.text;
  }
}

// Trace bit 0x4 dumps a query after its views are built (an UPDATE or
// DELETE before it goes to the driver), 0x10000 prints its distribution
// plan.
TEST_P(TvxUpdate, TheTraceDumpsAndPrintsThePlan) {
  create({100}, {"qanot100"});
  notes(100, {note("C1", "one", 1)});
  static std::string trace;
  trace.clear();
  qp_test_seams().trace = [](const char* t) { trace += t; };
  qp_test_install();
  uint32_t old_mask = qp_trace_mask;
  qp_trace_mask = QP_TRACE_DUMP | QP_TRACE_DISTRIBUTION;
  SqlId* q = SqlParse("SELECT n.code FROM qanot100 n WHERE n.qty > 0", trans, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(SqlExec(q, 100), 0) << host::errors;
  EXPECT_NE(trace.find("Final dump:\nDump of Query - Id : "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Query Distribution Plan (QID : " + std::to_string(q->qid) +
                       ")\nQuery: SELECT n.code FROM qanot100 n WHERE n.qty > 0\n   Driver: dr_type 'tesk' "),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("   Tables:\n      n (DD: qanot100)\n"), std::string::npos) << trace;
  SqlClose(q);
  trace.clear();
  q = SqlParse("UPDATE qanot100 SET qty = 3", trans, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(SqlExec(q, 100), 0) << host::errors;
  EXPECT_NE(trace.find("Update statement:\nSelect list of "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Update clause\n   qanot100.qty = \n      '3'\n"), std::string::npos) << trace;
  SqlClose(q);
  qp_trace_mask = old_mask;
  qp_test_seams().trace = nullptr;
  qp_test_install();
  EXPECT_EQ(note_rows(), (std::vector<std::string>{"C1|one|3|0"}));
}

// A statement runs on one driver: a sub-query whose table lies on another
// is refused before anything is sent. On the driver the sub-query's table
// needs the read permission.
TEST_P(TvxUpdate, ASubqueryOfAChangeNeedsItsDriverAndTheReadPermission) {
  customers_and_orders();
  if (HasFatalFailure()) return;
  const char* text = "UPDATE qacus100 SET name = 'x' WHERE code IN (SELECT o.cust FROM qaord100 o)";
  SqlId* q = SqlParse(text, trans, 0);
  ASSERT_NE(q, nullptr) << host::errors;
  // company 200 keeps its orders on another driver
  EXPECT_EQ(SqlExec(q, 200), -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_NE(host::errors.find("UPDATE/DELETE on qacus100: table o is on another database"), std::string::npos)
      << host::errors;
  EXPECT_EQ(q->ctx.views, nullptr);
  EXPECT_FALSE(sql_session_in_use(se));
  // a sub-query reads: its table needs R of the roles, beside M of the one changed
  std::vector<perm_role> roles = {{"clerk", {{{"qacus100:*", 4, ""}}}}};
  dbc_block_reset(&dbc_block, PERMISSION);
  dbc_block.part = write_roles;
  dbc_block.part_arg = &roles;
  ASSERT_EQ(dbc_request(se->server), 0) << log_text();
  EXPECT_EQ(SqlExec(q, 100), -1);
  int32_t e = 0;
  std::string msg;
  SqlGetError(q, &e, &msg);
  EXPECT_EQ(e, 208);
  EXPECT_EQ(msg, "No permission for R on qaord100 (company 100)");
  roles = {{"clerk", {{{"qacus100:*", 4, ""}, {"qaord100:*", 2, ""}}}}};
  dbc_block_reset(&dbc_block, PERMISSION);
  dbc_block.part = write_roles;
  dbc_block.part_arg = &roles;
  ASSERT_EQ(dbc_request(se->server), 0) << log_text();
  // for company 100 both are on the same driver
  host::errors.clear();
  EXPECT_EQ(SqlExec(q, 100), 0) << host::errors << log_text();
  SqlClose(q);
  EXPECT_EQ(customer_rows(), (std::vector<std::string>{"c1|alice", "c2|x", "c3|x", "c4|dave", "c5|erin", "c6|frank"}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, TvxUpdate,
                         ::testing::Values(driver_case{"D", "tesk_tvd"}, driver_case{"P", "tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.letter); });

INSTANTIATE_TEST_SUITE_P(Drivers, TvxViews,
                         ::testing::Values(driver_case{"D", "tesk_tvd"}, driver_case{"P", "tesk_tvp"}),
                         [](const auto& info) { return std::string(info.param.letter); });

}  // namespace
