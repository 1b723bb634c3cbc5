// XML SQL requests against a stand-in query layer: request errors,
// normalisation, paging, parameter lists, the caches and their ownership,
// expiry, and the host callbacks restored after every request.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/al_clock.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_proc.h"
#include "xml/xml_hooks.h"
#include "logic/mir/mir/mr_resource.h"
#include "xml/tests/xml_dump.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"
#include "xml/tests/xml_sql_docs.h"

namespace {

using namespace xml_sql_docs;

// The stand-in query layer: a table t of `rows` rows (t.nr = 1..rows, t.name
// = "row<nr>" in 10 bytes); a bound host variable "n" limits the rows.
struct fake_query {
  // The record behind each SqlId the fake layer hands out. The row counter and limit are set
  // afresh by each f_exec, while the binds stay until f_bind overwrites the same name, so a second
  // execution without new binds sees the old limit.
  std::string text;
  std::string table = "t";
  int32_t row = 0, limit = 0, execs = 0;
  bool broken = false;
  std::map<std::string, std::string> binds;
};
// Owns the query records and counts the calls, so a test can tell a reused query from a newly
// parsed one. f_close leaves the record in the vector, which keeps text, binds and execs readable
// after a close; SetUp drops them by assigning a fresh layer.
struct fake_layer {
  std::vector<std::unique_ptr<fake_query>> queries;
  int32_t rows = 25;
  int parses = 0, closes = 0, breaks = 0;
  bool fail_exec = false;
  bool fail_break = false;
} fake;

// Undoes the cast f_parse makes, so it may be given only ids that came from f_parse.
fake_query* fq(SqlId* id) { return reinterpret_cast<fake_query*>(id); }

// A text holding "syntax error" gives null with kdm_errno 301, which RequestErrors expects back in
// the message. Otherwise a new record is made and its table name cut out of the text.
SqlId* f_parse(const char* text, int32_t) {
  fake.parses++;
  if (std::strstr(text, "syntax error")) {
    kdm_errno = 301;
    return nullptr;
  }
  fake.queries.push_back(std::make_unique<fake_query>());
  fake.queries.back()->text = text;
  // The search is for " from " in lower case, 6 characters with its blanks. "select u.nr from u"
  // leaves f + 6 at "u", and the name ends at a blank, a comma or the end of the text. Without a
  // match the table stays "t".
  if (const char* f = std::strstr(text, " from ")) fake.queries.back()->table = std::string(f + 6, std::strcspn(f + 6, " ,"));
  return reinterpret_cast<SqlId*>(fake.queries.back().get());
}
// Keeps each value as text so that tests compare plain strings. Type 3 is read as an int32 and
// type 5 as a double; for other types the value points to a char pointer, not to the characters
// themselves, hence the extra dereference.
int32_t f_bind(SqlId* id, const char* name, int32_t type, int32_t, const void* value) {
  std::string v;
  if (type == 3) v = std::to_string(*static_cast<const int32_t*>(value));
  else if (type == 5) v = std::to_string(*static_cast<const double*>(value));
  else v = *static_cast<const char* const*>(value);
  fq(id)->binds[name] = v;
  return 0;
}
// Adds the result columns at the first execution and then rewinds to the first row. A forced
// failure leaves before execs is raised, so such a call neither counts as an execution nor maps
// columns.
int32_t f_exec(SqlId* id, int32_t) {
  if (fake.fail_exec) {
    kdm_errno = 402;
    return -1;
  }
  fake_query* q = fq(id);
  // Columns are added once per query; without the execs test a nested cursor executed again for
  // the next row would get them twice. A null xs_req.columns means that nobody wants the columns.
  if (q->execs++ == 0 && xs_req.columns) {
    // The first execution maps the result columns.
    for (const char* part : {"name", "nr"}) {
      // The name is the table padded to 8 characters, a point and the column, as in "t       .nr",
      // so offset 9 is where the column's own name starts. The table name must not be longer than
      // 8 characters, or the padding count would wrap. The new record passes to the list in
      // xs_req.columns.
      auto* c = new xmlsql_column;
      c->name = q->table + std::string(8 - q->table.size(), ' ') + "." + part;
      c->kind = XS_COL_TABLE;
      c->offset = 9;
      c->type = std::strcmp(part, "nr") == 0 ? 3 : 6;
      c->length = 10;
      // Each column goes in front of the list, so adding name and then nr gives the order nr, name
      // that the tuples in the tests show.
      c->next = *xs_req.columns;
      *xs_req.columns = c;
    }
  }
  q->row = 0;
  auto n = q->binds.find("n");
  // The limit is worked out at each execution from the value bound at that moment. With n bound to
  // "3" the query yields rows 1 to 3; without n it yields fake.rows rows.
  q->limit = n == q->binds.end() ? fake.rows : std::stoi(n->second);
  return 0;
}
// Moves to the next row and hands its values to xmlsql_put_column. Past the limit it returns -1
// with kdm_errno 110, the end of the rows; the row counter then stays put, so a repeated fetch
// ends the same way.
int32_t f_fetch(SqlId* id) {
  fake_query* q = fq(id);
  if (q->row >= q->limit) {
    kdm_errno = 110;
    return -1;
  }
  q->row++;
  // The columns come from the request in progress and not from the query record, so a cursor that
  // is picked up by a later request needs its own list set in xs_req before it fetches.
  for (xmlsql_column* c = xs_req.columns ? *xs_req.columns : nullptr; c; c = c->next) {
    xmlsql_fetch_info info{0, 1, 0};
    if (c->type == 3) {
      // Integers are passed with the high byte first whatever the host's byte order: row 11
      // becomes 0, 0, 0, 11.
      uint8_t b[4] = {uint8_t(q->row >> 24), uint8_t(q->row >> 16), uint8_t(q->row >> 8), uint8_t(q->row)};
      xmlsql_put_column(c, b, 3, 4, &info);
    } else {
      char b[11];
      // "row" and the number left-justified in 7 places make exactly 10 characters, the length
      // given to the column, and the eleventh byte takes the terminator. Row 1 is "row1" and six
      // blanks, which show up trimmed in the dumps.
      std::snprintf(b, sizeof b, "row%-7d", q->row);
      xmlsql_put_column(c, reinterpret_cast<const uint8_t*>(b), 6, 10, &info);
    }
  }
  return 0;
}
// The call is counted before the forced failure is returned, so a test can check that a break was
// tried even when it failed.
int32_t f_break(SqlId* id) {
  fake.breaks++;
  fq(id)->broken = true;
  return fake.fail_break ? -1 : 0;
}
int32_t f_close(SqlId*) {
  fake.closes++;
  return 0;
}
int32_t f_error(SqlId*, int32_t* errnum, std::string* message) {
  *errnum = 7;
  *message = "fake failure";
  return 0;
}
// The entries are positional and must follow the member order of xs_query_ops. The table has
// static storage, so the address given to xml_hooks_install stays valid for the whole run.
const xs_query_ops k_fake = {f_parse, f_bind, f_exec, f_fetch, f_break, f_close, f_error};

// Seconds of the fake clock. Tests move it forward by hand, which makes ages and sweep intervals
// exact and independent of how long a test runs.
uint32_t g_tod = 1000000;
int fake_tod(al_timeval* tv) {
  tv->sec = g_tod;
  tv->nsec = 0;
  return 0;
}

// Gives each test a fresh fake layer, a clock at a fixed second, cache settings of zero and a
// caller. Process 7 with transaction 1 is that caller until a test changes xs_caller.
struct SqlExecTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];

  void SetUp() override {
    fake = fake_layer{};
    xml_hooks_install({.query = &k_fake});
    // Setting the entry is followed by al_test_install in both directions, here and in TearDown,
    // to put the changed table into use.
    al_test_tables().sys.tod = fake_tod;
    al_test_install();
    g_tod = 1000000;
    // Zero stands for "not set": xmlsql_init puts its defaults in place of zero intervals, as
    // SettingsDefaultsAndLimit checks. A value left by an earlier test would change the expiry and
    // eviction seen here.
    mr_res.xml_num_cursors = mr_res.xml_num_queries = mr_res.xml_interval_cursors = mr_res.xml_interval_queries = 0;
    xs_caller = xs_owner{7, 1};
  }
  void TearDown() override {
    // The caches go first, while the fake query functions are still installed, because closing the
    // cached queries calls them. The store is destroyed last, after whatever may still refer to
    // its nodes.
    xmlsql_cleanup();
    xml_hooks_install({});
    al_test_tables().sys.tod = nullptr;
    al_test_install();
    xml_store_destroy(s);
  }
  // The request element of a document <dataset><constructor>...</dataset>.
  XmlNode* request(const std::string& body, const char* attrs = "language='VeskSQL'") {
    std::string doc = std::string("<dataset><constructor ") + attrs + ">" + body + "</constructor></dataset>";
    XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, s, nullptr);
    // Uses EXPECT because a function that returns a value can't contain a gtest ASSERT. After a
    // failed parse the caller gets null and has to check it before use.
    EXPECT_NE(d, nullptr) << msg;
    return d ? d->first_child : nullptr;
  }
  static std::string query(const char* extra = "<cursor numRows='10'/>") {
    return std::string("<query>SELECT t.nr, t.name FROM t</query><layout><t/></layout>") + extra;
  }
  // The element after the request alone.
  static std::string first_tuple(XmlNode* req) {
    XmlNode* t = req->next;
    if (!t) return "";
    XmlNode* rest = t->next;
    // xml_dump goes on through the following siblings, so the tuple is cut off for the dump and
    // linked again afterwards; leaving out the second step would lose the rest of the page from
    // the document.
    t->next = nullptr;
    std::string d = xml_dump(t);
    t->next = rest;
    return d;
  }
};

