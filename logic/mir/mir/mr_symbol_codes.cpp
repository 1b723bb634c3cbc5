// The symbol type-code table of compiled objects and the flag-name text.
#include <cstdio>
#include <cstring>

#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_symbol.h"


namespace {

// The table as the building rule makes it; the same at every start, so the
// compiler makes it once.
struct code_table {
  uint32_t codes[SYMBOL_CODE_SLOTS] = {};
  int count = 0;
  bool overflow = false;
};

// Appends codes by the table-building rule: with mask 0 the flag word itself;
// otherwise flags | add for every code that exists when the step begins and
// has all of mask (and, with exclude, not all of exclude). With exclude, a
// value that already stands in the table (the newest code aside) ends the step.
constexpr void add_symbol_codes(code_table& t, uint32_t mask, uint32_t exclude, uint32_t add) {
  auto append = [&t](uint32_t v) {
    if (t.count >= SYMBOL_CODE_SLOTS) {
      t.overflow = true;
      return false;
    }
    t.codes[t.count++] = v;
    return true;
  };
  if (mask == 0) {
    append(add);
    return;
  }
  int existing = t.count;
  for (int c = 0; c < existing; c++) {
    uint32_t f = t.codes[c];
    if ((f & mask) != mask) continue;
    if (exclude && (f & exclude) == exclude) continue;
    uint32_t v = f | add;
    if (exclude) {
      for (int i = 0; i < t.count - 1; i++)
        if (t.codes[i] == v) return;
    }
    if (!append(v)) return;
  }
}

constexpr code_table make_symbol_codes() {
  constexpr uint32_t steps[][3] = {
      {0, 0, 0x1},        {0, 0, 0x101},      {0, 0, 0x141},      {0x1, 0, 0x10},     {0, 0, 0x2},
      {0, 0, 0x102},      {0, 0, 0x142},      {0x2, 0, 0x10},     {0x10, 0, 0x200},   {0x10, 0, 0x2000},
      {0x10, 0, 0x400},   {0, 0, 0x4},        {0x4, 0, 0x400},    {0x4, 0, 0x100},    {0x4, 0, 0x20},
      {0x4, 0, 0x200},    {0, 0, 0x164},      {0x4, 0, 0x30},     {0x4, 0, 0x2000},   {0x4, 0, 0x4000},
      {0, 0, 0x80},       {0, 0, 0x180},      {0x10, 0x2010, 0x1000}, {0x4, 0x2004, 0x1000}, {0, 0, 0x8101},
  };
  code_table t;
  for (const auto& s : steps) add_symbol_codes(t, s[0], s[1], s[2]);
  return t;
}

constexpr code_table built_codes = make_symbol_codes();
static_assert(!built_codes.overflow, "_flags overflow: the type codes do not fit their table");

}  // namespace

const uint32_t* const symbol_codes = built_codes.codes;
const int symbol_code_count = built_codes.count;

uint32_t symbol_code_flags(uint8_t code) { return code < symbol_code_count ? symbol_codes[code] : 0; }

int symbol_flags_find_code(uint32_t flags) {
  for (int c = 0; c < symbol_code_count; c++)
    if (symbol_codes[c] == flags) return c;
  return -1;
}

int symbol_flags_to_code(uint32_t flags) {
  int c = symbol_flags_find_code(flags);
  if (c < 0) process_fatal_error("Unknown flag %011o\n", flags);
  return c;
}

const char* symbol_flag_names(uint32_t flags) {
  static const char* const names[16] = {"|LONG",   "|DOUBLE", "|STRING",   "|POINTER",  "|ARRAY",   "|FIXED",
                                        "|DD_NAME", "|FUNCTION", "|EXTERN", "|BASED",   "|COMMON",  "|COMBINED",
                                        "|EXPR",   "|NOT_FIXED", "|TSS_STRING", "|TABLE|ALLOCATED"};
  static char buf[192];  // the result, valid until the next call (traces only)
  buf[0] = 0;
  size_t n = 0;
  for (int b = 0; b < 16; b++) {
    if (!(flags & (1u << b))) continue;
    size_t l = std::strlen(names[b]);
    std::memcpy(buf + n, names[b], l + 1);
    n += l;
  }
  return buf[0] ? buf + 1 : buf;
}

