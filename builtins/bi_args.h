// Reading the arguments of a built-in (texts in place or copied, the check
// of the argument count) and a long result. Shared by the built-in files.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"

// A text argument: data, the length of its text (up to a zero byte or the
// declared size) and its multibyte mark. Strings are read in place; numbers
// are formatted onto the string stack and kept below the top, so that
// building there afterwards is safe.
struct text_arg {
  const char* data = "";
  int32_t len = 0;
  int32_t declared = 0;
  bool tss = false;
  bool ok = false;
};

inline text_arg read_text(int i) {
  text_arg t;
  const symbol* s = arg(i);
  if (get_aval(s, &t.data, &t.declared, 0) != 0) return t;
  if (!(s->flags & SYMF_STRING)) string_stack_raise(t.data + t.declared + 1);
  t.len = (s->flags & SYMF_STRING) ? cpu_text_len(t.data, t.declared) : t.declared;
  t.tss = s->flags & SYMF_TSS_STRING;
  t.ok = true;
  return t;
}

// Too few arguments: a program error of the caller.
inline bool need_args(int argc, int n, const char* name) {
  if (argc >= n) return true;
  process_fatal_error("%s(): %d argument%s expected, %d given", name, n, n == 1 ? "" : "s", argc);
  if (argc > 0) ret_lval(0);
  return false;
}

// Argument i as text into buf (trailing blanks removed, cut to size - 1
// bytes); the empty text when it is absent or has no text.
inline void bi_text_arg(int i, int argc, char* buf, int32_t size) {
  buf[0] = 0;
  if (i < argc && acc_sval(arg(i), buf, size, 1, cpu.builtin ? cpu.builtin->name : "") < 0) buf[0] = 0;
}

// A long result, for `return bi_lresult(v);`.
inline int bi_lresult(int32_t v) {
  ret_lval(v);
  return 0;
}
