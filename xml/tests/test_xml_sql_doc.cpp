// Result documents of XML SQL requests: layouts, values fed as row images,
// tuples, associations, metadata and the error document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml/tests/xml_dump.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"

namespace {

// A test calls layout(), then column() for each column, then bind(), and after that row() and
// put() for the data. doc() and errors() turn the outcome into text to compare.
struct SqlDocTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  XmlNode* dataset = nullptr;
  std::unique_ptr<XSLayout> roots;
  // Head of a list of columns allocated by column() and released with xs_free_columns.
  xmlsql_column* columns = nullptr;
  xs_output out;

  void SetUp() override {
    dataset = xml_make_node(s, nullptr, XML_ELEMENT, "dataset", 7);
    xs_request_begin(s, dataset);
  }
  // xs_req points at the member out and at nodes in the store, so it is cleared before the store
  // is destroyed.
  void TearDown() override {
    xs_free_columns(columns);
    roots.reset();
    xs_req = xs_request{};
    xml_store_destroy(s);
  }
  XmlNode* parse(const char* doc) {
    XmlNode* n = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
    EXPECT_NE(n, nullptr) << msg;
    return n;
  }
  // Replaces the previous layout and returns false when it is refused; the reason is then in
  // errors().
  bool layout(const char* doc) {
    bool nested = false;
    roots = xmlsql_build_layout(parse(doc), nullptr, &nested);
    return roots != nullptr;
  }
  // Puts the new column at the front, so the list runs in reverse order of the calls. For a table
  // column the offset is the index after the dot: "item    .name" has its dot at 8 and gets offset
  // 9.
  xmlsql_column* column(const char* name, uint8_t type, uint8_t kind, int32_t length = 0) {
    auto* c = new xmlsql_column;
    c->name = name;
    c->type = type;
    c->kind = kind;
    const char* dot = std::strchr(name, '.');
    c->offset = kind == XS_COL_TABLE && dot ? uint8_t(dot - name + 1) : 0;
    c->length = length;
    c->next = columns;
    columns = c;
    return c;
  }
  // The layout is passed by address because binding can add entries for columns it does not
  // mention. Both the layout and the columns must exist before this call.
  void bind() {
    ASSERT_TRUE(xmlsql_bind_layout(columns, &roots));
    out.roots = roots.get();
    out.parent = dataset;
    xs_req.out = &out;
  }
  // Just raises a flag; the tuple is built by the put() calls that follow, so a row without any
  // put() leaves nothing in the document.
  void row() { out.new_row = true; }
  // Joins the text of the messages with "|", and gives an empty string when the request has no
  // error document.
  std::string errors() const {
    std::string e;
    if (!xs_req.error) return e;
    for (XmlNode* el = xs_req.error->first_child; el; el = el->next) {
      if (!e.empty()) e += "|";
      e += el->first_child && el->first_child->text ? el->first_child->text : "";
    }
    return e;
  }
  std::string doc() const { return xml_dump(dataset->first_child); }
};

// Builds the row image of a 32-bit integer, highest byte first: 42 becomes 00 00 00 2A.
std::vector<uint8_t> be32(int32_t v) {
  auto u = uint32_t(v);
  return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }

// The size passed on is that of the whole buffer, so an array of three integers goes in as 12
// bytes with count 3.
void put(xmlsql_column* c, const std::vector<uint8_t>& data, int type, int32_t count = 1, int32_t digits = 0) {
  xmlsql_fetch_info info{0, count, digits};
  xmlsql_put_column(c, data.data(), type, int32_t(data.size()), &info);
}

