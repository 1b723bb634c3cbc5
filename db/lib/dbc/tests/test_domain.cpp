// Domain checks of column values on columns and domains built here: empty
// values and the must-be-filled flag, ranges, digits before the point,
// legal and illegal characters, case, arrays, combined columns and the
// domaincheck switch.
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_domain.h"
#include "db/lib/qpd/tests/dd_fixture.h"

namespace {

// Allocator handed to expr_compile for the compiled range. It has to stay on the calloc family,
// because the fixture's destructor releases the range with free.
void* heap(size_t n) { return calloc(1, n); }

// One domain and one column of it at offset 0 of a row.
struct fixture_column {
  dd_domain dom{};
  dd_column col{};
  std::string texts;
  // clen is the size of one element and the column's size covers all of them: clen 4 with depth 4
  // gives 16 bytes. A depth above 1 also sets the array flag. Without a range expression,
  // dom.range stays 0.
  fixture_column(uint8_t type, int16_t clen, const char* range = nullptr, uint8_t flags = 0, uint8_t depth = 1) {
    dom.type = type;
    dom.clen = clen;
    if (range) dom.range = expr_compile(range, heap);
    col.domain = &dom;
    col.type = type;
    col.flags = flags | (depth > 1 ? DDC_ARRAY : 0);
    col.dept = depth;
    col.size = uint16_t(clen * depth);
    std::strcpy(col.name, "qatst100.value");
  }
  ~fixture_column() {
    // Values up to EXPR_TRUE are no addresses, so only a larger one is freed.
    if (dom.range > EXPR_TRUE) free(reinterpret_cast<void*>(dom.range));
  }
  // A copy would keep pointing at the domain of the original, and both destructors would free the
  // same range.
  fixture_column(const fixture_column&) = delete;
  fixture_column& operator=(const fixture_column&) = delete;
  // Packs the texts as NUL-terminated strings in a row: legal characters, illegal characters, then
  // three empty ones. "ABC" with no illegal characters becomes ABC and five NULs. The domain
  // points into the member string, so the buffer lives as long as the fixture.
  void chars(const char* legal, const char* illegal) {
    texts = std::string(legal) + '\0' + illegal + '\0' + '\0' + '\0' + '\0';
    dom.texts = texts.data();
  }
};

// The value is copied without its NUL and the rest stays blank, as in a stored text column. The
// value must fit in len plus the 8 spare bytes.
std::vector<uint8_t> text_row(const char* v, int len) {
  std::vector<uint8_t> row(size_t(len) + 8, ' ');
  std::memcpy(row.data(), v, std::strlen(v));
  return row;
}
std::vector<uint8_t> double_row(double v) {
  std::vector<uint8_t> row(16, 0);
  std::memcpy(row.data(), &v, 8);
  return row;
}
// Integers are stored big-endian, 4 bytes each, so element i starts at offset 4 * i; double_row by
// contrast keeps the machine's own byte order.
std::vector<uint8_t> long_row(std::vector<int32_t> vs) {
  std::vector<uint8_t> row(vs.size() * 4 + 8, 0);
  for (size_t i = 0; i < vs.size(); ++i) dd_put_be32(row.data() + 4 * i, uint32_t(vs[i]));
  return row;
}

class DomainCheck : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    // The switch is global, so it is set for each test and cleared afterwards, lest it leak into
    // other suites.
    al_settings.domaincheck = 1;
  }
  void TearDown() override {
    al_settings.domaincheck = 0;
    DictTest::TearDown();
  }
};

