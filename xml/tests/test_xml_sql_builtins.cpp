// The XML SQL built-ins through the value-access convention: the cache
// sizes set from a program, the statistics array, the refresh and the
// requests refused before any query runs.
#include "logic/mir/mir/tests/test_access_harness.h"

#include "charsets/tss_locale.h"
#include "logic/mir/mir/mr_resource.h"
#include "xml/xml_builtins.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"

namespace {

struct SqlBuiltinTest : ::testing::Test {
  access_harness h;
  static void SetUpTestSuite() {
    TSSdefault_locale();
    xml_register_builtins();
  }
  void SetUp() override {
    mr_hooks m{};
    access_harness::hooks(m);
    h.proc->xml = xml_store_create(h.proc->pool);
    mr_res.xml_num_cursors = mr_res.xml_num_queries = mr_res.xml_interval_cursors = mr_res.xml_interval_queries = 0;
  }
  void TearDown() override {
    xmlsql_cleanup();
    xml_store_destroy(h.proc->xml);
  }
  int32_t L(const char* name, std::initializer_list<symbol*> args) { return h.lcall(name, args); }
};

TEST_F(SqlBuiltinTest, InitFromAProgramOnlyOnce) {
  EXPECT_EQ(L("xmlinitsql", {h.lng(5), h.lng(3), h.lng(10), h.lng(20)}), 0);
  EXPECT_EQ(xmlsql_num_cursors(), 3);  // never more cursors than queries
  EXPECT_EQ(xmlsql_num_queries(), 3);
  EXPECT_EQ(mr_res.xml_interval_cursors, 10);
  EXPECT_EQ(L("xmlinitsql", {h.lng(50), h.lng(50), h.lng(1), h.lng(1)}), -1);
  EXPECT_EQ(xmlsql_num_queries(), 3);
  EXPECT_EQ(mr_res.xml_interval_cursors, 10);
}

TEST_F(SqlBuiltinTest, StatisticsFillAsManyElementsAsTheArrayHas) {
  ASSERT_EQ(L("xmlinitsql", {h.lng(0), h.lng(0), h.lng(0), h.lng(0)}), 0);
  EXPECT_EQ(xmlsql_num_cursors(), 1000);
  symbol* two = h.array(SYMF_LONG, {2});
  auto* v = static_cast<int32_t*>(two->value.p);
  v[0] = v[1] = 77;
  EXPECT_EQ(L("xmlstatisticssqlcache", {two}), 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);  // not touched beyond the array (its slack is zero)
  EXPECT_EQ(L("xmlstatisticssqlcache", {h.lng(0)}), -1);
}

TEST_F(SqlBuiltinTest, RequestsRefusedBeforeAQueryRuns) {
  EXPECT_EQ(L("xmlexecutesql", {h.lng(0), h.lng(100)}), -1);
  const char* doc = "<dataset><constructor language='x'><query>select t.a from t</query></constructor></dataset>";
  char msg[XML_MESSAGE];
  XmlNode* d = xml_parse_string(doc, std::strlen(doc), msg, h.proc->xml, nullptr);
  ASSERT_NE(d, nullptr) << msg;
  XmlNode* req = d->first_child;
  EXPECT_EQ(L("xmlexecutesql", {h.lng(xml_node_id(req)), h.lng(100)}), -1);
  ASSERT_NE(req->next, nullptr);
  EXPECT_STREQ(req->next->text, "error");
  EXPECT_STREQ(req->next->first_child->first_child->text, "Language VeskSQL not specified");
  // The service is initialised by the first request, so a program can no
  // longer set the sizes.
  EXPECT_EQ(L("xmlinitsql", {h.lng(5), h.lng(5), h.lng(5), h.lng(5)}), -1);
  EXPECT_EQ(L("xmlrefreshsqlcache", {}), 0);
}

}  // namespace