TEST_F(SqlExecTest, RequestErrors) {
  // The 4100 blanks alone take the text past the 4095 characters named in the expected message.
  std::string long_query = "<query>SELECT t.nr FROM t WHERE t.nr = 1" + std::string(4100, ' ') + " OR 1 = 1</query>";
  // The attributes vary as well as the body, since the language is compared with its case:
  // 'vesksql' is refused just like a missing attribute. In the parameter case index 5 lies outside
  // the three sets, which count from 0 to 2.
  struct Case {
    std::string body;
    const char* attrs;
    std::string error;
  } cases[] = {
      {query(), "language='vesksql'", "Language VeskSQL not specified"},
      {query(), "", "Language VeskSQL not specified"},
      {"", "language='VeskSQL'", "constructor-tag is empty"},
      {"<layout/>", "language='VeskSQL'", "query-tag not specified"},
      {"<query>  </query>", "language='VeskSQL'", "Data of query-tag not available"},
      {long_query, "language='VeskSQL'", "Query text too long, max. 4095"},
      {"<query>select 1</query>", "language='VeskSQL'", "Can't locate ' from ' in query 'select 1'"},
      {query("<parameterlist><parameters/><parameters/><parameters/></parameterlist><cursor parameterIndex='5'/>"),
       "language='VeskSQL'", "ParameterIndex out of parameterList"},
      {"<query>syntax error from t</query>", "language='VeskSQL'", "kdm 301:" + std::string(kdm_error_text(301))},
  };
  for (const Case& c : cases) {
    XmlNode* req = request(c.body, c.attrs);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(xmlsql_execute(req, 100, s), -1) << c.error;
    EXPECT_EQ(error_of(req), c.error);
  }
}

