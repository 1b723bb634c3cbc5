// Moves, copies, setters, getters, counts and data elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml/xml_edit.h"
#include "xml/xml_read.h"
#include "xml/tests/xml_dump.h"

namespace {

// Checks the editing functions of the XML store by their return codes, by the text that xml_dump
// gives of the tree and by the store's count of live nodes. Each test gets a fresh store from the
// fixture; load parses a document into it and keeps the root, and at turns a path of child
// positions into the id that the calls take. load must run before at, which starts from root. A
// node keeps its id when it is moved, so later steps go on using ids taken earlier.
struct EditTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  XmlNode* root = nullptr;
  void TearDown() override { xml_store_destroy(s); }
  void load(const char* doc) {
    root = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
    ASSERT_NE(root, nullptr) << msg;
  }
  // The id of the element reached by a path of child positions ({-1}: the
  // root itself).
  int32_t at(std::initializer_list<int> path) {
    XmlNode* n = root;
    for (int i : path) {
      // The case table uses an empty list for id 0, so the root needs this path of its own. Other
      // positions must exist, as the walk does not test for null.
      if (i < 0) break;
      n = n->first_child;
      for (int k = 0; k < i; k++) n = n->next;
    }
    return xml_node_id(n);
  }
};

TEST_F(EditTest, LinkModes) {
  const char* doc = "<r><a><a1/></a><b/><c/><d/></r>";
  // The rows show the modes: 1 puts the range before the target, 2 after it, 3 at the end of the
  // target's chain, 5 in front of the target's children, 6 behind them; 4 unlinks and is refused
  // with a target. A last of 0 runs the range to the end of its chain, so {6, {1}, {}, {0, 0}}
  // moves b, c and d below a1. A target inside or below the range is refused and the tree stays as
  // it was.
  struct Case {
    int mode;
    std::initializer_list<int> first, last, target;  // empty: 0
    bool ok;
    const char* tree;
  } cases[] = {
      {1, {1}, {2}, {0}, true, "r(b,c,a(a1),d)"},
      {2, {0}, {0}, {3}, true, "r(b,c,d,a(a1))"},
      {3, {3}, {}, {0}, true, "r(a(a1),b,c,d)"},
      {5, {2}, {3}, {0}, true, "r(a(c,d,a1),b)"},
      {6, {1}, {}, {0, 0}, true, "r(a(a1(b,c,d)))"},
      {6, {0}, {1}, {-1}, true, "r(c,d,a(a1),b)"},
      {5, {3}, {}, {-1}, true, "r(d,a(a1),b,c)"},
      {2, {0}, {2}, {1}, false, "r(a(a1),b,c,d)"},
      {6, {0}, {}, {0, 0}, false, "r(a(a1),b,c,d)"},
      {4, {1}, {1}, {2}, false, "r(a(a1),b,c,d)"},
      {7, {1}, {1}, {2}, false, "r(a(a1),b,c,d)"},
      {6, {1}, {1}, {2}, true, "r(a(a1),c(b),d)"},
      // Mode 3 behind the chain of a target with a parent, the range the
      // chain's own tail among them; a target below the range is refused.
      {3, {2}, {3}, {0}, true, "r(a(a1),b,c,d)"},
      {3, {1}, {}, {0, 0}, true, "r(a(a1,b,c,d))"},
      {3, {0}, {1}, {0, 0}, false, "r(a(a1),b,c,d)"},
      {1, {1}, {3}, {0, 0}, true, "r(a(b,c,d,a1))"},
  };
  for (const Case& c : cases) {
    // A successful link changes the tree, so each row starts from a new store. The ids are looked
    // up after load, which replaces root.
    xml_store_destroy(s);
    s = xml_store_create(0);
    load(doc);
    int32_t first = c.first.size() ? at(c.first) : 0;
    int32_t last = c.last.size() ? at(c.last) : 0;
    int32_t target = c.target.size() ? at(c.target) : 0;
    int32_t r = xml_link(c.mode, first, last, target, s);
    EXPECT_EQ(r != 0, c.ok) << c.tree;
    EXPECT_EQ(xml_dump(root), c.tree);
  }
  // Unlink: the range becomes a top-level chain without parents.
  xml_store_destroy(s);
  s = xml_store_create(0);
  load(doc);
  int32_t b = at({1});
  ASSERT_EQ(xml_link(4, b, at({2}), 0, s), b);
  EXPECT_EQ(xml_dump(root), "r(a(a1),d)");
  EXPECT_EQ(xml_dump(xml_node(b)), "b,c");
  EXPECT_EQ(xml_node(b)->next->parent, nullptr);
  // Mode 3 with a top-level target appends after the chain's last node.
  int32_t a = at({0}), a1 = at({0, 0});
  ASSERT_NE(xml_link(3, a, a, b, s), 0);
  EXPECT_EQ(xml_dump(xml_node(b)), "b,c,a(a1)");
  // A top-level range cannot go below one of its own nodes.
  EXPECT_EQ(xml_link(6, b, 0, a1, s), 0);
  EXPECT_EQ(xml_link(1, a, a, a1, s), 0);
  EXPECT_EQ(xml_dump(xml_node(b)), "b,c,a(a1)");
  EXPECT_EQ(xml_link(6, a1, a1, b, s), a1);
  EXPECT_EQ(xml_dump(xml_node(b)), "b(a1),c,a");
}

