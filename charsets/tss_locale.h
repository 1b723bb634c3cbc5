// Locales and the start-up of the character-set library.
//
// The locale file lib/tss_locale<version> is read once into a 16-bucket
// hash of records that are never freed. The current locale is a copy of one
// record (or of the built-in single-byte locale) and names the current set.
// States: nothing loaded -> built-in locale (TSSdefault_locale) -> library
// initialised (TSSinit) -> a locale current (TSSsetlocale). While the
// built-in locale is installed, the loaded set table is parked and the
// built-in table is current; TSSreset_iso_locale brings it back.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

struct tss_font {
  char* name;
  int32_t width;      // screen columns of one character
  int32_t direction;  // 1 right-to-left font (8859-6, 8859-8), -1 otherwise; 0 built-in
};

// Order of the eight limit codes.
enum : int {
  TSS_DB_MB_MIN, TSS_DB_MB_MAX, TSS_FRM_MB_MIN, TSS_FRM_MB_MAX,
  TSS_DB_SB_MIN, TSS_DB_SB_MAX, TSS_FRM_SB_MIN, TSS_FRM_SB_MAX,
  TSS_LIMIT_COUNT
};

enum : uint32_t { TSS_LOC_BIDI = 0x1, TSS_LOC_SINGLE_EXT = 0x2 };

struct tss_locale {
  tss_locale* link;  // chain of the locale hash
  int32_t set;
  char* name;
  char* nls;       // C library locale; "NULL" stands for the empty name
  char* set_name;
  tss_font* fonts;  // current copy only
  int32_t font_count;
  int32_t int_factor;
  int32_t db_factor;
  uint32_t tss_codes[TSS_LIMIT_COUNT];
  uint32_t flags;
  uint16_t ext_codes[TSS_LIMIT_COUNT];
};

extern tss_locale tss_cur_locale;  // the current locale (a copy)

int TSSinit(tss_error_hook handler);
int TSSsetlocale(const char* name, tss_error_hook handler);
int TSSread_locales();
tss_locale* TSSfind_locale(const char* name);
int read_fonts(const char* name);
void TSSdefault_locale();
int TSSset_iso_locale();
int TSSreset_iso_locale();
void TSSno_unicode();
void TSSdump_locale(const tss_locale* loc);
const char* TSSlocale_file_name();

uint32_t TSSdb_mb_min();
uint32_t TSSdb_mb_max();
uint32_t TSSfrm_mb_min();
uint32_t TSSfrm_mb_max();
uint32_t TSSdb_sb_min();
uint32_t TSSdb_sb_max();
uint32_t TSSfrm_sb_min();
uint32_t TSSfrm_sb_max();

// 1 while every internal byte is its own external character.
int TSSsingle_byte();
// 1 when the machine stores 16-bit values big-endian, 2 otherwise.
int TSSbyte_order();
int TSSold_bidi();
// The user setting `locale`.
const char* TSSlocale_setting();
// Switches the library's debug output (dbgtss) on or off.
void TSSset_debug(int on);
// Drops everything loaded, so that the next TSSinit reads the installation
// again. For tools and tests; the run time initialises once.
void tss_library_reset();