TEST_F(SqlExecTest, NotARequest) {
  XmlNode* req = request(query());
  XmlNode* q = req->first_child;  // the query element
  // An element that is not a constructor is refused by the return value alone, and the document
  // around it stays as it was.
  EXPECT_EQ(xmlsql_execute(q, 100, s), -1);
  EXPECT_EQ(req->next, nullptr);  // no error element added
  // This constructor has the language and a query child but no parent. The parent is what an error
  // element would be linked under, so here too only -1 is expected.
  XmlNode* lone = xml_make_node(s, nullptr, XML_ELEMENT, "constructor", 11);
  xml_attribute_set(s, lone, "language", "VeskSQL");
  xml_make_node(s, lone, XML_ELEMENT, "query", 5);
  EXPECT_EQ(xmlsql_execute(lone, 100, s), -1);
}

// Letters are lowered and tabs and newlines become blanks, but text in double quotes keeps its
// case. Single quotes give no such protection: 'X' turns into 'x'. The third case has two quoted
// parts, which checks that lowering resumes between them.
TEST_F(SqlExecTest, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT T.A FROM T WHERE T.B = 'X'", "select t.a from t where t.b = 'x'"},
      {"SELECT T.A\tFROM\nT WHERE T.B = \"X Y\"", "select t.a from t where t.b = \"X Y\""},
      {"A \"B\" C \"D\"", "a \"B\" c \"D\""},
  };
  for (const Case& c : cases) EXPECT_EQ(xs_normalize(c.in), c.out) << c.in;
}

// The request element carries the state between calls: each run writes id and position into its
// cursor element and the next run reads them. With 25 rows the pages are 10, 10 and 5.
TEST_F(SqlExecTest, PagesOfTenTenAndFive) {
  XmlNode* req = request(query());
  XmlNode* cur = cursor_of(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 10);
  EXPECT_STREQ(attr(cur, "id"), "1");
  EXPECT_STREQ(attr(cur, "position"), "10");
  EXPECT_EQ(first_tuple(req), "tuple(old(t(nr('1'),name('row1'))))");
  // New tuples are added after the request, so the old page has to go first for tuples() and
  // first_tuple() to see the new one.
  clear_tuples(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 10);
  EXPECT_STREQ(attr(cur, "position"), "20");
  EXPECT_EQ(first_tuple(req), "tuple(old(t(nr('11'),name('row11'))))");
  clear_tuples(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 5);
  // The third run asks for 10 rows and meets the end after 5, so the cursor is given up and both
  // attributes become "-". Its query stays parsed and idle, which is why one parse serves the
  // three pages.
  EXPECT_STREQ(attr(cur, "id"), "-");
  EXPECT_STREQ(attr(cur, "position"), "-");
  EXPECT_EQ(fake.parses, 1);
  EXPECT_EQ(xmlsql_statistics().cursor_hits, 2);
  EXPECT_EQ(xmlsql_parked_count(), 0);
  EXPECT_EQ(xmlsql_idle_count(), 1);
}

