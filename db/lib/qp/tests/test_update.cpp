// SET values written into the row image: each column type's range and
// byte form, and what does not fit reported with error 205.
#include <optional>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_update.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_float.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Puts one SET value at a time into a row image and compares the bytes that result. In the table
// test the column sits at offset 8 of an image filled with 0xEE, so a write outside its bytes
// shows on either side. A value that does not fit must leave the bytes as they were, return 0 and
// set error 205 in both the error state and kdm_errno. A second test passes the value through a
// host variable, first unbound and then bound.
dd_column column(uint8_t type, uint16_t size, const char* name) {
  dd_column c{};
  c.offset = 8;
  c.size = size;
  c.dept = 1;
  c.type = type;
  std::snprintf(c.name, sizeof c.name, "%s", name);
  return c;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string o;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    o += b;
  }
  return o;
}

// The expected bytes come from al_put_float, so these rows compare the column with that encoding,
// not with a fixed byte order.
std::string le_float(double d) {
  uint8_t b[4];
  al_put_float(d, b);
  return hex(b, 4);
}

std::string le_double(double d) {
  uint8_t b[8];
  al_put_double(d, b);
  return hex(b, 8);
}

// The code says which of l, d and s is the value. The last ee in the bytes belongs to the
// neighbour after the column and must survive.
struct value_case {
  uint8_t type;
  uint16_t size;
  int32_t code;  // QP_LONG, QP_DOUBLE, QP_STRING
  int32_t l;
  double d;
  const char* s;
  std::string bytes;    // the column's bytes afterwards, size + 1 of them
  const char* message;  // null when it fits
};

TEST(SetValues, EachTypeTakesItsRangeInItsByteForm) {
  // The range is tested on the double before it is cut: 127.5 is too large for a byte column
  // although it would truncate to 127. In range, -2.7 becomes -2 (fffe) and 1000.75 becomes 1000
  // (000003e8).
  const value_case cases[] = {
      // byte columns take 0 to 127; doubles are truncated
      {1, 1, QP_LONG, 127, 0, nullptr, "7fee", nullptr},
      {1, 1, QP_LONG, 128, 0, nullptr, "eeee", "Value too large for column qat.col"},
      {11, 1, QP_LONG, -1, 0, nullptr, "eeee", "Value too small for column qat.col"},
      {1, 1, QP_DOUBLE, 0, 12.9, nullptr, "0cee", nullptr},
      {1, 1, QP_DOUBLE, 0, 127.5, nullptr, "eeee", "Value too large for column qat.col"},
      {2, 2, QP_LONG, -32768, 0, nullptr, "8000ee", nullptr},
      {2, 2, QP_LONG, 32768, 0, nullptr, "eeeeee", "Value too large for column qat.col"},
      {2, 2, QP_DOUBLE, 0, -2.7, nullptr, "fffeee", nullptr},
      {2, 2, QP_DOUBLE, 0, -32769.0, nullptr, "eeeeee", "Value too small for column qat.col"},
      {3, 4, QP_LONG, -2, 0, nullptr, "fffffffeee", nullptr},
      {7, 4, QP_DOUBLE, 0, 1000.75, nullptr, "000003e8ee", nullptr},
      {12, 4, QP_DOUBLE, 0, 2147483648.0, nullptr, "eeeeeeeeee", "Value too large for column qat.col"},
      {4, 4, QP_DOUBLE, 0, 1.5, nullptr, le_float(1.5) + "ee", nullptr},
      {4, 4, QP_LONG, 3, 0, nullptr, le_float(3) + "ee", nullptr},
      {4, 4, QP_DOUBLE, 0, 1e32, nullptr, "eeeeeeeeee", "Value too large for column qat.col"},
      {4, 4, QP_DOUBLE, 0, -1e32, nullptr, "eeeeeeeeee", "Value too small for column qat.col"},
      {5, 8, QP_LONG, 3, 0, nullptr, le_double(3) + "ee", nullptr},
      {5, 8, QP_DOUBLE, 0, -1e300, nullptr, le_double(-1e300) + "ee", nullptr},
      // texts: padded with NULs to the size; one of exactly the size has none
      {6, 4, QP_STRING, 0, 0, "ab", "61620000ee", nullptr},
      {6, 4, QP_STRING, 0, 0, "abcd", "61626364ee", nullptr},
      {14, 4, QP_STRING, 0, 0, "abcde", "eeeeeeeeee", "Value too large for column qat.col"},
      // another kind of value leaves the column as it is
      {3, 4, QP_STRING, 0, 0, "12", "eeeeeeeeee", nullptr},
      {6, 4, QP_LONG, 5, 0, nullptr, "eeeeeeeeee", nullptr},
      {13, 4, QP_LONG, 5, 0, nullptr, "eeeeeeeeee", nullptr},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.bytes);
    dd_column col = column(c.type, c.size, "qat.col");
    qp_number num{15, 1, c.d};
    qc_expr e{};
    e.code = c.code;
    e.lval = c.l;
    e.num = &num;
    e.str = c.s;
    std::vector<uint8_t> image(QC_ROW_IMAGE, 0xEE);
    qp_err_state err;
    qp_err_set_current(&err);
    qp_error_scope errors([](int32_t, const char*) {});
    // kdm_errno outlives a row, so a 205 left by an earlier refusal could satisfy the check below.
    kdm_errno = 0;
    // The result 1 means no error, not that something was written: a value of another kind also
    // gives 1 and changes nothing.
    EXPECT_EQ(qc_put_set_value(&col, &e, image.data()), c.message ? 0 : 1);
    qp_err_set_current(nullptr);
    EXPECT_EQ(hex(image.data() + 8, c.size + 1u), c.bytes);
    EXPECT_EQ(hex(image.data() + 7, 1), "ee");
    if (c.message) {
      EXPECT_EQ(err.errmsg, c.message);
      EXPECT_EQ(err.sql_errno, 205);
      EXPECT_EQ(kdm_errno, 205);
      EXPECT_EQ(err.err_count, 1);
    } else {
      EXPECT_EQ(err.errmsg, "");
      EXPECT_EQ(err.sql_errno, 0);
    }
  }
}

