// Conversion tables of the current set: the Unicode conversions in one pass.
//
// The range rules and the Unicode maps stay the source of truth. The tables
// are derived from them for the current set, on the first conversion after
// the set or its maps changed, by asking the rules one code at a time. A
// code whose conversion is anything but plain (no range, an expression rule,
// an external code that the maps would not read back as exactly one unit, a
// unit 0, a database substitution that does not convert) gets a special
// entry; a text that meets one, or that overflows or breaks, is converted
// again by the multi-pass code, which reports and fails as it always has.
//
// Entries, one 32-bit word each:
// - internal to Unicode, for one-byte characters a 256-entry table, for the
//   four-byte characters 0x9B b1 b2 b3 a directory b1 -> b2 -> page of b3:
//   the unit's UTF-8 bytes (bits 0-23, first byte lowest), their count
//   (bits 24-25, 0 for a dropped feature code), the external byte count
//   (bits 26-28) and the special bit 31.
// - Unicode to internal, a page of 256 entries per high byte of the unit:
//   the internal character (bits 0-23: the byte, or b1 b2 b3 of a four-byte
//   character, b1 lowest), bit 30 for a four-byte character, the external
//   byte count (bits 28-29) and the special bit 31.
// Pages that no code of the set reaches are one shared page of special
// entries. The tables are owned here and freed when they are rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t TSS_TAB_SPECIAL = 0x80000000u;

// Internal to Unicode.
inline uint32_t tss_tab_utf8_len(uint32_t e) { return e >> 24 & 0x3; }
inline uint32_t tss_tab_ext_len(uint32_t e) { return e >> 26 & 0x7; }

// Unicode to internal.
constexpr uint32_t TSS_TAB_FOUR = 0x40000000u;
inline uint32_t tss_tab_rev_ext_len(uint32_t e) { return e >> 28 & 0x3; }

struct tss_convtab {
  // What the tables were derived from.
  const void* set;
  const uint16_t* u2n;
  const uint16_t* n2u;
  uint16_t sb_max, mb_max;
  uint32_t generation;
  bool forward;  // the internal-to-Unicode tables are there (an N2U map is loaded)
  bool reverse;  // the Unicode-to-internal tables are there (a U2N map is loaded)
  int32_t fwd_ext_max;             // most external bytes of a one-byte character (at least 1)
  const uint32_t* fwd_byte;        // [256]
  const uint32_t* const* fwd_dir[256];  // b1 -> [256] pages by b2, each [256] entries by b3
  const uint32_t* rev[256];        // unit >> 8 -> [256] entries by unit & 0xFF
  size_t bytes;                    // memory of the tables
};

// The tables of the current set, built when the set, its maps or the
// locale's database maximum codes changed since the last call; null in the
// single-byte mode, without a current set, or when they are switched off.
// Cost: one comparison of the key when nothing changed; a rebuild walks the
// set's codes and the 65535 units once (a few milliseconds for a double-byte
// set).
const tss_convtab* tss_convtab_current();

// Counts a change of the loaded sets or maps, so that tables derived from
// them are never taken for current ones.
void tss_convtab_changed();

// Tests and benchmarks switch the tables off to measure or compare against
// the multi-pass code. On by default.
void tss_convtab_enable(int on);

// Marks the result of a one-pass conversion that met something special: the
// caller converts the text again by the multi-pass code.
constexpr int32_t TSS_TAB_BAIL = INT32_MIN;
