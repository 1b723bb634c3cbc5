// Small argument helpers shared by the built-in files.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"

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
