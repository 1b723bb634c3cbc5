// Edit masks and their digit counts.
#include "general/lib/al_1/al_mask.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_user.h"

// Lays out decimal text by an edit mask and counts a mask's digit positions. al_edit_mask parses
// the number, cuts the mask into a head and a tail, and has edit_fill write the tail first and
// then the head, the two usually sharing one pending sign. al_format_digits takes a mask from a
// format, directly or through the format table, and passes it to al_mask_digits. The separator and
// overflow characters are read from al_settings at each use, a zero there selecting the fallback.
static char setting_or(char value, char fallback) { return value ? value : fallback; }

static bool is_digit_pos(char c) { return c == '9' || c == 'Z' || c == '+' || c == '-' || c == '(' || c == ')'; }
static bool is_sign_pos(char c) { return c == 'Z' || c == '+' || c == '-' || c == '(' || c == ')'; }

// The sign still to be shown by a part of the mask.
struct pending_sign {
  char sign;
  bool shown;
};

// One part of the mask and how to fill it.
struct edit_part {
  const char* mask;   // the part's mask characters
  size_t len;
  char* out;          // result positions of the part (V takes none)
  const char* digits;
  size_t ndigits;
  bool forward;       // tail: left to right from the first digit; head: right to left from the last
  bool tail;
  // Set when the mask ends in + or -: the sign then has its place in the tail and does not float
  // into the head.
  bool trailing_sign;
  char fill;
  // Shared by head and tail so that the sign appears once, except for a negative number in
  // parentheses, where each part has its own.
  pending_sign* pending;
};

// The pending sign once, then the fill.
static char sign_or_fill(edit_part& p) {
  if (p.pending->shown) return p.fill;
  p.pending->shown = true;
  char s = p.pending->sign;
  // A blank sign would leave a gap in a row of asterisks, so the fill replaces it.
  return (s == ' ' && p.fill == '*') ? '*' : s;
}

// Fills one part; returns 1 when digits were left over.
static int edit_fill(edit_part& p) {
  // Counts the 9s still ahead. A separator is written as such while digits or 9s remain beyond it;
  // otherwise it gives way to the sign or the fill, so 5 under ZZZT999 shows 005 with no separator
  // in front.
  int32_t nines = 0;
  for (size_t i = 0; i < p.len; i++) nines += p.mask[i] == '9';
  size_t used = 0;
  size_t npos = 0;
  for (size_t i = 0; i < p.len; i++) npos += p.mask[i] != 'V';
  char radix = setting_or(al_settings.radixchar, 'D');
  char thou = setting_or(al_settings.thousep, 'T');
  for (size_t k = 0, pos = 0; k < p.len; k++) {
    size_t i = p.forward ? k : p.len - 1 - k;
    char c = p.mask[i];
    if (c == 'V') continue;
    // V has no place in the result, so output positions are counted apart from mask positions; the
    // head counts them back from its last one.
    size_t at = p.forward ? pos : npos - 1 - pos;
    pos++;
    bool left = used < p.ndigits;
    char next = 0;
    if (left) next = p.forward ? p.digits[used] : p.digits[p.ndigits - 1 - used];
    char r;
    if (c == '9') {
      r = left ? next : '0';
      if (left) used++;
      nines--;
    } else if (is_sign_pos(c)) {
      if (left) {
        r = next;
        used++;
      } else if (p.tail && c == 'Z' && !p.trailing_sign && !p.pending->shown &&
                 (p.pending->sign == '+' || p.pending->sign == '-')) {
        r = ' ';  // the sign floats on into the head
      } else {
        r = sign_or_fill(p);
      }
    } else if (c == '.' || c == ',' || c == 'D' || c == 'T') {
      if (left || nines > 0) {
        r = c == 'D' ? radix : c == 'T' ? thou : c;
      } else if (p.tail && (c == 'D' || c == 'T') && !p.trailing_sign) {
        r = ' ';
      } else {
        r = sign_or_fill(p);
      }
    } else {
      r = c;
    }
    p.out[at] = r;
  }
  return used < p.ndigits ? 1 : 0;
}

