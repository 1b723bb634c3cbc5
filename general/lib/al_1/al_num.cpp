// Decimal behaviour for doubles: parsing, digit generation, rounding with a
// tolerance by significant digits, and tolerant comparison.
#include "general/lib/al_1/al_num.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// --- reading ----------------------------------------------------------------

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

double al_atof(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (*p == ' ') p++;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  const char* start = p;
  int32_t mant_digits = 0;
  int64_t lead_exp = 0;  // decimal exponent of the first non-zero digit, roughly
  bool seen_nonzero = false;
  int32_t int_digits = 0;
  while (is_digit(*p)) {
    if (*p != '0' && !seen_nonzero) seen_nonzero = true;
    if (seen_nonzero) int_digits++;
    p++;
    mant_digits++;
  }
  const char* sep = nullptr;
  if (*p == '.' || *p == ',') {
    sep = p++;
    int32_t zeros = 0;
    while (is_digit(*p)) {
      if (!seen_nonzero) {
        if (*p != '0') seen_nonzero = true;
        else zeros++;
      }
      p++;
      mant_digits++;
    }
    if (int_digits == 0) lead_exp = -zeros - 1;
  }
  if (int_digits > 0) lead_exp = int_digits - 1;
  int64_t exp_value = 0;
  if (*p == 'e' || *p == 'E') {
    p++;
    bool eneg = false;
    if (*p == '-' || *p == '+') eneg = *p++ == '-';
    if (!is_digit(*p)) return 0.0;
    while (is_digit(*p)) {
      if (exp_value < 100000000) exp_value = exp_value * 10 + (*p - '0');
      p++;
    }
    if (eneg) exp_value = -exp_value;
  }
  const char* end = p;
  while (*p == ' ') p++;
  if (*p != '\0') return 0.0;
  double v = 0.0;
  if (mant_digits > 0 && seen_nonzero) {
    // from_chars wants '.' as the separator; copy only when it is ','.
    char small[64];
    std::string large;
    const char* first = start;
    const char* last = end;
    if (sep != nullptr && *sep == ',') {
      size_t n = static_cast<size_t>(end - start);
      char* copy = small;
      if (n > sizeof small) {
        large.assign(start, end);
        copy = large.data();
      } else {
        memcpy(small, start, n);
      }
      copy[sep - start] = '.';
      first = copy;
      last = copy + n;
    }
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      v = lead_exp + exp_value > 0 ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return 0.0;
    }
  }
  return neg ? -v : v;
}

// --- digit generation ----------------------------------------------------------

// ax = m * 2^e with m odd (ax finite and non-zero).
static void odd_mantissa(double ax, uint64_t* m, int32_t* e) {
  int ex;
  double f = std::frexp(ax, &ex);
  uint64_t mm = static_cast<uint64_t>(std::ldexp(f, 53));
  int32_t ee = ex - 53;
  int tz = __builtin_ctzll(mm);
  *m = mm >> tz;
  *e = ee + tz;
}

// Adds one unit in the last place to a digit text ("123.45" style) in place;
// the text may grow by one character at the front. `buf` has room for it.
static size_t increment_digits(char* buf, size_t len) {
  for (size_t i = len; i-- > 0;) {
    if (buf[i] == '.') continue;
    if (buf[i] != '9') {
      buf[i]++;
      return len;
    }
    buf[i] = '0';
  }
  memmove(buf + 1, buf, len + 1);
  buf[0] = '1';
  return len + 1;
}

enum : size_t { DIGITS_MAX = 800, WORK_SIZE = 1100 };

// Fixed-notation digits of ax >= 0 with `dec` decimals ("%.*f"), exact ties
// rounded up. Returns the length written into buf (WORK_SIZE bytes).
static size_t fixed_digits(double ax, int32_t dec, char* buf) {
  if (ax != 0.0 && std::isfinite(ax)) {
    uint64_t m;
    int32_t e;
    odd_mantissa(ax, &m, &e);
    if (e == -(dec + 1)) {
      // The exact value ends in a 5 just past the last decimal: printing one
      // more decimal is exact, and dropping it and adding one rounds away.
      int n = snprintf(buf, WORK_SIZE, "%.*f", dec + 1, ax);
      size_t len = static_cast<size_t>(n) - 1;
      if (dec == 0) len--;  // the point goes too
      buf[len] = '\0';
      return increment_digits(buf, len);
    }
  }
  return static_cast<size_t>(snprintf(buf, WORK_SIZE, "%.*f", dec, ax));
}

static bool divisible_by_pow5(uint64_t m, int32_t k) {
  if (k > 27) return false;
  uint64_t p = 1;
  for (int32_t i = 0; i < k; i++) p *= 5;
  return m % p == 0;
}

