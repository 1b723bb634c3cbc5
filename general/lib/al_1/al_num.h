// Numbers to and from text, decimal rounding and tolerant comparison.
//
// 4GL numbers are doubles that must behave decimally: a double is taken to
// carry about 14.45 significant decimal digits, and rounding and comparison
// allow a tolerance within the digits that the value does not use. Digit
// generation is correctly rounded (built on the C library's exact printf
// conversions) and exact decimal ties round away from zero, as business
// figures expect. Nothing here allocates or raises floating-point traps.
#pragma once

#include <cstddef>
#include <cstdint>

// Text to double. Leading blanks, an optional sign, digits with "." or ","
// as the decimal separator, an optional exponent (e or E, a sign, at least
// one digit), then only blanks. Anything else gives 0.0. The sign is applied
// last, so "-" alone gives -0.0. The value is correctly rounded.
double al_atof(const char* text);

// Rounding modes.
enum : int32_t {
  AL_ROUND_TRUNC = 0,  // toward zero, treating a value just below the next unit as that unit
  AL_ROUND_HALF = 1,   // half away from zero, with a tolerance just under one half
  AL_ROUND_UP = 2,     // away from zero unless the excess is within the tolerance
};

// Rounds x to n decimals by mode. 0 and *out set, or -1 when x has no
// spare digits for n decimals, n is negative, x is not finite, or out is
// null. Any mode other than 0..2 truncates without tolerance.
int32_t al_round_ex(double* out, double x, int32_t n, int32_t mode);
// The rounded value, or x unchanged when al_round_ex fails.
double al_round(double x, int32_t n, int32_t mode);
double al_halfadj(double x, int32_t n);
// As al_round_ex, keeping at most 6 significant digits (n 0..6).
int32_t al_round6_ex(double* out, double x, int32_t n, int32_t mode);
double al_round6(double x, int32_t n, int32_t mode);

// 1 when a - b >= tolerance, -1 when b - a >= tolerance, else 0.
int32_t al_double_cmp_eps(double a, double b, double tolerance);
// 1, 0 or -1 with a tolerance chosen by the magnitudes of a and b.
int32_t al_double_cmp(double a, double b);
// Decimals that x can carry: 14 for -1 < x < 1, else floor(14.45 - log10|x|)
// (negative from 1e15 on). Infinities and NaN give -400.
int32_t al_double_decimals(double x);

// base ** exponent in wrapping 32-bit arithmetic; 1 for exponent 0, -1 for
// a negative exponent. Logarithmic cost.
int32_t al_ipow(int32_t base, int32_t exponent);

// Room that every text of al_dtoa fits in (sign, 309 integer digits, point,
// 14 decimals, NUL).
enum : size_t { AL_DTOA_SIZE = 328 };

// The shortest text of x with at most `decimals` decimals (-1 means 6),
// fewer when x has no more significant digits: no trailing zeros, no
// trailing point, "0" for values that round to zero or below 1e-7.
// Infinities and NaN give "inf", "-inf" and "nan". Returns the length, or
// -1 (out emptied when size > 0) when the text does not fit `size` bytes.
int32_t al_dtoa(double x, char* out, size_t size, int32_t decimals);

// Digit strings of the printf conversions, without a sign: *negative gets 1
// for a value below zero whose digits are not all zero, else 0. Precision
// -1 means 6. Each returns the length, or -1 when `size` is too small.
// %f: fixed notation; precisions above 6 are limited to the value's
// significant decimals.
int32_t al_fmt_fixed(double x, char* out, size_t size, int32_t precision, int32_t* negative);
// %e: precision + 1 significant digits as d.ddd, the letter, the exponent's
// sign and at least two digits.
int32_t al_fmt_exp(double x, char* out, size_t size, int32_t precision, char letter, int32_t* negative);
// %g: precision significant digits without trailing zeros, fixed when the
// decimal point position lies from -4 to the precision, else as %e.
int32_t al_fmt_general(double x, char* out, size_t size, int32_t precision, char letter, int32_t* negative);
