// National tables: case, sort weight and class of single bytes.
//
// Five process-wide tables: to-upper and to-lower partners (0 means the
// byte maps to itself), a sort weight per byte, and the space and digit
// class bits. They start with built-in Latin-1 contents and are changed
// only while a locale is set, from lib/nlsinf/<locale> or from the shift
// and sort files. Every table is indexed with an unsigned byte.
//
// The weight comparisons here are the byte-string orderings of the run
// time: TSSweight_ncmp is the interpreter's string comparison.
#pragma once

#include <cstdint>

struct nls_tables {
  unsigned char upper[256];
  unsigned char lower[256];
  unsigned char weight[256];
  uint32_t space[8];  // bit b of the 256: byte b is a space
  uint32_t digit[8];
};
extern nls_tables tss_nls;

// Parser state bits of the table reader; they survive between files.
enum : uint32_t { NLS_DEBUG = 1, NLS_SHIFT = 2, NLS_SORT = 4, NLS_DIGIT = 8, NLS_SPACE = 16 };

// Reads the national table files for a locale (TSSsetlocale calls it). A
// missing file is no error: the tables keep what they hold. A locale name
// that is not a plain file name ([A-Za-z0-9_.-], not beginning with '.') is
// reported and its own file not looked for.
void read_nls_tables(const char* locale);
// Applies one line of a table file to the tables (bad data lines report
// message 34 and are skipped).
void read_iso_tables(const char* line);
// Adds the default space class (blank, tab, CR, LF, VT, FF) and digit class.
void TSSdefault_classes();
void TSSreset_classes();

int TSSislower_byte(unsigned char b);
int TSSisupper_byte(unsigned char b);
int TSSisspace_byte(unsigned char b);
int TSSisdigit_byte(unsigned char b);
unsigned char TSStoupper_byte(unsigned char b);
unsigned char TSStolower_byte(unsigned char b);
unsigned char TSSweight_byte(unsigned char b);
void TSSset_space_bit(unsigned char b, int on);
void TSSset_digit_bit(unsigned char b, int on);

// Weight difference at the first of at most n positions where the weights
// differ or either string ends; 0 for n below 1.
int TSSweight_strncmp(const char* s1, const char* s2, int32_t n);
// Weight comparison of two byte strings with their lengths. A byte of
// weight 0 in s1 ends s1. When s2 runs out first the result is the weight
// of the s1 byte at that point; when s1 ends first the raw value of the next
// byte of s2 is subtracted, so a longer s2 sorts after and trailing zero
// bytes compare equal. Negative, 0 or positive (not only -1/1).
int TSSweight_ncmp(const char* s1, const char* s2, int32_t len1, int32_t len2);
// Case-blind weight comparison: s1 lowered through the national table, s2
// through the C locale's lower case (A-Z only).
int TSSweight_casecmp(const char* s1, const char* s2);

// Brings back the built-in tables and forgets the parser state (tests and
// tools; the run time loads them once per locale).
void tss_nls_reset();
