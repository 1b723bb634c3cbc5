// Domain checks of 4GL values: check.all.domain over the program's column
// variables of a table, and check.domain over the current form field,
// which the forms code answers through a hook (none installed: no form).
// The single-value checks are shared by both; a failure is a result, not
// an error, so nothing is logged.
#pragma once

#include <cstdint>

#include "expr/expr.h"

struct dd_domain;
struct symbol;

// The rules a value is checked by: a column's domain or a form field's
// own attributes.
struct dom_rules {
  uint8_t type;              // value kind by column type
  bool mandatory;            // a value is required
  expr_handle range;         // 0: none
  int digv;                  // digits before the point (doubles)
  const char* legal;         // null or "": no legal-character set
  const char* illegal;       // null or "": no illegal-character set
  const dd_domain* domain;   // enumerations and sets
};

// True when the value passes.
bool dom_check_long(const dom_rules& r, int32_t v);
bool dom_check_double(const dom_rules& r, double v);
// text[0..length) in the internal multibyte form.
bool dom_check_text(const dom_rules& r, const char* text, int32_t length);
bool dom_check_enum(const dom_rules& r, int32_t v);

// check.domain's form side is the forms' (db_form_check, db_fun_hooks.h).

// check.all.domain (table variable name "t<table>", column out, text out):
// 0, 1 unknown table, 2 the first failing column.
int32_t dom_check_all(const char* table_arg, symbol* column_out, symbol* text_out);

struct builtin_impl;
extern const builtin_impl dom_builtins[];
