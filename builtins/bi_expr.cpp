// Expression built-ins: compile a run-time expression once, evaluate it
// many times as a long, a double or a text with an optional value for $$,
// and free it. A compiled expression lives in the process's pool and is
// known to the program by its handle (type HANDLE_OBJECT).
//
// The expression error number is cleared before and copied into "e" after
// each call. A quiet evaluation silences the error hook for that call
// only; the hook in force before is back on every path out.
//
// The handle table holds the expression handle itself, so the constant
// expressions (always true, always false) of a process share one handle:
// freeing one of them makes the others unknown too.
#include <optional>
#include <cstring>

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt_int.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_handle.h"

namespace {

constexpr int32_t TEXT_MAX = 8191;

void* pool_alloc(size_t size) {
  return size > static_cast<size_t>(INT32_MAX) ? nullptr : proc_malloc_freeable(static_cast<int32_t>(size));
}

int silent_hook(const char*) { return 0; }

// Installs the silent hook for its lifetime when quiet.
struct quiet_scope {
  std::optional<expr_error_scope> silent;
  explicit quiet_scope(bool q) {
    if (q) silent.emplace(silent_hook);
  }
};

int bi_expr_compile(int argc) {
  if (!bi_time_need(argc, 1, "expr.compile")) return 0;
  expr_errno = 0;
  char num[AL_DTOA_SIZE];
  fmt_text t;
  int32_t handle = 0;
  if (fmt_arg_text(arg(0), num, sizeof num, &t, "expr.compile")) {
    // The compiler reads a zero-terminated text: a copy above the top.
    if (char* copy = string_stack_room(t.len + 1)) {
      memmove(copy, t.data, static_cast<size_t>(t.len));
      copy[t.len] = 0;
      expr_handle h = expr_compile(copy, pool_alloc);
      if (h != EXPR_NONE && expr_errno != 0) {
        expr_free(h);
        h = EXPR_NONE;
      }
      if (h != EXPR_NONE) {
        handle = handle_register(HANDLE_OBJECT, reinterpret_cast<const void*>(h));
        if (!handle) expr_free(h);
      }
    }
  }
  put_predef_lval(0, expr_errno);
  ret_lval(handle);
  return 0;
}

// The handle's expression and the value of $$ for one evaluation: with two
// arguments the second (a string without trailing blanks, copied into
// text), with one or three none; three with a third that is not 0 is quiet.
struct evaluation {
  expr_handle h = EXPR_NONE;
  int32_t kind = 0;
  expr_dollar dollar{};
  bool quiet = false;
};

bool begin(int argc, const char* name, char* text, evaluation* ev) {
  if (!bi_time_need(argc, 1, name)) return false;
  ev->quiet = argc >= 3 && get_lval_arg(arg(2)) != 0;
  expr_errno = 0;
  ev->h = reinterpret_cast<expr_handle>(handle_lookup(HANDLE_OBJECT, get_lval_arg(arg(0))));
  if (argc != 2) return true;
  const symbol* v = arg(1);
  switch (v->flags & 7) {
    case SYMF_LONG:
      ev->kind = EXPR_LONG;
      ev->dollar = expr_dollar_long(get_lval_arg(v));
      break;
    case SYMF_DOUBLE:
      ev->kind = EXPR_DOUBLE;
      ev->dollar = expr_dollar_double(get_dval_arg(v));
      break;
    default: {
      int32_t n = acc_sval(v, text, TEXT_MAX + 1, 1 | 2, name) < 0 ? 0 : static_cast<int32_t>(strlen(text));
      while (n > 0 && text[n - 1] == ' ') n--;
      text[n] = 0;
      ev->kind = EXPR_STRING;
      ev->dollar = expr_dollar_string(text);
    }
  }
  return true;
}

// The evaluation's value, quiet when asked; "e" gets the error number.
template <typename Eval>
auto evaluate(const evaluation& ev, Eval eval) {
  decltype(eval()) v;
  {
    quiet_scope q(ev.quiet);
    v = eval();
  }
  put_predef_lval(0, expr_errno);
  return v;
}

int bi_l_expr(int argc) {
  char text[TEXT_MAX + 1];
  evaluation ev;
  if (!begin(argc, "l.expr", text, &ev)) return 0;
  ret_lval(evaluate(ev, [&] { return expr_eval_long(ev.h, ev.kind, ev.dollar); }));
  return 0;
}

int bi_d_expr(int argc) {
  char text[TEXT_MAX + 1];
  evaluation ev;
  if (!begin(argc, "d.expr", text, &ev)) return 0;
  ret_dval(evaluate(ev, [&] { return expr_eval_double(ev.h, ev.kind, ev.dollar); }));
  return 0;
}

int bi_s_expr(int argc) {
  char text[TEXT_MAX + 1];
  evaluation ev;
  if (!begin(argc, "s.expr$", text, &ev)) return 0;
  // Into a buffer of ours: the variable callbacks may use the string stack.
  char out[TEXT_MAX + 1];
  int32_t n = evaluate(ev, [&] {
    if (expr_eval_string(ev.h, out, TEXT_MAX + 1, ev.kind, ev.dollar) == EXPR_STRING && expr_raw_length() > 0)
      return expr_raw_length() < TEXT_MAX ? expr_raw_length() : TEXT_MAX;
    return static_cast<int32_t>(strnlen(out, TEXT_MAX));
  });
  return ret_sval(out, n);
}

int bi_expr_free(int argc) {
  if (!bi_time_need(argc, 1, "expr.free")) return 0;
  int32_t handle = get_lval_arg(arg(0));
  if (void* h = handle_lookup(HANDLE_OBJECT, handle)) {
    expr_free(reinterpret_cast<expr_handle>(h));
    handle_release(HANDLE_OBJECT, handle);
  }
  return 0;
}

}  // namespace

const builtin_impl bi_expr_builtins[] = {
    {"expr.compile", bi_expr_compile}, {"l.expr", bi_l_expr}, {"d.expr", bi_d_expr}, {"s.expr$", bi_s_expr},
    {"expr.free", bi_expr_free},       {nullptr, nullptr},
};
