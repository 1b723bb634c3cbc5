// The dictionary's model and look-ups over the fixture kit: name checks,
// the dictionary modes, references, domains, enumerations and default
// values.
#include "db/lib/qpd/tests/dd_fixture.h"

namespace {

using Lookup = DictTest;

// Relies on the empty dictionary that SetUp leaves. A table becomes cached only when its file is
// read, so the null from dd_find_table_cached after the refused names, and the hit after a good
// one, show which look-up reached the disk.
TEST_F(Lookup, ColumnNamesAreCheckedBeforeAnyFileIsRead) {
  struct {
    const char* name;
    bool found;
  } cases[] = {
      {"qacus100", false},           // no point
      {"qacus100code", false},       // the ninth character is not a point
      {"qacus100.c", false},         // a column part of one character
      {"qacus100.code*", false},     // a character the syntax refuses
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dd_find_column(c.name) != nullptr, c.found) << c.name;
  EXPECT_EQ(dd_find_table_cached("qacus100"), nullptr) << "no file may be read for a refused name";
  ASSERT_NE(dd_find_column("qacus100.code"), nullptr);
  EXPECT_NE(dd_find_table_cached("qacus100"), nullptr);
}

// A valid name is a table part of eight characters, a point and a column part of two to eight. The
// column part may start with a letter or an underscore but not a digit, and may hold further
// points; upper case passes.
TEST_F(Lookup, ValidColumnNames) {
  struct {
    const char* name;
    int valid;
  } cases[] = {
      {"qacus100.abcdefgh", 1},   // a column part of 8 characters: 17 in all
      {"qacus100.abcdefghi", 0},  // 9 characters
      {"qacus100.ab", 1},         {"qacus100.a", 0},    {"qacus100._dlock", 1}, {"qacus100.a.b_9", 1},
      {"qacus100.1ab", 0},        {"qacus100.a-b", 0},  {"qa1us100.code", 0},   {"qacus10x.code", 0},
      {"qacus100:code", 0},       {"QACUS100.Code", 1}, {"qacus1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dd_valid_column_name(c.name), c.valid) << c.name;
}

TEST_F(Lookup, ModesSelectOneDictionary) {
  EXPECT_EQ(dd_mode_word(), uint32_t(DD_MODE_INIT | DD_TAG_CURRENT));
  EXPECT_EQ(dd_get_mode(), 1);
  dd_table* t = dd_read_table("qacus100");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tag, DD_TAG_CURRENT);
  dd_set_mode(3);
  EXPECT_EQ(dd_get_mode(), 3);
  EXPECT_EQ(dd_find_table_cached("qacus100"), nullptr);
  // Back in the current dictionary the table is found without its file.
  remove_file("dqacus100");
  // With the file gone, a second read could only fail, so getting the pointer t back proves that
  // changing modes keeps the tables already loaded for each dictionary.
  dd_set_mode(1);
  EXPECT_EQ(dd_read_table("qacus100"), t);
  std::ifstream in(kit() + "/dqacus100");
  std::stringstream body;
  body << in.rdbuf();
  // The installation is made once for the whole suite, not per test, so the removed file must be
  // put back or later tests miss qacus100. Use only EXPECT between the removal and this line: a
  // failing ASSERT would return early and leave the file missing.
  put_file("dqacus100", body.str());

  // Mode 4 keeps the current dictionary's tag and adds the referrers bit. The refused mode 2 then
  // logs and changes nothing: the word still has that bit, while dd_get_mode reports 1.
  dd_set_mode(4);
  EXPECT_EQ(dd_mode_word(), uint32_t(DD_MODE_INIT | DD_TAG_CURRENT | DD_MODE_REFERRERS));
  dd_set_mode(2);
  EXPECT_TRUE(logged("\nIllegal dd_mode 2 set.")) << log_text();
  EXPECT_EQ(dd_get_mode(), 1);
  EXPECT_EQ(dd_mode_word(), uint32_t(DD_MODE_INIT | DD_TAG_CURRENT | DD_MODE_REFERRERS));
}

TEST_F(Lookup, TablesColumnsAndKeys) {
  dd_table* t = dd_table_by_name("qaord100.cust");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "qaord100");
  dd_column* c = dd_find_column("qaord100.cust");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, dd_table_column(t, "cust"));
  // Eight characters of table name and the terminating null. The next look-up passes a null buffer
  // instead and still gets a string back.
  char buf[9];
  EXPECT_STREQ(dd_column_table_name(c, buf), "qaord100");
  EXPECT_STREQ(dd_table_name("qaord100.cust", nullptr), "qaord100");
  EXPECT_EQ(dd_table_column(t, "nosuch"), nullptr);
  EXPECT_EQ(dd_find_column("qaord100.nosuch"), nullptr);
  ASSERT_NE(dd_find_key(t, 2), nullptr);
  EXPECT_EQ(dd_find_key(t, 2)->dupl, 1);
  EXPECT_EQ(dd_find_key(t, 3), nullptr);
  // The node look-up takes a bare table name only, unlike dd_table_by_name above, which accepts a
  // column name and cuts it at the table part.
  EXPECT_NE(dd_find_table_node("qaord100"), nullptr);
  EXPECT_EQ(dd_find_table_node("qaord100.cust"), nullptr);
}