char* al_edit_mask(const char* number, const char* mask, char* out, size_t size) {
  if (out == nullptr || size == 0) return nullptr;
  out[0] = '\0';
  if (number == nullptr || mask == nullptr) return nullptr;
  char overflow = setting_or(al_settings.overflow_ch, '!');

  // The number: leading blanks and zeros skipped, up to a NUL or blank,
  // every "-" taken as the sign.
  const char* n = number;
  while (*n == ' ' || *n == '0') n++;
  // A zero leaves no digits here: ZZ9 still shows 0 because a 9 without a digit writes '0', while
  // ZZZ stays blank.
  const char* n_end = n;
  while (*n_end && *n_end != ' ') n_end++;
  char sign = ' ';
  char digits[512];
  size_t nd = 0;
  bool too_long = false;
  for (const char* q = n; q < n_end; q++) {
    if (*q == '-') {
      sign = '-';
      continue;
    }
    if (nd + 1 >= sizeof digits) {
      too_long = true;  // no mask holds it: an overflow, never a cut number
      break;
    }
    digits[nd++] = *q;
  }
  digits[nd] = '\0';

  // The mask: fill, split point, counts.
  char fill = ' ';
  if (*mask == '*') {
    fill = '*';
    mask++;
  }
  size_t mlen = strlen(mask);
  size_t split = mlen;
  bool seen_digit = false, parens = false;
  for (size_t i = 0; i < mlen; i++) {
    char c = mask[i];
    if (c == '(' || c == ')') parens = true;
    // A + in the mask shows plus on numbers without a minus; a minus already found wins.
    if (c == '+' && sign == ' ') sign = '+';
  }
  for (size_t i = 0; i < mlen && split == mlen; i++) {
    char c = mask[i];
    // The first match decides the split: ")" and a sign after a digit position open the tail,
    // while V closes the head. Without any of these the whole mask is head and the fraction is
    // dropped.
    if (c == ')') split = i;
    else if (c == 'V') split = i + 1;
    else if ((c == '+' || c == '-') && seen_digit) split = i;
    if (c == '9' || c == 'Z') seen_digit = true;
  }
  bool trailing_sign = mlen > 0 && (mask[mlen - 1] == '+' || mask[mlen - 1] == '-');
  size_t tail_positions = 0;
  for (size_t i = split; i < mlen; i++) tail_positions += is_digit_pos(mask[i]);
  // A trailing sign, or the closing parenthesis that ends the mask, is no
  // place for a fraction digit.
  if ((trailing_sign || (mlen > 0 && mask[mlen - 1] == ')')) && tail_positions > 0) tail_positions--;
  size_t result_len = 0;
  for (size_t i = 0; i < mlen; i++) result_len += mask[i] != 'V';
  if (result_len + 1 > size) return nullptr;

  // The number splits at its decimal point; anything but digits is bad.
  const char* point = nullptr;
  for (size_t i = 0; i < nd; i++) {
    char c = digits[i];
    if ((c == '.' || c == ',') && point == nullptr) {
      point = digits + i;
    } else if (c < '0' || c > '9') {
      out[0] = overflow;
      out[1] = '\0';
      return nullptr;
    }
  }
  size_t int_len = point ? static_cast<size_t>(point - digits) : nd;
  const char* frac = point ? point + 1 : digits + nd;
  size_t frac_len = point ? nd - int_len - 1 : 0;
  while (frac_len > 0 && frac[frac_len - 1] == '0') frac_len--;
  if (frac_len > tail_positions) frac_len = tail_positions;  // cut, not rounded

  bool negative = sign == '-';
  pending_sign head_sign{negative && parens ? '(' : sign, false};
  pending_sign tail_sign{negative && parens ? ')' : sign, false};
  // With (ZZ9), -12 needs both "(" from the head and ")" from the tail, hence two pending signs.
  pending_sign* tail_pending = negative && parens ? &tail_sign : &head_sign;

  size_t head_out = 0;
  for (size_t i = 0; i < split; i++) head_out += mask[i] != 'V';
  edit_part tail{mask + split, mlen - split, out + head_out, frac, frac_len, true, true, trailing_sign, fill,
                 tail_pending};
  // The tail goes first because the head may place the sign only if the tail has not. With
  // radixchar '.', -12.5 under -ZZ9VD99 gets ".50" here, then the head writes 2, 1, the floating
  // minus and a blank: " -12.50". The return value is not needed, as frac_len was already cut to
  // the tail's positions.
  edit_fill(tail);
  out[result_len] = '\0';
  edit_part head{mask, split, out, digits, int_len, false, false, trailing_sign, fill, &head_sign};
  int left_over = edit_fill(head);

  // The digits may fit and leave no room for the sign: -123 under ZZ9 becomes a row of overflow
  // characters, while -12 fits as "-12".
  bool sign_ok = true;
  if (negative) {
    sign_ok = parens ? (memchr(out, '(', result_len) && memchr(out, ')', result_len))
                     : memchr(out, '-', result_len) != nullptr;
  }
  if (left_over || !sign_ok || too_long) {
    memset(out, overflow, result_len);
    return nullptr;
  }
  return out;
}

