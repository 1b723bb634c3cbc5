// The 4GL printf engine, and the built-ins around numbers and values:
// sprintf$ and vsprintf$, rounding and math, a function's extra arguments,
// bit operations and packed records, key-wise sorting and searching of
// arrays, and compiled expressions.
//
// mir_prtf copies its format to the output and replaces each directive by
// the text of one argument. The arguments come from one of two sources
// behind one reader: the symbol-stack entries that follow the format's
// entry in a 4GL call, or the variable argument list of a direct call (an
// int for d, o, x, T, t, D, u, U and a '*' width or precision, a double for
// f, e, E, g, G, @ and A, a zero-terminated text for s). Nothing is
// allocated per call; the date names of a language are loaded once and
// kept until another language is asked for or the hooks change.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct symbol_stack_entry;

// Formats into out[0..size): first is the entry that holds the format in a
// 4GL call (its count arguments are the entries after it), or null for a
// direct call. The format is read up to a zero byte or format_len bytes
// (-1: up to its zero byte).
// Returns the length of the whole text, as snprintf does: a result of size
// or more means the text was cut (out holds size - 1 bytes and a NUL). -1
// after a 4GL argument without storage: the process has its level-3
// message and a pending fatal error, and out is empty.
int32_t mir_vprtf(const symbol_stack_entry* first, int32_t count, char* out, int32_t size, const char* format,
                  int32_t format_len, va_list ap);
int32_t mir_prtf(const symbol_stack_entry* first, int32_t count, char* out, int32_t size, const char* format, ...);

// The month and day names come from the dictionary's enum domains
// (bi_dict_enum_text, bi_hooks.h); without them the English names hold.

// The edit mask of an amount format: code (3 characters) and currency
// (empty or blanks: the current process's company's currency, from its
// kind-1 entry of lib/datecurr). 0 with the mask in mask and the currency
// symbol text in symbol (either may be null), or -1 when a look-up fails.
int prtf_amount_mask(const char* code, const char* currency, char* mask, size_t mask_size, char* symbol,
                     size_t symbol_size);
// The log line of a value that does not fit its edit mask, under the
// keyword of the current process's session name.
void prtf_log_overflow(const char* mask, const char* value);

// The library's table of the system layer (al_hooks_install): amount
// formats resolve through the current process's company.
struct al_bi_hooks;
extern const al_bi_hooks bi_al_hooks;
