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

#include "charsets/tests/tss_fixture.h"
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

// A token of megabytes over many pieces of a file reads as from memory, and
// from a source that gives a few bytes a call (a pipe): a comment is read
// past, an attribute value that long is refused either way.
TEST_F(ReadTest, LongTokenFromAFileReadsAsFromMemory) {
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
  };
  const std::string big(3 * 1000 * 1000, 'x');
  struct Case {
    std::string doc;
    const char* tree;  // null: refused
  } cases[] = {
      {"<r><e w=\"1\"/><!--" + big + "--><f>after</f></r>", "r(e[w=1],f('after'))"},
      {"<r><e v=\"" + big + "\" w=\"1\"/><f>after</f></r>", nullptr},
  };
  for (const Case& c : cases) {
    std::string want = c.tree ? c.tree : "!Conversion to LOCAL failed";
    int32_t from_file = read_file(c.doc, "xml_long_");
    EXPECT_EQ(from_file ? xml_dump(xml_node(from_file)) : "!" + std::string(msg), want);
    EXPECT_EQ(read(c.doc), want);
    trickle src{&c.doc, 0};
    XmlNode* m = xml_parse_stream(trickle::read, &src, msg, s, xml_utf8_to_local);
    EXPECT_EQ(m ? xml_dump(m) : "!" + std::string(msg), want);
  }
}

// The reader's text area holds 10239 bytes of the internal form and a NUL:
// a line of text, a name, an attribute name or an attribute value of that
// size is read whole, and one byte more is refused (never cut). A text is
// also bounded by the 10240-byte buffer that collects its UTF-8 pieces.
// Sizes are those of the internal form, in the single-byte ISO form (where
// U+00E9 is one byte) and in a multibyte locale (where U+4E00 is four).
struct LimitTest : ::testing::Test {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  void TearDown() override { xml_store_destroy(s); }
  static void TearDownTestSuite() { TSSdefault_locale(); }

  enum place { TEXT, NAME, ATTRIBUTE_NAME, VALUE };
  // `units` repeats of `unit` (UTF-8), then `tail` ASCII letters.
  static std::string make(const std::string& unit, size_t units, size_t tail) {
    std::string t;
    for (size_t i = 0; i < units; i++) t += unit;
    return t + std::string(tail, 'x');
  }
  // Reads the text at its place: the internal form read back, or "!" and
  // the message.
  std::string read_at(place p, const std::string& t) {
    std::string doc = p == TEXT             ? "<a>" + t + "</a>"
                      : p == NAME           ? "<" + t + "/>"
                      : p == ATTRIBUTE_NAME ? "<a " + t + "=\"1\"/>"
                                            : "<a v=\"" + t + "\"/>";
    XmlNode* n = xml_parse_string(doc.data(), doc.size(), msg, s, xml_utf8_to_local);
    if (!n) {
      EXPECT_EQ(s->live, 0u);
      return "!" + std::string(msg);
    }
    std::string got = p == TEXT             ? n->first_child->text
                      : p == NAME           ? n->text
                      : p == ATTRIBUTE_NAME ? n->attributes->name
                                            : n->attributes->value;
    xml_delete_node(xml_node_id(n), 0, s);
    return got;
  }
  // The internal form of a UTF-8 text.
  static std::string internal(const std::string& utf8) {
    std::string out(utf8.size() * 2 + 8, '\0');
    int32_t n = xml_utf8_to_local(out.data(), utf8.data(), int32_t(utf8.size()), int32_t(out.size()));
    EXPECT_GE(n, 0);
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
  }

  struct Case {
    place where;
    std::string unit;  // UTF-8
    size_t units, tail;
    const char* refused;  // null: read whole
  };
  void run(const std::vector<Case>& cases, size_t unit_bytes) {
    for (const Case& c : cases) {
      std::string t = make(c.unit, c.units, c.tail);
      size_t size = c.units * (c.unit == "x" ? 1 : unit_bytes) + c.tail;
      std::string got = read_at(c.where, t);
      std::string what = "place " + std::to_string(c.where) + ", " + std::to_string(t.size()) +
                         " UTF-8 bytes, " + std::to_string(size) + " internal";
      // A failure shows the message or the size, never the whole text.
      std::string shown = got[0] == '!' ? got : std::to_string(got.size()) + " bytes read";
      if (c.refused) {
        EXPECT_EQ(shown, "!" + std::string(c.refused)) << what;
      } else {
        EXPECT_EQ(shown, std::to_string(size) + " bytes read") << what;
        EXPECT_TRUE(got == internal(t)) << what;
      }
    }
  }
};

constexpr const char* CONV = "Conversion to LOCAL failed";
constexpr const char* LONG = "Data node too long";

TEST_F(LimitTest, SingleByteForm) {
  TSSdefault_locale();
  ASSERT_EQ(TSSsingle_byte(), 1);
  const std::string e = "\xC3\xA9";  // one internal byte
  std::vector<Case> cases;
  for (place p : {TEXT, NAME, ATTRIBUTE_NAME, VALUE}) {
    cases.push_back({p, "x", 0, 10238, nullptr});
    cases.push_back({p, "x", 0, 10239, nullptr});
    cases.push_back({p, "x", 0, 10240, p == TEXT ? LONG : CONV});
  }
  for (place p : {NAME, ATTRIBUTE_NAME, VALUE}) {
    cases.push_back({p, e, 10237, 1, nullptr});
    cases.push_back({p, e, 10239, 0, nullptr});
    cases.push_back({p, e, 10240, 0, CONV});
  }
  // A text of two-byte characters meets the UTF-8 buffer first.
  cases.push_back({TEXT, e, 5119, 1, nullptr});
  cases.push_back({TEXT, e, 5120, 0, LONG});
  run(cases, 1);
}

TEST_F(LimitTest, MultibyteLocale) {
  tss_zre zre;
  zre.use_multibyte_locale();
  if (HasFatalFailure()) return;
  const std::string yi = "\xE4\xB8\x80";  // U+4E00: four internal bytes
  ASSERT_EQ(internal(yi).size(), 4u);
  std::vector<Case> cases;
  for (place p : {TEXT, NAME, ATTRIBUTE_NAME, VALUE}) {
    cases.push_back({p, "x", 0, 10238, nullptr});
    cases.push_back({p, "x", 0, 10239, nullptr});
    cases.push_back({p, "x", 0, 10240, p == TEXT ? LONG : CONV});
    // 2559 characters of four bytes: 10236 internal bytes in 7677 of UTF-8.
    cases.push_back({p, yi, 2559, 2, nullptr});
    cases.push_back({p, yi, 2559, 3, nullptr});
    cases.push_back({p, yi, 2560, 0, CONV});
  }
  run(cases, 4);
}

// A processing instruction is formed in a text area: one that does not fit
// is refused like a name.
TEST_F(ReadTest, LongProcessingInstructionIsRefused) {
  std::string data(10239 - 2, 'd');  // "p", a blank and the data
  std::string whole = read("<?p " + data + "?><r/>");
  EXPECT_EQ(whole.substr(0, 4) + " " + std::to_string(whole.size()), "?p d " + std::to_string(1 + 10239 + 2));
  EXPECT_EQ(read("<?p " + data + "d?><r/>").substr(0, 40), "!Conversion to LOCAL failed");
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