TEST_F(EditTest, CopiesAreDeepAndIndependent) {
  load("<r><a x=\"1\" y=\"2\"><b>t</b><?p d?></a><c/></r>");
  xml_store* other = xml_store_create(0);
  // With a last of 0 the copy takes a and its right sibling c, and mode 4 without a target leaves
  // them as a top-level chain in the other store.
  int32_t copy = xml_copy_link(4, at({0}), 0, 0, s, other);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(xml_node_store(xml_node(copy)), other);
  EXPECT_EQ(xml_dump(xml_node(copy)), "a[x=1][y=2](b('t'),?p d),c");
  EXPECT_EQ(xml_delete_node(copy, 0, other), 0);
  EXPECT_EQ(other->live, 0u);
  EXPECT_EQ(xml_dump(root), "r(a[x=1][y=2](b('t'),?p d),c)");
  // Into the same store, under a node of the copied range itself.
  ASSERT_NE(xml_copy_link(6, at({0}), at({0}), at({0, 0}), s, s), 0);
  // The copy holds b as it was before the call, with only 't' in it. If new nodes were linked
  // while the range was still being read, the copy could run into itself.
  EXPECT_EQ(xml_dump(root), "r(a[x=1][y=2](b('t',a[x=1][y=2](b('t'),?p d)),?p d),c)");
  // A target of another store is refused.
  EXPECT_EQ(xml_copy_link(6, at({1}), 0, at({1}), s, other), 0);
  xml_store_destroy(other);
}

TEST_F(EditTest, CopyThatRunsOutOfCellsLeavesNothing) {
  load("<r><a/><b/><c/><d/></r>");
  xml_store* other = xml_store_create(0);
  // Five nodes are live, so the limit becomes 7. The call takes no store and returns the previous
  // value, which is put back below so that later tests do not run under the small limit.
  uint32_t old = xml_set_node_limit(s->live + 2);
  // The first block of `s` already reserves 100 slots, so the other store
  // finds no room at all.
  EXPECT_EQ(xml_copy_link(4, at({0}), 0, 0, s, other), 0);
  EXPECT_EQ(other->live, 0u);
  xml_set_node_limit(old);
  xml_store_destroy(other);
}

