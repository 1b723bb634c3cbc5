// Sort weights of internal characters and the comparisons of internal
// texts in the current locale.
//
// In single-byte mode, and for single bytes of a single-byte external set,
// weights come from the national sort table; otherwise a character weighs
// its external code, shifted so that one-byte codes sort by their byte and
// before the two-byte codes that begin with that byte or a higher one.
// Comparisons stop at a NUL or at the byte limits and never read further.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

uint32_t TSSwc_weight(tss_wc c);
// -1, 0 or 1 by weights over at most n bytes of each text; 0 when either
// runs out of bytes first.
int TSSmbsncmp(const char* a, const char* b, int32_t n);
// -1, 0 or 1 by weights; a text that ends (length used up or NUL) while the
// other goes on sorts first.
int TSSmbs_weight_cmp(const char* a, const char* b, int32_t alen, int32_t blen);
// -1, 0 or 1 by weights over at most n bytes of each text, a NUL ending a
// text early; trailing blanks never count ('ab' equals 'ab  '). A cut
// four-byte character is reported under `name` and ends its text. The
// query engine's comparison of texts, and of text columns of result sets.
int TSSmbs_blank_cmp(const char* a, const char* b, int32_t n, const char* name);
// Comparisons in the collation of the current locale: negative, 0 or
// positive. TSSmbsncoll2 is the interpreter's ordering of internal texts.
int TSSmbsncoll(const char* a, const char* b, int32_t n);
int TSSmbsncoll2(const char* a, const char* b, int32_t alen, int32_t blen);
