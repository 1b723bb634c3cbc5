// Case mapping and character classes of internal characters.
//
// Single bytes go through the national tables (tss_nls.h). A four-byte
// character is mapped or tested only in a single-byte external set: through
// the low byte of its external code, converted back in the current set.
// In every other set four-byte characters map to themselves and belong to
// no class.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

tss_wc TSStowlower(tss_wc c);
tss_wc TSStowupper(tss_wc c);
int TSSiswlower(tss_wc c);
int TSSiswupper(tss_wc c);
int TSSiswspace(tss_wc c);
// Map at most `limit` bytes of a text in place, up to its NUL; four-byte
// characters are rewritten as four bytes (one whose partner is a single
// byte is left as it stands, so the text never changes length).
void TSSmbs_tolower_n(char* s, int32_t limit);
void TSSmbs_toupper_n(char* s, int32_t limit);
