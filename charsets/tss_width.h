// Display width of internal texts, columns and characters, and cutting a
// text to a width, for the current locale.
//
// Single bytes have fixed widths (controls and feature codes 0, the rest 1);
// a four-byte character takes the width of the font of its range in the
// current set. Bytes of embedded escape sequences take no width anywhere.
// The column functions reorder right-to-left texts to visual order when the
// locale is a BIDI locale (through the right-to-left slots of tss_hooks.h),
// never while TSSbidi_suspend is in force. Plain paths copy nothing; the
// reordered ones use wide work buffers of TSS_WBUF characters.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

// Width of one character: 0, 1 or the font width. A code above 255 in no
// range of the current set reports message 30 and gives 0; a range without
// a usable font number gives 1.
int32_t TSSwc_width(tss_wc c);
int32_t TSSwcs_width(const tss_wc* w);
int32_t TSSmbs_width_n(const char* s, int32_t limit);
int32_t TSSmbs_width(const char* s);

// Flags of TSSwcs_scrpos.
enum : int { TSS_SCR_REORDER = 1, TSS_SCR_PAST_END = 2 };

// Screen column of character `pos`, or -1. `widths`, when given, receives
// the width of each character (visual order on the reordered path).
int32_t TSSwcs_scrpos(const tss_wc* w, int32_t pos, uint16_t* widths, int flags);
int32_t TSSmbs_scrpos(const char* s, int32_t limit, int32_t pos);
// Index of the character that covers column `col`, or -1 (the total width
// is then stored through `total` when given).
int32_t TSSwcs_width_pos_ex(const tss_wc* w, int32_t col, int32_t* total);
int32_t TSSwcs_width_pos(const tss_wc* w, int32_t col);
// As TSSwcs_width_pos_ex, and past the text's end over the bytes of the
// limit that follow its NUL (one column each).
int32_t TSSmbs_strpos(const char* s, int32_t limit, int32_t col);

// Flags of TSSmbs_fit_width.
enum : int {
  TSS_FIT_PAD = 1,         // blanks up to the width
  TSS_FIT_BIDI = 2,        // reorder for display when BIDI is on
  TSS_FIT_REORDER = 4,     // reorder also when BIDI is off
  TSS_FIT_REVERSE = 8,     // reorder by plain reversal
  TSS_FIT_NO_ESC = 32,     // drop escape sequences
  TSS_FIT_NO_FEATURE = 64, // drop the feature codes 0x8B-0x9A
  TSS_FIT_NO_CONTROL = 128 // drop the codes 0x80-0x8A
};

// Copies at most `len` bytes of `in` (to its NUL or a newline) into `out`
// (at most `size` bytes, terminated when room is left), cut to `width`
// columns. A character that does not fit ends the copy with `fill` and a
// terminator. *end is set to the end of the output. Returns the number of
// characters copied (escape sequences and the zero-width tail not counted).
int32_t TSSmbs_fit_width(char* out, const char* in, int32_t len, int32_t size, int32_t width, char** end, int fill,
                         int flags);

void TSSbidi_suspend();
void TSSbidi_resume();
int TSSbidi_suspended();