// Fetching stops as soon as numRows is reached, without trying a further row. With 5 rows and a
// page of 5 the end is therefore not noticed yet, and it takes a second, empty but successful run
// to set the id to "-".
TEST_F(SqlExecTest, NumRowsEqualToTheRowsLeft) {
  fake.rows = 5;
  XmlNode* req = request(query("<cursor numRows='5'/>"));
  XmlNode* cur = cursor_of(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 5);
  EXPECT_STREQ(attr(cur, "position"), "5");
  clear_tuples(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 0);
  EXPECT_STREQ(attr(cur, "id"), "-");
}

// Skipping to position 30 meets the end after 25 rows. That is an error and not an empty page, and
// the cursor is not kept.
TEST_F(SqlExecTest, PositionBeyondTheRows) {
  XmlNode* req = request(query("<cursor numRows='10' position='30'/>"));
  EXPECT_EQ(xmlsql_execute(req, 100, s), -1);
  EXPECT_EQ(error_of(req), "End Of Set encountered before cursor start location found");
  EXPECT_EQ(xmlsql_parked_count(), 0);
}

// One row more than the default of 5000 makes the difference visible: the run stops with a row
// left, so the cursor is parked although the request has no cursor element to carry its id.
TEST_F(SqlExecTest, DefaultRowBudgetAndParkingWithoutCursorElement) {
  fake.rows = 5001;
  XmlNode* req = request(query(""));
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 5000);
  EXPECT_EQ(xmlsql_parked_count(), 1);
}

// The sets yield 3 and 4 rows, and a page of 5 takes 3 from the first and 2 from the second. So
// parameterIndex, counted from 0, is 1, and position counts within that set. The next page has the
// last 2 rows and runs out of sets.
TEST_F(SqlExecTest, ParameterListRunsOnAcrossSets) {
  XmlNode* req = request(query(
      "<parameterlist><parameters><n dt='i4'>3</n></parameters><parameters><n dt='i4'>4</n></parameters>"
      "</parameterlist><cursor numRows='5'/>"));
  XmlNode* cur = cursor_of(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 5);
  EXPECT_STREQ(attr(cur, "parameterIndex"), "1");
  EXPECT_STREQ(attr(cur, "position"), "2");
  clear_tuples(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(tuples(req), 2);
  EXPECT_STREQ(attr(cur, "parameterIndex"), "-");
}

// Names lose their case and a leading colon, so N binds as n and :s as s. The date is bound as a
// day number, 730120 for 2000-01-01. setTo takes the limit of the data type: -32768 for i2 and 255
// for ui1.
TEST_F(SqlExecTest, ParameterBindingByType) {
  XmlNode* req = request(query(
      "<parameters><N dt='i4'>12</N><:s>abc</:s><d dt='date'>2000-01-01</d><r dt='r8'>1.5</r>"
      "<lo dt='i2' setTo='min'/><hi dt='ui1' setTo='max'/><x dt='r4' setTo='max'/></parameters>"));
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  ASSERT_EQ(fake.queries.size(), 1u);
  auto& b = fake.queries[0]->binds;
  EXPECT_EQ(b["n"], "12");
  EXPECT_EQ(b["s"], "abc");
  EXPECT_EQ(b["d"], "730120");
  EXPECT_EQ(b["r"], std::to_string(1.5));
  EXPECT_EQ(b["lo"], "-32768");
  EXPECT_EQ(b["hi"], "255");
  EXPECT_EQ(b["x"], std::to_string(9.999999999999e31));
}

TEST_F(SqlExecTest, FailureKeepsTheRequestAndLinksTheError) {
  // A request element placed after a tuple of an earlier page.
  std::string doc =
      "<dataset><tuple/><constructor language='VeskSQL'>" + query("<cursor position='30'/>") + "</constructor></dataset>";
  XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, s, nullptr);
  ASSERT_NE(d, nullptr);
  XmlNode* req = d->first_child->next;
  EXPECT_EQ(xmlsql_execute(req, 100, s), -1);
  // The request started as the second child and is now the first, so the tuple of the earlier page
  // was removed even though the run failed.
  EXPECT_EQ(d->first_child, req);
  EXPECT_EQ(error_of(req), "End Of Set encountered before cursor start location found");
}

