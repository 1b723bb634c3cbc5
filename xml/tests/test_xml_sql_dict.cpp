// XML SQL against the data dictionary: result columns mapped from table
// columns, whole tables and the company-number column, and parameters
// formatted by their "dd" column's domain.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "charsets/tss_locale.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "xml/xml_hooks.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"

namespace {

// Filled by d_bind with one text per parameter name, so a later bind of the same name replaces the
// earlier one. SetUp empties it, which keeps one test's parameters out of the next.
std::map<std::string, std::string> g_binds;
int g_handle;

// The address of g_handle serves as a non-null query handle. The stubs ignore the handle they get,
// so nothing reads through it.
SqlId* d_parse(const char*, int32_t) { return reinterpret_cast<SqlId*>(&g_handle); }
// For type 6 the value is a pointer to a character pointer and size gives the byte count, so
// blanks are recorded exactly as bound. Other types are read as a 32-bit integer and kept as
// decimal text.
int32_t d_bind(SqlId*, const char* name, int32_t type, int32_t size, const void* value) {
  g_binds[name] = type == 6 ? std::string(*static_cast<const char* const*>(value), size_t(size))
                            : std::to_string(*static_cast<const int32_t*>(value));
  return 0;
}
int32_t d_exec(SqlId*, int32_t) { return 0; }
// Delivers no row: each fetch returns -1 with kdm_errno at 110, and
// StringParametersFollowTheDomain still expects xmlsql_execute to return 0.
int32_t d_fetch(SqlId*) {
  kdm_errno = 110;
  return -1;
}
int32_t d_zero(SqlId*) { return 0; }
int32_t d_error(SqlId*, int32_t*, std::string*) { return -1; }
const xs_query_ops k_dict_ops = {d_parse, d_bind, d_exec, d_fetch, d_zero, d_zero, d_error};

class SqlDictTest : public DictTest {
 protected:
  static void SetUpTestSuite() {
    TSSdefault_locale();
    install(std::string(TOLVEX_SOURCE_DIR) + "/xml/tests/dict");
  }
  void SetUp() override {
    DictTest::SetUp();
    xml_hooks_install({.query = &k_dict_ops});
    g_binds.clear();
  }
  // xmlsql_cleanup runs while the stub operations are still installed, and the store goes after
  // it. The base fixture is torn down last, in reverse of SetUp.
  void TearDown() override {
    xmlsql_cleanup();
    xml_hooks_install({});
    xml_store_destroy(s);
    DictTest::TearDown();
  }
  xml_store* s = xml_store_create(0);
};

TEST_F(SqlDictTest, ColumnsMappedFromTheDictionary) {
  xmlsql_column* cols = nullptr;
  // The mapped columns are chained onto the list whose head is the local cols, so the test has to
  // free them itself.
  xs_request_begin(s, nullptr);
  xs_req.columns = &cols;
  struct Case {
    const char* name;
    uint8_t kind_in, kind_out;
    int32_t length;
  } cases[] = {
      {"xstab100.name", 1, XS_COL_TABLE, 10},
      {"xstab100.nr", 1, XS_COL_TABLE, 4},
      {"xstab100._compnr", 1, XS_COL_COMPNR, 2},
      {"xstab100", 2, XS_COL_WHOLE_TABLE, 0},
      {"total", 1, XS_COL_VALUE, 0},  // not a column: a parameter or alias
  };
  for (const Case& c : cases) {
    // The kind is passed by address and rewritten by the mapping, so each case works on a copy and
    // keeps kind_in intact.
    uint8_t kind = c.kind_in;
    auto* col = static_cast<xmlsql_column*>(xmlsql_map_column(c.name, &kind, nullptr, nullptr, 0));
    ASSERT_NE(col, nullptr) << c.name;
    EXPECT_EQ(kind, c.kind_out) << c.name;
    EXPECT_EQ(col->length, c.length) << c.name;
    if (c.kind_out == XS_COL_TABLE) {
      // The offset points past the dot: "xstab100" has 8 characters, the dot is at index 8 and the
      // column part starts at 9.
      EXPECT_EQ(col->offset, 9);
    }
  }
  EXPECT_EQ(cols->name, "total");  // newest first
  EXPECT_FALSE(xs_req.failed);
  // An unknown name of kind 2 is an error, whereas the unknown "total" of kind 1 above was
  // accepted as a plain value.
  uint8_t kind = 2;
  EXPECT_EQ(xmlsql_map_column("nosuch", &kind, nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(xs_req.failed);
  xs_free_columns(cols);
  // xs_req still holds the address of the local cols, so it is reset before that variable goes out
  // of scope.
  xs_req = xs_request{};
}

TEST_F(SqlDictTest, StringParametersFollowTheDomain) {
  const char* doc =
      "<dataset><constructor language='VeskSQL'><query>select xstab100.nr from xstab100</query><parameters>"
      "<l dd='xstab100.name'>   abc</l><m dd='xstab100.mid'>abc</m><r dd='xstab100.right'>abc</r>"
      "<full dd='xstab100.right'>abcdefg</full><plain>  x</plain>"
      "<hi dd='xstab100.name' setTo='max'/><lo setTo='min'/><w dd='xstab100.wide' setTo='max'/></parameters></constructor></dataset>";
  char msg[XML_MESSAGE];
  XmlNode* d = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
  ASSERT_NE(d, nullptr) << msg;
  xs_caller = xs_owner{1, 1};
  ASSERT_EQ(xmlsql_execute(d->first_child, 100, s), 0);
  // The same three letters give different binds: the domain of name drops the leading blanks,
  // while those of mid and right put three blanks in front. The seven characters of "full" are not
  // cut, and "plain", having no dd attribute, keeps its blanks.
  EXPECT_EQ(g_binds["l"], "abc");
  EXPECT_EQ(g_binds["m"], "   abc");
  EXPECT_EQ(g_binds["r"], "   abc");
  EXPECT_EQ(g_binds["full"], "abcdefg");
  EXPECT_EQ(g_binds["plain"], "  x");
  // With a dd attribute the fill takes the column's length, 10 for xstab100.name. Without one, as
  // for "lo", it is 128 characters.
  EXPECT_EQ(g_binds["hi"], std::string(10, char(TSSdb_sb_max())));
  EXPECT_EQ(g_binds["lo"], std::string(128, char(TSSdb_sb_min())));
  // A multibyte column is filled with whole characters of its own range.
  uint32_t wc = TSSdb_mb_max();
  // A character above 0xFF is written as four bytes, highest byte first. The loop below adds whole
  // units up to 10 bytes, so a four-byte unit fits twice and gives 8 bytes, a one-byte unit ten
  // times.
  std::string unit = wc > 0xFF ? std::string{char(wc >> 24), char(wc >> 16), char(wc >> 8), char(wc)}
                               : std::string(1, char(wc));
  std::string wide;
  while (wide.size() + unit.size() <= 10) wide += unit;
  EXPECT_EQ(g_binds["w"], wide);
}

}  // namespace

namespace {

// Through the query engine itself: its messages reach the request's error
// document through the swapped error callback, and the callback in place
// before the request is back afterwards. (No database serves the table
// here, so the execution fails.)
void host_error(int32_t, const char*) {}

TEST_F(SqlDictTest, QueryEngineReportsIntoTheErrorDocument) {
  // Removes the stub operations that SetUp installed, so the request goes to the query engine.
  xml_hooks_install({});
  sql_func before = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(host_error));
  const char* doc =
      "<dataset><constructor language='VeskSQL'><query>SELECT xstab100.nr, xstab100.name FROM xstab100</query>"
      "</constructor></dataset>";
  char msg[XML_MESSAGE];
  XmlNode* d = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
  ASSERT_NE(d, nullptr) << msg;
  xs_caller = xs_owner{1, 1};
  EXPECT_EQ(xmlsql_execute(d->first_child, 100, s), -1);
  // The error document is placed as the next sibling of the constructor element.
  XmlNode* err = d->first_child->next;
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->text, "error");
  std::string first = err->first_child->first_child->text;
  EXPECT_EQ(first.rfind("Error on line ", 0), 0u) << first;
  EXPECT_NE(first.find("xstab100"), std::string::npos) << first;
  // sql_init_func returns the callback it replaces, so this one call checks that host_error was
  // put back and also restores the callback from before the test.
  EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, before), reinterpret_cast<sql_func>(host_error));
  EXPECT_EQ(xmlsql_idle_count(), 1);  // parsed once, kept for the next request
}

}  // namespace
