// Typed values: "dt" codes and names, array kinds, column types, numbers
// in 32 bits, and the date-time, date and time texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "general/lib/al_1/al_cal.h"
#include "xml/xml_value.h"

namespace {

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
  EXPECT_EQ(xml_is_array(a + 2, s), 0);
  xml_store_destroy(s);
}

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
  for (const Case& c : cases) EXPECT_EQ(xml_atol(c.text), c.v) << c.text;
  EXPECT_EQ(xml_dtol(3.9), 3);
  EXPECT_EQ(xml_dtol(-3.9), -3);
  EXPECT_EQ(xml_dtol(1e12), INT32_MIN);
  EXPECT_EQ(xml_dtol(-1e12), INT32_MIN);
  EXPECT_EQ(xml_dtol(std::nan("")), INT32_MIN);
  EXPECT_DOUBLE_EQ(xml_atof("2.5"), 2.5);
}

TEST(XmlValue, TimeTexts) {
  EXPECT_EQ(xml_datetime_value("2001-02-03T04:05:06"), 981173106);
  EXPECT_EQ(xml_datetime_value("2001-02-03T04:05:06-01:30"), 981173106 - 5400);
  EXPECT_EQ(xml_datetime_value(" 2001 - 02 - 03 "), 981158400);
  EXPECT_EQ(xml_datetime_value(""), 0);
  EXPECT_EQ(xml_datetime_value(std::string(130, '1').c_str()), 0);
  EXPECT_EQ(xml_datetime_value("2100-01-01T00:00:00"), 0);  // beyond 32 bits
  EXPECT_EQ(xml_date_value("2001-02-03"), date_to_daynum(2001, 2, 3));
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
    ASSERT_TRUE(xml_format_time_value(c.code, c.v, buf, sizeof buf)) << c.text;
    EXPECT_STREQ(buf, c.text);
  }
  EXPECT_FALSE(xml_format_time_value(15, -5, buf, sizeof buf));
  EXPECT_FALSE(xml_format_time_value(12, 1, buf, sizeof buf));
}

}  // namespace
