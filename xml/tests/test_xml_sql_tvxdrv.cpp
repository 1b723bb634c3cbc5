// XML SQL requests through the query engine against tvxdrv as a driver
// library: xstab200 holds 25 rows (a long, a string, a date, a double, a
// float and an array of three longs) in company 100. Paging, parameters,
// nested constructors, the engine's refusals, normalisation, the caches
// across two transactions, and the engine's own callbacks after a failing
// request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/dbc/kdm_actions.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_resource.h"
#include "xml/tests/xml_dump.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"
#include "xml/tests/xml_sql_docs.h"

// Room for 8 characters and a terminator. The bound is part of the declaration because SetUp takes
// the sizeof of the array.
extern char dbc_user[9];

namespace {

using namespace xml_sql_docs;

constexpr const char* k_driver = "tesk_tvd";

// Writes the high byte first, with shifts of 24, 16, 8 and 0. The day 730001 becomes 00 0B 23 91
// in hex. The cast to unsigned keeps the shift well defined for negative values.
void put_be32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
}

// The row image of one xstab200 row: nr, "Row<nr>", day 730000 + nr,
// price nr * 1.25, rate nr / 2, vec (nr, 0, nr * 10).
std::vector<uint8_t> xstab200_row(int32_t nr) {
  dd_table* t = dd_read_table("xstab200");
  // Starts from the table's default row, so bytes that are not set below still hold valid
  // defaults. Offsets come from the dictionary, which must be installed before this is called.
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  put_be32(&row[dd_find_column("xstab200.nr")->offset], nr);
  dd_column* name = dd_find_column("xstab200.name");
  char text[16];
  std::snprintf(text, sizeof text, "Row%02d", nr);
  // The field is blanked over its full size before the text is copied in, so no terminator or
  // default text remains. Two digits are a minimum: row 1 is "Row01" and row 5001 is "Row5001".
  std::memset(&row[name->offset], ' ', name->size);
  std::memcpy(&row[name->offset], text, std::strlen(text));
  put_be32(&row[dd_find_column("xstab200.day")->offset], 730000 + nr);
  double price = nr * 1.25;  // little-endian, as the row images keep floats
  // The double and the float are copied in host byte order, so the row image is right only on a
  // little-endian host, unlike the integers, which go through put_be32.
  std::memcpy(&row[dd_find_column("xstab200.price")->offset], &price, 8);
  float rate = float(nr) / 2;
  std::memcpy(&row[dd_find_column("xstab200.rate")->offset], &rate, 4);
  dd_column* vec = dd_find_column("xstab200.vec");
  // The zero in the middle is deliberate test data: the expected tuple shows e0 and e2 for the
  // array and no e1.
  const int32_t v[3] = {nr, 0, nr * 10};
  for (int i = 0; i < 3; i++) put_be32(&row[vec->offset + size_t(4 * i)], v[i]);
  return row;
}

// An xstab100 row: nr and the name, mid and right strings as stored.
std::vector<uint8_t> xstab100_row(int32_t nr, const char* name, const char* mid, const char* right) {
  dd_table* t = dd_read_table("xstab100");
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  put_be32(&row[dd_find_column("xstab100.nr")->offset], nr);
  for (auto [col, text] : {std::pair{"xstab100.name", name}, std::pair{"xstab100.mid", mid},
                           std::pair{"xstab100.right", right}}) {
    dd_column* c = dd_find_column(col);
    std::memset(&row[c->offset], ' ', c->size);
    // The copy is cut to the column's size so that a long text can't run into the next column. The
    // blanks at the front are kept as given, since the domain tests depend on them.
    std::memcpy(&row[c->offset], text, std::min<size_t>(std::strlen(text), c->size));
  }
  return row;
}

// The rows of one insert, passed through exe_update as its untyped argument. The table name is a
// borrowed pointer, so it must outlive the call.
struct inserts {
  const char* table;
  uint16_t compnr;
  std::vector<std::vector<uint8_t>> rows;
};

// Called back by exe_update to write the rows to the request stream. The argument must be an
// inserts record, which insert() guarantees.
int write_inserts(al_stream* s, dbc_request_block*, void* arg) {
  auto* u = static_cast<inserts*>(arg);
  return tvxdrv_kit_write_inserts(s, u->table, u->compnr, u->rows);
}

