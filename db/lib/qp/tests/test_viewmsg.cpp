// View messages both ways: the bytes the client writes for planned views
// (from queries parsed against the dictionary kit), the driver reading them
// back into evaluator records that judge rows as the client would, the
// replies, and the bounds of both readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/kdm_errors.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/dbc/tests/codec_util.h"
#include "db/lib/qp/tests/plan_fixture.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"

namespace {

// Takes view messages through both ends of the exchange: what the client writes is compared byte
// for byte with messages put together by hand, and much of it is read back and checked as records.
// Views come from parsed and planned queries, or from hand-made records where the send state,
// flags and queues matter. The send state decides which items a message carries, and writing
// clears what has been sent, so the order of writes within a test counts. Later tests read
// replies, then faulty messages, where the return code tells one refused but read to its end from
// a broken one.
std::string name8(const char* n) {
  std::string s(n);
  s.resize(8, '\0');
  return s;
}

// Prints bytes in decimal, not hex, so a failed comparison shows item codes in the form the error
// texts use, as in "an item of code 99".
std::string hex_viewmsg(const bytes& b) {
  std::string o;
  char t[8];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%d ", c);
    o += t;
  }
  return o;
}

bytes cut(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + long(n)); }

// The trace hook is a lambda without captures, so it has nowhere else to put its text. Tests that
// read it clear it first.
std::string g_trace_viewmsg;

using parsed = parsed_query;

class ViewMsg : public PlanFixture {
 protected:
  void SetUp() override {
    PlanFixture::SetUp();
    g_trace_viewmsg.clear();
    qp_test_seams().trace = [](const char* t) { g_trace_viewmsg += t; };
    qp_test_install();
    TSSset_iso_locale();
  }
  void TearDown() override {
    qp_test_seams().trace = nullptr;
    qp_test_install();
    PlanFixture::TearDown();
  }

  // Parses and plans; the views of the query.
  std::vector<db_view*> plan(parsed& p, uint16_t company = 100) {
    // Runs the stages in a fixed order on p.q: the matrix, then the table order, then the views. A
    // query that failed to parse gives an empty list, which is why callers assert on the size
    // before they take views[0]. The pointers are taken from the list in p.q, so p has to stay
    // alive beside them.
    std::vector<db_view*> out;
    EXPECT_EQ(p.rc, 0) << p.text;
    EXPECT_EQ(p.e.err_count, 0) << p.text;
    if (p.rc != 0 || p.e.err_count) return out;
    EXPECT_EQ(qp_build_matrix(&p.q), 0);
    EXPECT_EQ(qp_order_tables(&p.q), 0);
    EXPECT_EQ(qp_build_views(&p.q, company), 0);
    for (db_view* v = qp_query_views(&p.q); v; v = v->next_query) out.push_back(v);
    return out;
  }
};

// The output columns of a view as 171 writes them without an output set.
wire& outcols(wire& b, const db_view* v, const std::vector<std::pair<int, std::string>>& cols) {
  // Name and table number come from the caller, while type and size are read from the planned
  // view, so cols must not hold more entries than v->out.
  b.u8(DBV_OUTCOLS).u16(uint32_t(cols.size()));
  for (size_t i = 0; i < cols.size(); i++)
    b.u8(0).u8(uint32_t(cols[i].first)).str(cols[i].second).u16(uint32_t(i)).u8(v->out[i].type).u16(v->out[i].size).u16(1);
  return b;
}

TEST_F(ViewMsg, NewSelectViewSendsItsWholeDescriptionAndTheFirstFetch) {
  parsed p("SELECT o.ordno, c.name FROM qaord100 o, qacus100 c WHERE o.ordno = 5 AND c.code = o.cust");
  auto views = plan(p);
  ASSERT_EQ(views.size(), 1u);
  db_view* v = views[0];
  v->flags &= ~uint32_t(QP_V_COMPNR);
  v->send_state = DBV_S_STATEMENT;
  dbv_session ses{};
  dbv_view dv{};
  dv.v = v;
  dv.session = &ses;
  dv.qid = 7;
  bytes got = written([&](al_stream* s) { EXPECT_EQ(dbv_write_message(&dv, nullptr, s), 0); });
  wire want;
  want.u8(DBV_SEND_SEL_STATEMENT).u8(DBV_TABLES).u16(100).u8(2);
  // Table names are fixed fields of 8 bytes, padded with NULs and without a length, and the plan
  // number follows at once.
  want.raw(name8("qaord100")).u8(v->tables[0]->plan_nr).raw(name8("qacus100")).u8(v->tables[1]->plan_nr);
  outcols(want, v, {{0, "ordno"}, {1, "name"}});
  want.u8(DBV_QID).u32(7);
  // A list of two members takes one connective, in front of the first, and one ENDLIST. ENDEXPR
  // then closes the whole condition.
  want.u8(DBV_WHERE).u8(QP_AND);
  // the right side's members come first: the join, then o.ordno = 5
  want.u8(QP_EQ).u8(QP_C_COL).u8(1).str("code").u8(QP_C_COL).u8(0).str("cust");
  want.u8(QP_EQ).u8(QP_C_COL).u8(0).str("ordno").u8(QP_LONG).u32(5);
  want.u8(QP_ENDLIST).u8(QP_ENDEXPR).u8(DBV_END_QUERY);
  want.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(want.b));
  // Writing the statement moves the view on by itself, so the second write needs no change here
  // and is down to two bytes.
  EXPECT_EQ(v->send_state, DBV_S_READY);

  // a ready view sends only FETCH
  bytes again = written([&](al_stream* s) { dbv_write_message(&dv, nullptr, s); });
  EXPECT_EQ(hex_viewmsg(again), hex_viewmsg(wire().u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).b));

  // the driver reads back what the client wrote
  reader in(got);
  dbv_msg m;
  std::string err;
  ASSERT_EQ(dbv_read_message(in.s, &m, &err), 0) << err;
  EXPECT_EQ(m.statement, DBV_SEND_SEL_STATEMENT);
  EXPECT_EQ(m.company, 100);
  ASSERT_EQ(m.tables.size(), 2u);
  EXPECT_STREQ(m.tables[1].name, "qacus100");
  ASSERT_EQ(m.outcols.size(), 2u);
  EXPECT_EQ(m.outcols[1].name, "name");
  EXPECT_EQ(m.outcols[1].table, 1);
  EXPECT_EQ(m.qid, 7u);
  EXPECT_EQ(m.action, DBV_SEND_FETCH);
  ASSERT_NE(m.body.where, nullptr);
  // The AND has no record of its own: both conditions are leaves of one list, linked by next, with
  // the connective in the flags. The join was written first, so o.ordno = 5 is the second leaf.
  ASSERT_NE(m.body.where->next, nullptr);
  EXPECT_EQ(m.body.where->next->next, nullptr);
  EXPECT_EQ(m.body.where->flags, QP_W_AND | QP_W_LEAF);
  EXPECT_EQ(m.body.where->cond->oper, QP_EQ);
  EXPECT_EQ(m.body.where->next->cond->op2.lval, 5);
}

