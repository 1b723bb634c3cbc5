// The XML built-ins through the value-access convention: read a text, edit,
// query, write into a string variable, and the refused old names.
#include "logic/mir/mir/tests/test_access_harness.h"

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_cal.h"
#include "xml/xml_builtins.h"
#include "xml/xml_edit.h"

namespace {

// The message hook is a plain function without an object, so it reaches the running test's list
// through this pointer, which SetUp sets anew for each test.
std::vector<std::string>* sent;
// Level and text are joined into one string, such as "3:Old style XML function not supported
// anymore", so that a test checks both in one comparison.
void capture(int32_t, int level, const char* text) { sent->push_back(std::to_string(level) + ":" + text); }

struct BuiltinTest : ::testing::Test {
  access_harness h;
  std::vector<std::string> messages;
  // The locale and the built-in table belong to the whole program, so once for the suite is
  // enough; the XML store is made for each test instead.
  static void SetUpTestSuite() {
    TSSdefault_locale();
    xml_register_builtins();
  }
  void SetUp() override {
    sent = &messages;
    // Static because the hooks point to it and the built-ins call through that pointer after SetUp
    // has returned.
    static mr_ds_hooks ds{};
    ds.send_message = capture;
    mr_hooks m{};
    m.ds = &ds;
    access_harness::hooks(m);
    // The built-ins work on the store of the calling process, so it must be in place before the
    // first call; TearDown destroys it together with the nodes a test leaves.
    h.proc->xml = xml_store_create(h.proc->pool);
  }
  void TearDown() override { xml_store_destroy(h.proc->xml); }
  int32_t L(const char* name, std::initializer_list<symbol*> args) { return h.lcall(name, args); }
};

TEST_F(BuiltinTest, ReadEditQueryAndWriteToString) {
  symbol* msg = h.str("", 80);
  // The text is shorter than its variable and ends in blanks, which the reader must accept after
  // the document. The result is the id of the root element a.
  int32_t r = L("xmlreadfromstring", {h.str("<a x=\"1\"><b>t</b></a>      ", 40), msg});
  ASSERT_NE(r, 0) << access_harness::text(msg);
  int32_t b = L("xmlgetfirstchild", {h.lng(r)});
  EXPECT_EQ(L("xmlgettype", {h.lng(b)}), 2);
  symbol* name = h.str("", 20);
  // Calls that work on a node give back that node's id on success and 0 on refusal, so the id
  // doubles as the success value.
  EXPECT_EQ(L("xmlgetname", {h.lng(b), name}), b);
  EXPECT_EQ(access_harness::text(name).substr(0, 1), "b");
  // Type 2 is an element, as xmlgettype reported for b. The third argument is the parent, so c
  // becomes the second child of r, which the child count below confirms.
  int32_t c = L("xmlnewnode", {h.str("c"), h.lng(2), h.lng(r)});
  ASSERT_NE(c, 0);
  EXPECT_EQ(L("xmlsetattribute", {h.lng(r), h.str("y"), h.str("2")}), r);
  // Deleting an attribute that is not there counts as success.
  EXPECT_EQ(L("xmldeleteattribute", {h.lng(r), h.str("nope")}), r);
  EXPECT_EQ(L("xmlgetnumchilds", {h.lng(r)}), 2);
  // A target inside the moved node's own subtree is refused.
  EXPECT_EQ(L("xmlinsert", {h.lng(L("xmlgetfirstchild", {h.lng(b)})), h.lng(b)}), 0);
  symbol* attr = h.str("keep", 10);
  // Attributes are numbered from 1 and there are two, so 9 is out of range: the result is 0 and
  // the variable keeps its text.
  EXPECT_EQ(L("xmlgetattributename", {h.lng(r), h.lng(9), attr}), 0);
  EXPECT_EQ(access_harness::text(attr).substr(0, 4), "keep");
  EXPECT_EQ(L("xmlgetattributename", {h.lng(r), h.lng(1), attr}), r);
  EXPECT_EQ(access_harness::text(attr).substr(0, 1), "x");
  symbol* out = h.str("", 100);
  int32_t n = L("xmlwritetostring", {out, h.lng(r)});
  const std::string doc = "<?xml version=\"1.0\"?><a x=\"1\" y=\"2\"><b>t</b><c/></a>";
  // The result is the length written. The new attribute follows the old one, and c, which has no
  // content, is written as an empty element.
  EXPECT_EQ(n, int32_t(doc.size()));
  EXPECT_EQ(access_harness::text(out).substr(0, doc.size()), doc);
  // Ten characters cannot hold the document; that is reported by a negative result.
  EXPECT_LT(L("xmlwritetostring", {h.str("", 10), h.lng(r)}), 0);
  symbol* data = h.str("", 20);
  // The root has no text of its own: the t comes from its child b.
  EXPECT_EQ(L("xmlgetdata", {h.lng(r), data}), r);
  EXPECT_EQ(access_harness::text(data).substr(0, 1), "t");
  EXPECT_EQ(L("xmlfindfirst", {h.str("b"), h.lng(r)}), b);
  // Starts at 7 so that the 0 after a search without a hit is seen to be stored, not left over.
  symbol* count = h.lng(7);
  EXPECT_EQ(L("xmlfindnodes", {h.lng(r), h.str("none"), h.lng(0), count}), 0);
  EXPECT_EQ(count->value.l, 0);
  EXPECT_NE(L("xmlfindnodes", {h.lng(r), h.str("c"), h.lng(0), count}), 0);
  EXPECT_EQ(count->value.l, 1);
  EXPECT_EQ(L("xmldelete", {h.lng(r)}), 0);
  // The deleted node's id stays a plain number in the program's hands; asking for its type gives
  // -1.
  EXPECT_EQ(L("xmlgettype", {h.lng(r)}), -1);
}

TEST_F(BuiltinTest, BadInputAndForeignIds) {
  symbol* msg = h.str("", 80);
  EXPECT_EQ(L("xmlreadfromstring", {h.str("<a><b></a>"), msg}), 0);
  // The eight characters up to the name in the closing tag give column 8, the place where the tag
  // fails to match.
  EXPECT_EQ(access_harness::text(msg).substr(0, 30), "Line: 1;Col: 8; mismatched tag");
  EXPECT_EQ(L("xmlreadfromstring", {h.str("     "), msg}), 0);
  // A node of a store that is not the process's own. The built-ins refuse its id although the node
  // exists, and the check after the deletion shows that it is still there. TearDown knows nothing
  // of this store, so the test destroys it.
  xml_store* other = xml_store_create(0);
  int32_t foreign = xml_new_element("x", 0, other);
  EXPECT_EQ(L("xmlsetname", {h.lng(foreign), h.str("y")}), 0);
  EXPECT_EQ(L("xmlgetparent", {h.lng(foreign)}), 0);
  EXPECT_EQ(L("xmldelete", {h.lng(foreign)}), -1);
  EXPECT_EQ(xml_is_node(foreign), 1);
  xml_store_destroy(other);
}

TEST_F(BuiltinTest, OldStyleNamesRefuse) {
  for (const char* n : {"xml.read", "xml.write", "xml.findnodes"}) EXPECT_EQ(L(n, {h.lng(0)}), -1) << n;
  // Each of the three refused names sends one message.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "3:Old style XML function not supported anymore");
}

TEST_F(BuiltinTest, PatternAndSiblingSearches) {
  symbol* msg = h.str("", 80);
  int32_t req = L("xmlreadfromstring",
                  {h.str("<constructor><dll>lib</dll><parameters><a/><b/></parameters></constructor>"), msg});
  ASSERT_NE(req, 0);
  int32_t params = L("xmlfindfirstmatch", {h.str("<constructor><parameters>"), h.lng(req)});
  ASSERT_NE(params, 0);
  // A keyword in place of a tag path: fChild asks for the first child of the node given.
  int32_t a = L("xmlfindfirstmatch", {h.str("fChild"), h.lng(params)});
  EXPECT_EQ(a, L("xmlgetfirstchild", {h.lng(params)}));
  EXPECT_EQ(L("xmlfindfirstmatch", {h.str("<nothing>"), h.lng(req)}), 0);
  EXPECT_EQ(L("xmlfindfirstmatch", {h.str("?")}), 0);  // too few arguments
  // The range of two nodes: each one's right sibling, then none.
  int32_t list = L("xmlfindmatch", {h.str("right"), h.lng(a), h.lng(L("xmlgetrightsibling", {h.lng(a)}))});
  ASSERT_NE(list, 0);
  // The range runs from a to b. The right sibling of a is b, and b has none, so the list holds one
  // node.
  EXPECT_EQ(L("xmlgetnumchilds", {h.lng(list)}), 1);
  int32_t empty = L("xmlfindmatch", {h.str("<a=1>"), h.lng(req)});
  // Without a hit xmlfindmatch still gives a list node, one without children, whereas
  // xmlfindfirstmatch gives 0.
  EXPECT_NE(empty, 0);
  EXPECT_EQ(L("xmlgetnumchilds", {h.lng(empty)}), 0);
  symbol* count = h.lng(-1);
  int32_t sets = L("xmlfindsetofsiblingnodes", {h.lng(req), h.str("a"), h.lng(0), count});
  EXPECT_NE(sets, 0);
  // One group of siblings contains an a. For a name that does not occur, the result and the count
  // are both 0.
  EXPECT_EQ(count->value.l, 1);
  EXPECT_EQ(L("xmlfindsetofsiblingnodes", {h.lng(req), h.str("z"), h.lng(0), count}), 0);
  EXPECT_EQ(count->value.l, 0);
}

TEST_F(BuiltinTest, NodeToSymbol) {
  symbol* msg = h.str("", 80);
  // The names inside arr carry the index, counted from 0: e0 goes to element 0 and e2 to element
  // 2, and e1 is left out on purpose. The e9 in bad lies outside an array of three.
  int32_t doc = L("xmlreadfromstring", {h.str("<v><n>42</n><d>2001-02-03</d><s>abc</s>"
                                              "<arr><e0>1</e0><e2>3</e2></arr><bad><e9>1</e9></bad></v>"),
                                        msg});
  ASSERT_NE(doc, 0) << access_harness::text(msg);
  auto child = [&](const char* name) { return L("xmlfindfirst", {h.str(name), h.lng(doc)}); };
  // The last argument is the column type, which decides how the node's text is converted: in this
  // test 3 is used for a long, 5 for a double, 6 for a string and 7 for a date.
  symbol* n = h.lng(0);
  EXPECT_EQ(L("xmlnodetosymbol", {n, h.lng(child("n")), h.lng(3)}), 0);
  EXPECT_EQ(n->value.l, 42);
  symbol* day = h.lng(0);
  EXPECT_EQ(L("xmlnodetosymbol", {day, h.lng(child("d")), h.lng(7)}), 0);
  EXPECT_EQ(day->value.l, date_to_daynum(2001, 2, 3));
  symbol* d = h.dbl(0);
  EXPECT_EQ(L("xmlnodetosymbol", {d, h.lng(child("n")), h.lng(5)}), 0);
  EXPECT_EQ(d->value.d, 42.0);
  // The old content shows how the rest of a variable is filled: with zero bytes in a plain string,
  // and with blanks in the fixed one below.
  symbol* str = h.str("zzzzzzzz", 8);
  EXPECT_EQ(L("xmlnodetosymbol", {str, h.lng(child("s")), h.lng(6)}), 0);
  EXPECT_EQ(access_harness::text(str), std::string("abc\0\0\0\0\0", 8));
  symbol* fixed = h.str("zzzzzz", 6, SYMF_FIXED);
  EXPECT_EQ(L("xmlnodetosymbol", {fixed, h.lng(child("s")), h.lng(6)}), 0);
  EXPECT_EQ(access_harness::text(fixed), "abc   ");
  symbol* arr = h.array(SYMF_LONG, {3});
  EXPECT_EQ(L("xmlnodetosymbol", {arr, h.lng(child("arr")), h.lng(3)}), 0);
  EXPECT_EQ(arr->value.lp[0], 1);
  EXPECT_EQ(arr->value.lp[2], 3);
  symbol* strs = h.array(SYMF_STRING, {3, 4});
  EXPECT_EQ(L("xmlnodetosymbol", {strs, h.lng(child("arr")), h.lng(6)}), 0);
  // Three strings of four bytes each: e0 fills bytes 0 to 3 and e2 starts at byte 8, while the
  // four bytes of the element without a node are zero.
  EXPECT_EQ(std::string(strs->value.s, 12), std::string("1\0\0\0\0\0\0\0" "3\0\0\0", 12));
  // Failures: node 0, an array node without children, an index outside the
  // array, an unknown column type (nothing stored), a bad node.
  EXPECT_EQ(L("xmlnodetosymbol", {n, h.lng(0), h.lng(3)}), -1);
  EXPECT_EQ(L("xmlnodetosymbol", {arr, h.lng(child("n")), h.lng(3)}), -1);
  EXPECT_EQ(L("xmlnodetosymbol", {arr, h.lng(child("bad")), h.lng(3)}), -1);
  EXPECT_EQ(L("xmlnodetosymbol", {n, h.lng(child("n")), h.lng(99)}), -1);
  EXPECT_EQ(L("xmlnodetosymbol", {n, h.lng(child("n") + 2), h.lng(3)}), -1);
  // The failed calls on n in between must not have touched the 42 stored at the start.
  EXPECT_EQ(n->value.l, 42);
}

TEST_F(BuiltinTest, LibraryCallRequestsRefused) {
  // Each request fails before a library is looked up: its result, and the
  // message of the error document linked next to it.
  struct Case {
    // The rows follow the order of the checks: each request passes what stopped the one before and
    // fails at the next step. A request that is incomplete or wrong gives -3, a library that
    // cannot be loaded -1.
    const char* request;
    int32_t rc;
    const char* message;
  } cases[] = {
      {"<call/>", -3, "tag <constructor> not found"},
      {"<constructor/>", -3, "attribute language has wrong value (not VeskDLL)"},
      {"<constructor language=\"VeskDLL\"/>", -3, "tag <constructor><dll> not found"},
      {"<constructor language=\"VeskDLL\"><dll/></constructor>", -3, "tag <dll> has no data"},
      {"<constructor language=\"VeskDLL\"><dll>l</dll></constructor>", -3, "tag <constructor><method> not found"},
      {"<constructor language=\"VeskDLL\"><dll>l</dll><method/></constructor>", -3, "tag <method> has no data"},
      {"<constructor language=\"VeskDLL\"><dll>l</dll><method dt=\"datetime\">f</method></constructor>", -3,
       "wrong dt attribute in <method>"},
      // Names that are no plain names are never looked up.
      {"<constructor language=\"VeskDLL\"><dll>../lib/x</dll><method>f</method></constructor>", -1,
       "can't load dll '../lib/x'"},
      {"<constructor language=\"VeskDLL\"><dll>host!x</dll><method>f</method></constructor>", -1,
       "can't load dll 'host!x'"},
  };
  symbol* msg = h.str("", 80);
  for (const Case& c : cases) {
    int32_t req = L("xmlreadfromstring", {h.str(c.request), msg});
    ASSERT_NE(req, 0) << c.request;
    EXPECT_EQ(L("xmlexecutedllmethod", {h.lng(req)}), c.rc) << c.request;
    // The error document is found as the right sibling of the request, so the program needs no
    // further argument to reach it.
    int32_t err = L("xmlgetrightsibling", {h.lng(req)});
    symbol* name = h.str("", 10);
    EXPECT_EQ(L("xmlgetname", {h.lng(err), name}), err);
    EXPECT_EQ(access_harness::text(name).substr(0, 5), "error");
    symbol* text = h.str("", 200);
    EXPECT_EQ(L("xmlgetdata", {h.lng(err), text}), err);
    // Only the start is compared, because the variable is 200 characters long and the message
    // fills just part of it.
    EXPECT_EQ(access_harness::text(text).substr(0, std::strlen(c.message)), c.message) << c.request;
  }
  // Node 0 is treated like a faulty request and gives -3.
  EXPECT_EQ(L("xmlexecutedllmethod", {h.lng(0)}), -3);
  EXPECT_EQ(L("xmldllsignature", {h.str("../lib/x")}), 0);
}

}  // namespace
