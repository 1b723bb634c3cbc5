// Domain checks of the values of a row, column by column.
#include "db/lib/dbc/dbc_domain.h"

#include <cstring>
#include <string>

#include "charsets/tss.h"
#include "charsets/tss_case.h"
#include "charsets/tss_nls.h"
#include "db/lib/qpd/qpd.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"

namespace {

// Decides whether the values in a row buffer satisfy the domains of their columns. check_value
// unfolds combined columns into parts and arrays into elements, check_element decodes one element
// by its base type, and check_long, check_double and check_string apply the rules. The first
// breach is logged and its 0 is passed straight up, so one call reports at most one failure. The
// functions at the end add the switch and the walk over a table. Nothing here changes the row.
constexpr const char* k_key = "Check dd";

// Indexed by digv: entry n is the smallest value that needs more than n digits before the point.
constexpr double k_pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// One value under check. The pointers are borrowed from the dictionary and the row, and dom is not
// null because check_value passes columns without a domain before building an element.
struct element {
  const dd_column* col;
  const dd_domain* dom;
  const uint8_t* p;
  int len;  // bytes of the value that lie in the row
};

void log_long(const element& e, const char* what, long v) {
  Log_mesg(LOG_HERE, k_key, 0, "%s %s (value %ld)\n", e.col->name, what, v);
}
void log_double(const element& e, const char* what, double v) {
  Log_mesg(LOG_HERE, k_key, 0, "%s %s (value %f)\n", e.col->name, what, v);
}
// The length limits the print, as a value that fills its field has no terminating null.
void log_text(const element& e, const char* what) {
  Log_mesg(LOG_HERE, k_key, 0, "%s %s (value '%.*s')\n", e.col->name, what, e.len,
           reinterpret_cast<const char*>(e.p));
}
// The character checks name the check inside the text.
void log_char_check(const element& e, const char* check) {
  Log_mesg(LOG_HERE, k_key, 0, "%s not according to %s (value '%.*s')\n", e.col->name, check, e.len,
           reinterpret_cast<const char*>(e.p));
}

bool must_fill(const element& e) { return e.col->flags & DDC_MANDATORY; }

int check_long(const element& e, long v) {
  // Zero counts as not filled. An optional column passes here before its range is looked at, so a
  // range that excludes 0 still lets an empty value through.
  if (v == 0) {
    if (!must_fill(e)) return 1;
    log_long(e, "not according to MUST_BE_FILLED", v);
    return 0;
  }
  if (e.dom->range && !expr_eval_bool(e.dom->range, 1, expr_dollar_long(int32_t(v)))) {
    log_long(e, "not according to RANG", v);
    return 0;
  }
  return 1;
}

int check_double(const element& e, double v) {
  if (v == 0.0) {
    if (!must_fill(e)) return 1;
    log_double(e, "not according to MUST_BE_FILLED", v);
    return 0;
  }
  if (e.dom->range && !expr_eval_bool(e.dom->range, 2, expr_dollar_double(v))) {
    log_double(e, "not according to RANG", v);
    return 0;
  }
  // With digv 3, 999.99 passes and 1000.0 fails. A digv outside 1 to 15 sets no limit, which also
  // keeps the index inside the table.
  if (e.dom->digv >= 1 && e.dom->digv <= 15 && v >= k_pow10[e.dom->digv]) {
    log_double(e, "not according to DIGV", v);
    return 0;
  }
  return 1;
}

// The characters of a string value: bytes for type 6, characters of the
// internal text form for type 14 (a four-byte character counts as one).
struct char_walk {
  const char* p;
  const char* end;
  bool wide;
  bool next(const char** at, int* n) {
    if (p >= end || *p == '\0') return false;
    *at = p;
    *n = 1;
    // 0x9B opens a four-byte character only when three more non-null bytes lie before the end;
    // otherwise it is taken as a single byte, so the walk cannot run past the value.
    if (wide && static_cast<unsigned char>(*p) == 0x9B && end - p >= 4 && p[1] && p[2] && p[3]) *n = 4;
    p += *n;
    return true;
  }
};

// Whether the character at c (n bytes) occurs in the set: byte by byte
// for type 6, character by character for type 14, so that the inner bytes
// of a four-byte character never match a character of one byte.
bool in_set(const char* set, const char* c, int n, bool wide) {
  // char_walk stops at a null byte, so strchr is not asked for the terminator, which it would find
  // in any set.
  if (!wide) return std::strchr(set, *c) != nullptr;
  std::string one(c, size_t(n));
  return TSSmbschr(set, one.c_str()) != nullptr;
}

bool is_case(const char* c, int n, bool wide, bool lower) {
  if (wide) {
    tss_wc w = n == 4 ? TSSmbs2wc(c) : tss_wc(static_cast<unsigned char>(*c));
    return lower ? TSSiswlower(w) : TSSiswupper(w);
  }
  unsigned char b = static_cast<unsigned char>(*c);
  return lower ? TSSislower_byte(b) : TSSisupper_byte(b);
}

int check_string(const element& e) {
  const char* v = reinterpret_cast<const char*>(e.p);
  // The value ends at the first null byte or at the element's length, whichever comes first.
  int used = 0;
  while (used < e.len && v[used]) ++used;
  bool empty = true;
  // A value of spaces alone is as empty as one without characters.
  for (int i = 0; i < used; ++i)
    if (v[i] != ' ') empty = false;
  if (empty) {
    if (!must_fill(e)) return 1;
    log_text(e, "not according to MUST_BE_FILLED");
    return 0;
  }
  if (e.dom->range) {
    // The copy supplies the terminating null that a full field lacks; trailing spaces stay part of
    // what the range sees.
    std::string text(v, size_t(e.len));
    if (!expr_eval_bool(e.dom->range, 3, expr_dollar_string(text.c_str()))) {
      log_text(e, "not according to RANG");
      return 0;
    }
  }
  const char* texts[5];
  split_packed_strings(e.dom, texts);
  const char* lechar = texts[0];
  const char* ilchar = texts[1];
  bool wide = (e.col->type & 0x1F) == DD_MBSTRING;
  const char* at;
  int n;
  // A missing or empty set sets no restriction; the same holds for the legal characters below.
  if (ilchar && *ilchar) {
    char_walk w{v, v + used, wide};
    while (w.next(&at, &n))
      if (in_set(ilchar, at, n, wide)) {
        log_char_check(e, "ILCH");
        return 0;
      }
  }
  if (lechar && *lechar) {
    char_walk w{v, v + used, wide};
    // A space passes even when the legal set does not list it, so padded values are not refused.
    while (w.next(&at, &n))
      if (!(n == 1 && *at == ' ') && !in_set(lechar, at, n, wide)) {
        log_char_check(e, "LECH");
        return 0;
      }
  }
  char conv = e.dom->convert;
  if (conv == 'u' || conv == 'l') {
    char_walk w{v, v + used, wide};
    // The test looks for the opposite case: under 'u' the text AB1 passes, as digits have no case,
    // while Ab fails at the b.
    while (w.next(&at, &n))
      if (is_case(at, n, wide, conv == 'u')) {
        log_char_check(e, conv == 'u' ? "CONV (u)" : "CONV (l)");
        return 0;
      }
  }
  return 1;
}

int check_element(const element& e) {
  // The bits above the low five are not part of the base type.
  int type = e.col->type & 0x1F;
  const uint8_t* p = e.p;
  switch (type) {
    case DD_BYTE:
    case DD_ENUM:
      // An element cut short by the end of its column cannot be decoded and passes; the other
      // numeric types do the same.
      if (e.len < 1) return 1;
      return check_long(e, static_cast<int8_t>(p[0]));
    case DD_SHORT:
      if (e.len < 2) return 1;
      // Integers lie in the row with the high byte first, so FF FE is read as -2.
      return check_long(e, static_cast<int16_t>(al_get_be16(p)));
    case DD_LONG:
      if (e.len < 4) return 1;
      return check_long(e, static_cast<int32_t>(al_get_be32(p)));
    case DD_FLOAT: {
      if (e.len < 4) return 1;
      float f;
      // The bytes are copied because the row gives no alignment for a float; unlike the integers
      // they are taken in the machine's own order.
      std::memcpy(&f, p, 4);
      return check_double(e, f);
    }
    case DD_DOUBLE: {
      if (e.len < 8) return 1;
      double d;
      std::memcpy(&d, p, 8);
      return check_double(e, d);
    }
    case DD_STRING:
    case DD_MBSTRING:
      return check_string(e);
    case DD_DATE:
    // Only the must-be-filled rule applies to these types; their range is not evaluated.
    case DD_K: {
      if (e.len < 4) return 1;
      int32_t v = static_cast<int32_t>(al_get_be32(p));
      if (v != 0 || !must_fill(e)) return 1;
      Log_mesg(LOG_HERE, k_key, 0, "%s %s (value %d)\n", e.col->name, "not according to MUST_BE_FILLED", v);
      return 0;
    }
    default:
      return 1;
  }
}

int check_value(const dd_column* col, const uint8_t* row, int depth) {
  if (!col) return 1;
  if ((col->type & 0x1F) == DD_COMBINED) {
    // A reference cycle cannot occur in a dictionary, but a broken one must
    // not recurse without end.
    if (!col->children || depth > 32) return 1;
    // The parts get the same row pointer, since each leaf adds its own offset.
    for (dd_column** c = col->children; *c; ++c)
      if (!check_value(*c, row, depth + 1)) return 0;
    return 1;
  }
  const dd_domain* dom = col->domain;
  if (!dom) return 1;
  int stride = dom->clen > 0 ? dom->clen : 0;
  int count = (col->flags & DDC_ARRAY) ? col->dept : 1;
  if (count < 1) count = 1;
  int size = col->size;
  for (int i = 0; i < count; ++i) {
    int off = i * stride;
    // For clen 10, size 25 and dept 3 the elements start at 0, 10 and 20 with lengths 10, 10 and
    // 5. The first element is looked at even when the size is 0, so a mandatory string can still
    // fail.
    if (off >= size && i > 0) break;
    int len = std::min(stride, size - off);
    element e{col, dom, row + col->offset + off, len};
    if (!check_element(e)) return 0;
  }
  return 1;
}

}  // namespace

int dd_check_enabled() { return al_settings.domaincheck; }

int dd_check_value(const dd_column* column, const uint8_t* row) { return check_value(column, row, 0); }

int dd_check_column(const dd_column* column, const uint8_t* row) {
  if (!dd_check_enabled()) return 1;
  return dd_check_value(column, row);
}

// Works without the switch, so a caller can ask for the checks while the setting is off; a null
// table has nothing to fail.
const char* dd_check_columns(const dd_table* table, const uint8_t* row) {
  if (!table) return nullptr;
  for (int i = 0; i < table->ncols; ++i)
    if (!dd_check_value(&table->columns[i], row)) return table->columns[i].name;
  return nullptr;
}

int dd_check_row(const dd_table* table, const uint8_t* row) {
  if (!dd_check_enabled()) return 1;
  return dd_check_columns(table, row) ? 0 : 1;
}
