// The writer: golden plain and pretty layouts, escapes, document types,
// fixed buffers, long texts written whole, refused names, and read-write-
// read round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "xml/xml_find.h"
#include "xml/xml_write.h"

namespace {

// Exercises the writer by building or parsing trees in a store, serialising them and comparing the
// bytes with expected text or with a negative code. Each test gets a fresh store that is destroyed
// after it, while the locale is set once for the whole suite. Input given as a document passes
// through read, which converts from UTF-8; output is collected by write, which folds failure codes
// into the returned string so that one comparison covers both outcomes. Tests that need an exact
// buffer size or a failing sink call the writer's functions directly.
struct WriteTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  static void SetUpTestSuite() { TSSdefault_locale(); }
  void TearDown() override { xml_store_destroy(s); }

  // A failed parse is reported with the parser's message but does not stop the test: the null
  // pointer still reaches the caller.
  XmlNode* read(const std::string& doc) {
    XmlNode* n = xml_parse_string(doc.data(), doc.size(), msg, s, xml_utf8_to_local);
    EXPECT_NE(n, nullptr) << msg;
    return n;
  }
  // Writes through a growing memory stream; "!<code>" on failure.
  std::string write(int32_t first, int32_t last, bool pretty) {
    al_stream* st = smemopen_grow("w", 0, 0);
    int32_t r = xml_write(st, first, last, pretty, s);
    std::string out;
    uint8_t* data = nullptr;
    size_t len = 0;
    // The bytes are copied out before sclose, because the pointer comes from the stream itself.
    if (smem_buffer(st, &data, &len) == 0 && data) out.assign(reinterpret_cast<char*>(data), len);
    sclose(st);
    // A result of -3 becomes "!-3", which cannot be mistaken for a document, as those start with
    // the XML declaration.
    if (r < 0) return "!" + std::to_string(r);
    EXPECT_EQ(size_t(r), out.size());
    return out;
  }
  // A last id of 0 runs to the end of the sibling chain, so an instruction that precedes the root
  // element is written together with it.
  std::string write(XmlNode* n, bool pretty) { return write(xml_node_id(n), 0, pretty); }
};

TEST_F(WriteTest, GoldenPlainAndPretty) {
  XmlNode* a = read("<a x=\"1\"><b>t</b><c/></a>");
  EXPECT_EQ(write(a, false), "<?xml version=\"1.0\"?><a x=\"1\"><b>t</b><c/></a>");
  EXPECT_EQ(write(a, true), "<?xml version=\"1.0\"?>\n<a\n\tx=\"1\">\n\t<b>t</b>\n\t<c/>\n</a>\n");
}

TEST_F(WriteTest, LayoutCases) {
  std::string deep, deep_close;
  for (int i = 0; i < 21; i++) deep += "<d>", deep_close += "</d>";
  // The rows pin down that both kinds of quote are escaped in text as well as in attribute values,
  // that an instruction gains a blank before its close, and that a line break inside text is lost
  // on the way through.
  struct Case {
    std::string doc;
    bool pretty;
    const char* out;
  } cases[] = {
      {"<a v=\"&amp;&lt;&gt;&quot;'\">&amp;&lt;&gt;\"'</a>", false,
       "<a v=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</a>"},
      {"<?p data?><r/>", false, "<?p data ?><r/>"},
      {"<e k=\"v\"/>", true, "\n<e\n\tk=\"v\"\n/>\n"},
      {"<a>x\ny</a>", false, "<a>xy</a>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(write(read(c.doc), c.pretty), std::string("<?xml version=\"1.0\"?>") + c.out) << c.doc;
  std::string out = write(read(deep + deep_close), true);
  // The outermost of the 21 elements has no indent, so the innermost gets 20 tabs and no line may
  // show 21.
  EXPECT_NE(out.find("\n" + std::string(20, '\t') + "<d/>"), std::string::npos);
  EXPECT_EQ(out.find(std::string(21, '\t')), std::string::npos);
}

