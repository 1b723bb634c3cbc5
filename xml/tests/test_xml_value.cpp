// Typed values: "dt" codes and names, array kinds, column types, numbers
// in 32 bits, and the date-time, date and time texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "xml/xml_read.h"
#include "xml/xml_value.h"

namespace {

// The names that xml_type_name returns are not all valid "dt" values. It gives "datetime" for 13
// and "binbase64" for 19, yet both spellings read back as 0 here; the attribute needs "dateTime"
// and "bin.base64", and case counts.
TEST(XmlValue, DataTypeCodesAndNames) {
  xml_store* s = xml_store_create(0);
  struct Case {
    const char* dt;  // null: no attribute
    int code;
  } cases[] = {{nullptr, 1}, {"int", 6},      {"i4", 6},          {"datetime", 0}, {"dateTime", 13},
               {"dateTime.tz", 14}, {"binbase64", 0}, {"bin.base64", 19}, {"String", 0},  {"fixed", 18}};
  for (const Case& c : cases) {
    XmlNode* e = xml_node(xml_new_element("v", 0, s));
    if (c.dt) xml_attribute_set(s, e, "dt", c.dt);
    EXPECT_EQ(xml_data_type(e), c.code) << (c.dt ? c.dt : "(none)");
  }
  // Code 0 means no type at all, for a text node or null. An element without "dt" is different: it
  // counts as a string, code 1.
  EXPECT_EQ(xml_data_type(xml_node(xml_new_text("t", 0, s))), 0);
  EXPECT_EQ(xml_data_type(nullptr), 0);
  EXPECT_STREQ(xml_type_name(13), "datetime");
  EXPECT_STREQ(xml_type_name(19), "binbase64");
  EXPECT_STREQ(xml_type_name(20), "null");
  int32_t a = xml_new_element("a", 0, s);
  EXPECT_EQ(xml_is_array(a, s), 0);
  xml_attribute_set(s, xml_node(a), "ct", "array");
  EXPECT_EQ(xml_is_array(a, s), 1);
  xml_attribute_set(s, xml_node(a), "ct", "elements");
  EXPECT_EQ(xml_is_array(a, s), 2);
  // Ids are multiples of four, so a + 2 names no node. The answer is then 0, the same as for an
  // element without "ct".
  EXPECT_EQ(xml_is_array(a + 2, s), 0);
  xml_store_destroy(s);
}

// Several column types share one code: 1 and 11 give 3, 3 and 12 give 6, 6 and 14 give 1. Column
// type 13 has no counterpart, which shows as code 0 and a null name.
TEST(XmlValue, ColumnTypes) {
  struct Case {
    int column, code;
    const char* name;
  } cases[] = {{1, 3, "ui1"}, {11, 3, "ui1"}, {2, 4, "i2"},  {3, 6, "i4"},      {12, 6, "i4"}, {4, 10, "r4"},
               {5, 11, "r8"}, {6, 1, "string"}, {14, 1, "string"}, {7, 15, "date"}, {8, 13, "dateTime"}, {13, 0, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(xml_column_data_type(c.column), c.code) << c.column;
    if (c.name)
      EXPECT_STREQ(xml_column_type_name(c.column), c.name);
    else
      EXPECT_EQ(xml_column_type_name(c.column), nullptr);
  }
}

TEST(XmlValue, NumbersInThirtyTwoBits) {
  struct Case {
    const char* text;
    int32_t v;
  } cases[] = {{"4294967295", 2147483647}, {"-4294967295", INT32_MIN}, {"  42xyz", 42}, {"", 0}, {"-7", -7}};
  // Text beyond 32 bits is clamped to the nearer end of the range. Leading blanks are skipped and
  // reading stops at the first character that is no digit, so "  42xyz" gives 42.
  for (const Case& c : cases) EXPECT_EQ(xml_atol(c.text), c.v) << c.text;
  EXPECT_EQ(xml_dtol(3.9), 3);
  EXPECT_EQ(xml_dtol(-3.9), -3);
  // Doubles do not clamp as texts do: a value out of range on either side, or NaN, becomes
  // INT32_MIN, so even +1e12 turns negative.
  EXPECT_EQ(xml_dtol(1e12), INT32_MIN);
  EXPECT_EQ(xml_dtol(-1e12), INT32_MIN);
  EXPECT_EQ(xml_dtol(std::nan("")), INT32_MIN);
  EXPECT_DOUBLE_EQ(xml_atof("2.5"), 2.5);
}

TEST(XmlValue, TimeTexts) {
  EXPECT_EQ(xml_datetime_value("2001-02-03T04:05:06"), 981173106);
  EXPECT_EQ(xml_datetime_value("2001-02-03T04:05:06-01:30"), 981173106 - 5400);
  // Blanks around the fields are ignored and a missing time means midnight: 11356 days after
  // 1970-01-01, times 86400, is 981158400.
  EXPECT_EQ(xml_datetime_value(" 2001 - 02 - 03 "), 981158400);
  // Failure is reported as 0, which is also the count for the start of 1970, so a caller cannot
  // tell the two apart. The year 2100 needs 4102444800 seconds, above the limit of 2147483647.
  EXPECT_EQ(xml_datetime_value(""), 0);
  EXPECT_EQ(xml_datetime_value(std::string(130, '1').c_str()), 0);
  EXPECT_EQ(xml_datetime_value("2100-01-01T00:00:00"), 0);  // beyond 32 bits
  EXPECT_EQ(xml_date_value("2001-02-03"), date_to_daynum(2001, 2, 3));
  // Dates are day numbers, not seconds, and failure is -1 here instead of 0. February 2001 has 28
  // days.
  EXPECT_EQ(xml_date_value("2001-02-30"), -1);
  EXPECT_EQ(xml_time_value("01:02:03"), 3723);
  EXPECT_EQ(xml_time_value("01:02:03-01:00"), 3723 - 3600);
  char buf[32];
  struct Case {
    int code;
    int32_t v;
    const char* text;
  } cases[] = {{16, 3723, "01:02:03"}, {16, 3599, "00:59:59"}, {13, 981173106, "2001-02-03T04:05:06"},
               {15, date_to_daynum(2001, 2, 3), "2001-02-03"}};
  for (const Case& c : cases) {
    // Fatal on failure, because buf would otherwise be compared without having been written for
    // this case.
    ASSERT_TRUE(xml_format_time_value(c.code, c.v, buf, sizeof buf)) << c.text;
    EXPECT_STREQ(buf, c.text);
  }
  // False comes back both for a value that is no date, such as day -5, and for a code that is no
  // date or time type, such as 12.
  EXPECT_FALSE(xml_format_time_value(15, -5, buf, sizeof buf));
  EXPECT_FALSE(xml_format_time_value(12, 1, buf, sizeof buf));
}

// ---- values of 4GL storage ----

XmlNode* parse(const char* doc, xml_store* s) {
  char msg[XML_MESSAGE];
  XmlNode* n = xml_parse_string(doc, std::strlen(doc), msg, s, nullptr);
  // A fatal assertion needs a function returning void, so a failed parse is only reported here and
  // the null still goes to the caller. The nodes belong to the store and go with it.
  EXPECT_NE(n, nullptr) << msg;
  return n;
}

TEST(XmlValue, ReadScalarsByTypeAndKind) {
  xml_store* s = xml_store_create(0);
  // The type decides how the text is understood, the kind how the result is stored. "4294967295"
  // as type 6 clamps as a long but stays whole as a double, while "1e12" as type 10 becomes
  // INT32_MIN as a long, the way xml_dtol converts. Date-times and times read as strings give the
  // number, not the original text.
  struct Case {
    const char* text;
    int type;
    int32_t as_long;
    double as_double;
    const char* as_string;  // null: nothing stored
  } cases[] = {
      {"42", 1, 42, 42, "42"},
      {"4294967295", 6, 2147483647, 4294967295.0, "4294967295"},
      {"-7.9", 11, -7, -7.9, "-7.9"},
      {"-7.9", 6, -7, -7.9, "-7.9"},
      {"1e12", 10, INT32_MIN, 1e12, "1e12"},
      {"2001-02-03T04:05:06", 13, 981173106, 981173106, "981173106"},
      {"2001-02-03", 15, date_to_daynum(2001, 2, 3), double(date_to_daynum(2001, 2, 3)), nullptr},
      {"01:02:03", 16, 3723, 3723, "3723"},
      {"x", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::string doc = std::string("<v>") + c.text + "</v>";
    XmlNode* v = parse(doc.c_str(), s);
    int32_t l = -1;
    double d = -1;
    char str[16];
    std::memset(str, 'z', sizeof str);
    // The result is the number of bytes stored: 4 for a long, 8 for a double, and the text length
    // plus its NUL for a string.
    int32_t nl = xml_read_values(v, 0, nullptr, c.type, &l, 4, 1, XML_KIND_LONG);
    int32_t nd = xml_read_values(v, 0, nullptr, c.type, &d, 8, 1, XML_KIND_DOUBLE);
    int32_t ns = xml_read_values(v, 0, nullptr, c.type, str, sizeof str, 1, XML_KIND_STRING);
    // Type 0 stores nothing for any kind, so the long keeps the -1 it was preset to.
    if (c.type == 0) {
      EXPECT_EQ(nl + nd + ns, 0);
      EXPECT_EQ(l, -1);
      continue;
    }
    EXPECT_EQ(nl, 4) << c.text;
    EXPECT_EQ(nd, 8) << c.text;
    EXPECT_EQ(l, c.as_long) << c.text;
    EXPECT_DOUBLE_EQ(d, c.as_double) << c.text;
    // The date row has no expected string, so its string result is not compared.
    if (c.as_string) {
      EXPECT_STREQ(str, c.as_string);
      EXPECT_EQ(ns, int32_t(std::strlen(c.as_string) + 1));
    }
  }
  // A string field: the NUL counts; a text that fills it gets none; the
  // blank flag fills the rest and counts the whole field.
  XmlNode* v = parse("<v>abcd</v>", s);
  char f[6];
  std::memset(f, 'z', sizeof f);
  EXPECT_EQ(xml_read_values(v, 0, nullptr, 1, f, 4, 1, XML_KIND_STRING), 4);
  // The fifth byte still holds its 'z', which proves that nothing was written past the field size
  // of 4.
  EXPECT_EQ(std::string(f, 5), "abcdz");
  EXPECT_EQ(xml_read_values(v, 0, nullptr, 1, f, 6, 1, XML_KIND_STRING | XML_BLANKS), 6);
  EXPECT_EQ(std::string(f, 6), "abcd  ");
  xml_store_destroy(s);
}

TEST(XmlValue, ReadArrays) {
  xml_store* s = xml_store_create(0);
  XmlNode* m = parse("<m><e0><e0>1</e0><e2>3</e2></e0><e1><e1>5</e1></e1></m>", s);
  int32_t a[2][3] = {};
  int32_t sizes[] = {2, 3};
  // Indexes come from the digits in the tag names, one nesting level per dimension, and the call
  // starts at the first child, not at the wrapper. e1 inside e1 lands at 1 * 3 + 1 = 4 in the flat
  // array. Three values of 4 bytes make 12.
  EXPECT_EQ(xml_read_values(m->first_child, 2, sizes, 6, a, 4, 6, XML_KIND_LONG), 12);
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[0][2], 3);
  EXPECT_EQ(a[1][1], 5);
  // Elements absent from the document are not written; this zero comes from the initializer of the
  // array.
  EXPECT_EQ(a[1][0], 0);
  // An index outside its dimension fails; values before it stay.
  XmlNode* bad = parse("<v><e1>9</e1><e7>8</e7></v>", s);
  int32_t one[5] = {};
  int32_t five[] = {5};
  EXPECT_EQ(xml_read_values(bad->first_child, 1, five, 6, one, 4, 5, XML_KIND_LONG), -1);
  EXPECT_EQ(one[1], 9);
  // Strings: fields of the element size; "e" alone is index 0.
  XmlNode* names = parse("<v><e>ab</e><e2>cd</e2></v>", s);
  char f[3][4];
  std::memset(f, '.', sizeof f);
  int32_t three[] = {3};
  // Two fields of 4 bytes count as 8, although the second lies at offset 8. The skipped middle
  // field keeps its dots.
  EXPECT_EQ(xml_read_values(names->first_child, 1, three, 1, f, 4, 3, XML_KIND_STRING | XML_BLANKS), 8);
  EXPECT_EQ(std::string(&f[0][0], 12), "ab  ....cd  ");
  xml_store_destroy(s);
}

// Prints a node and the siblings after it as one line: children in parentheses, text in quotes,
// commas between siblings. The tests compare whole trees this way.
std::string dump(const XmlNode* n) {
  std::string out;
  for (; n; n = n->next) {
    if (!out.empty()) out += ",";
    if (n->kind & 16) {
      out += "'" + std::string(n->text) + "'";
      continue;
    }
    out += n->text;
    if (n->first_child) out += "(" + dump(n->first_child) + ")";
  }
  return out;
}

TEST(XmlValue, WriteScalarsAndSparseArrays) {
  xml_store* s = xml_store_create(0);
  // Only the field matching the kind is used. Zero, a blank string and date -1 leave a bare
  // element without text. Strings lose trailing blanks but keep leading ones, and a string of type
  // 16 is taken as a number first, so "3723 " becomes 01:02:03.
  struct Case {
    int type, kind;
    int32_t l;
    double d;
    const char* str;
    const char* dumped;
  } cases[] = {
      {16, XML_KIND_LONG, 3723, 0, nullptr, "v('01:02:03')"},
      {16, XML_KIND_LONG, 3599, 0, nullptr, "v('00:59:59')"},
      {6, XML_KIND_LONG, 0, 0, nullptr, "v"},
      {6, XML_KIND_LONG, -12, 0, nullptr, "v('-12')"},
      {11, XML_KIND_DOUBLE, 0, 2.5, nullptr, "v('2.5')"},
      {11, XML_KIND_DOUBLE, 0, 1.0 / 3, nullptr, "v('0.333333')"},
      {11, XML_KIND_DOUBLE, 0, 0.0, nullptr, "v"},
      {13, XML_KIND_LONG, 981173106, 0, nullptr, "v('2001-02-03T04:05:06')"},
      {13, XML_KIND_DOUBLE, 0, 981173106.9, nullptr, "v('2001-02-03T04:05:06')"},
      {15, XML_KIND_LONG, date_to_daynum(2001, 2, 3), 0, nullptr, "v('2001-02-03')"},
      {15, XML_KIND_LONG, -1, 0, nullptr, "v"},
      {1, XML_KIND_STRING, 0, 0, " ab  ", "v(' ab')"},
      {1, XML_KIND_STRING, 0, 0, "     ", "v"},
      {16, XML_KIND_STRING, 0, 0, "3723 ", "v('01:02:03')"},
      {0, XML_KIND_LONG, 5, 0, nullptr, "v"},
  };
  for (const Case& c : cases) {
    // For a string the source is the text itself, not the address of the pointer to it.
    const void* src = c.kind == XML_KIND_LONG ? static_cast<const void*>(&c.l)
                      : c.kind == XML_KIND_DOUBLE ? static_cast<const void*>(&c.d)
                                                  : static_cast<const void*>(c.str);
    int32_t size = c.str ? int32_t(std::strlen(c.str)) : 0;
    XmlNode* v = xml_write_values(nullptr, 0, nullptr, c.type, src, size, 1, "v", c.kind, 6, s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(dump(v), c.dumped) << c.type << " " << c.l << " " << c.d;
  }
  int32_t one = 1;
  uint32_t live = s->live;
  EXPECT_EQ(xml_write_values(nullptr, 0, nullptr, 20, &one, 4, 1, "v", XML_KIND_LONG, 6, s), nullptr);
  // The refused type must not leave a half-built element behind, so the count of live nodes is
  // unchanged.
  EXPECT_EQ(s->live, live);
  // 2 by 3 with one value at row 1, column 2: e1 holding e2.
  int32_t a[6] = {0, 0, 0, 0, 0, 7};
  int32_t sizes[] = {2, 3};
  XmlNode* m = xml_write_values(nullptr, 2, sizes, 6, a, 4, 6, "m", XML_KIND_LONG, 6, s);
  // Flat index 5 splits into row 5 / 3 = 1 and column 5 % 3 = 2. Zeros get no element, and row 0,
  // having no values, gets none either.
  EXPECT_EQ(dump(m), "m(e1(e2('7')))");
  int32_t b[6] = {1, 0, 3, 0, 5, 0};
  EXPECT_EQ(dump(xml_write_values(nullptr, 2, sizes, 6, b, 4, 6, "m", XML_KIND_LONG, 6, s)),
            "m(e0(e0('1'),e2('3')),e1(e1('5')))");
  // The level above changed while the inner index stayed: a fresh e2.
  int32_t c[6] = {0, 0, 3, 0, 0, 6};
  EXPECT_EQ(dump(xml_write_values(nullptr, 2, sizes, 6, c, 4, 6, "m", XML_KIND_LONG, 6, s)),
            "m(e0(e2('3')),e1(e2('6')))");
  // Three fields of four characters with no NUL between them. The middle one is all blank and is
  // left out of the result, so e1 is missing.
  const char strs[] = "ab  " "    " "cd  ";
  int32_t three[] = {3};
  XmlNode* parent = xml_node(xml_new_element("p", 0, s));
  EXPECT_NE(xml_write_values(parent, 1, three, 1, strs, 4, 3, "s", XML_KIND_STRING, 6, s), nullptr);
  EXPECT_EQ(dump(parent), "p(s(e0('ab'),e2('cd')))");
  // Written values read back equal.
  int32_t back[6] = {};
  // Only the one value that was written is read, hence 4 bytes and not 24.
  EXPECT_EQ(xml_read_values(m->first_child, 2, sizes, 6, back, 4, 6, XML_KIND_LONG), 4);
  EXPECT_EQ(back[5], 7);
  xml_store_destroy(s);
}

TEST(XmlValue, WriteFailureLeavesNoNode) {
  // The store owns the whole id table here: five cells in all.
  uint32_t old = xml_set_node_limit(5);
  xml_store* s = xml_store_create(0);
  XmlNode* parent = xml_node(xml_new_element("p", 0, s));
  int32_t a[4] = {1, 2, 3, 4};
  int32_t four[] = {4};
  // Four values would need ten cells: the parent, "m", and an element with a text for each value.
  // With a limit of five the write fails partway and has to remove what it already built.
  EXPECT_EQ(xml_write_values(parent, 1, four, 6, a, 4, 4, "m", XML_KIND_LONG, 6, s), nullptr);
  EXPECT_EQ(s->live, 1u);
  EXPECT_EQ(parent->first_child, nullptr);
  // One value fits.
  EXPECT_NE(xml_write_values(parent, 1, four, 6, a, 4, 1, "m", XML_KIND_LONG, 6, s), nullptr);
  xml_store_destroy(s);
  // The limit is shared by all stores, so it is restored for the tests that follow.
  xml_set_node_limit(old);
}

}  // namespace