TEST_F(SqlDocTest, TableColumnsBecomeDataElementsOfTheTableEntry) {
  ASSERT_TRUE(layout("<item/>"));
  // The table name is padded with blanks to 8 characters, yet it has to match the layout entry
  // "item".
  xmlsql_column* name = column("item    .name", 6, XS_COL_TABLE, 30);
  xmlsql_column* nr = column("item    .nr", 3, XS_COL_TABLE);
  bind();
  row();
  put(nr, be32(42), 3);
  put(name, text("abc   "), 6);
  row();
  put(nr, be32(0), 3);     // 0 writes nothing, but the row still gets its tuple
  put(name, text("     "), 6);
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(doc(), "tuple(old(item(nr('42'),name('abc')))),tuple(old(item))");
}

// Integers come highest byte first and floating values lowest byte first: 00 00 C0 3F is
// 0x3FC00000, which is 1.5. Type 7 counts days with day 1 as 0001-01-01, and type 8 counts seconds
// from 1970, so 86400 + 3661 is one day, one hour, one minute and one second.
TEST_F(SqlDocTest, ScalarValuesByColumnType) {
  struct Case {
    int type;
    std::vector<uint8_t> data;
    int digits;
    const char* want;  // null: nothing written
  } cases[] = {
      {1, {200}, 0, "200"},
      {11, {0}, 0, nullptr},
      {2, {0xFF, 0xFE}, 0, "-2"},  // 16-bit, big-endian, sign-extended
      {3, be32(-70000), 0, "-70000"},
      {12, be32(16909060), 0, "16909060"},
      {4, {0x00, 0x00, 0xC0, 0x3F}, 2, "1.5"},  // float 1.5, little-endian
      {4, {0, 0, 0, 0}, 0, nullptr},
      {5, {0x1F, 0x85, 0xEB, 0x51, 0xB8, 0x1E, 0x09, 0x40}, 2, "3.14"},
      {7, be32(1), 0, "0001-01-01"},
      {7, be32(730120), 0, "2000-01-01"},
      {7, be32(0), 0, nullptr},
      {7, be32(-5), 0, nullptr},  // an invalid day number
      {8, be32(86400 + 3661), 0, "1970-01-02T01:01:01"},
      {8, be32(0), 0, nullptr},
      {0, {1, 2, 3, 4}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Gives each case its own dataset element and fresh request state, so the expected document
    // holds a single tuple.
    SetUp();
    ASSERT_TRUE(layout("<t/>"));
    xmlsql_column* col = column("t.v", uint8_t(c.type), XS_COL_TABLE);
    bind();
    row();
    put(col, c.data, c.type, 1, c.digits);
    std::string want = c.want ? std::string("tuple(old(t(v('") + c.want + "'))))" : "tuple(old(t))";
    EXPECT_EQ(doc(), want) << "type " << c.type;
    EXPECT_EQ(errors(), "");
    xs_free_columns(columns);
    // The freed list must not stay reachable, because the next column() call would chain onto it.
    columns = nullptr;
    xml_delete_range(s, dataset, dataset);
  }
  dataset = xml_make_node(s, nullptr, XML_ELEMENT, "dataset", 7);
}

TEST_F(SqlDocTest, ArraysWriteOnlyTheElementsWithValues) {
  ASSERT_TRUE(layout("<t/>"));
  xmlsql_column* a = column("t.a", 3, XS_COL_TABLE);
  xmlsql_column* v = column("total", 3, XS_COL_VALUE);
  bind();
  row();
  std::vector<uint8_t> data;
  for (int32_t x : {5, 0, 7}) {
    auto b = be32(x);
    data.insert(data.end(), b.begin(), b.end());
  }
  // The element names keep the array index, so skipping the zero at index 1 gives e0 and e2, not
  // e0 and e1.
  put(a, data, 3, 3);
  put(v, data, 3, 3);
  // The alias entry's element is part of the skeleton, so it comes first.
  EXPECT_EQ(doc(), "tuple(old(t(total(e0('5'),e2('7')),a(e0('5'),e2('7')))))");
}

TEST_F(SqlDocTest, IllegalTypeAndSkippingAndAfterError) {
  ASSERT_TRUE(layout("<t/>"));
  xmlsql_column* c = column("t.v", 13, XS_COL_TABLE);
  bind();
  xs_req.skipping = true;
  row();
  put(c, be32(1), 3);
  EXPECT_EQ(doc(), "");  // nothing while skipping
  xs_req.skipping = false;
  put(c, be32(1), 13);
  EXPECT_EQ(errors(), "Illegal type 13 in xmlExecuteSql for name 't.v'");
  // The type is legal this time, so the empty document shows that the earlier message stops the
  // output.
  put(c, be32(1), 3);
  EXPECT_EQ(doc(), "");  // nothing after an error message
}

// Each row gives two tuples: the order entry carries an href, and the associated row follows in a
// tuple with the matching id. The number goes up per row, so the second pair is linked by 2.
TEST_F(SqlDocTest, AssociationsGetNumberedTuples) {
  ASSERT_TRUE(layout("<order><cust relation='association'/></order>"));
  xmlsql_column* nr = column("order.nr", 3, XS_COL_TABLE);
  xmlsql_column* cn = column("cust.name", 6, XS_COL_TABLE);
  bind();
  for (int i = 1; i <= 2; i++) {
    row();
    put(nr, be32(i), 3);
    put(cn, text(i == 1 ? "ann" : "bob"), 6);
  }
  EXPECT_EQ(doc(),
            "tuple(old(order(cust[href=#1],nr('1')))),tuple[id=1](old(cust(name('ann')))),"
            "tuple(old(order(cust[href=#2],nr('2')))),tuple[id=2](old(cust(name('bob'))))");
}

TEST_F(SqlDocTest, LayoutRefusals) {
  struct Case {
    const char* layout;
    const char* error;
  } cases[] = {
      {"<t relation='association'/>", "Association relation not allowed in top-level"},
      {"<t><c relation='association'><x/></c></t>", "Child tags are not permitted for association relation"},
      {"<t><n type='constructor'/></t>", "Missing href attribute in constructor-tag"},
      {"<t><n type='constructor' href='n1'/></t>", "href attribute (n1) not correct"},
  };
  for (const Case& c : cases) {
    // Starts every case without messages, since errors() is compared as a whole.
    xs_request_begin(s, dataset);
    EXPECT_FALSE(layout(c.layout)) << c.layout;
    EXPECT_EQ(errors(), c.error);
  }
}

TEST_F(SqlDocTest, LayoutEntriesAndReuse) {
  bool nested = false;
  roots = xmlsql_build_layout(parse("<t><a/><n type='constructor' href='#q2'/><x type='alias'/><a/></t>"), nullptr,
                              &nested);
  ASSERT_TRUE(roots);
  EXPECT_TRUE(nested);
  EXPECT_EQ(roots->flags, XS_TABLE | XS_TOP | XS_PLAIN);
  XSLayout* a = roots->child.get();
  EXPECT_EQ(a->name, "a");
  XSLayout* n = a->next.get();
  EXPECT_EQ(n->flags, uint32_t(XS_CONSTRUCTOR));
  // The leading "#" is required and is not stored; the refusals above include "n1", which lacks
  // it.
  EXPECT_EQ(n->href, "q2");
  XSLayout* x = n->next.get();
  EXPECT_EQ(x->flags, XS_ALIAS | XS_PLAIN);
  EXPECT_EQ(x->next, nullptr);  // the second <a/> reused the first entry
  // In a nested cursor under an association entry, every element is one.
  XSLayout enclosing;
  // The inner entry takes XS_ASSOC from the enclosing one and has no XS_PLAIN, unlike the top
  // entry built without an enclosing layout.
  enclosing.flags = XS_CONSTRUCTOR | XS_ASSOC;
  auto inner = xmlsql_build_layout(parse("<c/>"), &enclosing, nullptr);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->flags, XS_TABLE | XS_TOP | XS_ASSOC);
}