// A host variable counts with its bound value; an unbound one is left to
// the driver.
TEST(SetValues, HostVariablesCountWithTheirBoundValue) {
  dd_column col = column(1, 1, "qat.lvl");
  qc_hostvar h{};
  h.var.name = "n";
  qc_expr e{};
  e.code = QP_C_HOSTVAR;
  e.str = "n";
  e.hv = &h;
  std::vector<uint8_t> image(QC_ROW_IMAGE, 0);
  qp_err_state err;
  qp_err_set_current(&err);
  // Held in an optional so that reset() can end the scope before the last check, once the error
  // state is no longer current.
  std::optional<qp_error_scope> errors(std::in_place, [](int32_t, const char*) {});
  EXPECT_EQ(qc_put_set_value(&col, &e, image.data()), 1);
  h.flags = 1;
  h.kind = QP_LONG;
  h.lval = 99;
  EXPECT_EQ(qc_put_set_value(&col, &e, image.data()), 1);
  EXPECT_EQ(image[8], 99);
  h.lval = 200;
  EXPECT_EQ(qc_put_set_value(&col, &e, image.data()), 0);
  EXPECT_EQ(err.errmsg, "Value too large for column qat.lvl");
  qp_err_set_current(nullptr);
  errors.reset();
  // a column beyond the image is passed over
  dd_column far = column(3, 4, "qat.far");
  // Four bytes from here would run two past the end of the image, so the column is skipped and the
  // call still succeeds.
  far.offset = QC_ROW_IMAGE - 2;
  EXPECT_EQ(qc_put_set_value(&far, &e, image.data()), 1);
}

}  // namespace