// The word is a sum of one part per character. The first gives 1 for '0', 2 for '1' and 3 for
// anything else or nothing. The second and third give r=1, c=2, n=3, t=4, shifted by 2 and by 5,
// with 5 for the unknown letter x. A fourth '0' adds 0x100 and a fifth '1' adds 0x1000. So "1rr01"
// is 2 + 4 + 32 + 256 + 4096 = 4390, and a text that ends early just lacks the later parts.
TEST_F(Lookup, ReferenceModeWords) {
  struct {
    const char* text;
    uint16_t mode;
  } cases[] = {
      {"1rr01", 2 + 4 + 32 + 0x100 + 0x1000},  // 4390
      {"0", 1}, {"1", 2}, {"x", 3}, {"", 3},
      {"1r", 2 + (1 << 2)},
      {"0cn", 1 + (2 << 2) + (3 << 5)},
      {"2tt10", 3 + (4 << 2) + (4 << 5)},
      {"9xc1", 3 + (5 << 2) + (2 << 5)},
      {"1nn00", 2 + (3 << 2) + (3 << 5) + 0x100},
  };
  for (const auto& c : cases) EXPECT_EQ(dd_parse_refmode(c.text), c.mode) << c.text;
  EXPECT_EQ(dd_parse_refmode("1rr01"), 4390);
}

TEST_F(Lookup, ReferencesFromAndTo) {
  // dd_find_reference searches loaded tables only and reads no file, so the explicit dd_read_table
  // has to come first.
  EXPECT_EQ(dd_find_reference("qaord100.cust"), nullptr) << "the table is not loaded";
  ASSERT_NE(dd_read_table("qaord100"), nullptr);
  dd_reference* r = dd_find_reference("qaord100.cust");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->from, "qaord100.cust");
  EXPECT_STREQ(r->to, "qacus100.code");
  EXPECT_STREQ(r->err, "no customer");
  EXPECT_EQ(r->mode, 4390);
  EXPECT_EQ(r->column, dd_find_column("qaord100.cust"));
  EXPECT_EQ(r->table, dd_find_table_cached("qaord100"));
  EXPECT_EQ(dd_find_reference("qaord100.odate"), nullptr);
  EXPECT_EQ(dd_find_reference("qaord100cust"), nullptr);

  // Starts at -1 so that the 0 checked below must have been written by the failing look-ups.
  int n = -1;
  EXPECT_EQ(dd_references_to("qacus100", &n), nullptr) << "not a full column name";
  EXPECT_EQ(dd_references_to("qacus100.code", &n), nullptr) << "not loaded";
  EXPECT_EQ(n, 0);
  // The referring table qaord100 is already loaded, but the list of references to a column is
  // available only once the table they point to is loaded as well.
  ASSERT_NE(dd_read_table("qacus100"), nullptr);
  dd_reference** in = dd_references_to("qacus100.code", &n);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(n, 2);
  // The list holds the same objects that the look-up from the referring side returns, not copies,
  // with cust before agent.
  EXPECT_EQ(in[0], dd_find_reference("qaord100.cust"));
  EXPECT_EQ(in[1], dd_find_reference("qaord100.agent"));
}