// A clock moved by hand, put into use only by the expiry test; TearDown takes it out again after
// each test.
uint32_t g_tod = 2000000;
int fake_tod(al_timeval* tv) {
  tv->sec = g_tod;
  tv->nsec = 0;
  return 0;
}

// Runs requests through the real query engine with a driver behind it. SetUp loads the tables and
// commits them within the first transaction, and the helpers work on the session in se, so
// whichever session is there decides where inserts and commits go.
class SqlTvx : public DictTest {
 protected:
  // Done once for the suite. The dictionary is installed before the driver kit is told the
  // directory, as root() is used for both the kit and the dictionary.
  static void SetUpTestSuite() {
    TSSdefault_locale();
    install(std::string(TOLVEX_SOURCE_DIR) + "/xml/tests/dict");
    tvxdrv_kit_ipc_info(root(), {});
  }
  void SetUp() override {
    DictTest::SetUp();
    // Each table is mapped to the driver for every company, so the creates for 100 and 200 below
    // need no entries of their own.
    tvxdrv_kit_fresh(root(), std::string("xstab200:*:") + k_driver + "\nxstab100:*:" + k_driver + "\n");
    dbc_hooks_install({.qp = &qp_dbc_hooks});
    dbc_init_codec();
    // Turns the loss of the driver process into a test failure with its log, which says more than
    // the failed calls that follow from it.
    set_server_death_handler([] { ADD_FAILURE() << "the driver went away\n" << log_text(); });
    std::snprintf(dbc_user, sizeof dbc_user, "tst");
    // An empty trace function is in place just while qp_code_init runs. Each change of the seam
    // table is followed by qp_test_install to put it into effect.
    qp_test_seams().trace = [](const char*) {};
    qp_test_install();
    qp_code_init();
    qp_test_seams().trace = nullptr;
    qp_test_install();
    // Zero lets the caches take their default sizes and intervals, so a test that sets small ones
    // doesn't affect the next.
    mr_res.xml_num_cursors = mr_res.xml_num_queries = mr_res.xml_interval_cursors = mr_res.xml_interval_queries = 0;
    trans = begin("t1");
    ASSERT_GT(trans, 0);
    // begin() may give a valid transaction and still fail to attach the driver, so the session is
    // checked on its own.
    ASSERT_NE(se, nullptr) << log_text();
    for (const char* t : {"xstab200", "xstab100"}) create(t, 100);
    // Company 200 gets an empty xstab200, filled only by the test with 5001 rows. The 25 rows of
    // company 100 thus stay the same for the other tests.
    create("xstab200", 200);
    inserts rows{"xstab200", 100, {}};
    for (int32_t nr = 1; nr <= 25; nr++) rows.rows.push_back(xstab200_row(nr));
    insert(&rows);
    inserts small{"xstab100", 100, {}};
    // The rows hold the same three letters with and without blanks in front, so a comparison shows
    // whether a parameter was adjusted before it was bound. Row 3 matches none of them.
    small.rows.push_back(xstab100_row(1, "abc", "   abc", "   abc"));
    small.rows.push_back(xstab100_row(2, "abc", "abc", "abc"));
    small.rows.push_back(xstab100_row(3, "x", "", ""));
    insert(&small);
    commit();
    // The requests run as process 1 in the transaction that loaded the data.
    xs_caller = xs_owner{1, trans};
  }
  void TearDown() override {
    // The caches are emptied while the session still exists, because the parsed queries belong to
    // it. The sessions are detached next and the base fixture goes last, in the reverse order of
    // SetUp.
    xmlsql_cleanup();
    al_test_tables().sys.tod = nullptr;
    al_test_install();
    xml_store_destroy(s);
    dbc_detach_all();
    dbc_conn_reset();
    DictTest::TearDown();
  }