TEST_F(ViewMsg, CompanyChangeSendsCompnrBeforeTheFetch) {
  parsed p("SELECT o.ordno FROM qaord100 o");
  auto views = plan(p);
  ASSERT_EQ(views.size(), 1u);
  dbv_view dv{};
  dv.v = views[0];
  dv.v->send_state = DBV_S_PARAMS;
  dv.v->flags |= QP_V_COMPNR;
  dv.v->company = 200;
  bytes got = written([&](al_stream* s) { dbv_write_message(&dv, nullptr, s); });
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_COMPNR).u16(200).u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).b));
  // The writer clears the flag once the company is sent; otherwise it would go out again with the
  // next fetch.
  EXPECT_EQ(dv.v->flags & QP_V_COMPNR, 0u);
}

// Hand-made view records for the queue cases.
struct bare_view {
  db_view v{};
  dbv_view dv{};
  dbv_session ses{};
  // The pointers refer to the object's own members, so a copied bare_view would still point into
  // the one it was copied from.
  bare_view() {
    dv.v = &v;
    dv.session = &ses;
  }
};

// Sub-query results go with the inputs; one without a value (a scalar
// sub-query over no rows) travels as no operand and is read back as null,
// instead of the message being refused.
TEST(ViewMsgQueues, SubqueryResultsWithANullOne) {
  bare_view b;
  b.v.send_state = DBV_S_INPUTS;
  b.v.flags = QP_V_SELECT;
  int marks[2];
  // The list ends with a null pointer. The two entries are addresses of plain ints, enough to be
  // counted but with no qc_ctx behind them, so the writer must not look inside.
  qc_ctx* subs[3] = {reinterpret_cast<qc_ctx*>(&marks[0]), reinterpret_cast<qc_ctx*>(&marks[1]), nullptr};
  qp_operand results[2] = {};
  results[0].code = QP_LONG;
  results[0].lval = 7;
  results[1].code = QP_NULL_VALUE;
  b.dv.subqueries = subs;
  b.dv.subq_results = results;
  g_trace_viewmsg.clear();
  qp_test_seams().trace = [](const char* t) { g_trace_viewmsg += t; };
  qp_test_install();
  bytes got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  qp_test_seams().trace = nullptr;
  qp_test_install();
  EXPECT_EQ(g_trace_viewmsg, "");
  // After the count of 2 come pairs of position and value: position 0 with the long 7, position 1
  // with QP_NOP for the null, which carries no bytes of its own.
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_SUBQ_RESULT).u8(2).u8(0).u8(QP_LONG).u32(7).u8(1).u8(QP_NOP)
                              .u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).b));
  reader in(got);
  dbv_msg m;
  std::string err;
  ASSERT_EQ(dbv_read_message(in.s, &m, &err), 0) << err;
  ASSERT_EQ(m.subq_results.size(), 2u);
  EXPECT_EQ(m.subq_results[0].value->lval, 7);
  EXPECT_EQ(m.subq_results[1].pos, 1);
  EXPECT_EQ(m.subq_results[1].value->code, QP_NULL_VALUE);
}

TEST(ViewMsgQueues, QueuedIdsTravelWithTheNextMessage) {
  bare_view b;
  b.v.send_state = DBV_S_READY;
  b.v.flags = QP_V_SELECT;
  b.ses.nbreak = 3;
  b.ses.break_q[0] = 11, b.ses.break_q[1] = 12, b.ses.break_q[2] = 0x01020304;
  bytes got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_BREAK).u32(3).u32(11).u32(12).u32(0x01020304).u8(DBV_SEND_FETCH)
                              .u8(DBV_SEND_END_MSG).b));
  // Sending empties the queue. If the count stayed, the same ids would be sent with the next
  // message too.
  EXPECT_EQ(b.ses.nbreak, 0u);

  // a CLOSE flush without view
  b.ses.nclose = 2;
  b.ses.close_q[0] = 5, b.ses.close_q[1] = 6;
  got = written([&](al_stream* s) { dbv_write_message(nullptr, &b.ses, s); });
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_CLOSE).u32(2).u32(5).u32(6).u8(DBV_SEND_END_MSG).b));
  EXPECT_EQ(b.ses.nclose, 0u);

  // a broken view ends after its BREAK; a closed one after the CLOSE queue
  b.v.send_state = DBV_S_BROKEN;
  // Both queues are filled, but the broken view sends just id 9. Id 10 stays queued and goes out
  // with the next write, after the state turns to closed, without being queued again.
  b.ses.nbreak = 1, b.ses.break_q[0] = 9;
  b.ses.nclose = 1, b.ses.close_q[0] = 10;
  got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_BREAK).u32(1).u32(9).u8(DBV_SEND_END_MSG).b));
  b.v.send_state = DBV_S_CLOSED;
  got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_CLOSE).u32(1).u32(10).u8(DBV_SEND_END_MSG).b));

  // an UPDATE or DELETE view executes instead of fetching
  b.v.send_state = DBV_S_READY;
  b.v.flags = DBV_V_DELETE;
  got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_EXEC).u8(DBV_SEND_END_MSG).b));
}

