// Edit masks: a number already written as decimal text laid out by a mask
// of digit positions (9, Z), signs (+ - ( )), separators (. , D T), an
// implied decimal point V and an optional leading * fill. A number that
// does not fit is shown as a row of overflow characters.
//
// The user settings radixchar, thousep and overflow_ch (al_user.h) give
// the characters of D, T and overflow.
#pragma once

#include <cstddef>
#include <cstdint>

// Lays out `number` ("-", digits, "." or "," and fraction digits; leading
// blanks and zeros skipped, ended by a NUL or a blank) by `mask` into out.
// The result has one character per mask character except a leading * and
// V. Returns out, or null when the number does not fit or is not a number:
// out then holds the overflow characters (one alone for a bad number). A
// result that does not fit `size` bytes gives null and an empty out. The
// number text is not modified.
char* al_edit_mask(const char* number, const char* mask, char* out, size_t size);

// Adds the digit positions of a mask (+, -, 9 and Z) before and after its V
// to *before and *after, less one for a leading or trailing sign; trailing
// and leading white space is ignored. Returns this mask's sum.
int32_t al_mask_digits(const char* mask, int32_t* before, int32_t* after);

// The digit counts of a number format: "%...@mask@", "%...A<code>[,<cur>]"
// (an edit mask of the user's format table) or a plain mask. Both counts
// start at 0; a null format or a reference that cannot be resolved gives 0.
int32_t al_format_digits(const char* format, int32_t* before, int32_t* after, const void* table_arg);

// The edit mask of a format code and currency code (empty: the company's
// currency) is al_bi_edit_mask (al_hooks.h): 0 with the mask in out. The
// default reads field 1 of the currency line (tag C) keyed by code and
// currency in the user's format table.
