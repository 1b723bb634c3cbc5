// Argument symbols for the built-in calls of the forms tests: longs,
// doubles and strings that live as long as the builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_symbol.h"

struct arg_symbols {
  std::deque<symbol> syms;
  std::deque<std::vector<char>> data;

  symbol* lng(int32_t v = 0, const char* name = "") {
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_LONG;
    s->value.l = v;
    s->name = name;
    return s;
  }
  symbol* dbl(double v = 0, const char* name = "") {
    symbol* s = lng(0, name);
    s->flags = SYMF_DOUBLE;
    s->value.d = v;
    return s;
  }
  // A string of `room` bytes (a NUL after them) that begins with t, cut to
  // the room; room < 0: t's own size.
  symbol* str(const std::string& t, int32_t room = -1, const char* name = "") {
    if (room < 0) room = int32_t(t.size());
    data.emplace_back(size_t(room) + 1, '\0');
    std::memcpy(data.back().data(), t.data(), std::min(t.size(), size_t(room)));
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_STRING;
    s->value.s = data.back().data();
    s->dims.data = s->value.s;
    s->ndims = 1;
    s->size = room;
    s->name = name;
    return s;
  }
};