TEST_F(WriteTest, TopLevelTextAndDocumentTypes) {
  int32_t t = xml_new_text("<&>\"'", 0, s);
  // Text without a parent element is written as it stands, with none of the escapes that the same
  // characters get inside an element.
  EXPECT_EQ(write(t, 0, false), "<?xml version=\"1.0\"?><&>\"'");
  // A null out stands for a refusal with -3: a double quote inside either identifier would end its
  // quoted literal early.
  struct Case {
    const char* url;
    const char* pub;
    const char* out;
  } cases[] = {
      {"http://x/d.dtd", "-//X//EN", "<!DOCTYPE doc PUBLIC \"-//X//EN\" \"http://x/d.dtd\">"},
      {"d.dtd", nullptr, "<!DOCTYPE doc SYSTEM \"d.dtd\">"},
      {nullptr, nullptr, "<!DOCTYPE doc>"},
      {"a\"b", nullptr, nullptr},
      {"u", "p\"q", nullptr},
  };
  for (const Case& c : cases) {
    int32_t d = xml_new_node("doc", 0, s, 3);
    if (c.url) xml_attribute_set(s, xml_node(d), "NAMEURL", c.url);
    if (c.pub) xml_attribute_set(s, xml_node(d), "NAMEPUBLICID", c.pub);
    EXPECT_EQ(write(d, 0, false), c.out ? std::string("<?xml version=\"1.0\"?>") + c.out : "!-3");
  }
  int32_t d = xml_new_node("doc", 0, s, 3);
  // Text below a document type becomes the internal subset between the brackets, also without
  // escapes.
  xml_new_text("<!ENTITY e \"v\">", d, s);
  EXPECT_EQ(write(d, 0, false), "<?xml version=\"1.0\"?><!DOCTYPE doc [<!ENTITY e \"v\">]>");
}

// The store accepts these names and the refusal comes from the writer: a failed creation would
// give id 0, and writing that yields -1 instead of -3.
TEST_F(WriteTest, NamesThatWouldChangeTheMarkupFail) {
  for (const char* bad : {"a b", "a>", "<a", "a&", "a\"", "a'", "a=b", "a/", "", "a\tb"}) {
    int32_t e = xml_new_element(bad, 0, s);
    EXPECT_EQ(write(e, 0, false), "!-3") << bad;
    int32_t ok = xml_new_element("ok", 0, s);
    xml_attribute_set(s, xml_node(ok), bad, "v");
    EXPECT_EQ(write(ok, 0, false), "!-3") << bad;
  }
  EXPECT_EQ(write(xml_new_node("p x?><evil/><?q", 0, s, 4), 0, false), "!-3");
}

TEST_F(WriteTest, RangesAndBadIds) {
  XmlNode* r = read("<r><a/><b/><c/></r>");
  int32_t b = xml_node_id(r->first_child->next);
  // A first id of 0 starts at the first sibling of the last node, and a last id of 0 on the next
  // check runs to the end.
  EXPECT_EQ(write(0, b, false), "<?xml version=\"1.0\"?><a/><b/>");
  EXPECT_EQ(write(b, 0, false), "<?xml version=\"1.0\"?><b/><c/>");
  EXPECT_EQ(write(0, 0, false), "!-1");
  EXPECT_EQ(write(b + 2, 0, false), "!-1");
  xml_store* other = xml_store_create(0);
  // The id is valid in its own store, but the writer is given s and must refuse a node that
  // belongs elsewhere.
  EXPECT_EQ(write(xml_new_element("x", 0, other), 0, false), "!-1");
  xml_store_destroy(other);
}

