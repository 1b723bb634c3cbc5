// Conversion tables of the current set: the Unicode conversions in one pass,
// and the conversions to and from the set's own encoding without a search.
//
// The range rules and the Unicode maps stay the source of truth. The tables
// are derived from them for the current set, on the first conversion after
// the set or its maps changed, by asking the rules one code at a time. A
// code whose conversion is anything but plain (no range, an expression rule,
// an external code that the maps would not read back as exactly one unit, a
// unit 0, a database substitution that does not convert) gets a special
// entry; a text that meets one, or that overflows or breaks, is converted
// again by the multi-pass code, which reports and fails as it always has.
// The conversions to and from the set's encoding take a special character
// alone by the range search, and go on from the tables after it.
//
// Entries, one 32-bit word each unless said otherwise:
// - internal to Unicode, for one-byte characters a 256-entry table, for the
//   four-byte characters 0x9B b1 b2 b3 a directory b1 -> b2 -> page of b3:
//   the unit's UTF-8 bytes (bits 0-23, first byte lowest), their count
//   (bits 24-25, 0 for a dropped feature code), the external byte count
//   (bits 26-28) and the special bit 31.
// - Unicode to internal, a page of 256 entries per high byte of the unit:
//   the internal character (bits 0-23: the byte, or b1 b2 b3 of a four-byte
//   character, b1 lowest), bit 30 for a four-byte character, the external
//   byte count (bits 28-29) and the special bit 31.
// - internal to external, for one-byte characters a 256-entry table of
//   16-bit entries: the one external byte (bits 0-7) with bit 8 set, no byte
//   at all for a dropped feature code (bit 8 clear), and the special bit 15.
//   A four-byte character reads the ext part behind its page of the
//   directory above.
// - external to internal, a 256-entry table of 16-bit entries by the first
//   external byte: the internal byte (bits 0-7); bit 13 for the four-byte
//   character that is the byte plus `int_four_delta`; bit 14 for a lead
//   byte whose two-byte codes are on the ext page of that byte; the special
//   bit 15.
// An ext page holds the codes of one page that convert by adding one
// number: the bit of a code is set when the rules turn it into the code
// plus `delta` (internal = external + delta, external = internal - delta),
// with `bytes` external bytes. A clear bit is a special entry.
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

// Internal and external one-byte entries.
constexpr uint16_t TSS_TAB16_SPECIAL = 0x8000u;
constexpr uint16_t TSS_TAB16_LEAD = 0x4000u;
constexpr uint16_t TSS_TAB16_FOUR = 0x2000u;
constexpr uint16_t TSS_TAB16_BYTE = 0x0100u;

struct tss_extpage {
  uint32_t delta;
  uint32_t bytes;
  uint64_t bits[4];
  bool has(uint32_t low) const { return bits[low >> 6] >> (low & 63) & 1; }
};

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
  const uint16_t* ext_byte;        // [256] internal byte -> external
  const uint16_t* int_byte;        // [256] first external byte -> internal
  uint32_t int_four_delta;         // of the int_byte entries with TSS_TAB16_FOUR
  const tss_extpage* const* int_page;  // [256] by lead byte; null for a one-byte set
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

// The ext part of a page of fwd_dir: four-byte internal characters to
// external codes.
inline const tss_extpage* tss_tab_ext_page(const uint32_t* page) {
  return reinterpret_cast<const tss_extpage*>(page + 256);
}

// Marks the result of a one-pass conversion that met something special: the
// caller converts the text again by the multi-pass code.
constexpr int32_t TSS_TAB_BAIL = INT32_MIN;
