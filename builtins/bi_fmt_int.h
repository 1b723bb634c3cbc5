// Helpers shared by the files of the formatting, math, argument, bit,
// array and expression built-ins.
#pragma once

#include <cstdint>

#include "builtins/bi_time_int.h"
#include "logic/mir/mir/mr_builtin.h"

struct symbol;


// Bytes of a string's text: up to a zero byte or n.
int32_t fmt_text_len(const char* s, int32_t n);

// The text of an argument: a string's bytes (up to a zero byte or its
// size) in place, a number's text (the text accessor) in buf. False after
// a report (no storage, or a kind without a text).
struct fmt_text {
  const char* data = "";
  int32_t len = 0;
  bool tss = false;
};
bool fmt_arg_text(const symbol* s, char* buf, int32_t size, fmt_text* out, const char* who);

// The empty string result, made without the string stack.
int fmt_ret_empty();