  // A transaction with a session on the driver (kept in `se`), the first
  // one attaching the server.
  int32_t begin(const char* name) {
    // Returns the transaction's id, or the value of 0 or less from a failed start, in which case
    // se is unchanged.
    int32_t id = dbc_start_transaction(name);
    if (id <= 0) return id;
    if (se) {
      // a later transaction: a session of its own on the same server
      se = dbc_attach_session(se->server, get_transaction(id), 1);
      return id;
    }
    // The server and node records are members and not locals, since the node points to the server
    // record and the session may go on using both.
    live = dd_server{0x19, const_cast<char*>(k_driver), const_cast<char*>(""), nullptr};
    node = dd_driver_node{&live, nullptr, nullptr};
    se = dbc_attach_server(&node, get_transaction(id), 1);
    return id;
  }
  void create(const char* table, uint16_t compnr) {
    uint32_t arg = 0;
    // A failed ASSERT leaves only this helper and not the test that called it. The same holds for
    // insert() and commit(), so their failure is reported but the caller runs on.
    ASSERT_EQ(exe_tbl_cntr(se, table, compnr, 4 | 0xC000, &arg), 0) << table << " " << kdm_errno << log_text();
  }
  void insert(inserts* rows) { ASSERT_EQ(exe_update(se, write_inserts, rows), 0) << log_text(); }
  void commit() {
    // Commits the transaction of the session in se at that moment, which matters once a second
    // transaction has been started.
    ASSERT_EQ(exe_db_cntr(se, uint32_t(KDM_X_COMMIT) | trans_action_flags(KDM_X_COMMIT)), 0) << log_text();
  }

  XmlNode* request(const std::string& body, const char* attrs = "language='VeskSQL'") {
    std::string doc = std::string("<dataset><constructor ") + attrs + ">" + body + "</constructor></dataset>";
    XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, s, nullptr);
    EXPECT_NE(d, nullptr) << msg;
    return d ? d->first_child : nullptr;
  }
  // The return value is 0 or -1; the reason for a failure is read from the document with error_of.
  int32_t run(XmlNode* req, int32_t company = 100) { return xmlsql_execute(req, company, s); }

  // The elements after the request, one dump each.
  static std::vector<std::string> after(XmlNode* req) {
    std::vector<std::string> out;
    for (XmlNode* t = req->next; t; t = t->next) {
      // Each element is cut from its followers for the dump, as xml_dump goes on along the
      // siblings, and then linked again so the document is unchanged.
      XmlNode* rest = t->next;
      t->next = nullptr;
      out.push_back(xml_dump(t));
      t->next = rest;
    }
    return out;
  }
  // The values of the nr elements of the tuples after the request.
  static std::string numbers(XmlNode* req, const char* table = "xstab200") {
    // Gives the nr values as a list such as "1,2,3", or an empty string when there are no tuples.
    // Nested tuples sit inside a row and are not searched, so only the outer rows count.
    std::string out;
    for (XmlNode* t = req->next; t; t = t->next) {
      // Skips other elements that may follow the request, such as error messages.
      if (std::strcmp(t->text, "tuple") != 0) continue;
      XmlNode* row = t->first_child ? t->first_child->first_child : nullptr;  // tuple/old/<table>
      // A row of another table is passed over, so a wrong table name gives an empty list and not a
      // failure of its own.
      if (!row || std::strcmp(row->text, table) != 0) continue;
      for (XmlNode* c = row->first_child; c; c = c->next)
        if (std::strcmp(c->text, "nr") == 0 && c->first_child) out += std::string(out.empty() ? "" : ",") + c->first_child->text;
    }
    return out;
  }

  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  dd_server live{};
  dd_driver_node node{};
  dbc_session* se = nullptr;
  int32_t trans = 0;
};

// Names each column kind once, for the decoding test. The ORDER BY fixes the order, without which
// the contents of a page could not be predicted.
const char* const k_all =
    "<query>SELECT xstab200.nr, xstab200.name, xstab200.day, xstab200.price, xstab200.rate, xstab200.vec "
    "FROM xstab200 ORDER BY xstab200.nr</query>";