TEST_F(EditTest, SettersAndGetters) {
  load("<r a=\"1\" b=\"2\"><x>one<y>two<?p three?></y>four</x><z/></r>");
  int32_t r = xml_node_id(root), x = at({0}), z = at({1}), text = at({0, 0});
  char buf[512];
  EXPECT_EQ(xml_set_attribute(r, "a", "9", s), 0);
  EXPECT_EQ(xml_set_attribute(r, "c", "3", s), 0);
  EXPECT_EQ(xml_dump(root).substr(0, 16), "r[a=9][b=2][c=3]");
  EXPECT_EQ(xml_delete_attribute(r, "b", s), 0);
  EXPECT_EQ(xml_delete_attribute(r, "nope", s), 0);
  EXPECT_EQ(xml_delete_attribute(text, "a", s), -1);
  EXPECT_EQ(xml_count_attributes(r, s), 2);
  // Positions count from 1, and 0 is taken as 1. Two attributes are left after the deletion, so
  // position 3 is out of range.
  for (int pos : {0, 1}) {
    ASSERT_EQ(xml_get_attribute_name(r, pos, buf, sizeof buf, s), 0);
    EXPECT_STREQ(buf, "a");
  }
  EXPECT_EQ(xml_get_attribute_name(r, 3, buf, sizeof buf, s), -1);
  EXPECT_EQ(xml_get_attribute(r, "c", buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "3");
  // The data is joined in document order from texts and processing instructions at any depth:
  // "one", "two", "p three" and "four" make 17 characters.
  EXPECT_EQ(xml_get_data(x, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "onetwop threefour");
  EXPECT_EQ(xml_get_data_length(x, s), 17);
  EXPECT_EQ(xml_get_data(x, buf, 5, s), 0);
  EXPECT_STREQ(buf, "onet");
  EXPECT_EQ(xml_set_name(text, "n", s), -1);
  EXPECT_EQ(xml_set_data(x, "n", s), -1);
  EXPECT_EQ(xml_set_data(text, "uno", s), 0);
  EXPECT_EQ(xml_set_name(x, "xx", s), 0);
  EXPECT_EQ(xml_get_name(x, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "xx");
  EXPECT_EQ(xml_get_type(text, s), 1);
  EXPECT_EQ(xml_get_type(x, s), 2);
  EXPECT_EQ(xml_get_type(x + 2, s), -1);
  EXPECT_EQ(xml_get_parent(x, s), r);
  EXPECT_EQ(xml_get_first_child(r, s), x);
  EXPECT_EQ(xml_get_last_child(r, s), z);
  EXPECT_EQ(xml_get_first_child(text, s), 0);
  EXPECT_EQ(xml_get_right_sibling(x, s), z);
  EXPECT_EQ(xml_get_left_sibling(z, s), x);
  EXPECT_EQ(xml_count_children(r, s), 2);
  EXPECT_EQ(xml_count_siblings(x, s), 1);
  EXPECT_EQ(xml_count_right_siblings(x, s), 1);
  EXPECT_EQ(xml_count_left_siblings(x, s), 0);
  EXPECT_EQ(xml_count_children(0, s), 0);
}

// Names and values read from a document may be far longer than the
// built-ins' 512-byte areas: copies are cut at 511 bytes.
TEST_F(EditTest, LongNamesAndValuesAreCutNotOverflowed) {
  std::string name(3000, 'n'), value(3000, 'v');
  int32_t e = xml_new_element(name.c_str(), 0, s);
  xml_set_attribute(e, "a", value.c_str(), s);
  char buf[512];
  ASSERT_EQ(xml_get_name(e, buf, sizeof buf, s), 0);
  EXPECT_EQ(std::string(buf), std::string(511, 'n'));
  ASSERT_EQ(xml_get_attribute(e, "a", buf, sizeof buf, s), 0);
  EXPECT_EQ(std::string(buf), std::string(511, 'v'));
}

TEST_F(EditTest, DataElements) {
  load("<r><v>old<i/>more</v><v>second</v><w/></r>");
  int32_t r = xml_node_id(root);
  char buf[64];
  // Both v children are rewritten, and all they held goes: old, i and more give way to the one
  // text. A name without a match, such as added below, makes a new element at the end.
  EXPECT_EQ(xml_rewrite_data_element(r, "v", "new", s), 0);
  EXPECT_EQ(xml_dump(root), "r(v('new'),v('new'),w)");
  EXPECT_EQ(xml_rewrite_data_element(r, "w", "filled", s), 0);
  EXPECT_EQ(xml_rewrite_data_element(r, "added", "x", s), 0);
  EXPECT_EQ(xml_dump(root), "r(v('new'),v('new'),w('filled'),added('x'))");
  EXPECT_EQ(xml_get_data_element(r, "v", buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "newnew");
  // The buffer still holds "newnew" from the call before, so the empty string shows that a failed
  // lookup clears it.
  EXPECT_EQ(xml_get_data_element(r, "none", buf, sizeof buf, s), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(xml_rewrite_data_element(r + 2, "v", "x", s), -1);
  int32_t d = xml_new_data_element("d", "val", r, s);
  ASSERT_NE(d, 0);
  EXPECT_EQ(xml_get_data(d, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "val");
}

TEST_F(EditTest, DeepTreesCopyAndReadWithoutRecursion) {
  int32_t top = xml_new_element("d", 0, s);
  int32_t n = top;
  // Each new element goes below the last one, which gives 200001 elements with one text at the
  // bottom. The copy doubles these 200002 nodes.
  for (int i = 0; i < 200000; i++) n = xml_new_element("d", n, s);
  xml_new_text("x", n, s);
  int32_t copy = xml_copy_link(4, top, top, 0, s, s);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(xml_get_data_length(copy, s), 1);
  EXPECT_EQ(s->live, 2u * 200002u);
}

}  // namespace
