// Value assignment: the one place where a value is stored into a variable
// with conversion and padding. The interpreter, the value accessors and the
// built-ins all go through these.
//
// String storage rules (by the destination's flags): FIXED pads the rest of
// the size with blanks, a plain string with zero bytes, NOT_FIXED leaves it.
// A substring reference (EXPR) first turns the zero bytes in front of it
// into blanks and becomes FIXED. TSS_STRING destinations never keep a cut
// four-byte character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_symbol.h"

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

// The index of the first zero byte of the little-endian word w, or 8 when
// it has none (the borrow of a subtraction never reaches below the first).
inline int32_t cpu_zero_byte_index(uint64_t w) {
  uint64_t z = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
  return z ? __builtin_ctzll(z) >> 3 : 8;
}

// Length of the text of a string: up to a zero byte or n bytes. Short
// texts (constants, mostly) are scanned here, without the call: two words
// that overlap, read inside the n bytes.
inline int32_t cpu_text_len(const char* s, int32_t n) {
  if (n <= 0) return 0;
  if (n <= 16) {
    if (n < 4) {
      int32_t i = 0;
      while (i < n && s[i] != 0) i++;
      return i;
    }
    uint64_t a, b;
    int32_t w = n >= 8 ? 8 : 4;
    if (w == 8) {
      memcpy(&a, s, 8);
      memcpy(&b, s + n - 8, 8);
    } else {
      uint32_t a4, b4;
      memcpy(&a4, s, 4);
      memcpy(&b4, s + n - 4, 4);
      // the missing high bytes read as not zero
      a = a4 | 0xffffffff00000000ull;
      b = b4 | 0xffffffff00000000ull;
    }
    int32_t i = cpu_zero_byte_index(a);
    if (i < w) return i;
    // b's first w - (n - w) bytes are a's last ones, not zero
    i = cpu_zero_byte_index(b);
    return i < w ? n - w + i : n;
  }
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

// Result of assign_core.
enum assign_result : int { ASSIGN_OK = 0, ASSIGN_NULL = 1, ASSIGN_INCOMPATIBLE = -1 };

// The assignment of the interpreter: no fatal state is raised here, the
// caller acts on the result (ASSIGN_NULL: a zero data pointer, nothing
// written; ASSIGN_INCOMPATIBLE: mv_symbols reported it).
int assign_core(symbol* dest, const symbol* src);

// The fatal-error state of a zero pointer in an assignment made by a
// built-in: flag, ticks given up.
void cpu_raise_null_from_builtin();

// For built-ins: on a zero pointer raises the fatal-error state (CPU_FATAL
// flag, the ticks left off the process's total, tick counter 0, the current
// built-in recorded as the one that gave up) and returns. Incompatible types
// are reported by mv_symbols and otherwise ignored.
void assign_value(symbol* dest, const symbol* src);

// Arrays, table records and values into strings. 0, or -1 after reporting
// "INCOMPATIBLE TYPES" through the process fatal error; dest unchanged then.
int mv_symbols(symbol* dest, const symbol* src);

// Stores text[0..length) into a string symbol, stopping at a zero byte of
// the text; src_flags (0 when none) may ask for the strip of trailing blanks.
void assign_string(symbol* dest, const char* text, int32_t length, uint32_t src_flags);
// The same, copying exactly length bytes, zero bytes included.
void assign_string_bytes(symbol* dest, const char* text, int32_t length, uint32_t src_flags);
// Blanks the zero bytes in front of a non-FIXED substring reference and
// marks it FIXED.
void pad_substring_lead(symbol* s);
// Applies the storage rule to s's bytes from offset `from` to its size.
void fill_string_tail(symbol* s, int32_t from);

// Value accessors needed by the conversions.
// A long: a double truncated toward zero (saturated at the long range, NaN
// gives 0), a string's text as atol reads it (at most 255 bytes looked at).
int32_t get_lval(const symbol* s);
// A double: a long converted, a string's text through al_atof.
double get_dval(const symbol* s);
// The value as text into buf[0..size): 0 copied, 1 cut, -1 not a scalar or
// string. flags 1 drops trailing blanks. Doubles get at most 6 decimals.
int _get_sval(const symbol* s, char* buf, int32_t size, int flags);

// A LONG or DOUBLE value (or reference) as text, the one rule of every
// accessor and conversion: longs in decimal, doubles in their shortest form
// with at most 6 decimals (al_dtoa), or with exp_form "%.*e" and 15 digits.
// The length, or -1 when it does not fit or s is no number.
int32_t number_text(const symbol* s, char* out, size_t size, bool exp_form);

// Double to long as every conversion here does it: toward zero, saturated.
int32_t double_to_long(double d);
// atol over at most n bytes of text (stops at a zero byte), saturated.
int32_t text_to_long(const char* text, int32_t n);

// Record moves belong to the database client (mr_db_record_to_record and
// the others); without it a record moves as a plain byte copy of the
// shorter size.
void assign_plain_copy(symbol* dest, const symbol* src);
