// Node store and node ids: the id rules, blocks, interned texts, creation
// and range deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xml/xml_store.h"

namespace {

struct StoreTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  void TearDown() override { xml_store_destroy(s); }
};

TEST_F(StoreTest, IdsArePositiveAlignedAndLarge) {
  int32_t root = xml_new_element("a", 0, s);
  ASSERT_NE(root, 0);
  std::vector<int32_t> ids{root};
  for (int i = 0; i < 250; i++) ids.push_back(xml_new_text("t", root, s));
  for (int32_t id : ids) {
    EXPECT_GE(id, XML_ID_MIN);
    EXPECT_EQ(id % 4, 0);
    EXPECT_EQ(xml_is_node(id), 1);
    EXPECT_EQ(xml_node_id(xml_node(id)), id);
    EXPECT_EQ(xml_node_store(xml_node(id)), s);
  }
}

TEST_F(StoreTest, IdTestRefusesEveryKindOfBadId) {
  int32_t a = xml_new_element("a", 0, s);
  int32_t freed = xml_new_element("gone", 0, s);
  ASSERT_EQ(xml_delete_node(freed, freed, s), 0);
  xml_store* other = xml_store_create(0);
  int32_t foreign = xml_new_element("x", 0, other);
  xml_store* dead = xml_store_create(0);
  int32_t of_dead = xml_new_element("d", 0, dead);
  xml_store_destroy(dead);
  struct Case {
    const char* what;
    int32_t id;
    const xml_store* store;
    bool ok;
  } cases[] = {
      {"zero", 0, nullptr, false},
      {"off by 2", a + 2, nullptr, false},
      {"off by 1", a + 1, nullptr, false},
      {"small number", 4, nullptr, false},
      {"negative", -a, nullptr, false},
      {"outside every block", int32_t((1u << 25) | ((XML_MAX_SLOTS - 1) << 2)), nullptr, false},
      {"never issued generation", int32_t((uint32_t(a) & ~(63u << 25)) | (62u << 25)), nullptr, false},
      {"freed", freed, nullptr, false},
      {"destroyed store", of_dead, nullptr, false},
      {"other store, no owner asked", foreign, nullptr, true},
      {"other store", foreign, s, false},
      {"own store", a, s, true},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_node(c.id, c.store) != nullptr, c.ok) << c.what;
  // Operations on the wrong store fail without side effects.
  EXPECT_EQ(xml_new_text("t", foreign, s), 0);
  EXPECT_EQ(xml_delete_node(foreign, 0, s), -1);
  EXPECT_EQ(xml_is_node(foreign), 1);
  xml_store_destroy(other);
  EXPECT_EQ(xml_is_node(foreign), 0);
}

// A destroyed store gives its pages back; the next store to take them gets
// cells that read as new, and the old ids stay refused. Pages that keep
// their memory are cleared when they are taken again, a long run beyond
// the pages kept gives its memory back at once: both ways.
TEST(StorePages, DestroyedStoresPagesAreReusedWithoutStaleIds) {
  uint32_t limit = xml_set_kept_pages(0);
  for (int count : {3000, 20000, -20000}) {
    if (count < 0) {
      xml_set_kept_pages(limit);
      count = -count;
    }
    uint32_t before = xml_pages_in_use();
    xml_store* a = xml_store_create(0);
    std::vector<int32_t> old;
    int32_t root = xml_new_element("root", 0, a);
    for (int i = 0; i < count; i++) old.push_back(xml_new_element("old", root, a));
    ASSERT_NE(xml_node_id(xml_node(old.back())), 0);
    ASSERT_EQ(xml_attribute_set(a, xml_node(old[7]), "k", "v"), 0);
    EXPECT_GT(xml_pages_in_use(), before);
    xml_store_destroy(a);
    EXPECT_EQ(xml_pages_in_use(), before);
    for (int32_t id : old) ASSERT_EQ(xml_is_node(id), 0);
    xml_store* b = xml_store_create(0);
    std::vector<XmlNode*> cells;
    for (int i = 0; i <= count; i++) cells.push_back(xml_node(xml_new_text("new", 0, b)));
    std::vector<XmlNode*> old_cells;
    for (int32_t id : old) old_cells.push_back(xml_cells + ((uint32_t(id) >> 2) & (XML_MAX_SLOTS - 1)));
    std::sort(old_cells.begin(), old_cells.end());
    size_t reused = 0;
    for (XmlNode* c : cells) {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->kind, XML_TEXT);
      EXPECT_EQ(c->attributes, nullptr);
      EXPECT_EQ(c->first_child, nullptr);
      EXPECT_EQ(c->parent, nullptr);
      reused += std::binary_search(old_cells.begin(), old_cells.end(), c);
    }
    EXPECT_GT(reused, 0u) << count;  // the same cells, under new ids
    for (int32_t id : old) ASSERT_EQ(xml_is_node(id), 0);
    xml_store_destroy(b);
    EXPECT_EQ(xml_pages_in_use(), before);
  }
  xml_set_kept_pages(limit);
}

