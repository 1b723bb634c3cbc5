// libFuzzer target of the printf engine: the input is a format (up to its
// first zero byte), formatted as a 4GL call over a fixed set of arguments (longs, doubles, strings, a
// string without storage) into buffers of several sizes. The text written
// must stay inside each buffer, end in a zero byte and agree with the
// length reported.
#include <cstdint>
#include <cstring>
#include <string>

#include "builtins/bi_fmt.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

char g_text[] = "abc \x9B\x41\x42\x43 def";

struct arguments {
  symbol_stack_entry e[12]{};
  arguments() {
    const int32_t longs[] = {0, -1, 739071, 1720094400, INT32_MIN};
    const double doubles[] = {3.14159, -1e300, 1e-5};
    int i = 1;
    for (int32_t v : longs) {
      e[i].sym = &e[i].inline_sym;
      e[i].inline_sym.flags = SYMF_LONG;
      e[i++].inline_sym.value.l = v;
    }
    for (double v : doubles) {
      e[i].sym = &e[i].inline_sym;
      e[i].inline_sym.flags = SYMF_DOUBLE;
      e[i++].inline_sym.value.d = v;
    }
    e[i].sym = &e[i].inline_sym;
    e[i].inline_sym.flags = SYMF_STRING;
    e[i].inline_sym.value.s = g_text;
    e[i].inline_sym.size = sizeof g_text - 1;
    e[i++].inline_sym.name = "";
    e[i].sym = &e[i].inline_sym;
    e[i].inline_sym.flags = SYMF_STRING;  // no storage
    e[i++].inline_sym.name = "none";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static arguments args;
  std::string format(reinterpret_cast<const char*>(data), size);
  for (int32_t room : {1, 7, 64, 4096}) {
    std::string out(static_cast<size_t>(room) + 16, '\x5A');
    int32_t n = mir_prtf(args.e, 11, out.data(), room, format.c_str());
    for (size_t i = static_cast<size_t>(room); i < out.size(); i++)
      if (out[i] != '\x5A') __builtin_trap();  // written past the buffer
    size_t len = strnlen(out.data(), static_cast<size_t>(room));
    if (len >= static_cast<size_t>(room)) __builtin_trap();  // no zero byte
    if (n >= 0 && n < room && len > static_cast<size_t>(n)) __builtin_trap();
  }
  return 0;
}