TEST_F(SqlExecTest, ExecutionErrorReportsTheQueryError) {
  fake.fail_exec = true;
  XmlNode* req = request(query());
  EXPECT_EQ(xmlsql_execute(req, 100, s), -1);
  // The message joins two sources: the text for kdm_errno as f_exec left it, then the number and
  // message that f_error supplies.
  EXPECT_EQ(error_of(req), std::string("kdm 402:") + kdm_error_text(402) + "; sql 7; \"fake failure\"");
  EXPECT_EQ(xmlsql_idle_count(), 1);  // the query stays parsed
}

// Holds the callbacks that were installed before the test, indexed by their code, so each code
// used below must be under 10.
sql_func g_sentinel[10];
void sentinel_a() {}
void sentinel_b() {}

TEST_F(SqlExecTest, CallbacksAreRestoredOnEveryPath) {
  const int32_t codes[] = {SQL_FUNC_ERROR, SQL_CRT_EXTVAR, SQL_GET_EXTVAR, SQL_PUT_EXTVAR, SQL_FOR_UPDATE};
  // sql_init_func returns the callback it replaces, which is kept for later. Odd and even codes
  // get different functions, so a callback restored under a neighbouring code would show up.
  for (int32_t c : codes) g_sentinel[c] = sql_init_func(c, c % 2 ? sentinel_a : sentinel_b);
  XmlNode* bad = request(query(), "language='x'");
  EXPECT_EQ(xmlsql_execute(bad, 100, s), -1);
  XmlNode* good = request(query());
  EXPECT_EQ(xmlsql_execute(good, 100, s), 0);
  // One call does both jobs: it puts the earlier callback back and returns the one that was in
  // place, which must still be the test's own after a failing and a succeeding request.
  for (int32_t c : codes) EXPECT_EQ(sql_init_func(c, g_sentinel[c]), c % 2 ? sentinel_a : sentinel_b) << c;
}

// Calls the mapping callback directly with kinds a request must not use. Each refusal returns null
// and leaves two messages, the particular reason and then the general "Undefined symbol" line.
TEST_F(SqlExecTest, RequestCallbacksRefuse) {
  // The request has to be begun first, because the messages are gathered under xs_req.error in the
  // store given here.
  xs_request_begin(s, nullptr);
  uint8_t kind = 4;
  EXPECT_EQ(xmlsql_map_column("t.a", &kind, nullptr, nullptr, 0), nullptr);
  kind = 2;
  EXPECT_EQ(xmlsql_map_column("nosuch", &kind, nullptr, nullptr, 0), nullptr);
  kind = 1;
  // With kind 1 it is the non-null fourth argument that leads to the FOR UPDATE message, so any
  // address will do.
  int dummy = 0;
  EXPECT_EQ(xmlsql_map_column("t.a", &kind, nullptr, &dummy, 0), nullptr);
  kind = 9;
  EXPECT_EQ(xmlsql_map_column("v", &kind, nullptr, nullptr, 0), nullptr);
  std::string e;
  for (XmlNode* el = xs_req.error->first_child; el; el = el->next) e += std::string(el->first_child->text) + "|";
  EXPECT_EQ(e,
            "FOR_UPDATE on t.a not allowed|Undefined symbol t.a (type 4) used in query|"
            "Table name nosuch not allowed|Undefined symbol nosuch (type 2) used in query|"
            "FOR UPDATE on t.a not allowed|Undefined symbol t.a (type 1) used in query|"
            "Unexpected type 9|Undefined symbol v (type 9) used in query|");
  // Clears the global request so that it keeps no pointers into the store, which TearDown
  // destroys.
  xs_req = xs_request{};
}

// A parameter's dt picks the column type: i2 gives 2, r8 gives 5 and date gives 7. One without dt,
// and a name that is not in the list at all, are both mapped as type 6. The kind passed in is
// rewritten to XS_COL_VALUE.
TEST_F(SqlExecTest, ParametersMapByTheirDataType) {
  const char* text = "<parameters><a dt='i2'/><b dt='r8'/><c dt='date'/><d/></parameters>";
  XmlNode* params = xml_parse_string(text, std::strlen(text), msg, s, nullptr);
  ASSERT_NE(params, nullptr) << msg;
  xmlsql_column* cols = nullptr;
  xs_request_begin(s, nullptr);
  xs_req.parameters = params;
  xs_req.columns = &cols;
  struct Case {
    const char* name;
    uint8_t type;
  } cases[] = {{"a", 2}, {"b", 5}, {"c", 7}, {"d", 6}, {"missing", 6}};
  for (const Case& c : cases) {
    uint8_t kind = 3;
    auto* col = static_cast<xmlsql_column*>(xmlsql_map_column(c.name, &kind, nullptr, nullptr, 0));
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(kind, XS_COL_VALUE);
    EXPECT_EQ(col->type, c.type) << c.name;
  }
  // The mapped columns hang on a local list that this test has to free itself. The request is then
  // cleared because it still holds the address of cols.
  xs_free_columns(cols);
  xs_req = xs_request{};
}