TEST_F(SqlDocTest, WideLayoutIsFreedWithoutRecursion) {
  // Entries of one level are a chain; freeing a long one must not take a
  // stack frame per sibling.
  auto head = std::make_unique<XSLayout>();
  XSLayout* tail = head.get();
  for (int i = 0; i < 300000; i++) {
    tail->next = std::make_unique<XSLayout>();
    tail = tail->next.get();
  }
  // With plain nested unique_ptr destruction this would be 300000 destructor calls deep.
  head.reset();
  SUCCEED();
}

TEST_F(SqlDocTest, LayoutDepthIsBounded) {
  // A program can build a tree deeper than any document the reader takes.
  for (int levels : {XS_LAYOUT_DEPTH, XS_LAYOUT_DEPTH + 1, 100000}) {
    xs_request_begin(s, dataset);
    XmlNode* top = xml_make_node(s, nullptr, XML_ELEMENT, "t", 1);
    XmlNode* n = top;
    // Each new node becomes the child of the one before. The count starts at 1 because the top
    // element is itself a level.
    for (int i = 1; i < levels; i++) n = xml_make_node(s, n, XML_ELEMENT, "e", 1);
    roots = xmlsql_build_layout(top, nullptr, nullptr);
    if (levels <= XS_LAYOUT_DEPTH) {
      EXPECT_TRUE(roots) << levels;
    } else {
      EXPECT_FALSE(roots) << levels;
      EXPECT_EQ(errors(), "Layout nested deeper than 255 levels");
    }
    roots.reset();
    // Drops the tree before the next, deeper one is built in the same store.
    xml_delete_range(s, top, top);
  }
}