TEST(ViewMsgQueues, ParametersAndInputs) {
  bare_view b;
  b.v.send_state = DBV_S_PARAMS;
  // The flags ask for the row count, the host variables and the company list; the message puts
  // them in that order, ahead of the fetch.
  b.v.flags = uint32_t(QP_V_SELECT) | DBV_V_NR_ROWS | DBV_V_HOSTVARS | uint32_t(QP_V_COMPANIES);
  b.dv.rows_per_fetch = 50;
  qc_hostvar h1{}, h2{}, h3{};
  h1.flags = 1, h1.kind = QP_STRING, h1.str = const_cast<char*>("abc");
  h2.flags = 0;  // unbound: not sent
  qp_number n{2, 1, 1.5};
  h3.flags = 1, h3.kind = QP_DOUBLE, h3.num = &n;
  // Positions come from this null-ended array, and skipping h2 does not close the gap: the count
  // sent is 2 and the positions are 0 and 2.
  qc_hostvar* hv[] = {&h1, &h2, &h3, nullptr};
  b.dv.hostvars = hv;
  uint16_t comps[] = {100, 300};
  b.dv.companies = comps;
  b.dv.ncompanies = 2;
  bytes got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  bytes dbl(8);
  std::memcpy(dbl.data(), &n.value, 8);
  wire want;
  want.u8(DBV_SEND_NR_ROWS).u32(50);
  want.u8(DBV_SEND_HVARS).u8(2).u8(0).u8(QP_STRING).u8('a').u8('b').u8('c').u8(0);
  // A double is its 8 bytes as in memory, followed by one byte each for the digits (2) and the 1
  // stored beside them.
  want.u8(2).u8(QP_DOUBLE).raw(dbl).u8(2).u8(1);
  want.u8(QP_ALLOWED_COMPNRS).u16(2).u16(100).u16(300);
  want.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(want.b));
  EXPECT_EQ(b.v.flags & DBV_V_NR_ROWS, 0u);

  reader in(got);
  dbv_msg m;
  std::string err;
  ASSERT_EQ(dbv_read_message(in.s, &m, &err), 0) << err;
  EXPECT_EQ(m.nr_rows, 50u);
  ASSERT_EQ(m.hostvars.size(), 2u);
  EXPECT_STREQ(m.hostvars[0].value->str, "abc");
  EXPECT_EQ(m.hostvars[1].pos, 2);
  EXPECT_EQ(m.hostvars[1].value->num->value, 1.5);
  EXPECT_EQ(m.hostvars[1].value->num->digits, 2);
  EXPECT_EQ(m.allowed, (std::vector<uint16_t>{100, 300}));

  // a company-restricted view without its list writes no 211
  b.v.send_state = DBV_S_INPUTS;
  b.dv.companies = nullptr;
  g_trace_viewmsg.clear();
  qp_test_seams().trace = [](const char* t) { g_trace_viewmsg += t; };
  qp_test_install();
  got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  qp_test_seams().trace = nullptr;
  qp_test_install();
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(wire().u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).b));
  EXPECT_NE(g_trace_viewmsg.find("Illegal condition at"), std::string::npos);
}

// A message reset for the next one reads that one as a new message would:
// nothing of the last stays, whatever it held (values past the first block
// of operands, sub-query results, companies, a row count).
TEST(ViewMsgQueues, AResetMessageReadsTheNextAsNew) {
  wire many;
  many.u8(DBV_SEND_NR_ROWS).u32(50).u8(DBV_SEND_HVARS).u8(6);
  for (int i = 0; i < 6; i++) many.u8(uint8_t(i)).u8(QP_STRING).u8('a' + i).u8('b').u8(0);
  many.u8(DBV_SEND_SUBQ_RESULT).u8(1).u8(0).u8(QP_LONG).u32(7);
  many.u8(QP_ALLOWED_COMPNRS).u16(1).u16(100);
  many.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);
  wire two;
  two.u8(DBV_SEND_HVARS).u8(2).u8(3).u8(QP_STRING).u8('x').u8(0).u8(4).u8(QP_LONG).u32(9);
  two.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);
  wire fetch;
  fetch.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);

  dbv_msg m;
  std::string err;
  reader first(many.b);
  ASSERT_EQ(dbv_read_message(first.s, &m, &err), 0) << err;
  ASSERT_EQ(m.hostvars.size(), 6u);
  EXPECT_STREQ(m.hostvars[5].value->str, "fb");

  // The same message object is read into three times, with a reset before each reuse. The second
  // message has fewer values than the first, so a leftover would show in the counts.
  dbv_msg_reset(&m);
  reader second(two.b);
  ASSERT_EQ(dbv_read_message(second.s, &m, &err), 0) << err;
  EXPECT_FALSE(m.has_nr_rows);
  EXPECT_FALSE(m.has_subq_results);
  EXPECT_TRUE(m.subq_results.empty());
  EXPECT_FALSE(m.has_allowed);
  EXPECT_TRUE(m.allowed.empty());
  EXPECT_TRUE(m.has_hostvars);
  ASSERT_EQ(m.hostvars.size(), 2u);
  EXPECT_EQ(m.hostvars[0].pos, 3);
  EXPECT_STREQ(m.hostvars[0].value->str, "x");
  EXPECT_EQ(m.hostvars[1].value->lval, 9);
  EXPECT_EQ(m.action, DBV_SEND_FETCH);
  // Counts by walking the list as well as by size(), since a walk that ran on into operands kept
  // from the longer message would differ.
  size_t operands = 0;
  for (const qp_operand& o : m.operands) {
    (void)o;
    operands++;
  }
  EXPECT_EQ(operands, m.operands.size());

  dbv_msg_reset(&m);
  EXPECT_TRUE(m.operands.empty());
  EXPECT_FALSE(m.operands.begin() != m.operands.end());
  reader third(fetch.b);
  ASSERT_EQ(dbv_read_message(third.s, &m, &err), 0) << err;
  EXPECT_FALSE(m.has_hostvars);
  EXPECT_TRUE(m.hostvars.empty());
  EXPECT_TRUE(m.texts.empty());
  EXPECT_EQ(m.statement, 0);
  EXPECT_EQ(m.action, DBV_SEND_FETCH);
}

// A buffered stream over the bytes, as a driver reads its requests: a
// pipe's read end, 4096 bytes a fill (the bytes fit the pipe).
struct piped {
  al_stream* s = nullptr;
  explicit piped(const bytes& b) {
    int fd[2];
    if (pipe(fd) != 0) return;
    // All bytes are written before anyone reads, so they have to fit the pipe or the write would
    // block. Closing the write end afterwards lets the reader meet an end of file.
    bool whole = ::write(fd[1], b.data(), b.size()) == ssize_t(b.size());
    ::close(fd[1]);
    // From here the stream stands for the read end and the destructor closes it; on a short write
    // the descriptor is closed directly instead.
    if (whole) s = sfdopen(fd[0], "r", 0, -1, nullptr);
    else ::close(fd[0]);
  }
  ~piped() {
    if (s) sclose(s);
  }
  piped(const piped&) = delete;
  piped& operator=(const piped&) = delete;
};