TEST_F(Lookup, Domains) {
  EXPECT_EQ(dd_find_domain_cached("qaname"), nullptr);
  dd_domain* d = dd_find_domain("qaname");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dd_find_domain_cached("qaname"), d);
  EXPECT_EQ(dd_find_domain("qanosuch"), nullptr);
  EXPECT_EQ(dd_find_domain("q"), nullptr);
  EXPECT_EQ(d->type, DD_STRING);
  EXPECT_EQ(d->clen, 30);
  EXPECT_STREQ(dd_domain_full_name(d, nullptr), "qaname");
  dd_package* p = dd_domain_package_of(d);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->package, "qa");
  // split_packed_strings sets the five pointers from the domain's packed texts; a text that is not
  // given becomes an empty string, as texts[1] shows.
  const char* texts[5];
  split_packed_strings(dd_find_domain("qacode"), texts);
  EXPECT_STREQ(texts[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  EXPECT_STREQ(texts[1], "");
  EXPECT_STREQ(texts[4], "A code of letters and digits");
  split_packed_strings(dd_find_domain("qaprice"), texts);
  EXPECT_STREQ(texts[2], "ZZZZZZ9.99");
  EXPECT_STREQ(texts[3], "9999999.99");
  // The hidden columns' domains belong to no package.
  dd_column* lock = dd_find_column("qacus100._dlock");
  ASSERT_NE(lock, nullptr);
  EXPECT_STREQ(dd_domain_full_name(lock->domain, nullptr), "Dom.dlock");
}

// The two domains differ in kind. A status value must match one constant, so 0 and 3 are refused.
// A flags value is a set of bits, Red 1, Green 2 and Blue 4, whose texts are joined by a slash: 5
// gives "Red/Blue" and 0 is valid with an empty text. One unknown bit refuses the whole value, as
// in 9 = 8 + 1.
TEST_F(Lookup, EnumerationTexts) {
  dd_domain* status = dd_find_domain("qastatus");
  dd_domain* flags = dd_find_domain("qaflags");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(flags, nullptr);
  struct {
    dd_domain* d;
    int32_t value;
    int language;
    int valid;
    const char* text;
  } cases[] = {
      {status, 1, '2', 1, "Open"},       {status, 2, '1', 1, "Geschlossen"},
      {status, 5, '2', 1, "On ~ hold"},  {status, 5, -1, 1, "On ~ hold"},  // the user's language: 2
      {status, 3, '2', 0, ""},           {status, 0, '2', 0, ""},
      {flags, 0, '2', 1, ""},            {flags, 3, '2', 1, "Red/Green"},
      {flags, 5, '2', 1, "Red/Blue"},    {flags, 7, -1, 1, "Red/Green/Blue"},
      {flags, 8, '2', 0, ""},            {flags, 9, '2', 0, ""},
  };
  for (const auto& c : cases) {
    // The junk shows that the buffer is overwritten with an empty text even when the value is
    // refused.
    char out[64] = "junk";
    EXPECT_EQ(enum_value_text(c.d, c.value, c.language, out, sizeof out), c.valid) << c.value;
    EXPECT_STREQ(out, c.text) << c.value;
  }
  // Room for four characters and the null: the text is cut to fit, and the value still counts as
  // valid.
  char small[5];
  EXPECT_EQ(enum_value_text(flags, 7, '2', small, sizeof small), 1);
  EXPECT_STREQ(small, "Red/");
  EXPECT_EQ(enum_value_text(status, 1, '9', nullptr, 0), 0);
  EXPECT_TRUE(logged("Language 9 error in domain 'qastatus'")) << log_text();
  // "Geschlossen", the text of value 2 in language 1, has 11 characters.
  EXPECT_EQ(get_enum_def(status, '1')->maxlen, 11);
  EXPECT_EQ(enum_value_text(dd_find_domain("qaname"), 1, '2', nullptr, 0), 0);
}

TEST_F(Lookup, EnumerationValues) {
  dd_domain* status = dd_find_domain("qastatus");
  dd_domain* flags = dd_find_domain("qaflags");
  EXPECT_EQ(enum_value_by_name(status, "closed"), 2);
  // An unknown constant gives 0, which is not a value of this domain.
  EXPECT_EQ(enum_value_by_name(status, "nosuch"), 0);
  EXPECT_EQ(enum_value_by_name(flags, "blue"), 4);
  int32_t lo = -1, hi = -1;
  // The range gives the bounds only, not a promise that each number between them is valid: 3 lies
  // within 1 to 5 but has no constant. For flags it runs from the empty set to all bits, 1 + 2 + 4
  // = 7. Either result pointer may be null.
  enum_value_range(status, &lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 5);
  enum_value_range(flags, &lo, nullptr);
  enum_value_range(flags, nullptr, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 7);
}

TEST_F(Lookup, DottedConstantsAmongLoadedPackages) {
  int32_t v = -1;
  EXPECT_EQ(dd_find_enum_domain("qastatus.closed", &v), nullptr) << "no package is loaded";
  EXPECT_EQ(v, 0);
  // The failed search must not have loaded the package as a side effect.
  EXPECT_EQ(dd_find_domain_cached("qastatus"), nullptr);
  ASSERT_NE(dd_read_domain("qa"), nullptr);
  struct {
    const char* dotted;
    const char* domain;
    int32_t value;
  } cases[] = {
      {"qastatus.closed", "status", 2}, {"qaflags.blue", "flags", 4},
      {"qadot.kind.a.b", "dot.kind", 1},  // the split moves left past the constant's point
      {"qadot.kind.c", "dot.kind", 2},    {"qastatus.nosuch", nullptr, 0},
      {"qaname.x", nullptr, 0},            // not an enumerate
      {"nodots", nullptr, 0},              {"qanosuch.a", nullptr, 0},
  };
  for (const auto& c : cases) {
    dd_domain* d = dd_find_enum_domain(c.dotted, &v);
    EXPECT_STREQ(d ? d->name : nullptr, c.domain) << c.dotted;
    // v is shared by the cases, so a miss has to reset it to 0 or the value of the case before
    // would show here.
    EXPECT_EQ(v, c.value) << c.dotted;
  }
}

// Defaults are rendered by column type: enumerates and sets as their number rather than their
// text, floating values with six decimals, and fixed-length strings padded with blanks, so "B1" in
// a field of three becomes "B1 ". A combined column such as olkey gives an empty text.
TEST_F(Lookup, DefaultValuesAsText) {
  ASSERT_NE(dd_read_table("qaord110"), nullptr);
  ASSERT_NE(dd_read_table("qbitm100"), nullptr);
  ASSERT_NE(dd_read_table("qacus100"), nullptr);
  struct {
    const char* column;
    const char* text;
  } cases[] = {
      {"qacus100.status", "1"},
      {"qacus100.flags", "3"},
      {"qacus100.name", "nobody                        "},
      {"qacus100.code", "        "},
      {"qacus100._compnr", "-1"},
      {"qacus100._dlock", "0"},
      {"qaord100.total", "12.500000"},
      {"qaord100.rate", "-1.250000"},
      {"qaord110.qty", "7"},
      {"qaord110.batch", "B1 "},
      {"qbitm100.vec", "xy  "},
      {"qbitm100.text", "abc       "},
      {"qaord110.olkey", ""},
  };
  for (const auto& c : cases) {
    dd_column* col = dd_find_column(c.column);
    ASSERT_NE(col, nullptr) << c.column;
    char out[64] = "junk";
    _defa_domain(dd_table_by_name(c.column), col, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.column;
  }
  // A copy is altered so that the loaded dictionary's own column stays intact. The log prints the
  // type in octal, so 15 appears as 017.
  dd_column odd = *dd_find_column("qacus100.status");
  odd.type = 15;
  char out[8] = "junk";
  _defa_domain(dd_read_table("qacus100"), &odd, out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(logged("unknown type in defa domain 017")) << log_text();
}

}  // namespace