TEST_F(DomainCheck, StringCharacterChecks) {
  struct tcase {
    const char* legal;
    const char* illegal;
    char convert;
    const char* value;
    int valid;
    const char* log;
  };
  // A blank is accepted although the legal set ABC lacks it. Conversion 'u' objects to lower-case
  // letters but not to digits, and a conversion letter such as 'x' checks nothing. The logged
  // value shows the full column width of 6, blanks included.
  const tcase cases[] = {
      {"ABC", "", 0, "A B", 1, nullptr},
      {"ABC", "", 0, "ABD", 0, "qatst100.value not according to LECH (value 'ABD   ')"},
      {"", "#;", 0, "AB;", 0, "qatst100.value not according to ILCH (value 'AB;   ')"},
      {"", "#;", 0, "AB", 1, nullptr},
      {"", "", 'u', "AB12", 1, nullptr},
      {"", "", 'u', "ABc", 0, "qatst100.value not according to CONV (u) (value 'ABc   ')"},
      {"", "", 'l', "abC", 0, "qatst100.value not according to CONV (l) (value 'abC   ')"},
      {"", "", 'x', "abC", 1, nullptr},
  };
  for (const tcase& t : cases) {
    SCOPED_TRACE(t.value);
    // Each case starts with an empty log, so a line from an earlier case can neither satisfy nor
    // spoil the expectation.
    dd_test_log().clear();
    fixture_column f(DD_STRING, 6);
    f.chars(t.legal, t.illegal);
    f.dom.convert = t.convert;
    auto row = text_row(t.value, 6);
    EXPECT_EQ(dd_check_value(&f.col, row.data()), t.valid);
    if (t.log) {
      EXPECT_TRUE(logged(t.log)) << log_text();
    } else {
      EXPECT_TRUE(dd_test_log().empty()) << log_text();
    }
  }
}

TEST_F(DomainCheck, EmptyValuesFailOnlyWhenTheyMustBeFilled) {
  fixture_column s(DD_STRING, 4, nullptr, DDC_MANDATORY);
  auto blanks = text_row("", 4);
  EXPECT_EQ(dd_check_value(&s.col, blanks.data()), 0);
  EXPECT_TRUE(logged("qatst100.value not according to MUST_BE_FILLED (value '    ')")) << log_text();
  s.col.flags = 0;
  EXPECT_EQ(dd_check_value(&s.col, blanks.data()), 1);
  // An empty number passes its range unless it must be filled.
  fixture_column l(DD_LONG, 4, "$$ > 10");
  // Zero counts as empty for a number. It would fail $$ > 10, but the range is not applied to an
  // empty value; with the mandatory flag the same zero fails, and the log names MUST_BE_FILLED
  // rather than RANG.
  auto zero = long_row({0});
  EXPECT_EQ(dd_check_value(&l.col, zero.data()), 1);
  l.col.flags = DDC_MANDATORY;
  EXPECT_EQ(dd_check_value(&l.col, zero.data()), 0);
  EXPECT_TRUE(logged("qatst100.value not according to MUST_BE_FILLED (value 0)"));
}

TEST_F(DomainCheck, RangesOfNumbersAndTexts) {
  fixture_column l(DD_LONG, 4, "$$ >= 1 and $$ <= 100");
  ASSERT_NE(l.dom.range, 0u);
  EXPECT_EQ(dd_check_value(&l.col, long_row({50}).data()), 1);
  EXPECT_EQ(dd_check_value(&l.col, long_row({-7}).data()), 0);
  EXPECT_TRUE(logged("qatst100.value not according to RANG (value -7)")) << log_text();
  fixture_column s(DD_STRING, 3, "$$ <> \"BAD\"");
  EXPECT_EQ(dd_check_value(&s.col, text_row("OK", 3).data()), 1);
  EXPECT_EQ(dd_check_value(&s.col, text_row("BAD", 3).data()), 0);
  EXPECT_TRUE(logged("not according to RANG (value 'BAD')")) << log_text();
}

TEST_F(DomainCheck, DigitsBeforeThePoint) {
  fixture_column d(DD_DOUBLE, 8);
  // Three digits allow values below 1000: 999.99 passes and 1000.0 is the first to fail. The
  // negative -5000.0 passes as well.
  d.dom.digv = 3;
  EXPECT_EQ(dd_check_value(&d.col, double_row(999.99).data()), 1);
  EXPECT_EQ(dd_check_value(&d.col, double_row(-5000.0).data()), 1);
  EXPECT_EQ(dd_check_value(&d.col, double_row(1000.0).data()), 0);
  EXPECT_TRUE(logged("qatst100.value not according to DIGV (value 1000.000000)")) << log_text();
}

TEST_F(DomainCheck, ArrayElementFailsAndIsLoggedOnce) {
  fixture_column a(DD_LONG, 4, "$$ < 10", 0, 4);
  EXPECT_EQ(dd_check_value(&a.col, long_row({1, 2, 3, 4}).data()), 1);
  dd_test_log().clear();
  // Both 30 and 40 break the range, but checking stops at the first bad element, so the log holds
  // one line and it names 30.
  EXPECT_EQ(dd_check_value(&a.col, long_row({1, 2, 30, 40}).data()), 0);
  ASSERT_EQ(dd_test_log().size(), 1u) << log_text();
  EXPECT_TRUE(logged("(value 30)"));
}