TEST_F(SqlDocTest, ColumnsWithoutEntryAreMadeUnderTheRoot) {
  ASSERT_TRUE(layout("<t/>"));
  xmlsql_column* u = column("u.v", 3, XS_COL_TABLE);
  xmlsql_column* cmp = column("t._compnr", 2, XS_COL_COMPNR);
  bind();
  // The layout has no entry for table u, so binding adds one as a child of the root. The
  // company-number column gets no entry at all, and the value 5 put into it below leaves no trace
  // in the document.
  EXPECT_EQ(u->entry, roots->child.get());
  EXPECT_EQ(cmp->entry, nullptr);
  row();
  put(cmp, {0, 5}, 2);
  put(u, be32(9), 3);
  EXPECT_EQ(doc(), "tuple(old(t(u(v('9')))))");
}

TEST_F(SqlDocTest, MetadataGroupsAndElements) {
  ASSERT_TRUE(layout("<item><cust relation='association'/></item>"));
  column("item.name", 6, XS_COL_TABLE, 30);
  column("item.nr", 3, XS_COL_TABLE);
  column("cust.day", 7, XS_COL_TABLE);
  bind();
  // The column list is newest first, here day, nr, name, but the metadata gives name before nr,
  // the order in which the columns were made. A length attribute is written for name, with 30, and
  // not for the columns of length 0.
  ASSERT_TRUE(xsAddMetaDataForCursor(roots.get(), columns));
  EXPECT_EQ(doc(),
            "metadata(group[name=item](element[name=name][type=string][length=30],element[name=nr][type=i4],"
            "group[name=cust][occurs=ZeroOrMore][relation=association](element[name=day][type=date])))");
}

TEST_F(SqlDocTest, ErrorDocument) {
  xmlsql_error("Language %s not specified", "VeskSQL");
  // An empty message is replaced by a standard text, so the document still gets an element for it,
  // after the first one.
  xmlsql_error_text("");
  EXPECT_TRUE(xs_req.failed);
  EXPECT_EQ(xml_dump(xs_req.error),
            "error[TYPE=Enumeration](elem('Language VeskSQL not specified'),"
            "elem('Undocumented error (can be a result of other errors)'))");
  xml_delete_range(s, xs_req.error, xs_req.error);
}

}  // namespace