// ---- nested constructors ----

// The top query has no parameters (a nested one without "dd" would take
// the top one's value of the same name); fake.rows gives its rows.
std::string nested_request(int levels, const char* inner_params = "<parameters><n dt='i4'>2</n></parameters>") {
  // The top layout always refers to #c1, so levels = 0 leaves a reference without a target, which
  // NestingErrors uses. The depth in all is levels + 1.
  std::string body =
      "<query>select t.nr, t.name from t</query>"
      "<layout><t><sub type='constructor' href='#c1'/></t></layout>";
  for (int i = 1; i <= levels; i++) {
    body += "<constructor id='c" + std::to_string(i) + "'><query>select u.nr from u</query>";
    body += i == 1 ? inner_params : "<parameters><n dt='i4'>1</n></parameters>";
    // Each constructor but the last refers to the next one: with levels = 3 the chain is c1, c2,
    // c3, and c3 has no layout. Below the first level n is 1, so deep nesting doesn't multiply the
    // rows.
    if (i < levels) body += "<layout><u><x type='constructor' href='#c" + std::to_string(i + 1) + "'/></u></layout>";
    body += "</constructor>";
  }
  return body;
}

// The top query has no n and so yields fake.rows = 2 rows, and the nested n of 2 yields 2 rows of
// u for each of them.
TEST_F(SqlExecTest, NestedConstructorPerRow) {
  fake.rows = 2;
  XmlNode* req = request(nested_request(1) + "<metadata/>");
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0) << error_of(req);
  EXPECT_EQ(first_tuple(req),
            "metadata(group[name=t](element[name=name][type=string][length=10],element[name=nr][type=i4],"
            "group[name=u][occurs=ZeroOrMore](element[name=name][type=string][length=10],element[name=nr][type=i4])))");
  // The metadata element comes first after the request, so the first tuple is one element further
  // on.
  XmlNode* t1 = req->next->next;
  XmlNode* rest = t1->next;
  t1->next = nullptr;
  EXPECT_EQ(xml_dump(t1),
            "tuple(old(t(nr('1'),name('row1'),tuple(old(u(nr('1'),name('row1')))),tuple(old(u(nr('2'),name('row2')))))))");
  t1->next = rest;
  EXPECT_EQ(tuples(req), 2);
  // The nested cursor was made once and executed again for the second row.
  EXPECT_EQ(fake.parses, 2);
  EXPECT_EQ(fake.queries[1]->execs, 3);  // metadata, row 1, row 2
}

// The dd attribute names a column of the enclosing row, so n has to be bound again before the
// nested query runs for each row; f_exec then works out a new limit.
TEST_F(SqlExecTest, NestedParameterFromTheEnclosingTuple) {
  fake.rows = 2;
  XmlNode* req = request(nested_request(1, "<parameters><n dt='i4' dd='t.nr'/></parameters>"));
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0) << error_of(req);
  std::string all = xml_dump(req->next);
  // Row 1 of t gets one row of u, row 2 two.
  EXPECT_EQ(all,
            "tuple(old(t(nr('1'),name('row1'),tuple(old(u(nr('1'),name('row1'))))))),"
            "tuple(old(t(nr('2'),name('row2'),tuple(old(u(nr('1'),name('row1')))),tuple(old(u(nr('2'),name('row2')))))))");
}

TEST_F(SqlExecTest, NestingErrors) {
  fake.rows = 2;
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {nested_request(0), "Can't find constructor with href 'c1'"},
      {nested_request(16), "Exceed nesting limit of 16"},
  };
  for (const Case& c : cases) {
    XmlNode* req = request(c.body);
    EXPECT_EQ(xmlsql_execute(req, 100, s), -1);
    EXPECT_EQ(error_of(req), c.error);
    // A nesting error must not leave the cursors of the outer levels behind in the cache.
    EXPECT_EQ(xmlsql_parked_count(), 0);
  }
  XmlNode* ok = request(nested_request(15));  // 16 levels in all
  EXPECT_EQ(xmlsql_execute(ok, 100, s), 0) << error_of(ok);
}

// ---- the caches ----

