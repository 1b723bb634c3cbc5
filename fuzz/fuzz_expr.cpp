// The expression compiler and evaluator. Input: one expression text (to the
// first NUL). It is compiled, then evaluated as a long, a double, a truth
// value and a string, with `$$` and a few variables of each kind behind the
// callbacks, as the run time's hosts provide them.
#include "expr/expr.h"
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/mal.h"

#include <cstring>
#include <string>

namespace {

int quiet(const char*) { return 0; }

void* block_alloc(size_t size) {
  if (size > INT32_MAX) return nullptr;
  return mal_alloc(static_cast<int32_t>(size), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
}

// Names starting with 'n' are longs, 'r' doubles, 's' texts; others unknown.
void get(expr_value* result, expr_value* name) {
  switch (name->text ? name->text[0] : 0) {
    case 'n': result->kind = EXPR_LONG; result->number = 42; return;
    case 'r': result->kind = EXPR_DOUBLE; result->real = 2.5; return;
    case 's': {
      static const char t[] = "some text";
      result->kind = EXPR_STRING;
      result->text = expr_work_put(t, sizeof t - 1);
      if (!result->text) result->text = "";
      return;
    }
    default:
      expr_errno = -1;
      result->kind = EXPR_LONG;
      result->number = 0;
  }
}
void assign(expr_value*, expr_value*) {}
void bound(expr_value* result, expr_value*) {
  result->kind = EXPR_LONG;
  result->number = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const expr_host_hooks host = {assign, get, bound, bound, quiet};
  static bool once = (expr_hooks_install({.host = &host}), true);
  (void)once;
  std::string text = fuzz_text(data, size);
  expr_errno = 0;
  expr_handle h = expr_compile(text.c_str(), block_alloc);
  if (expr_errno != 0) {
    expr_free(h);
    return 0;
  }
  expr_eval_long(h, EXPR_LONG, expr_dollar_long(7));
  expr_eval_double(h, EXPR_DOUBLE, expr_dollar_double(0.5));
  expr_eval_bool(h, EXPR_STRING, expr_dollar_string("dollar"));
  char out[256];
  int32_t kind = expr_eval_string(h, out, sizeof out, EXPR_LONG, expr_dollar_long(-1));
  if (kind == EXPR_STRING && expr_raw_length() == 0 && !std::memchr(out, 0, sizeof out)) __builtin_trap();
  expr_reset_strlen();
  expr_free(h);
  return 0;
}