TEST_F(StoreTest, ReusedCellGetsANewIdAndTheOldOneStaysRefused) {
  int32_t keep = xml_new_element("keep", 0, s);
  int32_t old = xml_new_element("old", 0, s);
  // Fill the rest of the first block so that the freed cell is next in line.
  std::vector<int32_t> rest;
  for (int i = 0; i < 98; i++) rest.push_back(xml_new_element("r", 0, s));
  XmlNode* cell = xml_node(old);
  ASSERT_EQ(xml_delete_node(old, old, s), 0);
  // The free list hands out the rest of the next block first: drain it.
  int32_t reused = 0;
  for (int i = 0; i < 20000 && !reused; i++) {
    int32_t id = xml_new_element("n", 0, s);
    ASSERT_NE(id, 0);
    if (xml_node(id) == cell) reused = id;
  }
  ASSERT_NE(reused, 0);
  EXPECT_NE(reused, old);
  EXPECT_EQ(xml_is_node(old), 0);
  EXPECT_EQ(xml_is_node(reused), 1);
  EXPECT_EQ(xml_is_node(keep), 1);
}

TEST_F(StoreTest, FirstBlockHoldsHundredCellsAndTheNextTenThousand) {
  std::vector<XmlNode*> cells;
  for (int i = 0; i < 101; i++) cells.push_back(xml_node(xml_new_element("n", 0, s)));
  ASSERT_NE(s->blocks, nullptr);
  EXPECT_EQ(s->blocks->count, 10000u);
  ASSERT_NE(s->blocks->next, nullptr);
  EXPECT_EQ(s->blocks->next->count, 100u);
  EXPECT_EQ(cells[99] - cells[0], 99);
}

TEST(NodeLimit, StoreRefusesNodesBeyondTheTableCapacity) {
  xml_store* s = xml_store_create(0);
  // Each test owns the whole table: no other store holds cells here.
  uint32_t old = xml_node_limit();
  xml_set_node_limit(150);
  int32_t made = 0;
  while (xml_new_element("n", 0, s)) made++;
  EXPECT_EQ(made, 150);
  EXPECT_STREQ(xml_last_error(), "Too many XML nodes (max. 150)");
  // Freeing one makes room for one.
  xml_store_destroy(s);
  s = xml_store_create(0);
  EXPECT_NE(xml_new_element("n", 0, s), 0);
  xml_store_destroy(s);
  xml_set_node_limit(old);
}

