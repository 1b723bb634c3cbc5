// Helpers shared by the interpreter and the assignment routines.
#pragma once

#include <cstdint>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_proc.h"

// Flags whose value lives behind the data pointer.
inline constexpr uint32_t SYMF_BEHIND = SYMF_STRING | SYMF_POINTER | SYMF_ARRAY;
// Bits that choose the kind of an assignment.
inline constexpr uint32_t SYMF_KIND = SYMF_LONG | SYMF_DOUBLE | SYMF_STRING | SYMF_ARRAY | SYMF_COMBINED;

// True when s is one of the inline symbols of the current symbol stack.
inline bool cpu_is_tempsym(const symbol* s) {
  const char* b = reinterpret_cast<const char*>(cpu.sym_base);
  const char* p = reinterpret_cast<const char*>(s);
  return b && p >= b && p < b + SYMBOL_STACK_ENTRIES * sizeof(symbol_stack_entry);
}

// Length of the text of a string: up to a zero byte or n bytes.
inline int32_t cpu_text_len(const char* s, int32_t n) {
  if (n <= 0) return 0;
  const void* z = memchr(s, 0, static_cast<size_t>(n));
  return z ? static_cast<int32_t>(static_cast<const char*>(z) - s) : n;
}

// Bytes taken by the first `count` characters of an internal multibyte text
// within `limit` bytes; characters missing after its end count one byte
// each; -1 when they do not fit.
inline int32_t cpu_nchars_bytes(const char* s, int32_t limit, int32_t count) {
  int32_t b = 0;
  for (int32_t i = 0; i < count; i++) {
    if (b >= limit) return -1;
    if (s[b] == 0) {
      b += count - i;
      return b <= limit ? b : -1;
    }
    int32_t w = al_quad_lead(s[b]) ? 4 : 1;
    if (b + w > limit) return -1;
    b += w;
  }
  return b;
}

// The fatal-error state of a zero pointer in an assignment made by a
// built-in: flag, ticks given up.
void cpu_raise_null_from_builtin();

// The debug interpreter's checks before an instruction at ip: the three
// stacks (a register out of its stack is clamped back into it and the
// process gets the fatal error; false then) and the -dbginstr line.
bool cpu_debug_check(const uint8_t* ip, symbol_stack_entry** spp);
// The millisecond clock stored as frame f's entry time; returned.
int32_t cpu_debug_frame_entered(const adres_frame* f);
// Milliseconds since f's entry time (from 0 when none was stored).
int32_t cpu_debug_frame_elapsed(const adres_frame* f);
