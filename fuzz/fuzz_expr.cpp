// The expression compiler and evaluator. Input: one expression text (to the
// first NUL). It is compiled, then evaluated as a long, a double, a truth
// value and a string, with `$$` and a few variables of each kind behind the
// callbacks, as the run time's hosts provide them. A block with a compiled
// form is also evaluated without it (a copy with the form taken off): both
// must give the same result, error number, messages and names asked.
#include "expr/expr.h"
#include "expr/expr_int.h"
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/mal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// What one evaluation showed besides its result: its messages and the
// names it asked for.
std::string seen;

int quiet(const char* text) {
  seen += "msg:";
  seen += text;
  seen += '\n';
  return 0;
}

void* block_alloc(size_t size) {
  if (size > INT32_MAX) return nullptr;
  return mal_alloc(static_cast<int32_t>(size), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
}

// Names starting with 'n' are longs, 'r' doubles, 's' texts; "big" the
// largest long; others unknown.
void get(expr_value* result, expr_value* name) {
  seen += "get:";
  seen += name->text ? name->text : "";
  seen += '\n';
  if (name->text && std::strcmp(name->text, "big") == 0) {
    result->kind = EXPR_LONG;
    result->number = INT32_MAX;
    return;
  }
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

// Everything an evaluation as a string shows.
std::string evaluation(expr_handle h) {
  seen.clear();
  expr_errno = 0;
  char out[256];
  int32_t kind = expr_eval_string(h, out, sizeof out, EXPR_LONG, expr_dollar_long(-1));
  std::string all = std::to_string(kind) + ":" + std::to_string(expr_errno) + ":";
  if (kind == EXPR_STRING && expr_raw_length() > 0) all.append(out, static_cast<size_t>(expr_raw_length()));
  else if (kind) all += out;
  return all + "\n" + seen;
}

// A block's form against the parse of the same block.
void compare_with_parse(expr_handle h) {
  const auto* block = reinterpret_cast<const expr_token*>(h);
  if (block->unused <= 0) return;  // no form
  size_t size = expr_block_size(h);
  std::vector<expr_token> copy((size + sizeof(expr_token) - 1) / sizeof(expr_token));
  std::memcpy(copy.data(), block, size);
  expr_drop_program(copy.data());
  std::string by_form = evaluation(h);
  std::string by_parse = evaluation(reinterpret_cast<expr_handle>(copy.data()));
  if (by_form != by_parse) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const expr_host_hooks host = {assign, get, bound, bound, quiet};
  static bool once = (expr_hooks_install({.host = &host}), true);
  (void)once;
  std::string text = fuzz_text(data, size);
  seen.clear();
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
  if (h > EXPR_TRUE) compare_with_parse(h);
  expr_reset_strlen();
  expr_free(h);
  return 0;
}
