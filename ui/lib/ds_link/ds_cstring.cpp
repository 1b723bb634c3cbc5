// The terminal-control ($-) string built-ins: each returns the bytes that
// the display server interprets in a character window's output. Numbers
// go into single bytes modulo 256; the result keeps its exact length, so a
// 0 byte stays inside it. They never fail.
#include <string>

#include "ui/lib/ds_link/ds_link_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

constexpr char ESC = 0x1b;

char byte(int32_t v) { return char(uint8_t(uint32_t(v))); }
int32_t num(int i) { return get_lval_arg(arg(i)); }

// A text argument up to its first NUL.
std::string_view text_arg(int i) {
  const char* t = nullptr;
  int32_t n = 0;
  if (get_aval(arg(i), &t, &n, 0) != 0 || !t) return {};
  return {t, size_t(cpu_text_len(t, n))};
}

int give(const std::string& s) {
  ret_sval(s.data(), int32_t(s.size()));
  return 0;
}

// n copies of one byte; n defaults to 1, below 0 gives nothing. A count
// beyond the string stack is cut to one byte more than it holds, which
// makes its overflow error without a huge block first.
int repeat(int argc, char c) {
  int32_t n = argc >= 1 ? num(0) : 1;
  if (n > STRING_STACK_SIZE) n = STRING_STACK_SIZE + 1;
  return give(n > 0 ? std::string(size_t(n), c) : std::string());
}

int bi_bs(int argc) { return repeat(argc, 0x08); }
int bi_fs(int argc) { return repeat(argc, 0x0c); }
int bi_lf(int argc) { return repeat(argc, 0x0a); }

int bi_cs(int argc) { return give({ESC, byte((argc >= 1 ? num(0) : 0) + 2)}); }
int bi_cf(int argc) { return give({byte((argc >= 1 ? num(0) : 0) + 139)}); }
int bi_cp(int argc) {
  return give({ESC, 0x09, byte(argc >= 1 ? num(0) : 0), ESC, 0x0b, byte(argc >= 2 ? num(1) : 0)});
}

// ESC, then a byte of the argument plus an offset, after a lead byte when
// there is one.
int esc_value(int argc, int lead, int32_t offset) {
  std::string s{ESC};
  if (lead >= 0) s += char(lead);
  s += byte((argc >= 1 ? num(0) : 0) + offset);
  return give(s);
}
int bi_fg(int argc) { return esc_value(argc, -1, 48); }
int bi_bg(int argc) { return esc_value(argc, -1, 56); }
int bi_sf(int argc) { return esc_value(argc, -1, 32); }
int bi_pc(int argc) { return esc_value(argc, 0x13, 32); }
int bi_pf(int argc) { return esc_value(argc, 0x15, 32); }
int bi_delch(int argc) { return esc_value(argc, 0x1a, 0); }
int bi_deleteln(int argc) { return esc_value(argc, 0x17, 0); }

int bi_tab(int argc) {
  int32_t n = argc >= 1 ? num(0) : 0;
  return give({ESC, 0x14, byte(n / 64 + 33), byte(n % 64 + 33)});
}

// The texts whose length goes in a byte of n + 32: 224 bytes and longer
// give the empty string.
constexpr size_t k_counted_max = 223;

int bi_bc(int argc) {
  std::string_view t = argc >= 3 ? text_arg(2) : std::string_view();
  if (t.size() > k_counted_max) return give({});
  std::string s;
  int32_t a = argc >= 1 ? num(0) : 0, b = argc >= 2 ? num(1) : 0;
  if (argc == 5)
    s = {ESC, 0x17, byte(a + 32), byte(b + 32), byte(int32_t(t.size()) + 32), byte(num(3) + 32), byte(num(4) + 32)};
  else
    s = {ESC, 0x16, byte(a + 32), byte(b + 32), byte(int32_t(t.size()) + 32)};
  s += t;
  return give(s);
}

int bi_pp(int argc) {
  std::string_view t = argc >= 1 ? text_arg(0) : std::string_view();
  if (t.size() > k_counted_max) return give({});
  std::string s{ESC, 0x22, byte(int32_t(t.size()) + 32)};
  s += t;
  return give(s);
}

int bi_insch(int argc) {
  std::string s{ESC, ESC};
  if (argc >= 1) s += text_arg(0);
  s += {ESC, 0x1c};
  return give(s);
}

int bi_insertln(int argc) {
  std::string s{ESC, 0x18};
  if (argc >= 1) s += text_arg(0);
  return give(s);
}

const builtin_impl cstring_builtins[] = {
    {"bs$", bi_bs},       {"fs$", bi_fs},       {"lf$", bi_lf},           {"cs$", bi_cs},
    {"cf$", bi_cf},       {"cp$", bi_cp},       {"fg$", bi_fg},           {"bg$", bi_bg},
    {"sf$", bi_sf},       {"tab$", bi_tab},     {"pc$", bi_pc},           {"pf$", bi_pf},
    {"bc$", bi_bc},       {"pp$", bi_pp},       {"delch$", bi_delch},     {"deleteln$", bi_deleteln},
    {"insch$", bi_insch}, {"insertln$", bi_insertln}, {nullptr, nullptr},
};

}  // namespace

void ds_cstring_register_builtins() { builtin_install_list(cstring_builtins); }
