// The reader: tree shape, line and blank rules, chunked reads, encodings,
// the error texts, and the guards against entities.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "xml/xml_read.h"
#include "xml/tests/xml_dump.h"

namespace {

struct ReadTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  static void SetUpTestSuite() { TSSdefault_locale(); }
  void TearDown() override { xml_store_destroy(s); }
  std::string read(const std::string& doc) {
    XmlNode* n = xml_parse_string(doc.data(), doc.size(), msg, s, xml_utf8_to_local);
    if (!n) return "!" + std::string(msg);
    return xml_dump(n);
  }
  // The document read through a file of its own: the node id, 0 on failure.
  int32_t read_file(const std::string& doc, const char* name) {
    std::string path = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()) + ".xml");
    std::ofstream(path, std::ios::binary) << doc;
    al_stream* st = sopen(path.c_str(), "r");
    int32_t id = st ? xml_read(st, msg, s) : 0;
    if (st) sclose(st);
    std::remove(path.c_str());
    return id;
  }
};

TEST_F(ReadTest, TreeShapes) {
  struct Case {
    const char* doc;
    const char* tree;
  } cases[] = {
      {"<a x=\"1\"><b>t</b><c/></a>", "a[x=1](b('t'),c)"},
      {"<a>a\nb</a>", "a('a','b')"},
      {"<a>\n  <b>  lead</b>\n\t<c/>\n</a>", "a(b('  lead'),c)"},
      {"<?xml version=\"1.0\"?><?p data here?><r/>", "?p data here,r"},
      {"<a x=\"1\" x2=\"&lt;&amp;&quot;\"/>", "a[x=1][x2=<&\"]"},
      {"<a>x &amp; y</a>", "a('x & y')"},
      {"<!-- c --><!DOCTYPE a><a><!-- in -->t</a>", "a('t')"},
      {"<a>one\r\ntwo\rthree</a>", "a('one','two','three')"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.doc), c.tree) << c.doc;
  EXPECT_EQ(s->live, 22u);  // every node of the cases, and no pseudo-root
}

// The reader relies on expat handing over each line end as a piece of its
// own, also after CR LF normalisation; this pins it for the packaged expat.
TEST_F(ReadTest, ExpatDeliversLineEndsAlone) {
  EXPECT_EQ(XML_MAJOR_VERSION, 2);
  EXPECT_GE(XML_MINOR_VERSION, 5);
  EXPECT_EQ(read("<a>x\r\ny\nz\r\n</a>"), "a('x','y','z')");
}

TEST_F(ReadTest, ErrorsLeaveNoNode) {
  std::string deep;
  for (int i = 0; i < 255; i++) deep += "<d>";
  for (int i = 0; i < 255; i++) deep += "</d>";
  std::string ok_deep;
  for (int i = 0; i < 254; i++) ok_deep += "<d>";
  for (int i = 0; i < 254; i++) ok_deep += "</d>";
  struct Case {
    std::string doc;
    const char* msg;
  } cases[] = {
      {"<a><b></a>", "Line: 1;Col: 8; mismatched tag"},
      {"", "Line: 1;Col: 0; no element found"},
      {"<?p x?>", "Line: 1;Col: 7; no element found"},
      {"<a>" + std::string(10240, 'x') + "</a>", "Data node too long"},
      {"<a>" + std::string(10239, 'x') + "</a>", nullptr},
      {"<a>" + std::string(10240, ' ') + "</a>", "Data node too long"},
      {deep, "No more stack entries available"},
      {ok_deep, nullptr},
  };
  for (const Case& c : cases) {
    XmlNode* n = xml_parse_string(c.doc.data(), c.doc.size(), msg, s, xml_utf8_to_local);
    if (c.msg) {
      EXPECT_EQ(n, nullptr);
      EXPECT_STREQ(msg, c.msg) << c.doc.substr(0, 40);
      EXPECT_EQ(s->live, 0u) << c.doc.substr(0, 40);
    } else {
      ASSERT_NE(n, nullptr) << msg;
      EXPECT_STREQ(msg, "");
      xml_delete_node(xml_node_id(n), 0, s);
    }
  }
}