TEST_F(StoreTest, InternCountsReferencesAndSizesCells) {
  const char* a = xml_intern("hello", s);
  const char* b = xml_intern("hello", s);
  EXPECT_EQ(a, b);
  EXPECT_EQ(xml_string_refs(a), 2);
  xml_release(a, s);
  EXPECT_EQ(xml_string_refs(a), 1);
  xml_release(b, s);
  // The cell went back to the small-cell free list: the next text reuses it.
  const char* c = xml_intern("other", s);
  EXPECT_EQ(c, a);
  xml_release(c, s);
  // Texts up to XML_SMALL_TEXT bytes live in small blocks of the store's
  // size classes: a released one is taken again by the next text of its
  // class, not by a shorter one. A longer text gets a heap block.
  std::string small(XML_SMALL_TEXT, 'x'), big(XML_SMALL_TEXT + 1, 'x');
  const char* s_small = xml_intern(small.c_str(), s);
  const char* s_big = xml_intern(big.c_str(), s);
  EXPECT_EQ(std::string(s_small), small);
  EXPECT_EQ(std::string(s_big), big);
  xml_release(s_small, s);
  const char* shorter = xml_intern("y", s);
  EXPECT_NE(shorter, s_small);
  EXPECT_EQ(xml_intern(std::string(XML_SMALL_TEXT, 'z').c_str(), s), s_small);
  const char* n = xml_intern_n("abcdef", 3, s);
  EXPECT_STREQ(n, "abc");
  EXPECT_EQ(xml_intern("abc", s), n);
  EXPECT_EQ(xml_intern(nullptr, s), nullptr);
}

TEST_F(StoreTest, LoneTextsStayOutOfTheTable) {
  const char* shared = xml_intern("e1", s);
  uint32_t count = s->string_count;
  XmlNode* n = xml_make_lone_node(s, nullptr, XML_ELEMENT, "e1x", 2);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->text, "e1");
  // Not shared with the interned text, and not counted in the table.
  EXPECT_NE(n->text, shared);
  EXPECT_EQ(s->string_count, count);
  EXPECT_EQ(xml_string_refs(n->text), 1);
  // Released with the node: its small block serves the next text of its
  // class, and the interned text is untouched.
  const char* lone = n->text;
  xml_delete_range(s, n, n);
  EXPECT_EQ(xml_string_refs(shared), 1);
  EXPECT_EQ(xml_intern("zz", s), lone);
  EXPECT_EQ(xml_intern("e1", s), shared);
  // Long texts get heap blocks, like interned ones.
  std::string big(XML_SMALL_TEXT + 100, 'q');
  const char* b = xml_lone_text(big.data(), big.size(), s);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(b), big);
  xml_release(b, s);
  EXPECT_EQ(xml_lone_text(nullptr, 0, s), nullptr);
}

TEST_F(StoreTest, KindsAndParents) {
  int32_t root = xml_new_node("r", 0, s, 2);
  int32_t text = xml_new_node("t", root, s, 1);
  EXPECT_EQ(xml_node(text)->kind, XML_TEXT);
  EXPECT_EQ(xml_node(xml_new_node("d", 0, s, 3))->kind, XML_DOCTYPE);
  EXPECT_EQ(xml_node(xml_new_node("p x", 0, s, 4))->kind, XML_PI);
  EXPECT_EQ(xml_new_node("z", 0, s, 0), 0);
  EXPECT_EQ(xml_new_node("z", 0, s, 5), 0);
  // A child under a text node is refused and leaves no cell.
  uint32_t live = s->live;
  EXPECT_EQ(xml_new_element("c", text, s), 0);
  EXPECT_EQ(s->live, live);
  EXPECT_EQ(xml_node(root)->first_child, xml_node(text));
  EXPECT_EQ(xml_node(text)->parent, xml_node(root));
}

struct Range : StoreTest {
  int32_t root = 0;
  std::vector<int32_t> kids;
  void SetUp() override {
    root = xml_new_element("r", 0, s);
    for (const char* n : {"a", "b", "c", "d"}) {
      int32_t k = xml_new_element(n, root, s);
      xml_new_text("deep", k, s);
      kids.push_back(k);
    }
  }
  std::string names() {
    std::string out;
    for (XmlNode* n = xml_node(root)->first_child; n; n = n->next) out += n->text;
    return out;
  }
};