// The texts of a message stay whole and in place however many there are
// and however long (past a stream buffer's fill, past a block of the text
// store), through a reset and the next message, read from a buffered
// stream or byte by byte; a text past the bound is refused wherever it
// ends; queued ids of the last message are not read again.
TEST(ViewMsgQueues, TextsAndQueuesOfAResetMessage) {
  const std::vector<size_t> lengths = {0, 1, 15, 16, 700, 1023, 1024, 1500, 5000, DBV_MAX_TEXT, 3, 0};
  auto message = [&](char base) {
    wire w;
    w.u8(DBV_SEND_HVARS).u8(uint32_t(lengths.size()));
    // Letters repeat after seven positions and the base changes with the round, so a text from a
    // neighbouring slot or from an earlier message differs from the expected one.
    for (size_t i = 0; i < lengths.size(); i++) w.u8(uint32_t(i)).u8(QP_STRING).str(std::string(lengths[i], char(base + i % 7)));
    return w.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).b;
  };
  auto check = [&](const dbv_msg& m, char base) {
    ASSERT_EQ(m.hostvars.size(), lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
      EXPECT_EQ(std::string(m.hostvars[i].value->str), std::string(lengths[i], char(base + i % 7))) << i;
  };
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "byte by byte");
    auto read = [&](const bytes& b, dbv_msg* m, std::string* err) {
      if (!buffered) {
        reader in(b);
        return dbv_read_message(in.s, m, err);
      }
      piped in(b);
      // A failed pipe gives -2, apart from the 0 and -1 the checks expect, so it cannot pass for a
      // refusal.
      return in.s ? dbv_read_message(in.s, m, err) : -2;
    };
    dbv_msg m;
    std::string err;
    // Just the first message carries a queued id. The rounds after it must find the list empty
    // both after the reset and after the next read.
    bytes first = wire().u8(DBV_SEND_BREAK).u32(1).u32(42).b;
    bytes rest = message('a');
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(read(first, &m, &err), 0) << err;
    EXPECT_EQ(m.breaks, (std::vector<uint32_t>{42}));
    check(m, 'a');
    for (int round = 0; round < 3; round++) {
      dbv_msg_reset(&m);
      EXPECT_TRUE(m.breaks.empty());
      EXPECT_TRUE(m.texts.empty());
      ASSERT_EQ(read(message(char('k' + round)), &m, &err), 0) << err;
      EXPECT_TRUE(m.breaks.empty());
      check(m, char('k' + round));
    }
    // one byte past the bound, inside one fill or across fills
    for (size_t before : {size_t(0), size_t(4000)}) {
      dbv_msg_reset(&m);
      wire w;
      // With 4000 bytes of text in front, the long text starts at byte 4007 (four item bytes, the
      // text, its NUL, two more bytes), close to the end of the first 4096-byte fill.
      w.u8(DBV_SEND_HVARS).u8(2).u8(0).u8(QP_STRING).str(std::string(before, 'p'));
      w.u8(1).u8(QP_STRING).str(std::string(DBV_MAX_TEXT + 1, 'q')).u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);
      err.clear();
      EXPECT_EQ(read(w.b, &m, &err), -1);
      EXPECT_NE(err.find("longer than"), std::string::npos) << err;
    }
  }
}

TEST(ViewMsgQueues, InputRowsTravelWithTheirDescriptors) {
  bare_view b;
  b.v.send_state = DBV_S_STATEMENT;
  b.v.flags = QP_V_SELECT;
  qc_table* none[] = {nullptr};
  b.v.tables = none;
  // The fourth and fifth numbers are width and offset: 4 bytes at 0 and 6 bytes at 4, which makes
  // the row 10 bytes wide, as given to rds_create.
  rds_col cols[] = {{RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1}, {RDS_TEXT, RDS_VALUE, RDS_VALUE, 6, 4, 1}};
  RDS* in = rds_create(40, 10, 2, cols, RDS_DELTA);
  uint8_t row[10] = {0, 0, 0, 1, 'C', '1', ' ', ' ', ' ', 0};
  ASSERT_EQ(rds_add_row(in, row), 0);
  // The buffer is changed in place to 2 and "C2" and added as the second row, so the final
  // comparison is with the second row read back.
  row[3] = 2, row[5] = '2';
  ASSERT_EQ(rds_add_row(in, row), 0);
  b.dv.in_set = in;
  dbv_ingroup g{0, 3};
  b.dv.groups = &g;
  b.dv.ngroups = 1;
  bytes got = written([&](al_stream* s) { dbv_write_message(&b.dv, nullptr, s); });
  reader inp(got);
  dbv_msg m;
  std::string err;
  ASSERT_EQ(dbv_read_message(inp.s, &m, &err), 0) << err;
  ASSERT_EQ(m.incols.size(), 2u);
  EXPECT_EQ(m.incols[1].type, RDS_TEXT);
  EXPECT_EQ(m.incols[1].size, 6);
  ASSERT_EQ(m.maps.size(), 1u);
  EXPECT_EQ(m.maps[0].source_out, 3);
  ASSERT_NE(m.inputs, nullptr);
  ASSERT_EQ(m.inputs->tot_entry, 2u);
  uint8_t back[10];
  ASSERT_EQ(rds_rewind(m.inputs), 0);
  ASSERT_EQ(rds_next_row(m.inputs, back), 0);
  ASSERT_EQ(rds_next_row(m.inputs, back), 0);
  EXPECT_EQ(std::memcmp(back, row, 10), 0);
  rds_free(in);
}

// ---- the driver judging decoded conditions ----

struct row_values {
  std::map<std::string, qp_operand> cols;  // "t.name"
  // Operands point into these two containers. A deque keeps its elements where they are when more
  // are pushed at the end, which a vector would not guarantee.
  std::deque<std::string> texts;
  std::deque<qp_number> nums;
  void s(const std::string& k, const std::string& v) {
    texts.push_back(v);
    qp_operand o{};
    o.code = QP_STRING;
    o.str = texts.back().data();
    cols[k] = o;
  }
  void l(const std::string& k, int32_t v) {
    qp_operand o{};
    o.code = QP_LONG;
    o.lval = v;
    cols[k] = o;
  }
  void d(const std::string& k, double v) {
    nums.push_back(qp_number{2, 1, v});
    qp_operand o{};
    o.code = QP_DOUBLE;
    o.num = &nums.back();
    cols[k] = o;
  }
};