// `ndig` (1..DIGITS_MAX) significant digits of ax >= 0 and the position of
// the decimal point after the first digit's place (decpt 1 for 1.x and for
// zero), exact ties rounded up. digits gets ndig characters and a NUL.
static void exp_digits(double ax, int32_t ndig, char* digits, int32_t* decpt) {
  char buf[WORK_SIZE];
  if (ax == 0.0) {
    memset(digits, '0', static_cast<size_t>(ndig));
    digits[ndig] = '\0';
    *decpt = 1;
    return;
  }
  bool tie = false;
  uint64_t m;
  int32_t e;
  odd_mantissa(ax, &m, &e);
  // A tie needs the exact expansion to have ndig + 1 significant digits
  // ending in 5: decimal exponent ndig + e, and 5^(e+1) | m for integers.
  int32_t want_exp = ndig + e;
  int32_t est = static_cast<int32_t>(std::floor(std::ilogb(ax) * 0.30102999566398120));
  if (std::abs(est - want_exp) <= 1 && (e < 0 || divisible_by_pow5(m, e + 1))) {
    snprintf(buf, sizeof buf, "%.*e", ndig, ax);
    const char* ep = strchr(buf, 'e');
    int32_t d1 = static_cast<int32_t>(strtol(ep + 1, nullptr, 10));
    tie = d1 == want_exp && ep[-1] == '5';
    if (tie) {
      // "d.ddd5e..": keep ndig digits and add one.
      size_t n = 0;
      for (const char* q = buf; q < ep - 1; q++)
        if (*q != '.') digits[n++] = *q;
      digits[n] = '\0';
      size_t len = increment_digits(digits, n);
      int32_t dp = d1 + 1;
      if (len > n) {  // 999..9 + 1 carried into a new digit
        digits[n] = '\0';
        dp++;
      }
      *decpt = dp;
      return;
    }
  }
  snprintf(buf, sizeof buf, "%.*e", ndig - 1, ax);
  const char* ep = strchr(buf, 'e');
  size_t n = 0;
  for (const char* q = buf; q < ep; q++)
    if (*q != '.') digits[n++] = *q;
  digits[n] = '\0';
  *decpt = static_cast<int32_t>(strtol(ep + 1, nullptr, 10)) + 1;
}

static bool all_zero(const char* s) {
  for (; *s; s++)
    if (*s != '0' && *s != '.') return false;
  return true;
}

// Bounded text writer: remembers when the output did not fit.
struct text_out {
  char* p;
  size_t left;  // bytes left, the NUL included
  size_t len = 0;
  bool ok = true;
  void put(const char* s, size_t n) {
    if (!ok || n >= left) {
      ok = false;
      return;
    }
    memcpy(p, s, n);
    p += n;
    left -= n;
    len += n;
  }
  void put(const char* s) { put(s, strlen(s)); }
  void fill(char c, size_t n) {
    while (ok && n-- > 0) put(&c, 1);
  }
};

static int32_t finish(text_out& w, char* out, size_t size) {
  if (!w.ok || size == 0) {
    if (size > 0) out[0] = '\0';
    return -1;
  }
  *w.p = '\0';
  return static_cast<int32_t>(w.len);
}

static int32_t non_finite(double x, char* out, size_t size, bool with_sign, int32_t* negative) {
  text_out w{out, size};
  bool neg = std::signbit(x) && !std::isnan(x);
  if (negative) *negative = neg ? 1 : 0;
  if (neg && with_sign) w.put("-");
  w.put(std::isnan(x) ? "nan" : "inf");
  return finish(w, out, size);
}

static int32_t floor_decimals(double ax) { return static_cast<int32_t>(std::floor(14.45 - std::log10(ax))); }

// The decimals limit for values of 1e9 and more (precisions up to 6) and
// for precisions above 6. `ax` is finite.
static int32_t limit_decimals(double ax, int32_t dec) {
  if (dec <= 6) {
    if (ax >= 1e9) dec = std::min(dec, floor_decimals(ax));
  } else {
    dec = std::min(dec, ax < 1 ? 14 : floor_decimals(ax));
  }
  return dec < 0 ? 0 : dec;
}

