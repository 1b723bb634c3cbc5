// The expression language's callbacks into the variables of the current
// process: assignment, reading, domain bounds and its error messages.
#include <cstdio>
#include <cstring>

#include "builtins/bi_builtins.h"
#include "expr/expr.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_hooks.h"

namespace {

// Gives the expression evaluator access to the running process's variables. A name is looked up as
// a symbol, narrowed to an array element by its subscripts, and then read into or written from an
// expr_value according to its type; domain bounds come from get_minsym instead. A failed lookup or
// a bad subscript goes to expr_error and sets expr_errno to -1, and a read then yields the long 0.
// The two flags are global state and stay set until they are switched off.
bool debug_scope, raw_strings;

// In the debugger's scope a name is first what the stopped function sees.
symbol* lookup(const char* name) {
  if (!name) return nullptr;
  if (debug_scope)
    if (symbol* s = mr_dbg_lookup(name)) return s;
  return find_symbol(name);
}

// The target of a name cell: the symbol itself, or an element in *tmp.
// Null after a report.
symbol* target_of(expr_value* name, symbol* found, symbol* tmp) {
  if (name->index_count <= 0) {
    if ((found->flags & SYMF_BEHIND) && !found->value.p) {
      expr_error("Zero pointer: name '%s'", *found->name ? found->name : name->text);
      expr_errno = -1;
      return nullptr;
    }
    return found;
  }
  // A string array's length is its last dimension: the subscripts address
  // the string, the length slot gives the bytes wanted.
  bool str = (found->flags & SYMF_STRING) != 0;
  // A string array of three dimensions takes two subscripts here, a long array of three takes
  // three; a variable that is no array takes none, so a subscript on it fails the next test.
  int dims = (found->flags & SYMF_ARRAY) ? found->ndims - (str ? 1 : 0) : 0;
  if (name->index_count != dims || dims > EXPR_MAX_INDEX) {
    expr_error("Bad number of subscripts for variable '%s'", name->text);
    expr_errno = -1;
    return nullptr;
  }
  if (!found->value.p) {
    expr_error("Zero pointer: name '%s'", *found->name ? found->name : name->text);
    expr_errno = -1;
    return nullptr;
  }
  // One slot more than the subscript limit, for the byte position a string element needs after its
  // subscripts.
  int32_t idx[EXPR_MAX_INDEX + 1];
  for (int i = 0; i < dims; i++) idx[i] = name->index[i];
  int count = dims;
  int32_t length = -1;
  if (str) {
    // Position 1 starts the element at its first byte: for subscript 4 of a two-dimensional string
    // array idx becomes 4, 1 with count 2, and the length is read from name->index[1].
    idx[count++] = 1;
    length = name->index[dims];
  }
  if (array_element_addr(tmp, found, idx, count, length) != 0) {
    expr_error("Array bound error for variable '%s'", name->text);
    expr_errno = -1;
    return nullptr;
  }
  return tmp;
}

void set_long(expr_value* r, int32_t v) {
  r->kind = EXPR_LONG;
  r->number = v;
}

int error_hook(const char* text) {
  cpu_message(3, text);
  return 0;
}

}  // namespace

void expr_assign_var(expr_value* name, expr_value* value) {
  symbol* found = lookup(name->text);
  if (!found) {
    expr_error("Unknown symbol '%s' in assignment expression", name->text ? name->text : "");
    expr_errno = -1;
    return;
  }
  symbol tmp{};
  symbol* t = target_of(name, found, &tmp);
  if (!t) return;
  switch (value->kind) {
    case EXPR_LONG: put_lval(t, value->number); break;
    case EXPR_DOUBLE: put_dval(t, value->real); break;
    default: put_sval(t, value->text, -1); break;
  }
}

void expr_get_var(expr_value* result, expr_value* name) {
  symbol* found = lookup(name->text);
  if (!found) {
    expr_error("Unknown symbol '%s' in expression: value 0 assumed", name->text ? name->text : "");
    expr_errno = -1;
    set_long(result, 0);
    return;
  }
  symbol tmp{};
  symbol* t = target_of(name, found, &tmp);
  if (!t) {
    set_long(result, 0);
    return;
  }
  switch (t->flags & 7) {
    case SYMF_LONG: set_long(result, get_ival(t)); return;
    case SYMF_DOUBLE:
      result->kind = EXPR_DOUBLE;
      result->real = get_dval_arg(t);
      return;
    default: break;
  }
  // Empty text is set first, so the early returns below leave a valid string result.
  result->kind = EXPR_STRING;
  result->text = "";
  size_t room = expr_work_room();
  if (room == 0) return;
  if (raw_strings && (t->flags & SYMF_STRING)) {
    // Raw text takes the declared size, capped one byte below the room: size 300 with room 101
    // gives 100. The length is passed on separately, since zero bytes may lie inside the text.
    size_t n = static_cast<size_t>(t->size) < room - 1 ? static_cast<size_t>(t->size) : room - 1;
    if (const char* at = expr_work_put(t->value.s, n)) {
      result->text = at;
      yy_set_binary_length(static_cast<int32_t>(n));
    }
    return;
  }
  const char* text;
  int32_t n;
  if (get_aval(t, &text, &n, 0) != 0) return;
  if (t->flags & SYMF_STRING) n = cpu_text_len(text, n);
  if (static_cast<size_t>(n) > room - 1) n = static_cast<int32_t>(room - 1);
  if (const char* at = expr_work_put(text, static_cast<size_t>(n))) result->text = at;
}

// A bound that get_minsym cannot give reads as the long 0, with no error set here. Text is copied
// into the work area, because buf is gone when the function returns.
static void bound(expr_value* result, expr_value* name, int mode) {
  minsym_value v{};
  size_t room = expr_work_room();
  char buf[256];
  if (get_minsym(&v, name->text, mode, buf, sizeof buf) != 0) {
    set_long(result, 0);
    return;
  }
  switch (v.type) {
    case 5:
      result->kind = EXPR_DOUBLE;
      result->real = v.d;
      break;
    case 6: {
      result->kind = EXPR_STRING;
      size_t n = v.length < 0 ? 0 : static_cast<size_t>(v.length);
      if (room == 0 || n > room - 1) n = room ? room - 1 : 0;
      const char* at = room ? expr_work_put(v.s ? v.s : "", n) : nullptr;
      result->text = at ? at : "";
      break;
    }
    default: set_long(result, v.l); break;
  }
}

void expr_min_var(expr_value* result, expr_value* name) { bound(result, name, 6); }
void expr_max_var(expr_value* result, expr_value* name) { bound(result, name, 10); }

void expr_debug_scope_on() { debug_scope = true; }
// Leaving the debugger's scope also ends raw strings, so a caller that still wants them must
// switch them on again afterwards.
void expr_debug_scope_off() {
  debug_scope = false;
  raw_strings = false;
}
void expr_raw_strings_on() { raw_strings = true; }
void expr_raw_strings_off() { raw_strings = false; }

// The entries are positional, and minimum and maximum have the same signature, so swapping them
// would still compile.
const expr_host_hooks bi_expr_host_hooks = {expr_assign_var, expr_get_var, expr_min_var, expr_max_var, error_hook};