int32_t row_column(void* ctx, const qp_operand* col, qp_operand* out, qp_scratch*) {
  // In a decoded message col points to a dbv_column_ref, with the table number beside the name, so
  // this callback fits operands read by dbv_read_message but not hand-made ones. The key for ordno
  // in the first table is "0.ordno".
  auto* r = reinterpret_cast<const dbv_column_ref*>(col->col);
  auto* rv = static_cast<row_values*>(ctx);
  auto it = rv->cols.find(std::to_string(r->table) + "." + r->info.name);
  if (it == rv->cols.end()) return -1;
  *out = it->second;
  return 0;
}

// Columns are the one callback provided, so judge() suits conditions built from columns and
// constants.
const qp_eval_ops k_row_ops = {row_column, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Gives 0 for true, and a message without a condition accepts the row. The environment is a local,
// so it is taken out again before the function returns.
int32_t judge(dbv_msg& m, row_values& rv) {
  qp_eval_env env{&k_row_ops, &rv, 0};
  qp_eval_set_env(&env);
  int32_t r = m.body.where ? qp_eval_tree(m.body.where) : 0;
  qp_eval_set_env(nullptr);
  return r;
}

TEST_F(ViewMsg, DecodedConditionsJudgeRowsAsTheClientMeansThem) {
  // Several rows sit at an edge: BETWEEN 3 AND 7 accepts 7 and refuses 8, and for ordno 5 the test
  // ordno * 2 > 10 compares 10 with 10 and is false. LIKE patterns use '.*' for any run of
  // characters.
  struct {
    const char* where;
    int32_t ordno;
    const char* cust;
    double total;
    int32_t want;  // 0 true, 1 false
  } cases[] = {
      {"o.ordno = 5", 5, "C1", 1, 0},
      {"o.ordno = 5", 6, "C1", 1, 1},
      {"o.ordno BETWEEN 3 AND 7", 7, "C1", 1, 0},
      {"o.ordno BETWEEN 3 AND 7", 8, "C1", 1, 1},
      {"o.ordno NOT BETWEEN 3 AND 7", 8, "C1", 1, 0},
      {"o.ordno IN (1, 4, 9)", 4, "C1", 1, 0},
      {"o.ordno IN (1, 4, 9)", 5, "C1", 1, 1},
      {"o.cust IN ('C1', 'C22')", 0, "C22", 1, 0},
      {"o.cust NOT IN ('C1', 'C22')", 0, "C22", 1, 1},
      {"o.cust IN ('C1', 'C22')", 0, "C22     ", 1, 0},  // a row's blank-padded value
      {"o.cust IN ('C1', 'C22')", 0, "C2      ", 1, 1},
      {"o.cust LIKE 'C.*'", 0, "C9", 1, 0},
      {"o.cust LIKE 'D.*'", 0, "C9", 1, 1},
      {"o.ordno = 1 OR o.cust = 'X'", 2, "X", 1, 0},
      {"o.ordno = 1 OR o.cust = 'X'", 2, "Y", 1, 1},
      {"o.ordno > 1 AND (o.cust = 'X' OR o.cust = 'Y') AND o.ordno < 9", 5, "Y", 1, 0},
      {"o.ordno > 1 AND (o.cust = 'X' OR o.cust = 'Y') AND o.ordno < 9", 9, "Y", 1, 1},
      {"o.total >= 12.5", 0, "C", 12.5, 0},
      {"o.total < 12.5", 0, "C", 12.0, 0},
      {"o.ordno + 1 = 6", 5, "C", 1, 0},
      {"o.ordno * 2 > 10", 5, "C", 1, 1},
  };
  for (const auto& c : cases) {
    std::string text = std::string("SELECT o.ordno FROM qaord100 o WHERE ") + c.where;
    parsed p(text);
    auto views = plan(p);
    ASSERT_EQ(views.size(), 1u) << c.where;
    dbv_view dv{};
    dv.v = views[0];
    dv.v->send_state = DBV_S_STATEMENT;
    g_trace_viewmsg.clear();
    bytes got = written([&](al_stream* s) { dbv_write_message(&dv, nullptr, s); });
    EXPECT_EQ(g_trace_viewmsg.find("Illegal"), std::string::npos) << c.where << ": " << g_trace_viewmsg;
    reader in(got);
    dbv_msg m;
    std::string err;
    ASSERT_EQ(dbv_read_message(in.s, &m, &err), 0) << c.where << ": " << err << " in " << hex_viewmsg(got);
    row_values rv;
    rv.l("0.ordno", c.ordno);
    rv.s("0.cust", c.cust);
    rv.d("0.total", c.total);
    EXPECT_EQ(judge(m, rv), c.want) << c.where << " ordno " << c.ordno << " cust " << c.cust << " in " << hex_viewmsg(got);
  }
}

TEST_F(ViewMsg, AndOfThreeIsWrittenAsOneChain) {
  parsed p("SELECT o.ordno FROM qaord100 o WHERE o.ordno = 1 OR (o.ordno = 2 AND o.cust = 'a' AND o.agent = 'b')");
  auto views = plan(p);
  ASSERT_EQ(views.size(), 1u);
  dbv_view dv{};
  dv.v = views[0];
  // Writes the condition alone, with no message around it, so the bytes start at QP_OR and stop at
  // QP_ENDEXPR.
  bytes got = written([&](al_stream* s) { qp_write_conditions(s, &dv, dv.v->where); });
  // Members are listed right side first, so the OR holds the AND before
  // o.ordno = 1, and the AND holds agent, cust, ordno: a list of n members
  // is n - 1 connectives, each before its member, and one end of list.
  wire want;
  want.u8(QP_OR);
  want.u8(QP_AND).u8(QP_EQ).u8(QP_C_COL).u8(0).str("agent").u8(QP_STRING).str("b");
  want.u8(QP_AND).u8(QP_EQ).u8(QP_C_COL).u8(0).str("cust").u8(QP_STRING).str("a");
  want.u8(QP_EQ).u8(QP_C_COL).u8(0).str("ordno").u8(QP_LONG).u32(2).u8(QP_ENDLIST);
  want.u8(QP_EQ).u8(QP_C_COL).u8(0).str("ordno").u8(QP_LONG).u32(1);
  want.u8(QP_ENDLIST).u8(QP_ENDEXPR);
  EXPECT_EQ(hex_viewmsg(got), hex_viewmsg(want.b));
}

// ---- replies ----

TEST(ViewMsgReplies, EachReplyItemSetsTheFetchStatus) {
  rds_col col{RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1};
  RDS* rows = rds_create(16, 4, 1, &col, RDS_DELTA);
  uint8_t r[4] = {0, 0, 0, 42};
  ASSERT_EQ(rds_add_row(rows, r), 0);
  RDS* out = rds_create(16, 4, 1, &col, RDS_DELTA);
  bare_view b;
  b.dv.out_set = out;
  b.v.send_state = DBV_S_READY;

  bytes cont = written([&](al_stream* s) { dbv_reply_rows(s, rows, false); });
  EXPECT_EQ(cont[0], DBV_RCV_FETCH_CONT);
  {
    reader in(cont);
    ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, in.s), 0);
    EXPECT_EQ(b.v.fetch_status, DBV_F_CONT);
    EXPECT_EQ(out->tot_entry, 1u);
  }
  bytes end = written([&](al_stream* s) { dbv_reply_rows(s, rows, true); });
  {
    reader in(end);
    ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, in.s), 0);
    EXPECT_EQ(b.v.fetch_status, DBV_F_END);
    uint8_t back[4];
    ASSERT_EQ(rds_rewind(out), 0);
    ASSERT_EQ(rds_next_row(out, back), 0);
    EXPECT_EQ(back[3], 42);
  }
  // 223 reads nothing else
  {
    // The 0x99 is no part of the reply. Reading it afterwards shows how far the reader went.
    reader in(wire().u8(DBV_RCV_SUCCESS).u8(0x99).b);
    ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, in.s), 0);
    EXPECT_EQ(b.v.fetch_status, DBV_F_SUCCESS);
    EXPECT_EQ(sgetc(in.s), 0x99);
  }
  // a view in send state 6 reads nothing
  {
    b.v.send_state = DBV_S_CLOSED;
    b.v.fetch_status = DBV_F_RESET;
    reader in(wire().u8(DBV_RCV_SUCCESS).b);
    ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, in.s), 0);
    EXPECT_EQ(b.v.fetch_status, DBV_F_RESET);
    EXPECT_EQ(sgetc(in.s), DBV_RCV_SUCCESS);
    b.v.send_state = DBV_S_READY;
  }
  // 229 records the number (the first stays) and appends the text
  {
    qp_err_state e;
    // The first number recorded stays, so the state must start from 0 for 208 to be taken.
    e.sql_errno = 0;
    qp_err_set_current(&e);
    bytes err = written([&](al_stream* s) { dbv_reply_error(s, 208, "No permission for R on qaord100 (company 100)"); });
    reader in(err);
    ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, in.s), 0);
    EXPECT_EQ(b.v.fetch_status, DBV_F_ERROR);
    EXPECT_EQ(e.sql_errno, 208);
    EXPECT_NE(e.errmsg.find("No permission for R on qaord100"), std::string::npos);
    qp_err_set_current(nullptr);
  }
  rds_free(rows);
  rds_free(out);
}

