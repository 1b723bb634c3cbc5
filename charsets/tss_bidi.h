// Right-to-left text: which characters are right-to-left, the bidi
// category table of the current locale, and the two reorderings from
// logical to visual order.
//
// The level resolution follows the phases of the Unicode bidirectional
// algorithm with deliberate differences: the paragraph is always
// right-to-left, there are no explicit embeddings or overrides, and the
// terminator and European-number rules are this library's own. The older
// method reverses the left-to-right runs and then the whole text.
//
// Buffers: every output receives at most the bytes of its input plus a
// terminator, so an output of n + 1 bytes is always enough. Texts are cut
// to TSS_WBUF - 1 characters. Nothing here keeps state between calls
// except the category table, which lives from one TSSsetlocale to the next.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

// Bidi categories, numbered as they are stored.
enum tss_bidi_cat : uint8_t {
  TSS_BIDI_L, TSS_BIDI_R, TSS_BIDI_EN, TSS_BIDI_ES, TSS_BIDI_ET, TSS_BIDI_AN,
  TSS_BIDI_CS, TSS_BIDI_B, TSS_BIDI_SS, TSS_BIDI_WS, TSS_BIDI_ON
};
const char* tss_bidi_cat_name(int cat);

struct tss_bidi_range {
  tss_wc from, to;
  uint8_t cat;
};

int TSSbidi_on();
int TSSiswrtl(tss_wc c);
int TSSmbs_hasbidi(const char* s, int32_t limit);
int TSSwcs_hasbidi(const tss_wc* w, int32_t limit);

// 1 when the language is written right to left, 0 when not, -1 when the
// language table cannot be read (through tss_ui_islang_bidi).
int TSSislang_bidi(const char* language);

// Builds the category table of the current locale (the default one, or one
// made from the font directions of a BIDI locale).
void TSSbidi_build_categories();
// The category of a code in the current table; ON for a code in no record.
int TSSbidi_category(tss_wc c);
// The current table and its record count.
const tss_bidi_range* TSSbidi_table(int32_t* count);

// Visual order by level resolution over the first n bytes of in; out may
// be in. Stops at a NUL.
void TSSbidi_reverse_tssmbs(char* out, const char* in, int32_t n);
// First step of the old method: the left-to-right runs of w reversed. out
// holds TSS_WBUF entries at most; map (optional, as many entries) receives
// the input position of every output character. Returns the length.
int32_t TSSbidi_wcs_visual(tss_wc* out, const tss_wc* w, int32_t limit, uint16_t* map);
// TSSbidi_wcs_visual over the wide form of in, written back; the bytes written.
int32_t TSSmbs_visual(char* out, const char* in, int32_t n);
// Second step of the old method: the text reversed for display, escape
// sequences and four-byte characters kept whole, feature codes kept in
// their order. out may be in.
void TSSreverse_tssmbs(char* out, const char* in, int32_t n);