TEST_F(ReadTest, EntitiesAreBoundedAndNeverFetched) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("xml_read_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "secret.txt") << "SECRET";
  std::string file = (dir / "secret.txt").string();
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; c++) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; i++) laughs += std::string("&") + char(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><l>&j;</l>";
  struct Case {
    std::string doc;
    const char* prefix;
    const char* tail;
  } cases[] = {
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + file + "\">]><a>&e;</a>", "Line: 1;Col: ",
       "; error in processing external entity reference"},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]><a>&e;</a>", "Line: 1;Col: ",
       "; error in processing external entity reference"},
      {"<!DOCTYPE a SYSTEM \"" + file + "\"><a/>", nullptr, nullptr},
      {laughs, "Line: 1;Col: ", "; limit on input amplification factor (from DTD and entities) breached"},
  };
  for (const Case& c : cases) {
    XmlNode* n = xml_parse_string(c.doc.data(), c.doc.size(), msg, s, xml_utf8_to_local);
    if (!c.prefix) {
      // An external subset is not read: the document stands alone.
      ASSERT_NE(n, nullptr) << msg;
      EXPECT_EQ(xml_dump(n), "a");
      xml_delete_node(xml_node_id(n), 0, s);
      continue;
    }
    EXPECT_EQ(n, nullptr);
    std::string m = msg;
    EXPECT_EQ(m.rfind(c.prefix, 0), 0u) << m;
    EXPECT_NE(m.find(c.tail), std::string::npos) << m;
    EXPECT_EQ(m.find("SECRET"), std::string::npos);
    EXPECT_EQ(s->live, 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ReadTest, TooManyNodes) {
  uint32_t old = xml_set_node_limit(20);
  std::string doc = "<a>";
  for (int i = 0; i < 30; i++) doc += "<b/>";
  doc += "</a>";
  EXPECT_EQ(read(doc), "!Too many XML nodes (max. 20)");
  EXPECT_EQ(s->live, 0u);
  xml_set_node_limit(old);
  EXPECT_EQ(read(doc).substr(0, 6), "a(b,b,");
}

// A document over several 10240-byte chunks, with texts and tags across
// the boundaries, reads the same from a file as from memory.
TEST_F(ReadTest, ChunkedReadEqualsInMemory) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<root>\n";
  for (int i = 0; i < 900; i++)
    doc += "  <item n=\"" + std::to_string(i) + "\">caf\xE9 line " + std::to_string(i) + "\nsecond</item>\n";
  doc += "</root>\n";
  ASSERT_GT(doc.size(), 3u * 10240u);
  int32_t from_file = read_file(doc, "xml_chunk_");
  ASSERT_NE(from_file, 0) << msg;
  al_stream* mem = smemopen(doc.data(), doc.size(), "r");
  ASSERT_NE(mem, nullptr);
  int32_t from_mem = xml_read(mem, msg, s);
  sclose(mem);
  ASSERT_NE(from_mem, 0) << msg;
  std::string a = xml_dump(xml_node(from_file)), b = xml_dump(xml_node(from_mem));
  EXPECT_EQ(a, b);
  // Latin-1 in the file stays Latin-1 in the single-byte internal form.
  EXPECT_NE(a.find("item[n=899]('caf\xE9 line 899','second')"), std::string::npos);
}

// An element of 100,000 attributes keeps them all, in document order.
TEST_F(ReadTest, ManyAttributesOnOneElement) {
  std::string doc = "<e";
  for (int i = 0; i < 100000; i++) doc += " a" + std::to_string(i) + "=\"" + std::to_string(i * 7) + "\"";
  doc += "/>";
  XmlNode* n = xml_parse_string(doc.data(), doc.size(), msg, s, xml_utf8_to_local);
  ASSERT_NE(n, nullptr) << msg;
  int count = 0;
  bool in_order = true;
  for (const XmlAttribute* a = n->attributes; a; a = a->next, count++)
    in_order = in_order && std::string(a->name) == "a" + std::to_string(count);
  EXPECT_EQ(count, 100000);
  EXPECT_TRUE(in_order);
  EXPECT_STREQ(xml_attribute_find(n, "a99999"), "699993");
  EXPECT_STREQ(xml_attribute_find(n, "a16"), "112");
  // Duplicates are expat's to refuse, past the names' set as before it.
  std::string dup = "<e";
  for (int i = 0; i < 40; i++) dup += " a" + std::to_string(i) + "=\"x\"";
  EXPECT_EQ(read(dup + " a30=\"y\"/>").substr(0, 6), "!Line:");
}

// A long attribute over many pieces of a file reads as from memory.
TEST_F(ReadTest, LongAttributeFromAFileReadsAsFromMemory) {
  std::string doc = "<r><e v=\"" + std::string(3 * 1000 * 1000, 'x') + "\" w=\"1\"/><f>after</f></r>";
  int32_t from_file = read_file(doc, "xml_long_");
  ASSERT_NE(from_file, 0) << msg;
  XmlNode* n = xml_parse_string(doc.data(), doc.size(), msg, s, xml_utf8_to_local);
  ASSERT_NE(n, nullptr) << msg;
  EXPECT_EQ(xml_dump(xml_node(from_file)), xml_dump(n));
  EXPECT_NE(xml_dump(n).find("f('after')"), std::string::npos);
  // A source that gives a few bytes a call (a pipe) reads the same.
  struct trickle {
    const std::string* d;
    size_t at;
    static int32_t read(void* user, char* buf, int32_t size) {
      auto* t = static_cast<trickle*>(user);
      size_t k = std::min({size_t(size), size_t(7), t->d->size() - t->at});
      std::memcpy(buf, t->d->data() + t->at, k);
      t->at += k;
      return int32_t(k);
    }
  } src{&doc, 0};
  XmlNode* m = xml_parse_stream(trickle::read, &src, msg, s, xml_utf8_to_local);
  ASSERT_NE(m, nullptr) << msg;
  EXPECT_EQ(xml_dump(m), xml_dump(n));
}

TEST(Converters, SingleByteToUtf8) {
  char out[16];
  EXPECT_EQ(xml_iso_to_utf8(out, "A\xA4\xE9", 3, sizeof out), 6);
  EXPECT_EQ(std::string(out), "A\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(xml_iso_to_utf8(out, "a\x9B", 2, sizeof out), -1);
  // A sequence that does not fit is not begun.
  EXPECT_EQ(xml_iso_to_utf8(out, "ab\xE9", 3, 3), 2);
  EXPECT_EQ(xml_iso_to_utf8(out, "abc", 3, 3), 3);
}

}  // namespace