int32_t al_dtoa(double x, char* out, size_t size, int32_t decimals) {
  if (out == nullptr) return -1;
  if (!std::isfinite(x)) return non_finite(x, out, size, true, nullptr);
  if (decimals == -1) decimals = 6;
  if (decimals < 0) decimals = 0;
  double v = x;
  if (decimals <= 6) v = x < 0 ? x - 1e-09 : x + 1e-09;
  int32_t dec = limit_decimals(std::fabs(decimals <= 6 ? v : x), decimals);
  char buf[WORK_SIZE];
  size_t len = fixed_digits(std::fabs(v), dec, buf);
  // Drop trailing fraction zeros and the point they leave.
  char* point = strchr(buf, '.');
  if (point != nullptr) {
    while (len > 0 && buf[len - 1] == '0') buf[--len] = '\0';
    if (buf[len - 1] == '.') buf[--len] = '\0';
  }
  text_out w{out, size};
  // No significant digit, or the first one at the eighth decimal or later.
  bool zero = all_zero(buf) || (strncmp(buf, "0.", 2) == 0 && strspn(buf + 2, "0") >= 7);
  if (zero) {
    w.put("0");
    return finish(w, out, size);
  }
  if (x < 0) w.put("-");
  w.put(buf, len);
  return finish(w, out, size);
}

int32_t al_fmt_fixed(double x, char* out, size_t size, int32_t precision, int32_t* negative) {
  if (out == nullptr) return -1;
  if (!std::isfinite(x)) return non_finite(x, out, size, false, negative);
  if (precision == -1) precision = 6;
  if (precision < 0) precision = 0;
  double ax = std::fabs(x);
  int32_t dec = limit_decimals(ax, precision);
  char buf[WORK_SIZE];
  size_t len = fixed_digits(ax, dec, buf);
  if (negative) *negative = (std::signbit(x) && !all_zero(buf)) ? 1 : 0;
  text_out w{out, size};
  w.put(buf, len);
  return finish(w, out, size);
}

// Writes the exponent layout of ndig digits with decpt.
static void put_exp(text_out& w, const char* digits, size_t ndig, size_t zero_pad, int32_t decpt, char letter) {
  w.put(digits, 1);
  if (ndig > 1 || zero_pad > 0) {
    w.put(".");
    w.put(digits + 1, ndig - 1);
    w.fill('0', zero_pad);
  }
  char tail[16];
  int32_t ex = decpt - 1;
  snprintf(tail, sizeof tail, "%c%c%02d", letter, ex >= 0 ? '+' : '-', ex >= 0 ? ex : -ex);
  w.put(tail);
}

int32_t al_fmt_exp(double x, char* out, size_t size, int32_t precision, char letter, int32_t* negative) {
  if (out == nullptr) return -1;
  if (!std::isfinite(x)) return non_finite(x, out, size, false, negative);
  if (precision == -1) precision = 6;
  if (precision < 0) precision = 0;
  int64_t want = static_cast<int64_t>(precision) + 1;
  int32_t ndig = static_cast<int32_t>(std::min<int64_t>(want, DIGITS_MAX));
  char digits[DIGITS_MAX + 2];
  int32_t decpt;
  exp_digits(std::fabs(x), ndig, digits, &decpt);
  if (negative) *negative = (std::signbit(x) && !all_zero(digits)) ? 1 : 0;
  text_out w{out, size};
  // Digits past DIGITS_MAX are zeros: a double's expansion is shorter.
  put_exp(w, digits, static_cast<size_t>(ndig), static_cast<size_t>(want - ndig), decpt, letter);
  return finish(w, out, size);
}

int32_t al_fmt_general(double x, char* out, size_t size, int32_t precision, char letter, int32_t* negative) {
  if (out == nullptr) return -1;
  if (!std::isfinite(x)) return non_finite(x, out, size, false, negative);
  if (precision == -1) precision = 6;
  if (precision < 1) precision = 1;
  int32_t ndig = std::min<int32_t>(precision, DIGITS_MAX);
  char digits[DIGITS_MAX + 2];
  int32_t decpt;
  exp_digits(std::fabs(x), ndig, digits, &decpt);
  if (negative) *negative = (std::signbit(x) && !all_zero(digits)) ? 1 : 0;
  size_t n = strlen(digits);
  while (n > 1 && digits[n - 1] == '0') n--;
  digits[n] = '\0';
  text_out w{out, size};
  if (decpt >= -4 && decpt <= precision) {
    if (decpt <= 0) {
      w.put("0.");
      w.fill('0', static_cast<size_t>(-decpt));
      w.put(digits, n);
    } else if (static_cast<size_t>(decpt) >= n) {
      w.put(digits, n);
      w.fill('0', static_cast<size_t>(decpt) - n);
    } else {
      w.put(digits, static_cast<size_t>(decpt));
      w.put(".");
      w.put(digits + decpt, n - static_cast<size_t>(decpt));
    }
  } else {
    put_exp(w, digits, n, 0, decpt, letter);
  }
  return finish(w, out, size);
}