TEST_F(SqlExecTest, SettingsDefaultsAndLimit) {
  // The number of cursors is cut to 1000, and the intervals, zero from SetUp, are filled in within
  // mr_res itself.
  mr_res.xml_num_cursors = 2000;
  mr_res.xml_num_queries = 1000;
  ASSERT_EQ(xmlsql_init(), 0);
  EXPECT_EQ(xmlsql_num_cursors(), 1000);
  EXPECT_EQ(mr_res.xml_interval_cursors, 3600);
  EXPECT_EQ(mr_res.xml_interval_queries, 1800);
  EXPECT_TRUE(xmlsql_initialised());
  xmlsql_cleanup();
  EXPECT_FALSE(xmlsql_initialised());
}

// Takes two cursors for the same text before releasing either. A query record in use can't be
// shared, so the second call parses again; once both are idle, the third call finds one and counts
// as a hit.
TEST_F(SqlExecTest, TwoRequestsAtOnceUseTwoQueryRecords) {
  ASSERT_EQ(xmlsql_init(), 0);
  int32_t id1 = 0, id2 = 0;
  xs_request_begin(s, nullptr);
  XSCursor* a = xmlsql_get_cursor("select t.nr from t", &id1, nullptr, nullptr, nullptr, 100, nullptr, 0);
  XSCursor* b = xmlsql_get_cursor("select t.nr from t", &id2, nullptr, nullptr, nullptr, 100, nullptr, 0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->query, b->query);
  EXPECT_EQ(fake.parses, 2);
  xmlsql_release_cursor(a);
  xmlsql_release_cursor(b);
  EXPECT_EQ(xmlsql_idle_count(), 2);
  int32_t id3 = 0;
  XSCursor* c = xmlsql_get_cursor("select t.nr from t", &id3, nullptr, nullptr, nullptr, 100, nullptr, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(fake.parses, 2);
  EXPECT_EQ(xmlsql_statistics().query_hits, 1);
  EXPECT_EQ(xmlsql_statistics().query_misses, 2);
  xmlsql_release_cursor(c);
  xs_req = xs_request{};
}

// With room for one cursor, the second request evicts the first one's. Since id 1 then exists but
// belongs to other text, the id alone is not enough to accept a cursor.
TEST_F(SqlExecTest, CursorThatWentToAnotherQueryIsAMiss) {
  mr_res.xml_num_cursors = 1;
  ASSERT_EQ(xmlsql_init(), 0);
  XmlNode* req = request(query());
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_STREQ(attr(cursor_of(req), "id"), "1");
  // Another query takes the only cursor record (the parked one is evicted).
  XmlNode* other = request("<query>select t.name from t</query><cursor numRows='3'/>");
  ASSERT_EQ(xmlsql_execute(other, 100, s), 0);
  EXPECT_STREQ(attr(cursor_of(other), "id"), "1");
  clear_tuples(req);
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);  // id 1 now holds the other query
  EXPECT_EQ(xmlsql_statistics().cursor_misses, 1);
  EXPECT_EQ(first_tuple(req), "tuple(old(t(nr('11'),name('row11'))))");  // skipped to position 10
  EXPECT_STREQ(attr(cursor_of(req), "position"), "20");
}

// The cursor is matched by its owner as well as its id. The second process gets a new cursor that
// skips the 10 rows already delivered, and the first one's parked cursor is left untouched.
TEST_F(SqlExecTest, AnotherProcessGetsItsOwnCursor) {
  XmlNode* req = request(query());
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  clear_tuples(req);
  xs_caller = xs_owner{8, 2};  // a second process names the first one's cursor
  ASSERT_EQ(xmlsql_execute(req, 100, s), 0);
  EXPECT_EQ(xmlsql_statistics().cursor_misses, 1);
  EXPECT_EQ(fake.parses, 2);  // the first one's query serves its own transaction only
  EXPECT_STREQ(attr(cursor_of(req), "id"), "2");
  EXPECT_EQ(first_tuple(req), "tuple(old(t(nr('11'),name('row11'))))");
  EXPECT_EQ(xmlsql_parked_count(), 2);
  xmlsql_process_ended(8);
  EXPECT_EQ(xmlsql_parked_count(), 1);
  EXPECT_EQ(xmlsql_idle_count(), 0);  // its query was freed with it
  EXPECT_EQ(fake.closes, 1);
}