// A reply of rows beyond what a set takes, made as it is read: its head,
// that many bytes of rows, then the next reply item.
struct big_reply {
  // The body is not stored, just its length: zeros are made up while reading, so a reply past the
  // row limit needs no buffer of that size here. The position runs over head, body and tail as one
  // sequence.
  bytes head, tail;
  uint64_t body = 0, at = 0;
  static int32_t read(intptr_t h, void* buf, int32_t count) {
    auto* r = reinterpret_cast<big_reply*>(h);
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t total = r->head.size() + r->body + r->tail.size();
    int32_t n = 0;
    while (n < count && r->at < total) {
      uint64_t h = r->head.size(), b = h + r->body;
      // Each pass stops at the end of the part it is in, and the loop goes on with the next. With
      // a head of 9 bytes, a request for 4096 takes 9 bytes of head and 4087 zeros; past the tail
      // it returns 0.
      uint64_t end = r->at < h ? h : r->at < b ? b : total;
      size_t k = size_t(std::min<uint64_t>(end - r->at, uint64_t(count - n)));
      if (r->at < h)
        std::memcpy(out + n, r->head.data() + r->at, k);
      else if (r->at < b)
        std::memset(out + n, 0, k);
      else
        std::memcpy(out + n, r->tail.data() + (r->at - b), k);
      n += int32_t(k);
      r->at += k;
    }
    return n;
  }
};

TEST(ViewMsgReplies, RowsBeyondASetAreTheViewsErrorAndTheStreamStaysInStep) {
  rds_col col{RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1};
  RDS* out = rds_create(16, 4, 1, &col, RDS_DELTA);
  bare_view b;
  b.dv.out_set = out;
  b.v.send_state = DBV_S_READY;
  qp_err_state e;
  qp_err_set_current(&e);
  big_reply r;
  // The bound counts bytes. This body is 8 over, two rows of 4 bytes, and the head states both the
  // byte length and the row count.
  r.body = uint64_t(DBV_MAX_ROWS) + 8;
  r.head = wire().u8(DBV_RCV_FETCH_CONT).u32(uint32_t(r.body)).u32(uint32_t(r.body / 4)).b;
  r.tail = wire().u8(DBV_RCV_SUCCESS).u8(0x5A).b;
  // The stream reads through a pointer to r, so r must stay where it is until sclose.
  al_stream* s = screate(reinterpret_cast<intptr_t>(&r), "r", 0, -1, big_reply::read, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // the view fails with a clear error; the connection is not broken
  ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, s), 0);
  // The return value speaks for the stream and the fetch status for the view: 0 with an error
  // status means the surplus rows were read past and the next item can be read.
  EXPECT_EQ(b.v.fetch_status, DBV_F_ERROR);
  EXPECT_EQ(e.sql_errno, DBC_E_NOMEM);
  EXPECT_NE(e.errmsg.find("more than"), std::string::npos) << e.errmsg;
  EXPECT_EQ(out->tot_entry, 0u);
  // the next item reads as it came
  ASSERT_EQ(dbv_read_reply(&b.dv, nullptr, 0, s), 0);
  EXPECT_EQ(b.v.fetch_status, DBV_F_SUCCESS);
  EXPECT_EQ(sgetc(s), 0x5A);
  qp_err_set_current(nullptr);
  sclose(s);
  rds_free(out);
}