TEST_F(SqlTvx, PagesOfTenTenAndFive) {
  XmlNode* req = request(std::string(k_all) + "<cursor numRows='10'/>");
  XmlNode* cur = cursor_of(req);
  ASSERT_EQ(run(req), 0) << error_of(req) << log_text();
  EXPECT_EQ(tuples(req), 10);
  EXPECT_STREQ(attr(cur, "id"), "1");
  EXPECT_STREQ(attr(cur, "position"), "10");
  // The first row checks the decoding against xstab200_row(1): day 730001 is 1999-09-04, price is
  // 1 * 1.25, rate is 1 / 2 and the array is 1, 0, 10.
  std::vector<std::string> page = after(req);
  ASSERT_FALSE(page.empty());
  // Every column kind decoded from the row image; the array's zero element
  // makes no element.
  EXPECT_EQ(page[0],
            "tuple(old(xstab200(nr('1'),name('Row01'),day('1999-09-04'),price('1.25'),rate('0.5'),vec(e0('1'),e2('10')))))");
  EXPECT_EQ(numbers(req), "1,2,3,4,5,6,7,8,9,10");
  clear_tuples(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_EQ(numbers(req), "11,12,13,14,15,16,17,18,19,20");
  EXPECT_STREQ(attr(cur, "id"), "1");
  EXPECT_STREQ(attr(cur, "position"), "20");
  clear_tuples(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_EQ(numbers(req), "21,22,23,24,25");
  EXPECT_STREQ(attr(cur, "id"), "-");
  EXPECT_STREQ(attr(cur, "position"), "-");
  const xs_statistics& st = xmlsql_statistics();
  // Pages two and three found the parked cursor by its id. They didn't look for a query at all, so
  // the one miss is from the first page.
  EXPECT_EQ(st.cursor_hits, 2);
  EXPECT_EQ(st.query_misses, 1);
  EXPECT_EQ(xmlsql_parked_count(), 0);
  EXPECT_EQ(xmlsql_idle_count(), 1);
}

// Tells two ends apart. Running out just at numRows is a success that needs one more, empty run to
// notice the end, whereas failing to reach the start position is an error without tuples.
TEST_F(SqlTvx, NumRowsEqualToTheRowsLeftAndPositionBeyondThem) {
  XmlNode* req = request(std::string(k_all) + "<cursor numRows='25'/>");
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_EQ(tuples(req), 25);
  EXPECT_STREQ(attr(cursor_of(req), "position"), "25");  // the end was not seen yet
  clear_tuples(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_EQ(tuples(req), 0);
  EXPECT_STREQ(attr(cursor_of(req), "id"), "-");

  XmlNode* far = request(std::string(k_all) + "<cursor numRows='10' position='30'/>");
  EXPECT_EQ(run(far), -1);
  EXPECT_EQ(error_of(far), "End Of Set encountered before cursor start location found");
  EXPECT_EQ(tuples(far), 0);
  EXPECT_EQ(xmlsql_parked_count(), 0);
}

TEST_F(SqlTvx, FiveThousandRowsByDefault) {
  inserts many{"xstab200", 200, {}};
  for (int32_t nr = 1; nr <= 5001; nr++) many.rows.push_back(xstab200_row(nr));
  insert(&many);
  commit();
  XmlNode* req = request("<query>SELECT xstab200.nr FROM xstab200</query>");
  // Company 200 is passed here, and the number of tuples shows that it reaches the query: company
  // 100 has just 25 rows.
  ASSERT_EQ(run(req, 200), 0) << error_of(req);
  EXPECT_EQ(tuples(req), 5000);
  EXPECT_EQ(xmlsql_parked_count(), 1);  // one row is left
}

TEST_F(SqlTvx, ParameterListRunsOnAcrossSets) {
  // The comparison is written as &lt; because the query is text within an XML document; the parser
  // turns it back into "<" before the query is used.
  const std::string q =
      "<query>SELECT xstab200.nr FROM xstab200 WHERE xstab200.nr &lt;= :n ORDER BY xstab200.nr</query>"
      "<parameterlist><parameters><n dt='i4'>3</n></parameters><parameters><n dt='i4'>4</n></parameters>"
      "</parameterlist>";
  XmlNode* req = request(q + "<cursor numRows='5'/>");
  XmlNode* cur = cursor_of(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  // The second set starts again at row 1, so the page is rows 1 to 3 of the first set and rows 1
  // and 2 of the second. The next page goes on within the second set at row 3.
  EXPECT_EQ(numbers(req), "1,2,3,1,2");
  EXPECT_STREQ(attr(cur, "parameterIndex"), "1");
  EXPECT_STREQ(attr(cur, "position"), "2");
  clear_tuples(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_EQ(numbers(req), "3,4");
  EXPECT_STREQ(attr(cur, "parameterIndex"), "-");

  XmlNode* bad = request(q + "<cursor parameterIndex='5'/>");
  // The two sets have the indexes 0 and 1, so 5 is refused before a row is delivered.
  EXPECT_EQ(run(bad), -1);
  EXPECT_EQ(error_of(bad), "ParameterIndex out of parameterList");
}

// The minimum and maximum come from the parameter's data type or its column. For a column given in
// dd the text also takes the form that the domain stores, so "abc" finds "   abc" in row 1 for mid
// and right.
TEST_F(SqlTvx, SetToMinAndMaxAndDomainAdjustment) {
  // The last case is the control: the same text without dd is bound as it stands and finds row 2
  // in place of row 1.
  struct Case {
    std::string where;
    std::string params;
    const char* table;
    std::string rows;
  } cases[] = {
      {"xstab200.name BETWEEN :lo AND :hi", "<lo setTo='min'/><hi dd='xstab200.name' setTo='max'/>", "xstab200",
       "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25"},
      {"xstab200.nr &gt; :lo AND xstab200.nr &lt; :hi", "<lo dt='i4' setTo='min'/><hi dt='i4'>3</hi>", "xstab200",
       "1,2"},
      // "dd" adjusts the text the way the column's domain stores it.
      {"xstab100.name = :l", "<l dd='xstab100.name'>   abc</l>", "xstab100", "1,2"},
      {"xstab100.mid = :m", "<m dd='xstab100.mid'>abc</m>", "xstab100", "1"},
      {"xstab100.right = :r", "<r dd='xstab100.right'>abc</r>", "xstab100", "1"},
      {"xstab100.mid = :m", "<m>abc</m>", "xstab100", "2"},
  };
  for (const Case& c : cases) {
    std::string t = c.table;
    XmlNode* req = request("<query>SELECT " + t + ".nr FROM " + t + " WHERE " + c.where + " ORDER BY " + t +
                           ".nr</query><parameters>" + c.params + "</parameters>");
    ASSERT_EQ(run(req), 0) << c.where << ": " << error_of(req);
    EXPECT_EQ(numbers(req, c.table), c.rows) << c.where;
  }
}

// The nested query of each xstab100 row reads the xstab200 rows up to its
// nr: a parameter taken from the enclosing tuple.
std::string nested_request(int levels) {
  // The number of nested constructors is given by levels, with the top query coming on top of
  // that. With 0 the reference to #c1 has no target.
  std::string body =
      "<query>SELECT xstab100.nr FROM xstab100 ORDER BY xstab100.nr</query>"
      "<layout><xstab100><sub type='constructor' href='#c1'/></xstab100></layout>";
  for (int i = 1; i <= levels; i++) {
    body += "<constructor id='c" + std::to_string(i) +
            "'><query>SELECT xstab200.nr FROM xstab200 WHERE xstab200.nr &lt;= :n ORDER BY xstab200.nr</query>";
    // Only the first nested level depends on the enclosing row. Deeper ones are fixed at one row
    // each, so that a chain of 15 stays small.
    body += i == 1 ? "<parameters><n dt='i4' dd='xstab100.nr'/></parameters>" : "<parameters><n dt='i4'>1</n></parameters>";
    if (i < levels)
      body += "<layout><xstab200><x type='constructor' href='#c" + std::to_string(i + 1) + "'/></xstab200></layout>";
    body += "</constructor>";
  }
  return body;
}

TEST_F(SqlTvx, NestedConstructorPerRow) {
  XmlNode* req = request(nested_request(1));
  ASSERT_EQ(run(req), 0) << error_of(req);
  std::vector<std::string> rows = after(req);
  // The nested tuples lie within their outer tuple, so three rows of xstab100 give three elements
  // after the request, however many rows are nested.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "tuple(old(xstab100(nr('1'),tuple(old(xstab200(nr('1')))))))");
  EXPECT_EQ(rows[1], "tuple(old(xstab100(nr('2'),tuple(old(xstab200(nr('1')))),tuple(old(xstab200(nr('2')))))))");
  // Compares the start of the text only, which is enough to show that the third row's nested list
  // begins again at 1.
  EXPECT_EQ(rows[2].rfind("tuple(old(xstab100(nr('3'),tuple(old(xstab200(nr('1')))),", 0), 0u) << rows[2];
  EXPECT_EQ(xmlsql_statistics().query_misses, 2);  // the nested query is parsed once
}

TEST_F(SqlTvx, NestingErrors) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {nested_request(0), "Can't find constructor with href 'c1'"},
      {nested_request(16), "Exceed nesting limit of 16"},  // 17 levels
  };
  for (const Case& c : cases) {
    XmlNode* req = request(c.body);
    EXPECT_EQ(run(req), -1);
    EXPECT_EQ(error_of(req), c.error);
    // The error must stand alone: no tuples of the outer query may remain when a nested
    // constructor can't be used.
    EXPECT_EQ(tuples(req), 0);
    EXPECT_EQ(xmlsql_parked_count(), 0);
  }
  XmlNode* ok = request(nested_request(15));  // 16 levels in all
  EXPECT_EQ(run(ok), 0) << error_of(ok);
}

// These requests are refused because of what they would read or lock. A refusal may bring further
// messages from the engine, so the test fixes just the first one, up to the '|' that error_of puts
// between them.
TEST_F(SqlTvx, RefusedRequests) {
  struct Case {
    std::string body;
    const char* attrs;
    std::string first_error;
  } cases[] = {
      {k_all, "language='vesksql'", "Language VeskSQL not specified"},
      // a program variable: only the request's parameters may be read
      {"<query>SELECT xstab200.nr FROM xstab200 WHERE xstab200.nr = :prog</query>", "language='VeskSQL'",
       "Get value of variable 'prog' not allowed; use host variables"},
      {"<query>SELECT xstab200.nr FROM xstab200 FOR UPDATE</query>", "language='VeskSQL'",
       "For update call in query not allowed"},
      {"<query>SELECT FOR UPDATE xstab200.nr FROM xstab200</query>", "language='VeskSQL'",
       "For update call in query not allowed"},
  };
  for (const Case& c : cases) {
    XmlNode* req = request(c.body, c.attrs);
    EXPECT_EQ(run(req), -1) << c.body;
    std::string e = error_of(req);
    EXPECT_EQ(e.substr(0, e.find('|')), c.first_error) << e;
    EXPECT_EQ(tuples(req), 0);
  }
  EXPECT_EQ(xmlsql_parked_count(), 0);
}

// Two texts that differ in their quotes give different rows. The single-quoted one succeeds with
// an empty result, so lowering a literal shows as missing rows and not as an error.
TEST_F(SqlTvx, NormalisationLowersAllButDoubleQuotedText) {
  struct Case {
    const char* query;
    const char* rows;
  } cases[] = {
      // 'Row03' becomes 'row03', which no row holds
      {"SELECT   XSTAB200.NR\n\tFROM XSTAB200 WHERE XSTAB200.NAME = 'Row03'", ""},
      {"SELECT XSTAB200.NR FROM XSTAB200 WHERE XSTAB200.NAME = \"Row03\"", "3"},
  };
  for (const Case& c : cases) {
    XmlNode* req = request(std::string("<query>") + c.query + "</query>");
    ASSERT_EQ(run(req), 0) << c.query << ": " << error_of(req);
    EXPECT_EQ(numbers(req), c.rows) << c.query;
  }
  // The same text in other case and spacing is a hit of the parsed query.
  XmlNode* again = request("<query>select xstab200.nr from xstab200 where xstab200.name = \"Row03\"</query>");
  // After normalisation this equals the second case, whose query is idle by now because that
  // request ran to the end of its rows.
  ASSERT_EQ(run(again), 0) << error_of(again);
  EXPECT_EQ(numbers(again), "3");
  EXPECT_EQ(xmlsql_statistics().query_hits, 1);
}

TEST_F(SqlTvx, AnotherTransactionNamingTheCursorGetsItsOwn) {
  XmlNode* req = request(std::string(k_all) + "<cursor numRows='10'/>");
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_STREQ(attr(cursor_of(req), "id"), "1");
  // begin() overwrites se, and the first session is needed again at the end of the test.
  dbc_session* first_session = se;
  // A second process with a transaction of its own names cursor 1.
  int32_t other = begin("t2");
  ASSERT_GT(other, 0);
  ASSERT_NE(se, nullptr) << log_text();
  xml_store* s2 = xml_store_create(0);
  std::string doc = std::string("<dataset><constructor language='VeskSQL'>") + k_all +
                    "<cursor numRows='10' id='1' position='10'/></constructor></dataset>";
  XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, s2, nullptr);
  ASSERT_NE(d, nullptr) << msg;
  // From here the requests count as process 2 with its own transaction, though the id they name
  // belongs to process 1.
  xs_caller = xs_owner{2, other};
  ASSERT_EQ(xmlsql_execute(d->first_child, 100, s2), 0) << error_of(d->first_child);
  EXPECT_EQ(xmlsql_statistics().cursor_misses, 1);
  EXPECT_EQ(xmlsql_statistics().query_misses, 2);  // the first one's query serves its transaction only
  EXPECT_STREQ(attr(cursor_of(d->first_child), "id"), "2");
  EXPECT_EQ(numbers(d->first_child), "11,12,13,14,15,16,17,18,19,20");  // skipped to position 10
  EXPECT_EQ(xml_node_store(d->first_child->next), s2);
  // The second process ends: its cursor and query go, its store goes.
  xmlsql_process_ended(2);
  // The store goes after process_ended, so the second process's cursor is gone before the nodes it
  // wrote are destroyed.
  xml_store_destroy(s2);
  EXPECT_EQ(xmlsql_parked_count(), 1);
  EXPECT_EQ(xmlsql_idle_count(), 0);
  // The first one goes on with its own cursor.
  xs_caller = xs_owner{1, trans};
  commit();  // the second transaction ends
  // The commit above had to use the second session; only then is the first one put back for the
  // rest of the test.
  se = first_session;
  clear_tuples(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  // The first cursor was parked at row 10 and had not moved while the second one fetched the same
  // rows, so its next page is 11 to 20.
  EXPECT_EQ(numbers(req), "11,12,13,14,15,16,17,18,19,20");
  EXPECT_EQ(xmlsql_statistics().cursor_hits, 1);
}

TEST_F(SqlTvx, TwoRequestsAtOnceThenAHitAndExpiry) {
  al_test_tables().sys.tod = fake_tod;
  // The fake clock is installed before the first request, so that the parking times and the sweeps
  // are read from the same clock.
  al_test_install();
  g_tod = 2000000;
  mr_res.xml_interval_cursors = 100;
  mr_res.xml_interval_queries = 200;
  XmlNode* a = request(std::string(k_all) + "<cursor numRows='3'/>");
  XmlNode* b = request(std::string(k_all) + "<cursor numRows='4'/>");
  ASSERT_EQ(run(a), 0) << error_of(a);
  ASSERT_EQ(run(b), 0) << error_of(b);  // a's cursor is parked with its query
  EXPECT_STREQ(attr(cursor_of(b), "id"), "2");
  EXPECT_EQ(xmlsql_statistics().query_misses, 2);
  EXPECT_EQ(xmlsql_parked_count(), 2);
  // Both go on where they stopped.
  clear_tuples(a);
  clear_tuples(b);
  // The requests go on in the opposite order, which shows that each finds its cursor by its own id
  // and not by which was parked last: b continues at row 5 and a at row 4.
  ASSERT_EQ(run(b), 0) << error_of(b);
  EXPECT_EQ(numbers(b), "5,6,7,8");
  ASSERT_EQ(run(a), 0) << error_of(a);
  EXPECT_EQ(numbers(a), "4,5,6");
  EXPECT_EQ(xmlsql_statistics().cursor_hits, 2);
  // Old parked cursors go at a sweep; the queries stay idle until theirs.
  g_tod += 150;
  // Both cursors are 150 s old and over the limit of 100. Their queries become idle just now, so
  // their own 200 s start here and both survive.
  xmlsql_expire(xs_now());
  EXPECT_EQ(xmlsql_parked_count(), 0);
  EXPECT_EQ(xmlsql_idle_count(), 2);
  XmlNode* c = request(std::string(k_all) + "<cursor numRows='2'/>");
  ASSERT_EQ(run(c), 0) << error_of(c);
  EXPECT_EQ(numbers(c), "1,2");
  // The request takes one of the two idle queries, so nothing is parsed and one idle query is left
  // while c's cursor is parked.
  EXPECT_EQ(xmlsql_statistics().query_hits, 1);
  // c's cursor goes at the next sweep, its query only a query interval
  // later.
  g_tod += 500;
  xmlsql_expire(xs_now());
  EXPECT_EQ(xmlsql_parked_count(), 0);
  // 650 s after the start, the query that was left idle at 150 is past its 200 s and goes. The
  // query of c has just been released by its cursor, so it is the one still counted, until the
  // next sweep.
  EXPECT_EQ(xmlsql_idle_count(), 1);
  g_tod += 500;
  xmlsql_expire(xs_now());
  EXPECT_EQ(xmlsql_idle_count(), 0);
}

TEST_F(SqlTvx, AnIdWhoseCursorWentToAnotherQuery) {
  mr_res.xml_num_cursors = 1;
  // The caches are set up here so that they take the size of 1 set just above.
  ASSERT_EQ(xmlsql_init(), 0);
  XmlNode* req = request(std::string(k_all) + "<cursor numRows='10'/>");
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_STREQ(attr(cursor_of(req), "id"), "1");
  // Another query takes the only cursor record: the parked one goes.
  XmlNode* other = request("<query>SELECT xstab100.nr FROM xstab100</query><cursor numRows='1'/>");
  ASSERT_EQ(run(other), 0) << error_of(other);
  EXPECT_STREQ(attr(cursor_of(other), "id"), "1");
  // Id 1 now holds the other query: a cursor of its own, skipped to 10.
  clear_tuples(req);
  ASSERT_EQ(run(req), 0) << error_of(req);
  EXPECT_EQ(numbers(req), "11,12,13,14,15,16,17,18,19,20");
  EXPECT_STREQ(attr(cursor_of(req), "position"), "20");
  const xs_statistics& st = xmlsql_statistics();
  EXPECT_EQ(st.cursor_misses, 1);
  // Finding a cursor under the right number is not a hit when it holds another query, so the
  // request counts as a miss and nothing else.
  EXPECT_EQ(st.cursor_hits, 0);
}

// After a failing request the query engine's callbacks are the caller's
// own again: a query of its own parses, runs and fetches through them.
std::vector<std::string> g_values;
// Collects what the engine reports to the test's own error callback. It must stay empty while
// requests run, as their messages belong in their documents.
std::string g_errors;
// Returns the number of names so far as the handle. It counts from 1, so the handle is not null,
// the value xmlsql_map_column uses to refuse a symbol.
void* own_crt(const char* name, uint8_t*, const void*, void*, uint32_t) {
  static std::vector<std::string> names;
  names.emplace_back(name);
  return reinterpret_cast<void*>(uintptr_t(names.size()));
}
// Refuses to supply a value; the test's own query reads no host variable, so it should not depend
// on this.
int32_t own_get(void*, sql_value*, int32_t*, int32_t*) { return -1; }
// Rebuilds a 4-byte integer from its high byte downwards, the order put_be32 wrote. A value of
// another size is recorded as "?", which would break the comparison in the test.
void own_put(void*, const void* value, int32_t, int32_t size, const sql_put_info*) {
  auto* b = static_cast<const uint8_t*>(value);
  g_values.push_back(size == 4 ? std::to_string(int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                                        uint32_t(b[2]) << 8 | b[3]))
                               : "?");
}
void own_error(int32_t, const char* text) { g_errors += std::string(text) + "\n"; }

TEST_F(SqlTvx, TheEnginesOwnCallbacksWorkAfterAFailingRequest) {
  // The functions are cast to the general sql_func type, so each must have the signature the
  // engine uses for its code; the compiler no longer checks that.
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(own_error));
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(own_crt));
  sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(own_get));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(own_put));
  // Two kinds of failure are tried: this one comes while rows are being skipped, the next one from
  // a variable that the request may not read. The callbacks have to be restored after both.
  XmlNode* bad = request(std::string(k_all) + "<cursor position='30'/>");
  EXPECT_EQ(run(bad), -1);
  XmlNode* bad2 = request("<query>SELECT xstab200.nr FROM xstab200 WHERE xstab200.nr = :prog</query>");
  EXPECT_EQ(run(bad2), -1);
  EXPECT_EQ(g_errors, "");  // the request's messages went to its document
  g_values.clear();
  SqlId* q = SqlParse("SELECT xstab200.nr FROM xstab200 WHERE xstab200.nr < 4 ORDER BY xstab200.nr", trans, 0);
  ASSERT_NE(q, nullptr) << g_errors;
  ASSERT_EQ(SqlExec(q, 100), 0) << g_errors << log_text();
  while (SqlFetch(q) == 0) {
  }
  // Tells the normal end of the rows from a fetch that failed for another reason, since the loop
  // stops on either.
  EXPECT_EQ(kdm_errno, 110);
  EXPECT_EQ(g_values, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(SqlClose(q), 0);
  EXPECT_EQ(g_errors, "");
  // and the engine's messages go to the caller's error callback again
  EXPECT_EQ(SqlParse("SELECT nosuch.nr FROM nosuch", trans, 0), nullptr);
  EXPECT_NE(g_errors.find("nosuch"), std::string::npos) << g_errors;
  // Takes the test's functions out of the engine, so that later tests don't add to its global
  // lists.
  for (int32_t c : {SQL_FUNC_ERROR, SQL_CRT_EXTVAR, SQL_GET_EXTVAR, SQL_PUT_EXTVAR}) sql_init_func(c, nullptr);
}

}  // namespace
