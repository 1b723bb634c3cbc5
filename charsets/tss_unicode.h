// UTF-16 and UTF-8 conversions of internal and external texts. Outside the
// single-byte mode they pass through the external encoding and the Unicode
// maps of the current set; in single-byte mode UTF-8 is converted directly
// (ISO 8859-1 plus the euro sign at 0xA4).
//
// UTF-16 texts are byte arrays: sizes and lengths count bytes, results are
// even. Byte order 0 is the machine's; any other value is compared with
// TSSbyte_order() and the units are swapped when they differ
// (TSSunicode_n2tssmbs_n: 1 big-endian input, 0 machine, else little-endian).
// Only the BMP is handled: 1-3 UTF-8 bytes per unit, no surrogate pairs.
// UTF-8 mode 0 writes U+0000 as 0x00, any other mode as C0 80.
#pragma once

#include <cstdint>

int32_t TSStssmbs_n2unicode_n(unsigned char* out, const char* tss, int32_t outsize, int32_t inlen, int order);
int32_t TSSunicode_n2tssmbs_n(char* out, const unsigned char* u16, int32_t outsize, int32_t inlen, int order);
int32_t TSSextmbs_n2unicode_n(unsigned char* out, const char* ext, int32_t outsize, int32_t inlen, int order);
int32_t TSSunicode_n2extmbs_n(char* out, const unsigned char* u16, int32_t outsize, int32_t inlen, int order);
int32_t TSStssmbs_n2utf8_n(char* out, const char* tss, int32_t outsize, int32_t inlen, int mode);
// option: the conversion's option as the caller gives it (utf8.import's
// third argument), the counterpart of the export's mode; the decoding reads
// C0 80 as U+0000 whatever it is, so no value changes the result.
int32_t TSSutf82tssmbs_n(char* out, const char* utf8, int32_t outsize, int32_t inlen, int option = 0);
int32_t TSSextmbs_n2utf8_n(char* out, const char* ext, int32_t outsize, int32_t inlen, int mode);
int32_t TSSutf82extmbs_n(char* out, const char* utf8, int32_t outsize, int32_t inlen);
// Returns the full byte count written.
int32_t TSSunicode_n2utf8_n(char* out, const unsigned char* u16, int32_t outsize, int32_t inlen, int mode, int order);
// -1 for a stray continuation byte or a sequence cut by the input length;
// `consumed` then holds the 1-based position of the offending byte.
int32_t TSSutf82unicode_n_ex(unsigned char* out, const char* utf8, int32_t outsize, int32_t inlen, int order,
                             int32_t* consumed);
int32_t TSSutf82unicode_n(unsigned char* out, const char* utf8, int32_t outsize, int32_t inlen, int order);