int32_t al_mask_digits(const char* mask, int32_t* before, int32_t* after) {
  if (mask == nullptr) return 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  const char* b = mask;
  while (ws(*b)) b++;
  const char* e = b + strlen(b);
  while (e > b && ws(e[-1])) e--;
  if (b == e) return 0;
  int32_t nb = 0, na = 0;
  bool v = false;
  for (const char* p = b; p < e; p++) {
    if (*p == 'V' && !v) v = true;
    else if (*p == '+' || *p == '-' || *p == '9' || *p == 'Z') (v ? na : nb)++;
  }
  // One sign at an end is a place for the sign, not a digit, and the trailing one is looked at
  // first. -ZZ9V99 counts 4 and 2, less the leading sign: 3 and 2, sum 5.
  if (e[-1] == '+' || e[-1] == '-') {
    (v ? na : nb)--;
  } else if (*b == '+' || *b == '-') {
    nb--;
  }
  if (before) *before += nb;
  if (after) *after += na;
  return nb + na;
}

// Joins code and currency into the key, so "001" with "EUR" looks up "001EUR". An empty currency
// means the company's; a nonzero result means that no mask was obtained.
int al_table_edit_mask(const char* code, const char* currency, const void*, char* out, size_t size) {
  char cur[16] = {};
  if (*currency) {
    snprintf(cur, sizeof cur, "%s", currency);
  } else if (get_currency_field(user_compnr(), 0, cur, sizeof cur) != 0) {
    return 1;
  }
  char key[32];
  snprintf(key, sizeof key, "%s%s", code, cur);
  return get_format_entry(3, 1, key, out, size);
}


int32_t al_format_digits(const char* format, int32_t* before, int32_t* after, const void* table_arg) {
  int32_t nb = 0, na = 0;
  if (before) *before = 0;
  if (after) *after = 0;
  if (format == nullptr) return 0;
  char mask[256];
  if (*format == '%') {
    const char* p = format + 1;
    while (*p && *p != '@' && *p != 'A') p++;
    if (*p == '@') {
      const char* close = strchr(p + 1, '@');
      if (close == nullptr || static_cast<size_t>(close - p - 1) >= sizeof mask) return 0;
      memcpy(mask, p + 1, static_cast<size_t>(close - p - 1));
      mask[close - p - 1] = '\0';
    } else if (*p == 'A') {
      // Zero-filled with one byte to spare, so three copied characters stay terminated. Without a
      // comma right after the code, cur stays empty and asks for the company's currency.
      char code[4] = {}, cur[4] = {};
      size_t i = 0;
      p++;
      while (i < 3 && *p && *p != ',') code[i++] = *p++;
      if (*p == ',') {
        p++;
        for (i = 0; i < 3 && *p; i++) cur[i] = *p++;
      }
      if (al_bi_edit_mask(code, cur, table_arg, mask, sizeof mask) != 0) return 0;
    } else {
      return 0;
    }
  } else {
    snprintf(mask, sizeof mask, "%s", format);
  }
  // al_mask_digits adds to its counters, so nb and na must still be 0 here.
  int32_t sum = al_mask_digits(mask, &nb, &na);
  if (before) *before = nb;
  if (after) *after = na;
  return sum;
}