TEST_F(SqlExecTest, ReusedCursorWritesIntoTheCurrentDocument) {
  XmlNode* first = request(query());
  ASSERT_EQ(xmlsql_execute(first, 100, s), 0);
  xml_store* other = xml_store_create(0);
  std::string doc = "<dataset><constructor language='VeskSQL'>" + query("<cursor numRows='10' id='1' position='10'/>") +
                    "</constructor></dataset>";
  XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, other, nullptr);
  ASSERT_NE(d, nullptr);
  XmlNode* second = d->first_child;
  // The first document goes away; the parked cursor must not point into it.
  xml_delete_range(s, first->parent, first->parent);
  ASSERT_EQ(xmlsql_execute(second, 100, other), 0);
  EXPECT_EQ(xmlsql_statistics().cursor_hits, 1);
  EXPECT_EQ(tuples(second), 10);
  // The tuples must be made in the store of the request being run, although the cursor was created
  // for a document in s.
  EXPECT_EQ(xml_node_store(second->next), other);
  // Page two ends at row 20 of 25, so the cursor is parked again and is cleaned up before the
  // store it last wrote to is destroyed.
  xmlsql_cleanup();
  xml_store_destroy(other);
}

TEST_F(SqlExecTest, ReleaseMessagesStayOutOfEarlierStores) {
  xml_store* other = xml_store_create(0);
  std::string doc = "<dataset><constructor language='VeskSQL'>" + query() + "</constructor></dataset>";
  XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, other, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(xmlsql_execute(d->first_child, 100, other), 0);
  // A failing break while a process's cursors are released reports into no
  // store: not into the store of the request that parked the cursor, which
  // may be gone by then.
  uint32_t live = other->live;
  fake.fail_break = true;
  xmlsql_process_ended(7);
  EXPECT_EQ(xmlsql_parked_count(), 0);
  EXPECT_EQ(fake.breaks, 1);
  EXPECT_EQ(other->live, live);
  xml_store_destroy(other);
}

TEST_F(SqlExecTest, ProcessEndAndStopGoThroughTheHooks) {
  auto p = std::make_unique<process_record>();
  p->pid = 7;
  // The hook supplies the process's store, used as p->xml just below. The pid of 7 matches
  // xs_caller, which is how process_ended finds the cursor of this process.
  xml_proc_hooks.process_created(p.get(), nullptr);
  std::string doc = "<dataset><constructor language='VeskSQL'>" + query() + "</constructor></dataset>";
  XmlNode* d = xml_parse_string(doc.data(), doc.size(), msg, p->xml, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(xmlsql_execute(d->first_child, 100, p->xml), 0);
  xs_caller = xs_owner{9, 3};
  XmlNode* other = request(query());
  ASSERT_EQ(xmlsql_execute(other, 100, s), 0);
  EXPECT_EQ(xmlsql_parked_count(), 2);
  xml_proc_hooks.process_ended(p.get());
  EXPECT_EQ(xmlsql_parked_count(), 1);  // only the ended process's cursor
  EXPECT_TRUE(xmlsql_initialised());
  xml_proc_hooks.sql_exit();
  EXPECT_FALSE(xmlsql_initialised());
  EXPECT_EQ(fake.closes, 2);
}

// Times are seconds from the start, with intervals of 100 for cursors and 200 for queries. A sweep
// needs both a full interval since the last one and an entry old enough.
TEST_F(SqlExecTest, ExpiryBySweepAndAge) {
  mr_res.xml_interval_cursors = 100;
  mr_res.xml_interval_queries = 200;
  XmlNode* a = request(query());
  ASSERT_EQ(xmlsql_execute(a, 100, s), 0);  // parked at 0
  g_tod += 100;
  XmlNode* b = request("<query>select t.name from t</query><cursor numRows='3'/>");
  ASSERT_EQ(xmlsql_execute(b, 100, s), 0);  // parked at 100
  EXPECT_EQ(xmlsql_parked_count(), 2);
  g_tod += 50;  // 150: a is older than the interval, b is not
  xmlsql_expire(xs_now());
  EXPECT_EQ(xmlsql_parked_count(), 1);
  EXPECT_EQ(xmlsql_idle_count(), 1);
  g_tod += 70;  // 220: b is old now, but the last sweep was 70 s ago
  xmlsql_expire(xs_now());
  EXPECT_EQ(xmlsql_parked_count(), 1);
  g_tod += 40;  // 260
  xmlsql_expire(xs_now());
  // 110 s have passed since the sweep at 150, and b has been parked for 160 s, so it goes. The
  // queries of a and b are idle now; at 760 both are past 200 s and are closed.
  EXPECT_EQ(xmlsql_parked_count(), 0);
  EXPECT_EQ(xmlsql_idle_count(), 2);
  g_tod += 500;
  xmlsql_expire(xs_now());
  EXPECT_EQ(xmlsql_idle_count(), 0);
  EXPECT_EQ(fake.closes, 2);
  const xs_statistics& st = xmlsql_statistics();
  EXPECT_EQ(st.query_misses, 2);
  EXPECT_EQ(st.cursor_misses, 0);
}

}  // namespace
