// Character sets: the compiled set file lib/tss_c<version>, the in-memory
// set table, range rules, look-ups by code, and the Unicode maps.
//
// Ownership: the current set table and everything it points at are loaded
// once and never freed (allocated through tss_alloc). A built-in one-set
// table stands in while the single-byte locale is installed. Each set keeps
// its ranges in file order (ascending external bounds) plus two sorted
// indexes; every look-up is a binary search over one of them.
#pragma once

#include "charsets/tss.h"

#include <cstddef>
#include <cstdint>

constexpr int TSS_MAX_SETS = 256;
constexpr size_t TSS_TEXT_MAX = 1024;  // texts of the set file, terminator included
constexpr uint16_t TSS_FILE_VERSION = 10;
constexpr int32_t TSS_MAP_ENTRIES = 65535;

// Range rules.
enum : uint8_t { TSS_RULE_NONE = 0, TSS_RULE_SUB = 1, TSS_RULE_ADD = 2, TSS_RULE_AND = 3, TSS_RULE_OR = 4, TSS_RULE_EXPR = 5 };

using expr_handle = uintptr_t;  // compiled run-time expression; 0 none

struct tss_range {
  uint32_t ext_lo, ext_hi;
  uint32_t int_lo, int_hi;
  uint32_t intr_lo, intr_hi;
  int16_t ext_bytes;  // 1-4
  int16_t font;       // 1-based index into the current locale's fonts
  uint32_t base;
  uint8_t fwd_rule, bwd_rule;
  uint32_t fwd_op, bwd_op;
  char* fwd_expr;
  char* bwd_expr;
  expr_handle fwd_compiled, bwd_compiled;
};

enum : uint32_t { TSS_SET_RTL = 0x1 };

struct tss_charset {
  int32_t number;
  char* name;
  char* description;
  uint8_t win_charset;
  tss_range* ranges;
  tss_range** int_index;   // by internal low bound
  tss_range** font_index;  // by font, then intrinsic low bound
  int32_t range_count;
  int32_t ext_width;  // 1-4
  uint32_t flags;
};

struct charset_table {
  tss_charset* sets[TSS_MAX_SETS];
  int32_t count;
};

extern charset_table* tss_charsets;  // current set table
extern tss_charset* tss_cur_set;     // set of the current locale, or null
extern uint16_t* unicode_u2n;        // Unicode to native as loaded, or null (tss_unicode_map)
extern uint16_t* unicode_n2u;        // native to Unicode as loaded, or null

// Loads the set file into a new current table. 0, or -1 (the reason is
// reported as a warning; the caller reports the file as unreadable).
int TSSread_compiled_data(const char* file);
const char* TSScharset_file_name();
// which: 1 the U2N map, 2 the N2U map. `name` may be replaced by UNI_2_NAT or
// NAT_2_UNI. A short file keeps what it holds, with a warning on stderr.
int load_unicode_map(const char* name, int which);
// The same for the current locale, but a whole map is only opened now and
// read by tss_unicode_map when first used (its reader lacks it until then).
// -1 when it does not open, as load_unicode_map; a short map is read now.
int tss_defer_unicode_map(const char* name, int which);
// The map (1 U2N, 2 N2U) that conversions use, read now when it was
// deferred; null without one. A deferred map that no longer reads is
// reported then, as TSSsetlocale reports one that does not open.
const uint16_t* tss_unicode_map(int which);
// No maps, none deferred.
void tss_unicode_maps_clear();

int find_charset(const char* name);
tss_range* find_range_in_set(int set, uint32_t ext);
tss_range* find_range_current(uint32_t ext);
tss_range* find_range_sorted(uint32_t code);
tss_range* find_range_internal(int set, uint32_t code);
int find_charset_of_code(uint32_t code, tss_charset** set, tss_range** range);
int32_t TSSnum_sets();
tss_charset* TSSset_by_index(int set);
int TSSset_of_code(uint32_t code);
uint32_t range_to_internal(uint32_t ext, const tss_range* r);
uint32_t range_to_external(uint32_t code, const tss_range* r);
uint32_t range_apply_rule(uint32_t ext, const tss_range* r);
// Rule 5 computes codes by run-time expressions, which live in a library
// above this one: its table (tss_expr_hooks, tss_hooks.h) is installed
// before the set file is loaded.
void charset_codepage(tss_charset* set);
uint8_t codepage_to_charset(uint32_t codepage);

// The built-in single-byte set table ("ISO88591", one range 1-255).
charset_table* tss_builtin_table();
// Forgets the cache of find_charset_of_code (the table it points into changed).
void tss_reset_code_cache();

// A zeroed block from the allocator slot (tss_sys_hooks), or null.
void* tss_alloc(size_t size);
char* tss_strdup(const char* text);
