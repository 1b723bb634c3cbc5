// Key comparison by dictionary types, rounding of double columns and form
// field defaults through the dictionary and form hooks of the tests.
#include <cstring>

#include "builtins/tests/test_fmt_fixture.h"

namespace fmttest {
namespace {

// Calls key.compare, table.round and set.fields.default through the harness and checks their
// results, the symbols they change and the fatal texts they leave. The dictionary and form hooks
// are plain functions, so a test hands them their answers through the globals g_column and
// g_fields, which must be set before the call. TearDown installs an empty hook set, so no later
// test reaches these hooks.
class RecordTest : public FmtTest {
 protected:
  void TearDown() override {
    bi_hooks_install({});
    FmtTest::TearDown();
  }
  // A long array holding the field descriptions, three longs each.
  symbol* spec(std::vector<int32_t> v) {
    symbol* a = h.array(SYMF_LONG, {static_cast<int32_t>(v.size())});
    memcpy(a->value.lp, v.data(), 4 * v.size());
    return a;
  }
  // Works on an unsigned copy, so a negative value gives its two's complement bytes, highest
  // first: -1 becomes FF FF FF FF.
  static std::string be32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  }
};

TEST_F(RecordTest, KeyCompare) {
  // Counted from 1: text at 1 to 2, integer at 3 to 6, one character at 7. The integer puts one
  // first (-1 < 1), the last character puts two first ('a' < 'x'), so the result tells which field
  // decided.
  std::string one = "AB" + be32(-1) + "x";
  std::string two = "AB" + be32(1) + "a";
  struct Case {
    std::string k1, k2;
    std::vector<int32_t> spec;
    int32_t fields, want;
  } cases[] = {
      {one, one, {1, 2, 1, 3, 4, 3, 7, 1, 1}, 3, 0},
      {one, two, {1, 2, 1, 3, 4, 3, 7, 1, 1}, 3, -1},
      {two, one, {1, 2, 1, 3, 4, 3}, 2, 1},
      {one, two, {7, 1, 1, 3, 4, 3}, 2, 1},    // the text decides before the integer
      {one, two, {1, 2, 13, 3, 4, 3}, 2, 0},   // type 13 ends the comparison
      {one, two, {3, 4, 3}, 0, 0},             // no fields
      {"\x01\x02", "\x01\x03", {1, 2, 2}, 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lcall("key.compare", {h.str(c.k1), h.str(c.k2), spec(c.spec), h.lng(c.fields)}), c.want)
        << c.fields << " " << c.spec[0];
  EXPECT_TRUE(h.fatal_texts.empty());
  double x = 1.5, y = 2.5;
  std::string dx(reinterpret_cast<char*>(&x), 8), dy(reinterpret_cast<char*>(&y), 8);
  EXPECT_EQ(lcall("key.compare", {h.str(dx), h.str(dy), spec({1, 8, 5}), h.lng(1)}), -1);
}

TEST_F(RecordTest, KeyCompareRefusesFieldsOutsideTheKeys) {
  // The keys have 8 characters: position 6 with length 4 would end at 9, and 7 with length 4 at
  // 10. The last case claims two fields but gives one triple.
  struct Case {
    std::vector<int32_t> spec;
    int32_t fields;
  } cases[] = {{{6, 4, 1}, 1}, {{0, 2, 1}, 1}, {{7, 4, 3}, 1}, {{1, -1, 1}, 1}, {{1, 1, 1}, 2}};
  for (const Case& c : cases) {
    // A refusal returns 0, the same as equal keys, so only the fatal text tells them apart and it
    // must be counted per case.
    h.fatal_texts.clear();
    EXPECT_EQ(lcall("key.compare", {h.str("abcdefgh"), h.str("abcdefgh"), spec(c.spec), h.lng(c.fields)}), 0);
    EXPECT_EQ(h.fatal_texts.size(), 1u) << c.spec[0] << "," << c.spec[1];
  }
}

symbol* g_column = nullptr;
int columns(process_record*, const char* table, bi_double_column* out, int) {
  if (std::string(table) != "ttdsl100") return 0;
  out[0] = {g_column, 2, 1};
  return 1;
}

TEST_F(RecordTest, TableRoundRoundsTheDoubleColumns) {
  // The double nearest to 1.005 lies slightly below it, so the 1.01 expected later needs rounding
  // that makes up for this.
  g_column = h.dbl(1.005, "ttdsl100.amnt");
  symbol* other = h.dbl(1.005, "ttdsl101.amnt");
  EXPECT_EQ(lcall("table.round", {}), 0);  // no dictionary: nothing found
  EXPECT_EQ(g_column->value.d, 1.005);
  static const bi_dict_hooks dict = {.double_columns = columns};
  bi_hooks_install({.dict = &dict});
  // The hook answers only to ttdsl100, so the column changes only if the text with its extra
  // leading t leads to that table.
  EXPECT_EQ(lcall("table.round", {other, h.str("tttdsl100")}), 0);
  EXPECT_DOUBLE_EQ(g_column->value.d, 1.01);
  EXPECT_EQ(other->value.d, 1.005);
  g_column->value.d = 2.344;
  EXPECT_EQ(lcall("table.round", {g_column}), 0);
  EXPECT_DOUBLE_EQ(g_column->value.d, 2.34);
  snprintf(h.proc->main_table, sizeof h.proc->main_table, "ttdsl100");
  g_column->value.d = 3.999;
  EXPECT_EQ(lcall("table.round", {}), 0);
  EXPECT_DOUBLE_EQ(g_column->value.d, 4.0);
}

std::vector<bi_form_field> g_fields;
int fields(process_record*, bi_form_field* out, int max) {
  int n = 0;
  for (const bi_form_field& f : g_fields)
    if (n < max) out[n++] = f;
  return n;
}
// Fills all three forms whatever the field's type; the caller picks the fitting one, 42 for the
// long and 2.5 for the double.
int default_of(const bi_form_field*, int kind, int32_t* l, double* d, char* text, int32_t size) {
  *l = 42;
  *d = 2.5;
  snprintf(text, static_cast<size_t>(size), "dflt");
  return kind ? 0 : -1;
}

TEST_F(RecordTest, SetFieldsDefault) {
  EXPECT_EQ(lcall("set.fields.default", {}), -1);
  symbol* l = h.lng(7, "l");
  symbol* s = h.str("old text", 8, 0, "s");
  symbol* arr = h.array(SYMF_DOUBLE, {3}, "arr");
  arr->value.dp[1] = 9;
  // s has no default function and must end up empty. Elements count from 1, so the 2 means dp[1],
  // which held 9.
  g_fields = {{l, "l", 0, 0, default_of, nullptr}, {s, "s", 0, 0, nullptr, nullptr}, {arr, "arr", 2, 0, default_of, nullptr}};
  static const bi_frm_hooks frm = {.form_fields = fields};
  bi_hooks_install({.frm = &frm});
  EXPECT_EQ(lcall("set.fields.default", {}), 0);
  EXPECT_EQ(l->value.l, 42);
  EXPECT_EQ(std::string(s->value.s, strnlen(s->value.s, 8)), "");
  EXPECT_EQ(arr->value.dp[1], 2.5);
  g_fields = {{arr, "arr", 4, 0, nullptr, nullptr}};
  EXPECT_EQ(lcall("set.fields.default", {}), -1);
  ASSERT_EQ(h.fatal_texts.size(), 1u);
  EXPECT_EQ(h.fatal_texts[0], "element 4 of (arr) out of dims");
}

}  // namespace
}  // namespace fmttest
