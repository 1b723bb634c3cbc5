// Key names of dsrv's scripts and terminal: the run time's key codes.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "peers/dsrv/dsrv_screen.h"

namespace {

// Translates a key name to its code and a modifier, trying prefixes first, then the table,
// function keys, ^X forms and single characters; -1 means unknown.
struct named_key {
  const char* name;
  int32_t code;
};
const named_key keys[] = {
    {"Down", 512},   {"Up", 513},       {"Left", 514},  {"Right", 515},    {"Home", 516},
    {"End", 517},    {"Insert", 554},   {"Delete", 127}, {"Return", 13},   {"Enter", 13},
    {"Tab", 9},      {"Escape", 27},    {"Esc", 27},    {"Backspace", 8},  {"Space", 32},
};

// F1-F20: 1023 + n; Shift-F1-F20: 1043 + n.
int32_t function_key(const char* s, int32_t base) {
  // F5 gives 1023 + 5 = 1028, with the Shift base 1048. Trailing characters, as in F5x, are
  // refused.
  if ((s[0] != 'F' && s[0] != 'f') || !s[1]) return -1;
  char* end = nullptr;
  long n = std::strtol(s + 1, &end, 10);
  if (*end || n < 1 || n > 20) return -1;
  return base + int32_t(n);
}

}  // namespace

int32_t dsrv_key_code(const std::string& name, int32_t* modifier) {
  *modifier = 0;
  const char* s = name.c_str();
  if (!std::strncmp(s, "Alt-", 4) && s[4]) {
    // The inner call resets the modifier, so the Alt bit is added afterwards: Alt-Ctrl-Home gives
    // 0x1800.
    int32_t code = dsrv_key_code(s + 4, modifier);
    if (code >= 0) *modifier |= 0x800;
    return code;
  }
  if (!std::strncmp(s, "Shift-", 6)) return function_key(s + 6, 1043);
  if (!std::strcmp(s, "Ctrl-Home") || !std::strcmp(s, "Ctrl-Insert")) {
    *modifier = 0x1000;
    return s[5] == 'H' ? 516 : 554;
  }
  for (const named_key& k : keys)
    if (!strcasecmp(k.name, s)) return k.code;
  if (int32_t f = function_key(s, 1023); f >= 0) return f;
  // Keeps the low five bits: ^C is 0x43 & 0x1F = 3.
  if (s[0] == '^' && s[1] && !s[2]) return s[1] & 0x1F;
  if (s[0] && !s[1]) return uint8_t(s[0]);
  return -1;
}