TEST_F(WriteTest, FixedBuffers) {
  XmlNode* a = read("<a x=\"1\"><b>t</b><c/></a>");
  const std::string doc = "<?xml version=\"1.0\"?><a x=\"1\"><b>t</b><c/></a>";
  std::string exact(doc.size(), '-');
  // The 46 bytes of the document fill the buffer exactly, so no room is needed for a terminator.
  EXPECT_EQ(xml_write_buffer(exact.data(), int32_t(exact.size()), a, a, false, xml_writer_converter()),
            int32_t(doc.size()));
  EXPECT_EQ(exact, doc);
  std::string small(doc.size() - 1, '-');
  EXPECT_EQ(xml_write_buffer(small.data(), int32_t(small.size()), a, a, false, xml_writer_converter()), -3);
  char tiny[10];
  // Ten bytes cannot even hold the 21-byte declaration, which is told apart by -2 from a buffer
  // that runs out later.
  EXPECT_EQ(xml_write_buffer(tiny, sizeof tiny, a, a, false, xml_writer_converter()), -2);
  // A fixed memory stream is written in place.
  std::string area(doc.size(), '-');
  al_stream* st = smemopen(area.data(), area.size(), "w");
  EXPECT_EQ(xml_write(st, xml_node_id(a), 0, false, s), int32_t(doc.size()));
  sclose(st);
  EXPECT_EQ(area, doc);
}

TEST_F(WriteTest, LongTextsAreWrittenWhole) {
  // Latin-1 grows to two bytes each in UTF-8: 8000 bytes become 16000.
  std::string text(8000, '\xE9');
  // Each copy of the text grows from 28000 to 36000 bytes, and it is used both as attribute value
  // and as content.
  text += std::string(20000, 'x');
  int32_t e = xml_new_element("e", 0, s);
  xml_new_text(text.c_str(), e, s);
  xml_attribute_set(s, xml_node(e), "v", text.c_str());
  std::string out = write(e, 0, false);
  std::string utf8;
  for (int i = 0; i < 8000; i++) utf8 += "\xC3\xA9";
  utf8 += std::string(20000, 'x');
  EXPECT_EQ(out, "<?xml version=\"1.0\"?><e v=\"" + utf8 + "\">" + utf8 + "</e>");
  // A stream write that comes up short is an error, not a success.
  auto short_write = [](void*, const char*, int32_t size) { return size - 1; };
  EXPECT_EQ(xml_write_stream(short_write, nullptr, xml_node(e), xml_node(e), false, xml_writer_converter()), -3);
  // The single-byte converter refuses the lead byte of the multibyte form.
  int32_t bad = xml_new_element("e", 0, s);
  xml_new_text("a\x9B", bad, s);
  EXPECT_EQ(write(bad, 0, false), "!-3");
}

TEST_F(WriteTest, ReadWriteReadIsStable) {
  const char* docs[] = {
      "<root a=\"&lt;1&gt;\" b=\"caf\xC3\xA9\"><x>one\ntwo</x><y/><z k=\"\"><w>\xE2\x82\xAC</w></z></root>",
      "<a><b><c><d>deep</d></c></b><e>  lead</e></a>",
  };
  for (const char* d : docs) {
    for (bool pretty : {false, true}) {
      XmlNode* first = read(d);
      std::string once = write(first, pretty);
      XmlNode* again = read(once);
      ASSERT_NE(again, nullptr) << once;
      // The second output is compared with the first one, not with the source, since reading and
      // writing may already have normalised the document once.
      EXPECT_EQ(write(again, pretty), once);
      // Without texts of several lines the trees themselves are equal.
      if (!std::strchr(d, '\n')) {
        EXPECT_EQ(xml_compare_ranges(xml_node_id(first), 0, xml_node_id(again), 0, 0, 0, s), 0) << once;
      }
    }
  }
  // The writer closes an instruction with " ?>", which the parser keeps as
  // part of the data: each round trip adds one blank to its text.
  XmlNode* pi = read(write(read("<?pi one?><r/>"), false));
  EXPECT_STREQ(pi->text, "pi one ");
}

}  // namespace
