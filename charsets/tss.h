// The internal text form of the run time and the character-set library's
// report channel.
//
// A tss_mbs is a NUL-terminated byte string. 0x9B b1 b2 b3 (b1..b3 never 0)
// is one four-byte character; every other byte is a character of its own.
// 0x80-0x8A are reserved control codes, 0x8B-0x9A reserved feature codes.
// The wide form tss_wc is the byte itself or 0x9B000000|b1<<16|b2<<8|b3, so
// wide values order like the byte sequences. None of the string operations
// allocates; all work on caller buffers. Bytes are always read as unsigned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/al_bytes.h"

using tss_wc = uint32_t;

// Lead byte of a four-byte character, and the byte-limit that means "no limit".
constexpr unsigned char TSS_LEAD = AL_QUAD_LEAD;
constexpr int32_t TSS_UNBOUNDED = 32767;
// Wide work buffers hold this many characters including the terminator.
constexpr int32_t TSS_WBUF = 8192;

inline bool tss_is_feature(unsigned char b) { return b >= 0x8B && b <= 0x9A; }
inline bool tss_is_reserved(tss_wc c) { return c >= 0x80 && c <= 0x9A; }

// ---- conversions between the byte form and the wide form ----
tss_wc TSSmbs2wc(const char* p);
int32_t TSSmbs2wcs(tss_wc* out, const char* s);
int32_t TSSmbs2wcs_max(tss_wc* out, const char* s, int32_t n);
int32_t TSSmbs2wcs_n(tss_wc* out, const char* s, int32_t limit, int32_t capacity);
int32_t TSSwc2mbs(char* out, tss_wc c);
int32_t TSSwcs2mbs(char* out, const tss_wc* w);
int32_t TSSwcs2mbs_n(char* out, const tss_wc* w, int32_t nchars, int32_t nbytes);
int32_t TSSwcs2mbs_max(char* out, const tss_wc* w, int32_t nchars);
int32_t TSSwcs_mbslen(const tss_wc* w);

// ---- scanning and searching ----
const char* TSSmbsinc(const char* p);
int32_t TSSmblen_n(const char* s, int32_t n);
int32_t TSSmblen(const char* s);
int32_t TSSmbs_nchars_bytes(const char* s, int32_t limit, int32_t count);
const char* TSSmbschr(const char* s, const char* c);
const char* TSSmbschr_wc(const char* s, tss_wc c);
int TSSmbsnequal(const char* a, const char* b, int32_t n);
int TSSis_ascii_n(const char* s, int32_t n);
int32_t TSSwcslen(const tss_wc* w);
tss_wc* TSSwcscpy(tss_wc* dst, const tss_wc* src);
const tss_wc* TSSwcschr(const tss_wc* w, tss_wc c);
tss_wc* TSSwcs_rtrim(tss_wc* w);

// ---- building and copying ----
void TSSmbsfill(char* buf, tss_wc c, int32_t n);
int32_t TSScopy_fmt(char* out, const char* s, int32_t size, int mode);
int TSSesc_state(unsigned char byte, int* state, int* count);

// ---- reports ----
// Flag word of a report.
enum : int { TSS_FATAL = 1, TSS_WARN = 2 };

// Numbers of the messages that the library itself reports.
enum : int {
  TSS_E_OPEN = 23,
  TSS_E_OPEN_READ = 24,
  TSS_E_NO_SET = 25,
  TSS_E_NLS = 26,
  TSS_E_BAD_LINE = 27,
  TSS_E_EXT_CHAR = 29,
  TSS_E_TSS_CHAR = 30,
  TSS_E_FONT_OPEN = 33,
  TSS_E_FONT_LINE = 34,
  TSS_E_SEEK = 35,
  TSS_E_FONT_NUM = 36,
  TSS_E_SWITCH = 38,
  TSS_E_PARTIAL = 39,
  TSS_E_INCOMPLETE = 40,
  TSS_E_TARGET = 41,
  TSS_E_INCOMPLETE_STR = 42,
  TSS_E_INT_FACTOR = 48,
  TSS_E_EXT_FACTOR = 49,
  TSS_E_EMPTY_SET = 50,
  TSS_E_EXPR_RULE = 54,  // a set file uses expression rules; not supported here yet
  TSS_E_DAMAGED = 55,    // a set file fails its consistency checks
};
constexpr int TSS_MSG_COUNT = 56;
// Size of the assembled report; longer reports are cut (see tss_error).
constexpr size_t TSS_REPORT_SIZE = 528;

using tss_error_hook = void (*)(int flags, const char* text);

// Formats message `msgno` and hands it to the hook, or writes it to stderr
// (and exits on a fatal flag) when no hook is installed. An unknown message
// number is reported as message 52 rather than read out of bounds.
void tss_error(const char* fname, int flags, int msgno, ...);
const char* tss_message_text(int msgno);
void TSSset_error_handler(tss_error_hook hook);
tss_error_hook TSSget_error_handler();
void TSSsave_error_handler();
tss_error_hook TSSrestore_error_handler();
void TSSset_error_context(const char* text);
void TSSquiet_errors(int on);
void TSSquiet_handler(int flags, const char* text);
// Forgets the abort count read from TSSABORT, so the next report reads it again.
void tss_error_reset_abort();
