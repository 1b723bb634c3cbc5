// Variable-argument built-ins: the running 4GL function's argument count,
// and reading or writing its arguments by position.
//
// The running function is the top frame of the adres stack: its saved
// symbol-stack position is the entry of its last argument, so argument n
// (from 1) is the entry n - argc away from it.
#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt_int.h"
#include "general/lib/al_1/al_num.h"
#include "logic/mir/mir/mr_access.h"

namespace {

int32_t frame_argc() {
  const adres_frame* f = cpu.adr_top;
  return f && f->saved_symbol_top ? f->argc : 0;
}

// Argument n of the running function, or null outside 1 to argc.
symbol* function_arg(int32_t n) {
  int32_t argc = frame_argc();
  if (n < 1 || n > argc) return nullptr;
  return cpu.adr_top->saved_symbol_top[n - argc].sym;
}

// The argument that argument 0 numbers; false (reported) without one.
bool numbered_arg(int argc, const char* name, symbol** s) {
  if (!bi_time_need(argc, 1, name)) return false;
  *s = function_arg(get_lval_arg(arg(0)));
  return true;
}

// A value rather than a variable: a symbol of the symbol stack itself (a
// constant or an expression's result) that refers to nothing else.
bool is_value(const symbol* s) {
  auto* p = reinterpret_cast<const char*>(s);
  auto* base = reinterpret_cast<const char*>(cpu.sym_base);
  bool on_stack = base && p >= base && p < base + SYMBOL_STACK_ENTRIES * sizeof(symbol_stack_entry);
  return on_stack && !(s->flags & (SYMF_EXPR | SYMF_POINTER));
}

int bi_get_argc(int) {
  ret_lval(frame_argc());
  return 0;
}

int bi_get_long_arg(int argc) {
  symbol* s;
  if (!numbered_arg(argc, "get.long.arg", &s)) return 0;
  ret_lval(s ? get_lval_arg(s) : 0);
  return 0;
}

int bi_get_double_arg(int argc) {
  symbol* s;
  if (!numbered_arg(argc, "get.double.arg", &s)) return 0;
  ret_dval(s ? get_dval_arg(s) : 0.0);
  return 0;
}

int bi_get_string_arg(int argc) {
  symbol* s;
  if (!numbered_arg(argc, "get.string.arg", &s)) return 0;
  char num[AL_DTOA_SIZE];
  fmt_text t;
  if (!s || !fmt_arg_text(s, num, sizeof num, &t, "get.string.arg")) return fmt_ret_empty();
  return ret_sval_ex(t.data, t.len, t.tss);
}

int bi_get_arg_type(int argc) {
  symbol* s;
  if (!numbered_arg(argc, "get.arg.type", &s)) return 0;
  int32_t type = -1;
  if (s && !(s->flags & SYMF_ARRAY)) {
    switch (s->flags & 7) {
      case SYMF_LONG:
        type = 3;
        break;
      case SYMF_DOUBLE:
        type = 5;
        break;
      case SYMF_STRING:
        type = (s->flags & SYMF_TSS_STRING) ? 14 : 6;
        break;
      default:
        break;
    }
  }
  ret_lval(type);
  return 0;
}

// The variable of argument n for a put, or null in *s (-1 is the result);
// false (reported) without both arguments.
bool put_target(int argc, const char* name, symbol** s) {
  if (!bi_time_need(argc, 2, name)) return false;
  *s = function_arg(get_lval_arg(arg(0)));
  if (*s && is_value(*s)) *s = nullptr;
  return true;
}

int bi_put_long_arg(int argc) {
  symbol* s;
  if (!put_target(argc, "put.long.arg", &s)) return 0;
  if (s) put_lval(s, get_lval_arg(arg(1)));
  ret_lval(s ? 0 : -1);
  return 0;
}

int bi_put_double_arg(int argc) {
  symbol* s;
  if (!put_target(argc, "put.double.arg", &s)) return 0;
  if (s) put_dval(s, get_dval_arg(arg(1)));
  ret_lval(s ? 0 : -1);
  return 0;
}

int bi_put_string_arg(int argc) {
  symbol* s;
  if (!put_target(argc, "put.string.arg", &s)) return 0;
  char num[AL_DTOA_SIZE];
  fmt_text t;
  bool ok = s && fmt_arg_text(arg(1), num, sizeof num, &t, "put.string.arg");
  if (ok) put_sval(s, t.data, t.len);
  ret_lval(ok ? 0 : -1);
  return 0;
}

}  // namespace

const builtin_impl bi_vararg_builtins[] = {
    {"get.argc", bi_get_argc},
    {"get.long.arg", bi_get_long_arg},
    {"get.double.arg", bi_get_double_arg},
    {"get.string.arg", bi_get_string_arg},
    {"get.arg.type", bi_get_arg_type},
    {"put.long.arg", bi_put_long_arg},
    {"put.double.arg", bi_put_double_arg},
    {"put.string.arg", bi_put_string_arg},
    {nullptr, nullptr},
};
