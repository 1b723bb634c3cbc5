// Character-set range rules computed by expressions.
#include "expr/expr_charset.h"

#include "charsets/tss_charset.h"
#include "general/lib/al_1/mal.h"

namespace {

void* rule_alloc(size_t size) {
  return mal_alloc(static_cast<int32_t>(size), MAL_GENERAL | MAL_ZERO, 0, nullptr);
}

}  // namespace

expr_handle expr_rule_compile(const char* text) {
  int32_t saved = expr_errno;
  expr_errno = 0;
  expr_handle h = expr_compile(text, rule_alloc);
  if (expr_errno != 0) h = EXPR_NONE;  // the block stays in the heap; it is small
  expr_errno = saved;
  return h;
}

uint32_t expr_rule_eval(expr_handle h, uint32_t code) {
  return static_cast<uint32_t>(expr_eval_long(h, EXPR_LONG, expr_dollar_long(static_cast<int32_t>(code))));
}

const tss_expr_hooks expr_tss_hooks = {expr_rule_compile, expr_rule_eval};