TEST_F(Range, DeleteRanges) {
  struct Case {
    int first, last;  // index into kids, -1 for 0
    int32_t result;
    const char* left;
  } cases[] = {
      {-1, 1, 0, "cd"}, {2, -1, 0, "ab"}, {1, 2, 0, "ad"}, {-1, -1, -1, "abcd"}, {2, 1, 0, "ab"}, {0, 3, 0, ""},
  };
  for (const Case& c : cases) {
    xml_delete_node(root, root, s);
    kids.clear();
    SetUp();
    uint32_t live = s->live;
    int32_t f = c.first < 0 ? 0 : kids[size_t(c.first)];
    int32_t l = c.last < 0 ? 0 : kids[size_t(c.last)];
    EXPECT_EQ(xml_delete_node(f, l, s), c.result) << c.first << "," << c.last;
    EXPECT_EQ(names(), c.left) << c.first << "," << c.last;
    EXPECT_EQ(live - s->live, 2 * (4 - std::string(c.left).size()));
  }
  xml_delete_node(root, root, s);
  kids.clear();
  SetUp();
  XmlNode* r = xml_node(root);
  EXPECT_EQ(r->last_child, xml_node(kids[3]));
  ASSERT_EQ(xml_delete_node(kids[0], 0, s), 0);
  EXPECT_EQ(r->first_child, nullptr);
  EXPECT_EQ(r->last_child, nullptr);
}

TEST_F(StoreTest, DeletesAMillionLevelsWithoutRecursion) {
  int32_t root = xml_new_element("deep", 0, s);
  int32_t at = root;
  for (int i = 0; i < 1000000; i++) at = xml_new_element("deep", at, s);
  ASSERT_NE(at, 0);
  EXPECT_EQ(xml_string_refs(xml_node(root)->text), 1000001);
  ASSERT_EQ(xml_delete_node(root, 0, s), 0);
  EXPECT_EQ(s->live, 0u);
  EXPECT_EQ(xml_is_node(at), 0);
}

TEST_F(StoreTest, AttributesReplaceByName) {
  XmlNode* n = xml_node(xml_new_element("e", 0, s));
  EXPECT_EQ(xml_attribute_set(s, n, "x", "1"), 0);
  EXPECT_EQ(xml_attribute_set(s, n, "y", "2"), 0);
  EXPECT_EQ(xml_attribute_set(s, n, "x", "3"), 0);
  EXPECT_STREQ(xml_attribute_find(n, "x"), "3");
  EXPECT_STREQ(n->attributes->name, "x");
  EXPECT_STREQ(n->attributes->next->name, "y");
  XmlNode* t = xml_node(xml_new_text("t", 0, s));
  EXPECT_EQ(xml_attribute_set(s, t, "x", "1"), -1);
}

TEST_F(StoreTest, StringTableGrowsAndKeepsEveryText) {
  // Far more texts than the first table has buckets: every one is found
  // again after the table has grown, and releasing them empties it.
  std::vector<const char*> texts;
  for (int i = 0; i < 20000; i++) texts.push_back(xml_intern(("text " + std::to_string(i)).c_str(), s));
  EXPECT_GT(s->string_mask + 1, XML_STRING_HEADS);
  EXPECT_EQ(s->string_count, 20000u);
  for (int i = 0; i < 20000; i++) {
    ASSERT_EQ(xml_intern(("text " + std::to_string(i)).c_str(), s), texts[size_t(i)]);
    EXPECT_EQ(xml_string_refs(texts[size_t(i)]), 2);
  }
  for (const char* t : texts) {
    xml_release(t, s);
    xml_release(t, s);
  }
  EXPECT_EQ(s->string_count, 0u);
}

}  // namespace
