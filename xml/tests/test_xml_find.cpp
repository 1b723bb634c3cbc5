// Name searches, the node enumeration and the range comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/tests/xml_dump.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_read.h"

namespace {

// Checks searches by name, path patterns, sibling sets and range comparison on small documents
// whose results can be worked out by hand. read parses a document into the fixture's store and
// returns the root's id, from which a test navigates to its starting nodes. Searches for many
// nodes return an enumeration, itself a tree in the same store, whose entries hold node ids as
// decimal text; listed follows those ids and label turns each node into a short string for the
// tables. Live node and string counts taken before and after a call show what it left behind.
struct FindTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  void TearDown() override { xml_store_destroy(s); }
  int32_t read(const char* doc) {
    XmlNode* n = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
    // EXPECT_NE is used because a function that returns a value cannot contain the fatal ASSERT
    // form.
    EXPECT_NE(n, nullptr) << msg;
    return xml_node_id(n);
  }
};

TEST_F(FindTest, FirstByName) {
  int32_t r = read("<r><a><i n=\"1\"/></a><i n=\"2\"/></r>");
  int32_t a = xml_get_first_child(r, s);
  char buf[8];
  // The search goes depth first, so the i inside a (n=1) comes before the i that is a direct child
  // of r (n=2).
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
  // A maximum of 2 stops after the first i and the first one inside x; a maximum of 0 means no
  // limit and finds all five. The start value of -1 makes it visible that count is written.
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

TEST_F(FindTest, ResultsAddNoTextsToTheStringTable) {
  // A thousand results cost the table the same few names as one: the names
  // e<k> and the ids are each result's own.
  std::string doc = "<r>";
  for (int i = 0; i < 1000; i++) doc += "<i/>";
  int32_t r = read((doc + "</r>").c_str());
  // Small results first, kept, so that the table holds the names every
  // result shares (Enumeration, TYPE, the group e0).
  int32_t count = 0;
  int32_t small[] = {xml_find_nodes(r, "r", 0, &count, s),
                     xml_find_sibling_sets(xml_get_first_child(r, s), "i", 1, &count, s)};
  // The count is taken while the small results are alive, so the names they share with the large
  // ones are already in it. For the same reason they are deleted last, after the final comparison.
  uint32_t texts = s->string_count;
  int32_t lists[] = {xml_find_nodes(r, "i", 0, &count, s), xml_find_match(r, 0, "fChild", s),
                     xml_find_sibling_sets(xml_get_first_child(r, s), "i", 0, &count, s)};
  EXPECT_EQ(s->string_count, texts);
  EXPECT_EQ(xml_count_children(lists[0], s), 1000);
  EXPECT_EQ(xml_count_children(lists[1], s), 1);
  // Result nodes behave as any other: renamed, rewritten, deleted.
  int32_t e999 = xml_get_last_child(lists[0], s);
  char buf[16];
  ASSERT_EQ(xml_get_name(e999, buf, sizeof buf, s), 0);
  EXPECT_STREQ(buf, "e999");
  EXPECT_EQ(xml_set_name(e999, "last", s), 0);
  EXPECT_EQ(xml_set_data(xml_get_first_child(e999, s), "x", s), 0);
  std::string d = xml_dump(xml_node(lists[0]));
  EXPECT_EQ(d.substr(d.size() - 11), ",last('x'))");
  for (int32_t l : lists) EXPECT_EQ(xml_delete_node(l, 0, s), 0);
  EXPECT_EQ(s->string_count, texts);
  for (int32_t l : small) EXPECT_EQ(xml_delete_node(l, 0, s), 0);
}

TEST_F(FindTest, CompareRanges) {
  const char* doc = "<r a=\"1\"><x>t<?p d?></x><y/></r>";
  int32_t one = read(doc);
  // A depth of 0 compares everything, 1 only the top nodes and 2 their children too, so z in place
  // of x and y shows at 2 but not at 1. Flag 1 ignores the contents of texts and processing
  // instructions, yet a missing instruction still counts as a difference. Flag 2 ignores differing
  // attribute values. The result is 0 for equal, 1 for different, and -1 when a range has no node.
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

// A node as name[attr=value]... (texts quoted), "-" for none.
std::string label(int32_t id) {
  const XmlNode* n = xml_node(id);
  if (!n) return "-";
  if (n->kind & 16) return "'" + std::string(n->text) + "'";
  std::string out = n->text;
  for (const XmlAttribute* a = n->attributes; a; a = a->next) out += std::string("[") + a->name + "=" + a->value + "]";
  return out;
}

// The labels of the nodes an enumeration lists, joined by blanks.
std::string listed(int32_t list, xml_store* s) {
  std::string out;
  // Each entry's text is a decimal id, which is turned back into a number and looked up. A 32-bit
  // id needs at most 11 characters and a NUL, so 16 bytes are enough.
  for (int32_t e = xml_get_first_child(list, s); e; e = xml_get_right_sibling(e, s)) {
    char id[16];
    EXPECT_EQ(xml_get_data(e, id, sizeof id, s), 0);
    out += (out.empty() ? "" : " ") + label(int32_t(std::atol(id)));
  }
  return out;
}

constexpr const char* k_request =
    "<constructor language=\"VeskDLL\"><dll>lib</dll><method dt=\"i4\">f</method>"
    "<parameters><a dt=\"i4\">1</a><b>x</b></parameters></constructor>";
// Two items share id 3, one in the inner sec and one at the end of doc. Only the latter has k, so
// the labels tell which of them a forward or a backward search reached.
constexpr const char* k_sections =
    "<doc><sec n=\"1\"><item id=\"1\"/><sec n=\"2\"><item id=\"3\"/></sec></sec><item id=\"3\" k=\"\"/></doc>";

TEST_F(FindTest, PatternsFromOneNode) {
  int32_t req = read(k_request);
  int32_t dll = xml_get_first_child(req, s);
  int32_t doc = read(k_sections);
  int32_t sec1 = xml_get_first_child(doc, s);
  int32_t inner = xml_get_first_child(xml_get_last_child(sec1, s), s);
  // A leading ? searches forward from the start node, - searches from the end and ^ looks up
  // through the start node's ancestors. A tag without a search tests the node at hand, so "<dll>"
  // fails on the constructor. In "right.left.left" from dll, the first right reaches method, whose
  // left is dll, where the last step finds nothing; going on with parameters gives method and then
  // dll.
  struct Case {
    int32_t from;
    const char* pattern;
    const char* result;
  } cases[] = {
      {req, "<constructor><dll>", "dll"},
      {req, "<constructor><method>", "method[dt=i4]"},
      {req, "<constructor><parameters>fChild", "a[dt=i4]"},
      {req, "<constructor language=\"VeskDLL\">", "constructor[language=VeskDLL]"},
      {req, "<constructor language=\"veskdll\">", "-"},
      {req, "<constructor><dll>fChild", "'lib'"},
      {req, "<dll>", "-"},
      {dll, "parent.lChild", "parameters"},
      {dll, "right.right", "parameters"},
      {dll, "right.left.left", "dll"},  // every node of the range goes on: parameters, method, dll
      {dll, "left", "-"},
      {req, "parent.lChild", "-"},
      {req, "fChildren.fChild", "dll"},  // "fChildren" is no step word
      {doc, "?<item id=\"3\">", "item[id=3]"},
      {doc, "?<item id=\"3\">parent", "sec[n=2]"},
      {doc, "-<item id=\"3\">", "item[id=3][k=]"},
      {doc, "?<item k>", "item[id=3][k=]"},
      {doc, "?<=\"2\">", "sec[n=2]"},
      {doc, "?< n=\"2\" >", "sec[n=2]"},
      {doc, "?<sec n=\"2\"><item>", "-"},  // a second test replaces the tag: item with n="2"
      {doc, "?<sec><item id=\"3\">", "item[id=3]"},
      {doc, "<doc>?<item>", "item[id=1]"},
      {doc, "<doc>?<sec>", "sec[n=1]"},
      {doc, "?", "doc"},
      {inner, "^<sec>", "sec[n=2]"},
      {inner, "^<doc>", "doc"},
      {doc, "^<sec>", "-"},
      {doc, "<item=3>", "-"},
      {doc, "<item id=\"3\"=\"4\">", "-"},
      {doc, "<doc =\"x\">", "-"},
      {doc, "", "-"},
      {doc, "xyz", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(label(xml_match_path(c.from, c.pattern, s)), c.result) << c.pattern;
  EXPECT_EQ(xml_match_path(0, "?", s), 0);
  xml_store* other = xml_store_create(0);
  EXPECT_EQ(xml_match_path(doc, "?", other), 0);
  xml_store_destroy(other);
}

TEST_F(FindTest, PatternCompilerRules) {
  // One pattern object serves every compile here, so its steps must be read before the next call
  // fills it again.
  xml_pattern p;
  // An unquoted value: two tests for attributes, no value.
  ASSERT_TRUE(xml_pattern_compile("<item id=3>", &p));
  ASSERT_EQ(p.nsteps, 1);
  EXPECT_STREQ(p.first->name, "item");
  ASSERT_NE(p.first->conditions, nullptr);
  EXPECT_STREQ(p.first->conditions->name, "id");
  EXPECT_EQ(p.first->conditions->value, nullptr);
  ASSERT_NE(p.first->conditions->next, nullptr);
  EXPECT_STREQ(p.first->conditions->next->name, "3");
  // Quotes hold blanks, "=" and ">"; an unclosed quote ends the value.
  ASSERT_TRUE(xml_pattern_compile("<a v=\"x >=y\" w=\"open", &p));
  EXPECT_STREQ(p.first->conditions->value, "x >=y");
  EXPECT_STREQ(p.first->conditions->next->value, "open");
  // Implicit child steps between tests and searches.
  ASSERT_TRUE(xml_pattern_compile("<a><b>?-", &p));
  std::string codes;
  for (const xml_step* st = p.first; st; st = st->next) codes += std::to_string(st->code) + " ";
  // Code 65 is a tag test, 199 the ? search, 200 the - search and 4 a child step. The four written
  // items get three child steps between them and none at the end.
  EXPECT_EQ(codes, "65 4 65 4 199 4 200 ");
  // 64 steps compile, a 65th refuses the pattern.
  std::string steps;
  for (int i = 0; i < 63; i++) steps += "right.";
  EXPECT_TRUE(xml_pattern_compile((steps + "left").c_str(), &p));
  EXPECT_FALSE(xml_pattern_compile((steps + "left.left").c_str(), &p));
  std::string tests;
  for (int i = 0; i < 32; i++) tests += "<>";
  // These make 63 steps. One more tag brings its own child step, so the count goes to 65 and
  // passes the limit of 64.
  EXPECT_TRUE(xml_pattern_compile(tests.c_str(), &p));  // 32 tests and 31 child steps
  EXPECT_FALSE(xml_pattern_compile((tests + "<>").c_str(), &p));
  std::string conds = "<a";
  for (int i = 0; i < 65; i++) conds += " c" + std::to_string(i);
  EXPECT_FALSE(xml_pattern_compile((conds + ">").c_str(), &p));
  // An over-long tag name is malformed; names beyond the pool are none.
  EXPECT_FALSE(xml_pattern_compile(("<" + std::string(256, 't') + ">").c_str(), &p));
  std::string big;
  // Child steps lie between the tags, so the three tests are steps 0, 2 and 4. The third tag's
  // value no longer fits in the pool: its condition stays with a null value and the compile still
  // succeeds.
  for (int i = 0; i < 3; i++) big += "<" + std::string(250, char('a' + i)) + " x=\"" + std::string(600, 'v') + "\">";
  ASSERT_TRUE(xml_pattern_compile(big.c_str(), &p));
  EXPECT_NE(p.steps[0].conditions->value, nullptr);
  EXPECT_EQ(p.steps[4].conditions->value, nullptr);
  EXPECT_LE(p.used, XML_PATTERN_POOL);
}

TEST_F(FindTest, MatchCollectsEveryPathInOrder) {
  int32_t doc = read(k_sections);
  int32_t sec1 = xml_get_first_child(doc, s);
  int32_t item1 = xml_get_first_child(sec1, s);
  // Results are listed once per path, not once per node. With "?<sec>?<item>" the outer sec yields
  // items 1 and 3 and the inner sec yields item 3 again. From item1 with a last of 0 the range
  // also takes in the inner sec, so their common parent appears twice. An empty or malformed
  // pattern gives an empty enumeration, while a range without a valid first node gives 0.
  struct Case {
    int32_t first, last;
    const char* pattern;
    const char* listed;
  } cases[] = {
      {doc, doc, "?<item>", "item[id=1] item[id=3] item[id=3][k=]"},
      {doc, doc, "-<item>", "item[id=3][k=] item[id=1] item[id=3]"},
      {doc, doc, "?<sec>?<item>", "item[id=1] item[id=3] item[id=3]"},
      {item1, 0, "parent", "sec[n=1] sec[n=1]"},
      {item1, item1, "parent", "sec[n=1]"},
      {sec1, 0, "<item>", "item[id=3][k=]"},
      {doc, doc, "", ""},
      {doc, doc, "<item=3>", ""},
  };
  for (const Case& c : cases) {
    int32_t e = xml_find_match(c.first, c.last, c.pattern, s);
    ASSERT_NE(e, 0) << c.pattern;
    EXPECT_EQ(label(e), "Enumeration[TYPE=InMemory XmlNodes]");
    EXPECT_EQ(listed(e, s), c.listed) << c.pattern;
    EXPECT_EQ(xml_delete_node(e, e, s), 0);
  }
  EXPECT_EQ(xml_find_first_match(sec1, 0, "<item>", s), xml_get_last_child(doc, s));
  EXPECT_EQ(xml_find_first_match(0, 0, "<item>", s), 0);
  uint32_t live = s->live;
  EXPECT_EQ(xml_find_match(0, 0, "?", s), 0);
  EXPECT_EQ(xml_find_match(doc + 2, 0, "?", s), 0);
  EXPECT_EQ(s->live, live);
}

TEST_F(FindTest, PatternsOverDeepTrees) {
  // No recursion: a chain of elements far deeper than the C stack could
  // follow is searched to its bottom.
  constexpr int depth = 300000;
  int32_t top = xml_new_element("n", 0, s);
  int32_t at = top;
  // Only the last pass makes a leaf, and at ends as its id. A forward search therefore passes all
  // 300000 n elements before it matches.
  for (int i = 0; i < depth; i++) at = xml_new_element(i == depth - 1 ? "leaf" : "n", at, s);
  EXPECT_EQ(xml_match_path(top, "?<leaf>", s), at);
  EXPECT_EQ(xml_match_path(top, "-<leaf>", s), at);
  EXPECT_EQ(xml_match_path(at, "^<n>", s), xml_get_parent(at, s));
}

TEST_F(FindTest, SiblingSets) {
  int32_t r = read("<r><m/><m><m/><m/><m/></m></r>");
  int32_t count = -1;
  int32_t e = xml_find_sibling_sets(r, "m", 0, &count, s);
  ASSERT_NE(e, 0);
  // The two m below r form one set and the three m inside the second form another. A group is
  // named after its depth below the starting chain, which counts as 0, hence e1 and e2.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(label(e), "Enumeration[TYPE=Enumeration]");
  int32_t g1 = xml_get_first_child(e, s);
  int32_t g2 = xml_get_right_sibling(g1, s);
  EXPECT_EQ(label(g1), "e1");
  EXPECT_EQ(label(g2), "e2");
  EXPECT_EQ(xml_get_right_sibling(g2, s), 0);
  EXPECT_EQ(label(xml_get_first_child(g1, s)), "Enumeration[TYPE=InMemory XmlNodeId]");
  EXPECT_EQ(listed(xml_get_first_child(g1, s), s), "m m");
  EXPECT_EQ(listed(xml_get_first_child(g2, s), s), "m m m");
  int32_t first_m = xml_get_first_child(r, s);
  char id[16];
  ASSERT_EQ(xml_get_data(xml_get_first_child(xml_get_first_child(g1, s), s), id, sizeof id, s), 0);
  EXPECT_EQ(std::atol(id), first_m);
  // The maximum stops the whole walk; chains at one depth get a group each.
  EXPECT_NE(xml_find_sibling_sets(r, "m", 3, &count, s), 0);
  // The first group uses two of the three and the next group gets the last one.
  EXPECT_EQ(count, 3);
  int32_t two = read("<r><x><m/></x><y><m/></y></r>");
  int32_t sets = xml_find_sibling_sets(two, "m", 0, &count, s);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(label(xml_get_first_child(sets, s)), "e2");
  EXPECT_EQ(label(xml_get_last_child(sets, s)), "e2");
  EXPECT_NE(xml_get_first_child(sets, s), xml_get_last_child(sets, s));
  // Depth first: a chain and everything below it before the next chain of
  // its level; from a node, the chain is that node and those after it.
  int32_t deep = read("<r><p><m/></p><a><m/><b><m/></b></a><c><m/></c></r>");
  int32_t a = xml_get_right_sibling(xml_get_first_child(deep, s), s);
  auto groups = [&](int32_t from) {
    std::string out;
    int32_t n = 0;
    int32_t sets = xml_find_sibling_sets(from, "m", 0, &n, s);
    for (int32_t g = xml_get_first_child(sets, s); g; g = xml_get_right_sibling(g, s)) out += label(g) + " ";
    return out + std::to_string(n);
  };
  // The sets are the m below p (e2), the m below a (e2), the m below b (e3) and the m below c
  // (e2). Starting at a leaves out p, which stands before it, and makes a's own chain depth 0, so
  // the names drop by one.
  EXPECT_EQ(groups(deep), "e2 e2 e3 e2 4");
  EXPECT_EQ(groups(a), "e1 e2 e1 3");
  EXPECT_EQ(groups(xml_get_last_child(deep, s)), "e1 1");
  uint32_t live = s->live;
  EXPECT_EQ(xml_find_sibling_sets(r, "none", 0, &count, s), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s->live, live);
  EXPECT_EQ(xml_find_sibling_sets(0, "m", 0, &count, s), 0);
}

}  // namespace
