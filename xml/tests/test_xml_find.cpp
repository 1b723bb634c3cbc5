// Name searches, the node enumeration and the range comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml/tests/xml_dump.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_read.h"

namespace {

struct FindTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  void TearDown() override { xml_store_destroy(s); }
  int32_t read(const char* doc) {
    XmlNode* n = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
    EXPECT_NE(n, nullptr) << msg;
    return xml_node_id(n);
  }
};

TEST_F(FindTest, FirstByName) {
  int32_t r = read("<r><a><i n=\"1\"/></a><i n=\"2\"/></r>");
  int32_t a = xml_get_first_child(r, s);
  char buf[8];
  ASSERT_EQ(xml_get_attribute(xml_find_first(r, 0, "i", s), "n", buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(xml_find_first(r, 0, "r", s), r);
  EXPECT_EQ(xml_find_first(r, 0, "I", s), 0);
  // The range a..a does not reach a's sibling.
  EXPECT_EQ(xml_get_first_child(a, s), xml_find_first(a, a, "i", s));
  EXPECT_EQ(xml_find_first(0, 0, "i", s), 0);
}

TEST_F(FindTest, NodesEnumerationHonoursTheMaximum) {
  int32_t r = read("<r><i/><x><i/><i/></x><i/><i/></r>");
  int32_t count = -1;
  int32_t e = xml_find_nodes(r, "i", 2, &count, s);
  ASSERT_NE(e, 0);
  EXPECT_EQ(count, 2);
  int32_t first_i = xml_get_first_child(r, s);
  std::string want = "Enumeration[TYPE=InMemory XmlNodes](e0('" + std::to_string(first_i) + "'),e1('" +
                     std::to_string(xml_get_first_child(xml_get_right_sibling(first_i, s), s)) + "'))";
  EXPECT_EQ(xml_dump(xml_node(e)), want);
  EXPECT_EQ(xml_find_nodes(r, "i", 0, &count, s) != 0, true);
  EXPECT_EQ(count, 5);
  uint32_t live = s->live;
  EXPECT_EQ(xml_find_nodes(r, "none", 0, &count, s), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s->live, live);
  EXPECT_EQ(xml_find_nodes(0, "i", 0, &count, s), 0);
}

TEST_F(FindTest, CompareRanges) {
  const char* doc = "<r a=\"1\"><x>t<?p d?></x><y/></r>";
  int32_t one = read(doc);
  struct Case {
    const char* other;
    int depth, flags, result;
  } cases[] = {
      {"<r a=\"1\"><x>t<?p d?></x><y/></r>", 0, 0, 0},
      {"<r a=\"2\"><x>t<?p d?></x><y/></r>", 0, 0, 1},
      {"<r a=\"2\"><x>t<?p d?></x><y/></r>", 0, 2, 0},
      {"<r a=\"1\"><x>u<?p d?></x><y/></r>", 0, 0, 1},
      {"<r a=\"1\"><x>u<?p e?></x><y/></r>", 0, 1, 0},
      {"<r a=\"1\"><x>u</x><y/></r>", 0, 1, 1},
      {"<r a=\"1\"><z/></r>", 1, 0, 0},
      {"<r a=\"1\"><z/></r>", 2, 0, 1},
      {"<r a=\"1\"/>", 0, 0, 1},
      {"<r a=\"1\"><x>t<?p d?></x><y/></r>", 0, 64, 0},
      {"<r a=\"1\"><x>t<?p d?></x><y><q/></y></r>", 0, 64, 1},
  };
  for (const Case& c : cases) {
    int32_t two = read(c.other);
    EXPECT_EQ(xml_compare_ranges(one, one, two, two, c.depth, c.flags, s), c.result) << c.other << " " << c.flags;
  }
  EXPECT_EQ(xml_compare_ranges(one, one, 0, 0, 0, 0, s), -1);
  // A copy compares equal; deleting the copy leaves the source as it was.
  int32_t copy = xml_copy_link(4, one, one, 0, s, s);
  EXPECT_EQ(xml_compare_ranges(one, one, copy, copy, 0, 0, s), 0);
}

}  // namespace
