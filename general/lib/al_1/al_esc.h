// Small text routines on the internal text form (single bytes, plus
// four-byte characters 0x9B b1 b2 b3 with b1..b3 non-zero, never split):
// backslash escapes and their encoding, key codes of key descriptions,
// case conversion, left/right/centre justification, substring positions,
// integer to text and delimited fields.
//
// Display width and letter case belong to the character-set library, which
// sits above this layer (al_tss_hooks, al_hooks.h: al_tss_width,
// al_tss_upper, al_tss_lower). Without it single-byte defaults apply (ASCII
// case, one column per character).
#pragma once

#include <cstddef>
#include <cstdint>

// The single-byte defaults: one column per character (a four-byte
// character is one), ASCII case in place (at most max bytes or to the NUL).
int32_t al_byte_width(const char* text, size_t len);
void al_ascii_upper(char* text, size_t max);
void al_ascii_lower(char* text, size_t max);

// Decodes backslash and caret escapes from src into dst (at most size bytes
// with the NUL; the output never grows, so strlen(src) + 1 always suffices).
// Returns the bytes written, or 0 when src ends in a lone backslash or
// caret (dst then holds what was decoded before it). A 0x9B lead followed
// by a NUL within its next three bytes ends the decoding.
int32_t al_unescape(const char* src, char* dst, size_t size);
int32_t al_unescape(const char* src, char* dst);

// Escape codes: the base (8, 10, otherwise hexadecimal) plus options.
enum : int32_t {
  AL_ESC_BLANKS = 100,  // blanks stay blanks
  AL_ESC_QUADS = 200,   // four-byte characters copied whole (implies 100)
  AL_ESC_HIGH = 300,    // 0x7F and 0x9B..0xFF copied raw (implies 200 and 100)
};
enum : int32_t { AL_ESC_LIMIT = 8192 };

// Encodes up to src_limit bytes of src (it stops at a NUL) into at most
// dst_limit bytes of dst; -1 means AL_ESC_LIMIT. A NUL ends dst when room
// is left. Returns the bytes written.
int32_t al_escape_n(const char* src, char* dst, int32_t code, int32_t src_limit, int32_t dst_limit);
// al_escape_n with both limits AL_ESC_LIMIT: dst must hold AL_ESC_LIMIT bytes.
int32_t al_escape(const char* src, char* dst, int32_t code);

// The key code of a key description ("\e", "^C", "f1", "~F3", "a", ...).
int32_t al_key_code(const char* desc);

// Case conversion in place, at most 32767 bytes.
void al_strupr(char* text);
void al_strlwr(char* text);

// Justification. The text is `len` bytes or up to its NUL, whichever comes
// first. A null target works in place (the size is then len + 1).
int32_t al_shiftl(char* text, int32_t len, char* target, int32_t size);
int32_t al_shiftr(char* text, int32_t len, char* target, int32_t size);
int32_t al_shiftc(char* text, int32_t len, char* target, int32_t size);

// 1-based byte position of the first (last) occurrence of pattern that
// starts on a character boundary; 0 when either is empty or null, or when
// there is none.
int32_t al_strpos(const char* text, const char* pattern);
int32_t al_strrpos(const char* text, const char* pattern);

// Writes v in decimal into buf (at least 12 bytes); returns the length.
int32_t al_ltos(int32_t v, char* buf);

// Copies the next field of a delimited text into field (at most size - 1
// bytes; a longer field is cut at a character boundary and the rest of it
// skipped). A delimiter preceded by an odd number of backslashes does not
// end the field; backslashes are kept. Returns the position after the
// delimiter, the position of the text's NUL at its end, or null for a null
// text.
const char* al_next_field(const char* text, char* field, size_t size, char delim);
