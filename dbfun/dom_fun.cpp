// check.domain and check.all.domain: 4GL values against their domains.
#include "dbfun/dom_fun.h"

#include <cstring>
#include <string>

#include "charsets/tss.h"
#include "db/lib/qpd/qpd.h"
#include "dbfun/db_fun_hooks.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// Checks values by kind: zero or blank counts as empty and passes unless a value is mandatory, and
// anything else goes through the limits in its dom_rules. dom_check_all walks a table's dictionary
// columns, builds the rules from the domain and hands the elements of the program's variable to
// check_element, which picks the check for the kind. It stops at the first failing column and
// stores that column's name and the domain's message text. The two built-ins at the end turn call
// arguments into these checks and give back the result code.
constexpr double k_pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};


bool has(const char* set) { return set && *set; }

// Whether the character at c (one internal-form character) is in the set.
bool in_set(const char* set, const char* c, const char* next) {
  std::string one(c, static_cast<size_t>(next - c));
  return TSSmbschr(set, one.c_str()) != nullptr;
}

enum kind { K_NONE, K_LONG, K_DOUBLE, K_TEXT, K_ENUM };

// Dates share the long check with the whole-number types. K_NONE makes dom_check_all skip the
// column.
kind kind_of(uint8_t type) {
  switch (type) {
    case DD_BYTE:
    case DD_SHORT:
    case DD_LONG:
    case DD_DATE:
    case DD_K: return K_LONG;
    case DD_FLOAT:
    case DD_DOUBLE: return K_DOUBLE;
    case DD_STRING:
    case DD_MBSTRING: return K_TEXT;
    case DD_ENUM:
    case DD_SET: return K_ENUM;
    default: return K_NONE;
  }
}

// Element k (0-based) of a column variable, or the variable itself.
bool check_element(const dom_rules& r, kind k, const symbol* s, int32_t i, int32_t text_len) {
  bool array = s->flags & SYMF_ARRAY;
  switch (k) {
    case K_LONG: return dom_check_long(r, array ? s->value.lp[i] : get_ival(s));
    case K_ENUM: return dom_check_enum(r, array ? s->value.lp[i] : get_ival(s));
    case K_DOUBLE: return dom_check_double(r, array ? s->value.dp[i] : get_dval_arg(s));
    // Text elements lie back to back: with text_len 10, element 2 starts at byte 20. A scalar
    // comes in with i 0 and so starts at the value itself.
    case K_TEXT: return dom_check_text(r, s->value.s + static_cast<size_t>(i) * text_len, text_len);
    default: return true;
  }
}

}  // namespace

bool dom_check_long(const dom_rules& r, int32_t v) {
  // Zero is the empty value and is settled here; the range expression does not see it.
  if (v == 0) return !r.mandatory;
  if (r.range) return expr_eval_bool(r.range, 1, expr_dollar_long(v)) != 0;
  return true;
}

bool dom_check_double(const dom_rules& r, double v) {
  if (v == 0.0) return !r.mandatory;
  // The test for 0 to 15 keeps the index inside k_pow10; outside it no digit limit applies. With
  // digv 3 the limit is 1000, so 999.5 goes on to the range and 1000.0 fails.
  if (r.digv >= 0 && r.digv <= 15 && v >= k_pow10[r.digv]) return false;
  if (r.range) return expr_eval_bool(r.range, 2, expr_dollar_double(v)) != 0;
  return true;
}

bool dom_check_text(const dom_rules& r, const char* text, int32_t length) {
  std::string v(text, static_cast<size_t>(length > 0 ? length : 0));
  // An empty string has no non-blank character either, so a length of 0 or less is judged as
  // blank.
  if (v.find_first_not_of(' ') == std::string::npos) return !r.mandatory;
  if (r.range && !expr_eval_bool(r.range, 3, expr_dollar_string(v.c_str()))) return false;
  const char* end = v.c_str() + v.size();
  for (const char* c = v.c_str(); c < end && *c;) {
    const char* next = TSSmbsinc(c);
    // A step that does not advance, or that passes the end, is cut to one byte, so the loop ends
    // and next stays inside v.
    if (next <= c || next > end) next = c + 1;
    // A blank need not be in the legal set, but the illegal set below can still reject it.
    if (has(r.legal) && *c != ' ' && !in_set(r.legal, c, next)) return false;
    if (has(r.illegal) && in_set(r.illegal, c, next)) return false;
    c = next;
  }
  return true;
}

bool dom_check_enum(const dom_rules& r, int32_t v) {
  if (v == 0) return !r.mandatory;
  return r.domain && enum_value_text(r.domain, v, -1, nullptr, 0) == 1;
}


int32_t dom_check_all(const char* table_arg, symbol* column_out, symbol* text_out) {
  if (!table_arg || !table_arg[0]) return 1;
  // The first character is the prefix of the table variable, so "tabc " looks up "abc".
  std::string name(table_arg + 1, strnlen(table_arg + 1, 31));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  dd_table* t = name.empty() ? nullptr : dd_read_table(name.c_str());
  if (!t) return 1;
  for (int i = 0; i < t->ncols; i++) {
    const dd_column& c = t->columns[i];
    const dd_domain* dom = c.domain;
    if (c.type == DD_COMBINED || !dom) continue;
    kind k = kind_of(dom->type);
    if (k == K_NONE) continue;
    const symbol* s = find_symbol(c.name);
    void* storage = nullptr;
    int32_t bytes = 0;
    if (!s || symbol_value_span(s, &storage, &bytes) < 0 || !storage) continue;
    const char* texts[5] = {};
    split_packed_strings(dom, texts);
    // Whether a value is required comes from the column; the range, digits and character sets come
    // from the domain.
    dom_rules r{dom->type, (c.flags & DDC_MANDATORY) != 0, dom->range, dom->digv, texts[0], texts[1], dom};
    int32_t count = 1, text_len = s->size;
    if (s->flags & SYMF_ARRAY) {
      int32_t sizes[4] = {};
      int n = get_array_dims(s, sizes);
      // The first dimension counts the elements and, for text, the second is the element length: a
      // 3 by 10 text array gives up to three checks of 10 bytes.
      count = n > 0 ? sizes[0] : 0;
      if (k == K_TEXT) text_len = n > 1 ? sizes[1] : 0;
    }
    // A variable of another kind than the domain's is passed over.
    bool text = s->flags & SYMF_STRING;
    if ((k == K_TEXT) != text) continue;
    bool ok = true;
    // Runs from the last element to the first and stops at a failure; a count of 0 leaves ok true.
    for (int32_t e = count - 1; e >= 0 && ok; e--) ok = check_element(r, k, s, e, text_len);
    if (!ok) {
      put_sval(column_out, c.name, -1);
      put_sval(text_out, texts[4] ? texts[4] : "", -1);
      return 2;
    }
  }
  return 0;
}

namespace {

int bi_check_domain(int argc) {
  if (argc < 2) {
    ret_lval(1);
    return 0;
  }
  ret_lval(db_form_check(arg(0), arg(1)));
  return 0;
}

int bi_check_all_domain(int argc) {
  if (argc < 3) {
    ret_lval(1);
    return 0;
  }
  // Room for the prefix, the 31 name characters dom_check_all reads, and the terminating zero.
  char table[33] = {};
  acc_sval(arg(0), table, sizeof table, 1 | 2, "check.all.domain");
  ret_lval(dom_check_all(table, arg(1), arg(2)));
  return 0;
}

}  // namespace

const builtin_impl dom_builtins[] = {
    {"check.domain", bi_check_domain},
    {"check.all.domain", bi_check_all_domain},
    {nullptr, nullptr},
};