TEST(ViewMsgReplies, MissingDictionariesAreBoundedByTheirRoom) {
  bare_view b;
  b.v.send_state = DBV_S_READY;
  uint8_t names[20];
  // Entries are 10 bytes: 8 of name and a two-byte company, here 0x0064 or 100. A hex escape runs
  // on over any hex digits, so a second name beginning with a to f would be swallowed by the \x64
  // before it.
  std::memcpy(names, "qaord100\0\x64qacus100\0\x64", 20);
  bytes ok = written([&](al_stream* s) { dbv_reply_missing(s, 2, names); });
  uint8_t buf[DBC_REPLY_BUFFER];
  {
    reader in(ok);
    ASSERT_EQ(dbv_read_reply(&b.dv, buf, sizeof buf, in.s), 0);
    EXPECT_EQ(hex_viewmsg(bytes(buf, buf + 24)), hex_viewmsg(wire().u32(2).raw(bytes(names, names + 20)).b));
  }
  // a count beyond the buffer breaks the read, before anything is copied
  for (uint32_t n : {uint32_t(DBC_MAX_MISSING) + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // The larger counts would wrap in 32 bits when multiplied by 10 bytes an entry. The 0xEE fill
    // shows that the buffer was not touched.
    std::memset(buf, 0xEE, sizeof buf);
    reader in(wire().u8(DBV_RCV_DD_MISSING).u32(n).fill(40, 'x').b);
    EXPECT_EQ(dbv_read_reply(&b.dv, buf, sizeof buf, in.s), -1) << n;
    EXPECT_EQ(buf[0], 0xEE);
  }
  // so does a smaller room than the names
  {
    reader in(ok);
    // The two names take 20 bytes, but the count kept in front of them takes 4 more.
    EXPECT_EQ(dbv_read_reply(&b.dv, buf, 20, in.s), -1);
  }
  // and a reply that ends early
  for (size_t n = 1; n < ok.size(); n++) {
    reader in(cut(ok, n));
    EXPECT_EQ(dbv_read_reply(&b.dv, buf, sizeof buf, in.s), -1) << n;
  }
}

// ---- what the driver refuses ----

TEST(ViewMsgRead, BrokenMessagesAreRefusedWhole) {
  // Some of these messages stop right after a count, and still the error must name the count and
  // not the early end, so the bound is noted before the items are read. In "set count lies" 3 rows
  // are announced, but the 8 bytes that follow make 2 rows of width 4.
  struct {
    const char* name;
    bytes msg;
    const char* error;
  } cases[] = {
      {"unknown item", wire().u8(99).u8(DBV_SEND_END_MSG).b, "an item of code 99"},
      {"no end", wire().u8(DBV_SEND_FETCH).b, "ends early"},
      {"129 break ids", wire().u8(DBV_SEND_BREAK).u32(129).b, "129 queued ids exceed 128"},
      {"too many tables", wire().u8(DBV_TABLES).u16(1).u8(65).b, "65 tables exceed 64"},
      {"too many outcols", wire().u8(DBV_OUTCOLS).u16(5000).b, "5000 output columns exceed 1024"},
      {"bad outcol type", wire().u8(DBV_OUTCOLS).u16(1).u8(0).u8(0).str("a").u16(0).u8(3).u16(3).u16(1).b,
       "output column 0 of type 3"},
      {"long column name", wire().u8(DBV_WHERE).u8(QP_EQ).u8(QP_C_COL).u8(0).str(std::string(65, 'c')).b,
       "a column name longer than 64 bytes"},
      {"long string", wire().u8(DBV_WHERE).u8(QP_EQ).u8(QP_STRING).str(std::string(8192, 's')).b,
       "a string value longer than 8191 bytes"},
      {"list without end", wire().u8(DBV_WHERE).u8(QP_AND).u8(QP_EQ).u8(QP_LONG).u32(1).u8(QP_LONG).u32(1)
                               .u8(QP_EQ).u8(QP_LONG).u32(1).u8(QP_LONG).u32(1).u8(QP_ENDEXPR).b,
       "a list without its end"},
      {"bad condition", wire().u8(DBV_WHERE).u8(77).b, "a condition of code 77"},
      {"bad operand", wire().u8(DBV_WHERE).u8(QP_EQ).u8(99).b, "an operand of code 99"},
      {"set count lies", wire().u8(DBV_WHERE).u8(QP_IN).u8(QP_LONG).u32(1).u8(QP_SET).u8(RDS_I32).u16(4).u32(3)
                             .u32(8).u32(2).u32(1).u32(2).b,
       "a set whose rows do not match its count"},
      {"set too big", wire().u8(DBV_WHERE).u8(QP_IN).u8(QP_LONG).u32(1).u8(QP_SET).u8(RDS_TEXT).u16(4000)
                          .u32(100000).b,
       "a set of 100000 rows exceeds"},
      {"set of bad width", wire().u8(DBV_WHERE).u8(QP_IN).u8(QP_LONG).u32(1).u8(QP_SET).u8(RDS_I32).u16(3).u32(0).b,
       "a set of type 3 and width 3"},
      {"inputs without columns", wire().u8(DBV_SEND_INCOLS).u32(0).b, "input rows without input columns"},
      {"two actions", wire().u8(DBV_SEND_FETCH).u8(DBV_SEND_EXEC).u8(DBV_SEND_END_MSG).b, "two actions"},
      {"value code", wire().u8(DBV_SEND_HVARS).u8(1).u8(0).u8(40).b, "a value of code 40"},
      {"hint kind", wire().u8(DBV_HINTS).u8(1).u8(9).b, "a hint of kind 9"},
      {"subquery body", wire().u8(DBV_WHERE).u8(QP_EXISTS).u8(QP_NOP).u8(QP_C_SUBQUERY).u8(10).u8(DBV_SEND_FETCH).b,
       "item 203 inside a query body"},
  };
  for (const auto& c : cases) {
    reader in(c.msg);
    dbv_msg m;
    std::string err;
    EXPECT_EQ(dbv_read_message(in.s, &m, &err), -1) << c.name;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
  }
}

// Nesting past the bound: a whole message is read to its end and refused
// (1, to be answered as the view's error); one that is cut short is
// broken (-1). Either way the bound is named.
TEST(ViewMsgRead, NestingIsBounded) {
  auto leaf = [](wire& w) { w.u8(QP_EQ).u8(QP_LONG).u32(1).u8(QP_LONG).u32(1); };
  // 300 parentheses around a long
  wire parens;
  // The 300 levels are all in the left operand; the 2 on the right and the ENDEXPR complete the
  // condition, so that the bytes can be read through.
  parens.u8(DBV_WHERE).u8(QP_EQ);
  for (int i = 0; i < 300; i++) parens.u8(QP_PAREN);
  parens.u8(QP_LONG).u32(1).u8(QP_LONG).u32(2).u8(QP_ENDEXPR);
  // 300 OR and AND chains, each of the chain inside it and a condition
  wire chains;
  chains.u8(DBV_WHERE);
  // The connectives alternate because equal ones in a row would make one longer list, as an AND of
  // three does, and not a deeper one.
  for (int i = 0; i < 300; i++) chains.u8(i % 2 ? QP_AND : QP_OR);
  leaf(chains);
  for (int i = 0; i < 300; i++) {
    leaf(chains);
    chains.u8(QP_ENDLIST);
  }
  chains.u8(QP_ENDEXPR);
  // 80 EXISTS, each with its sub-query inside the one before
  wire subs;
  subs.u8(DBV_WHERE);
  // Eighty are enough to pass 200, so a sub-query takes up more than one level: at one each they
  // would reach just 80.
  for (int i = 0; i < 80; i++) subs.u8(QP_EXISTS).u8(QP_NOP).u8(QP_C_SUBQUERY).u8(10).u8(DBV_QUERY_TBL).u8(0).u8(DBV_WHERE);
  leaf(subs);
  for (int i = 0; i < 80; i++) subs.u8(QP_ENDEXPR).u8(DBV_END_QUERY);
  subs.u8(QP_ENDEXPR);
  struct {
    const char* name;
    wire w;
  } cases[] = {{"parentheses", parens}, {"chains", chains}, {"sub-queries", subs}};
  for (auto& c : cases) {
    // A copy, so that c.w keeps its form without the ending and can serve as the cut message
    // below.
    wire whole = c.w;
    whole.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).u8(0xAB);
    reader in(whole.b);
    dbv_msg m;
    std::string err;
    EXPECT_EQ(dbv_read_message(in.s, &m, &err), 1) << c.name << ": " << err;
    EXPECT_NE(err.find("nested deeper than 200"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(sgetc(in.s), 0xAB) << c.name << ": the message is read to its end, no further";
    reader cut_short(c.w.b);
    dbv_msg m2;
    err.clear();
    EXPECT_EQ(dbv_read_message(cut_short.s, &m2, &err), -1) << c.name;
    EXPECT_NE(err.find("nested deeper than 200"), std::string::npos) << c.name << ": " << err;
  }
}

// Counts beyond the bounds whose items can be read all the same: the
// message is read to its end and refused.
TEST(ViewMsgRead, CountsBeyondTheBoundsAreRefusedWhole) {
  wire tables;
  tables.u8(DBV_SEND_SEL_STATEMENT).u8(DBV_TABLES).u16(100).u8(65);
  // All 65 entries are present, unlike the message that ends at its count, so the reader can go on
  // to the end and answer 1 instead of -1.
  for (int i = 0; i < 65; i++) tables.raw(name8("qaord100")).u8(uint32_t(i));
  wire outcols;
  outcols.u8(DBV_OUTCOLS).u16(1025);
  for (int i = 0; i < 1025; i++) outcols.u8(0).u8(0).str("ordno").u16(uint32_t(i)).u8(RDS_I32).u16(4).u16(1);
  struct {
    const char* name;
    wire w;
    const char* error;
  } cases[] = {{"tables", tables, "65 tables exceed 64"}, {"output columns", outcols, "1025 output columns exceed 1024"}};
  for (auto& c : cases) {
    c.w.u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG).u8(0xAB);
    reader in(c.w.b);
    dbv_msg m;
    std::string err;
    EXPECT_EQ(dbv_read_message(in.s, &m, &err), 1) << c.name << ": " << err;
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(sgetc(in.s), 0xAB) << c.name;
  }
}

TEST(ViewMsgRead, EveryCutOfAGoodMessageIsRefused) {
  wire msg;
  // The message uses many kinds of item, so that the cuts fall inside names, numbers, conditions
  // and lists alike.
  msg.u8(DBV_SEND_SEL_STATEMENT).u8(DBV_TABLES).u16(100).u8(1).raw(name8("qaord100")).u8(1);
  msg.u8(DBV_OUTCOLS).u16(1).u8(0).u8(0).str("ordno").u16(0).u8(RDS_I32).u16(4).u16(1);
  msg.u8(DBV_HOSTVAR).u8(1).u8(DBV_QID).u32(3);
  msg.u8(DBV_WHERE).u8(QP_BETWEEN).u8(QP_C_COL).u8(0).str("ordno").u8(QP_RNG).u8(QP_C_HOSTVAR).u8(0).u8(QP_LONG)
      .u32(9).u8(QP_ENDEXPR);
  msg.u8(DBV_ORDERBY).u8(1).u16(0).u8(1).u8(DBV_END_QUERY);
  msg.u8(DBV_SEND_HVARS).u8(1).u8(0).u8(QP_LONG).u32(2).u8(DBV_SEND_FETCH).u8(DBV_SEND_END_MSG);
  {
    reader in(msg.b);
    dbv_msg m;
    std::string err;
    ASSERT_EQ(dbv_read_message(in.s, &m, &err), 0) << err;
    ASSERT_EQ(m.body.order.size(), 1u);
    EXPECT_EQ(m.body.order[0].desc, 1);
    EXPECT_EQ(m.nhostvars, 1);
    ASSERT_NE(m.body.where, nullptr);
    // BETWEEN keeps its two bounds as one operand, a range sub-expression, here a host variable
    // and the long 9.
    EXPECT_EQ(m.body.where->cond->op2.code, QP_SUBEXPR);
    EXPECT_EQ(m.body.where->cond->op2.sub->code, QP_RNG);
  }
  // Starts with no bytes at all and goes up to the message lacking just its last byte, the end
  // item.
  for (size_t n = 0; n < msg.b.size(); n++) {
    reader in(cut(msg.b, n));
    dbv_msg m;
    std::string err;
    EXPECT_EQ(dbv_read_message(in.s, &m, &err), -1) << n;
  }
}

}  // namespace
