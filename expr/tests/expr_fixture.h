// Helpers shared by the expression tests: an allocator whose blocks
// expr_free accepts, a token dump, captured messages and a fake variable
// store behind the evaluator's callbacks.
#pragma once

#include "expr/expr.h"
#include "expr/expr_int.h"
#include "expr/regexp.h"
#include "general/lib/al_1/mal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The size is narrowed to the 32-bit count that mal_alloc takes, so a request must stay below 2
// GB.
inline void* test_alloc(size_t size) {
  return mal_alloc(static_cast<int32_t>(size), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
}

// "code:value" for each record, blank-separated; the end record is "0".
inline std::string dump_tokens(expr_handle h) {
  // Small handles are constants and not addresses, so they must be sorted out before the cast
  // below: the text "0" compiles to handle 1 and "1" to handle 2.
  if (h <= EXPR_TRUE) return "handle " + std::to_string(h);
  const auto* t = reinterpret_cast<const expr_token*>(h);
  std::string out;
  // There is no record count; the loop relies on the TK_END record that closes a block.
  for (size_t k = 0;; ++k) {
    if (k) out += ' ';
    const expr_token& r = t[k];
    out += std::to_string(r.code);
    char buf[64];
    switch (r.code) {
      case TK_INTEGER: out += ":" + std::to_string(r.value.number); break;
      case TK_REAL: std::snprintf(buf, sizeof buf, ":%g", r.value.real); out += buf; break;
      case TK_STRING: case TK_NAME: out += ":" + std::string(expr_block_text(t, r)); break;
      // A compiled pattern prints as its bytes in decimal, joined by dots and with the end opcode
      // included. "ab*" gives 4.97.5.98.22: RE_CHAR 'a', RE_CHAR with RE_STAR 'b', RE_END.
      case TK_REGEXP: {
        const auto* p = reinterpret_cast<const unsigned char*>(expr_block_text(t, r));
        out += ":";
        for (const unsigned char* e = regexp_end(p); p < e; ++p) {
          // Only the first byte finds the colon at the end of the text; after it the last
          // character is a digit and a dot goes in between.
          std::snprintf(buf, sizeof buf, "%s%d", out.back() == ':' ? "" : ".", *p);
          out += buf;
        }
        break;
      }
      default: break;
    }
    if (r.code == TK_END) break;
  }
  return out;
}

// Messages of expr_error while an instance lives.
struct message_capture {
  // The hook is a plain function pointer without a context argument, so the texts sit in one
  // static list. Creating another instance empties it, also for an instance that still lives.
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }
  static int hook(const char* text) {
    texts().push_back(text);
    return 0;
  }
  expr_error_scope scope{hook};
  message_capture() { texts().clear(); }
  std::string joined() const {
    std::string s;
    for (const std::string& t : texts()) s += (s.empty() ? "" : "|") + t;
    return s;
  }
};

// Variables by name with their indexes: "a", "m(1,2)", "s(1;3)".
struct fake_store {
  struct value {
    int32_t kind;
    int32_t number;
    double real;
    std::string text;
  };
  static std::map<std::string, value>& vars() {
    static std::map<std::string, value> v;
    return v;
  }
  // Builds the map key from a name cell. The slot after the last index holds -1 or a bound printed
  // after a semicolon: indexes 1, 2 and then -1 give "m(1,2)", index 1 and then 3 give "s(1;3)".
  // Without indexes that slot is not read.
  static std::string key(const expr_value* cell) {
    std::string k = cell->text;
    if (cell->index_count > 0) {
      k += '(';
      for (int i = 0; i < cell->index_count; ++i) k += (i ? "," : "") + std::to_string(cell->index[i]);
      if (cell->index[cell->index_count] != -1) k += ";" + std::to_string(cell->index[cell->index_count]);
      k += ')';
    }
    return k;
  }
  // Creates the variable when it is new. The text pointer is read for strings only, and the
  // characters are copied into the map.
  static void assign(expr_value* name, expr_value* v) {
    value& x = vars()[key(name)];
    x.kind = v->kind;
    x.number = v->number;
    x.real = v->real;
    x.text = v->kind == EXPR_STRING ? v->text : "";
  }
  // An unknown name is reported and sets expr_errno to -1, yet still yields a result, the long 0.
  static void get(expr_value* result, expr_value* name) {
    auto it = vars().find(key(name));
    if (it == vars().end()) {
      expr_errno = -1;
      expr_error("Unknown symbol '%s' in expression: value 0 assumed", name->text);
      result->kind = EXPR_LONG;
      result->number = 0;
      return;
    }
    result->kind = it->second.kind;
    result->number = it->second.number;
    result->real = it->second.real;
    // The result does not point into the map, where a later assign to the same name may replace
    // the string's buffer.
    if (it->second.kind == EXPR_STRING)
      result->text = expr_work_put(it->second.text.data(), it->second.text.size());
  }
  // Only "d" has a lower bound of 0; other names get the full 32-bit range.
  static void fmin(expr_value* result, expr_value* name) {
    result->kind = EXPR_LONG;
    result->number = std::strcmp(name->text, "d") == 0 ? 0 : INT32_MIN;
  }
  static void fmax(expr_value* result, expr_value* name) {
    result->kind = EXPR_LONG;
    result->number = INT32_MAX;
  }
  expr_vars_scope scope{assign, get, fmin, fmax};
  fake_store() { vars().clear(); }
  // The setters skip key(), so the name must be spelled as key() builds it, without blanks:
  // "m(1,2)". Letters must be lower case, since the scanner folds names.
  static void set_long(const std::string& k, int32_t v) { vars()[k] = {EXPR_LONG, v, 0, ""}; }
  static void set_real(const std::string& k, double v) { vars()[k] = {EXPR_DOUBLE, 0, v, ""}; }
  static void set_text(const std::string& k, const std::string& v) { vars()[k] = {EXPR_STRING, 0, 0, v}; }
};
