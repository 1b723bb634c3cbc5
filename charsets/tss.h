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

// The messages of the character-set library, in number order: a name (the
// library's own reports are TSS_E_<name>; M<n> marks a number only callers
// use) and the text, which is a printf format.
#define TSS_MESSAGES(X) \
  X(M0, "Error 0")                                                                   \
  X(M1, "Set number 0 is reserved for ISO Latin 1.\n")                               \
  X(M2, "Illegal character value for set 0 (ISO Latin 1).\n")                        \
  X(M3, "Bad token: %s.\n")                                                          \
  X(M4, "syntax error.\n")                                                           \
  X(M5, "Bad escape character: %s.\n")                                               \
  X(M6, "Bad character set specification.\n")                                        \
  X(M7, "%s: Too many sort items.\n")                                                \
  X(M8, "%s: Too many case items.\n")                                                \
  X(M9, "%s: Too many digit items.\n")                                               \
  X(M10, "%s: Too many space items.\n")                                              \
  X(M11, "Bad allocation syntax\n")                                                  \
  X(M12, "Bad expression construct\n")                                               \
  X(M13, "Bad header\n")                                                             \
  X(M14, "Bad allocation syntax error\n")                                            \
  X(M15, "%d : bad set number; must be between 0 and %d\n")                          \
  X(M16, "set %d already used by %s\n")                                              \
  X(M17, "Expression error\n")                                                       \
  X(M18, "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n")                                \
  X(M19, "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n")               \
  X(M20, "*** Error at line %d:\n")                                                  \
  X(M21, "*** Error in %s:\n")                                                       \
  X(M22, "Write error %d\n")                                                         \
  X(OPEN, "Can't open %s\n")                                                         \
  X(OPEN_READ, "Can't open or read %s\n")                                            \
  X(NO_SET, "Can't find TSS characterset '%s' for locale '%s'\n")                    \
  X(NLS, "Can't set NLS locale '%s'\n")                                              \
  X(BAD_LINE, "Bad line in %s (%s)\n")                                               \
  X(M28, "Can't find locale '%s' in %s\n")                                           \
  X(EXT_CHAR, "Can't convert EXT character 0x%x\n")                                  \
  X(TSS_CHAR, "Can't convert TSS character 0x%x\n")                                  \
  X(M31, "Can't convert intrinsic character 0x%x (set %d)\n")                        \
  X(M32, "Error in locale '%s'\n")                                                   \
  X(FONT_OPEN, "Can't open or read %s\n")                                            \
  X(FONT_LINE, "Error at line %d of %s\n")                                           \
  X(SEEK, "Seek error\n")                                                            \
  X(FONT_NUM, "Set number %d referenced in %s not available in %s\n")                \
  X(M37, "Bad set number: %d\n")                                                     \
  X(SWITCH, "Illegal switch value: %d\n")                                            \
  X(PARTIAL, "Partial multibyte character at end of string\n")                       \
  X(INCOMPLETE, "Incomplete multibyte character\n")                                  \
  X(TARGET, "Target string (%d) not big enough (source %d)\n")                       \
  X(INCOMPLETE_STR, "Incomplete multibyte string detected\n")                        \
  X(M43, "Scanner: %s\n")                                                            \
  X(M44, "Can't determine weight of character 0x%x\n")                               \
  X(M45, "Too many code features (>%d)\n")                                           \
  X(M46, "Bad range\n")                                                              \
  X(M47, "Unexpected end of string detected during conversion\n")                    \
  X(INT_FACTOR, "Invalid internal factor: %d\n")                                     \
  X(EXT_FACTOR, "Invalid external factor: %d\n")                                     \
  X(EMPTY_SET, "Characterset '%s' defined but empty (locale = '%s')\n")              \
  X(M51, "Couldn't link shared memory\n")                                            \
  X(M52, "IMPLEMENTATION ERROR (%s[%d])\n")                                          \
  X(M53, "Database error %d while opening ttaad110 in company 000\n")                \
  X(EXPR_RULE, "Characterset '%s' uses expression rules, which are not supported\n") \
  X(DAMAGED, "Damaged characterset file %s: %s\n")

// Their numbers; TSS_MSG_COUNT ends the list.
#define TSS_MSG_ID(name, text) TSS_E_##name,
enum : int { TSS_MESSAGES(TSS_MSG_ID) TSS_MSG_COUNT };
#undef TSS_MSG_ID
static_assert(TSS_E_OPEN == 23 && TSS_E_EXPR_RULE == 54 && TSS_E_DAMAGED == 55 && TSS_MSG_COUNT == 56,
              "message numbers are what callers and files use");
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