TEST_F(DomainCheck, MultibyteCharactersCountAsOne) {
  // A four-byte character is legal when it stands in the legal characters.
  const char wide[] = "\x9B\x01\x02\x03";
  std::string legal = std::string("A") + wide;
  fixture_column m(DD_MBSTRING, 8);
  m.chars(legal.c_str(), "");
  auto ok = text_row((std::string("A") + wide + "A").c_str(), 8);
  EXPECT_EQ(dd_check_value(&m.col, ok.data()), 1) << log_text();
  // Differs from the legal character in its last byte only, so all four bytes have to take part in
  // the comparison.
  auto other = text_row("A\x9B\x01\x02\x04", 8);
  EXPECT_EQ(dd_check_value(&m.col, other.data()), 0);
  // A byte inside a four-byte character of the set is no character of it.
  fixture_column inner(DD_MBSTRING, 8);
  // 0x41 is the letter A, so a plain byte search through the set would wrongly find it. The set is
  // used once as legal characters, where A must fail, and once as illegal ones, where A must pass.
  inner.chars("\x9B\x41\x42\x43", "");
  EXPECT_EQ(dd_check_value(&inner.col, text_row("A", 8).data()), 0);
  fixture_column inner_il(DD_MBSTRING, 8);
  inner_il.chars("", "\x9B\x41\x42\x43");
  EXPECT_EQ(dd_check_value(&inner_il.col, text_row("A", 8).data()), 1);
  // Its lead byte alone is no match.
  fixture_column b(DD_MBSTRING, 8);
  b.chars("", "\x9B\x05\x05\x05");
  // The row holds 9B 01 02 03 and the illegal character is 9B 05 05 05: they share only the lead
  // byte.
  EXPECT_EQ(dd_check_value(&b.col, ok.data()), 1) << log_text();
}

TEST_F(DomainCheck, RowsAndTheSwitch) {
  fixture_column good(DD_LONG, 4, "$$ < 10");
  fixture_column bad(DD_LONG, 4, "$$ < 10");
  bad.col.offset = 4;
  std::strcpy(bad.col.name, "qatst100.other");
  // The columns are copied after the offset and name of the second are set. The copies still point
  // at the domains inside good and bad, which must therefore outlive the table.
  dd_column cols[2] = {good.col, bad.col};
  dd_table t{};
  t.columns = cols;
  t.ncols = 2;
  auto row = long_row({1, 99});
  // The first long, 1, is within the range; the second, 99 at offset 4, is not, and one failing
  // column fails the whole row.
  EXPECT_EQ(dd_check_row(&t, row.data()), 0);
  EXPECT_STREQ(dd_check_columns(&t, row.data()), "qatst100.other");
  EXPECT_EQ(dd_check_column(&cols[1], row.data()), 0);
  al_settings.domaincheck = 0;
  EXPECT_EQ(dd_check_enabled(), 0);
  EXPECT_EQ(dd_check_row(&t, row.data()), 1);
  EXPECT_EQ(dd_check_column(&cols[1], row.data()), 1);
  // The report of the first failing column ignores the switch.
  EXPECT_STREQ(dd_check_columns(&t, row.data()), "qatst100.other");
  auto fine = long_row({1, 2});
  // A null result means that no column failed; otherwise the name of the first failing column is
  // returned.
  EXPECT_EQ(dd_check_columns(&t, fine.data()), nullptr);
}

TEST_F(DomainCheck, CombinedColumnChecksItsParts) {
  fixture_column a(DD_LONG, 4, "$$ < 10");
  fixture_column b(DD_LONG, 4, "$$ < 10");
  b.col.offset = 4;
  // The list of parts ends with a null pointer instead of carrying a count.
  dd_column* parts[] = {&a.col, &b.col, nullptr};
  dd_column comb{};
  comb.children = parts;
  // The combined column gets no domain of its own, so the result comes from its parts alone: 20
  // breaks the range of the second part and fails the whole.
  comb.type = DD_COMBINED;
  std::strcpy(comb.name, "qatst100.both");
  EXPECT_EQ(dd_check_value(&comb, long_row({1, 2}).data()), 1);
  EXPECT_EQ(dd_check_value(&comb, long_row({1, 20}).data()), 0);
}

}  // namespace
