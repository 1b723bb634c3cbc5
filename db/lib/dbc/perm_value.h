// The value of a row's column as the conditions of permission records take
// it, shared by the client's role code and the drivers that judge the same
// conditions: the column's type and size (the dictionary's codes) and the
// row bytes at its offset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "expr/expr.h"

struct perm_row_value {
  int32_t kind = 0;
  expr_dollar dollar{};
  std::string text;
};

// False when the type has no value form.
inline bool perm_column_value(uint8_t type, uint16_t size, const uint8_t* p, perm_row_value* out) {
  auto be16 = [](const uint8_t* b) { return uint16_t((b[0] << 8) | b[1]); };
  auto be32 = [](const uint8_t* b) { return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]; };
  switch (type & 0x1F) {
    case 1:   // byte
    case 11:  // enumeration
      out->kind = EXPR_LONG;
      out->dollar = expr_dollar_long(static_cast<int8_t>(p[0]));
      return true;
    case 2:  // short
      out->kind = EXPR_LONG;
      out->dollar = expr_dollar_long(static_cast<int16_t>(be16(p)));
      return true;
    case 3:   // long
    case 7:   // date
    case 8:   // k, u, v
    case 9:
    case 10:
    case 12:  // set
      out->kind = EXPR_LONG;
      out->dollar = expr_dollar_long(static_cast<int32_t>(be32(p)));
      return true;
    case 4: {  // float
      float f;
      std::memcpy(&f, p, 4);
      out->kind = EXPR_DOUBLE;
      out->dollar = expr_dollar_double(f);
      return true;
    }
    case 5: {  // double
      double d;
      std::memcpy(&d, p, 8);
      out->kind = EXPR_DOUBLE;
      out->dollar = expr_dollar_double(d);
      return true;
    }
    case 6:    // string
    case 14: {  // multi-byte string
      const char* s = reinterpret_cast<const char*>(p);
      size_t n = 0;
      while (n < size && s[n]) ++n;
      out->text.assign(s, n);
      out->kind = EXPR_STRING;
      out->dollar = expr_dollar_string(out->text.c_str());
      return true;
    }
    default:
      return false;
  }
}

// The value into the result of a variable callback: texts without their
// trailing blanks, copied into the evaluation's work area.
inline void perm_value_result(const perm_row_value& v, expr_value* result) {
  result->kind = v.kind;
  if (v.kind == EXPR_LONG) {
    result->number = v.dollar.number;
  } else if (v.kind == EXPR_DOUBLE) {
    result->real = v.dollar.real;
  } else {
    std::string t = v.text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    size_t room = expr_work_room();
    if (room == 0) {
      result->text = "";
      return;
    }
    const char* copy = expr_work_put(t.data(), std::min(t.size(), room - 1));
    result->text = copy ? copy : "";
  }
}