// --- rounding -----------------------------------------------------------------

static const double pow10_table[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

static const double tol_round[3][11] = {
    {0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999, 0.99999999, 0.999999999, 0.9999999999,
     0.99999999999},
    {0.49, 0.49, 0.499, 0.499, 0.4999, 0.49999, 0.499999, 0.4999999, 0.49999999, 0.499999999, 0.4999999999},
    {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-07, 1e-08, 1e-09, 1e-10, 1e-11},
};
static const double tol_round6[3][7] = {
    {0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999},
    {0.49, 0.49, 0.499, 0.499, 0.4999, 0.49999, 0.499999},
    {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-06},
};
static const double tol_cmp[8] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-07, 1e-08};

// x * 10^n (or x / 10^n), in steps of 1e9 above 9 decimals.
static double scale(double x, int32_t n, bool up) {
  while (n > 9) {
    x = up ? x * 1e9 : x / 1e9;
    n -= 9;
  }
  return up ? x * pow10_table[n] : x / pow10_table[n];
}

// Rounds the scaled value y to a whole number by mode with tolerance t.
static double round_scaled(double y, int32_t mode, double t) {
  if (mode < 0 || mode > 2) return std::trunc(y);
  if (y < 0) {
    double c = std::ceil(y);
    double d = c - y;
    if (mode == 1 ? d >= t : d > t) c -= 1;
    return c;
  }
  double f = std::floor(y);
  double d = y - f;
  if (mode == 1 ? d >= t : d > t) f += 1;
  return f;
}

static int32_t tol_mode(int32_t mode) { return (mode >= 0 && mode <= 2) ? mode : 0; }

int32_t al_round_ex(double* out, double x, int32_t n, int32_t mode) {
  if (out == nullptr || n < 0 || !std::isfinite(x)) return -1;
  double kd = (x > -1 && x < 1) ? std::floor(14.45 - n)
                                : std::floor(14.45 - std::max(0.0, std::log10(std::fabs(x))) - n);
  if (kd < 0) return -1;
  int32_t k = kd > 10 ? 10 : static_cast<int32_t>(kd);
  double y = scale(x, n, true);
  *out = scale(round_scaled(y, mode, tol_round[tol_mode(mode)][k]), n, false);
  return 0;
}

double al_round(double x, int32_t n, int32_t mode) {
  double r;
  return al_round_ex(&r, x, n, mode) == 0 ? r : x;
}

double al_halfadj(double x, int32_t n) { return al_round(x, n, AL_ROUND_HALF); }

int32_t al_round6_ex(double* out, double x, int32_t n, int32_t mode) {
  if (out == nullptr || n < 0 || n > 6 || !std::isfinite(x)) return -1;
  double kd = (x > -1 && x < 1) ? 6.0 - n
                                : 6.0 - (std::ceil(std::max(0.0, std::log10(std::fabs(x)))) + n);
  if (kd < 0) return -1;
  int32_t k = kd > 6 ? 6 : static_cast<int32_t>(kd);
  double y = x * pow10_table[n];
  *out = round_scaled(y, mode, tol_round6[tol_mode(mode)][k]) / pow10_table[n];
  return 0;
}

double al_round6(double x, int32_t n, int32_t mode) {
  double r;
  return al_round6_ex(&r, x, n, mode) == 0 ? r : x;
}

// --- comparison ---------------------------------------------------------------

int32_t al_double_cmp_eps(double a, double b, double tolerance) {
  if (a - b >= tolerance) return 1;
  if (b - a >= tolerance) return -1;
  return 0;
}

int32_t al_double_decimals(double x) {
  if (!std::isfinite(x)) return -400;
  if (x > -1 && x < 1) return 14;
  return floor_decimals(std::fabs(x));
}

int32_t al_double_cmp(double a, double b) {
  int32_t da = al_double_decimals(a);
  int32_t db = al_double_decimals(b);
  if (da != db && std::fabs(a - b) > 1.0) return a > b ? 1 : -1;
  int32_t d = std::min(da, db);
  double tol = (d < 0 || d > 7) ? tol_cmp[7] : tol_cmp[d];
  return al_double_cmp_eps(a, b, tol);
}

int32_t al_ipow(int32_t base, int32_t exponent) {
  if (exponent < 0) return -1;
  uint32_t result = 1;
  uint32_t b = static_cast<uint32_t>(base);
  uint32_t e = static_cast<uint32_t>(exponent);
  while (e != 0) {
    if (e & 1) result *= b;
    b *= b;
    e >>= 1;
  }
  return static_cast<int32_t>(result);
}
