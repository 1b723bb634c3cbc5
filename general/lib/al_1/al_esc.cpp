// Escapes, key codes, case, justification, positions and fields of
// internal texts.
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using uchar = unsigned char;

// Length of the character at p within n bytes: 4 for a whole four-byte
// character, else 1.
static size_t char_len(const uchar* p, size_t n) { return (n >= 4 && al_quad_at(p)) ? 4 : 1; }

// --- text operations ------------------------------------------------------------

int32_t al_byte_width(const char* text, size_t len) {
  const uchar* p = reinterpret_cast<const uchar*>(text);
  int32_t w = 0;
  for (size_t i = 0; i < len;) {
    // Passing the bytes left makes a four-byte character cut by len count one column per byte: a
    // lead and one more byte at the end add 2.
    i += char_len(p + i, len - i);
    w++;
  }
  return w;
}

static void ascii_case(char* text, size_t max, bool upper) {
  uchar* p = reinterpret_cast<uchar*>(text);
  for (size_t i = 0; i < max && p[i];) {
    if (al_quad_at(p + i)) {
      // Four-byte characters are stepped over whole, since one of their later bytes may have the
      // value of a letter and changing it would turn the character into another.
      i += 4;
      continue;
    }
    if (upper && p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<uchar>(p[i] - 32);
    if (!upper && p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<uchar>(p[i] + 32);
    i++;
  }
}
void al_ascii_upper(char* text, size_t max) { ascii_case(text, max, true); }
void al_ascii_lower(char* text, size_t max) { ascii_case(text, max, false); }

void al_strupr(char* text) {
  // This goes through the hook and not straight to al_ascii_upper, so that the character-set
  // library decides about letter case when it is there.
  if (text) al_tss_upper(text, 32767);
}
void al_strlwr(char* text) {
  if (text) al_tss_lower(text, 32767);
}

// --- escapes ----------------------------------------------------------------------

static int digit_value(uchar c, int base) {
  int v;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else return -1;
  // Digits are valued as hexadecimal first and then checked against the base, so '9' in base 8
  // gives -1 and ends the number. A NUL gives -1 too, which keeps read_digits inside the text.
  return v < base ? v : -1;
}

// Reads up to `max` digits of `base` at *p; advances *p. None gives 0.
static int32_t read_digits(const uchar** p, int base, int max) {
  // The callers' digit limits keep the sum far from overflow: the largest are 6 octal digits
  // (262143), 5 decimal (99999) and 4 hexadecimal (65535).
  int32_t v = 0;
  for (int i = 0; i < max; i++) {
    int d = digit_value(**p, base);
    if (d < 0) break;
    v = v * base + d;
    (*p)++;
  }
  return v;
}

static int simple_escape(uchar c) {
  // Setting bit 0x20 folds the letters to lower case, so n and N both give 10. The -1 tells the
  // caller to try the other forms.
  switch (c | 0x20) {
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 's': return 32;
    case 't': return 9;
    case 'v': return 11;
    default: return -1;
  }
}

// Each pass decodes one item and stores one byte, or four for a whole four-byte character. For
// example ^C\65\0x41 becomes the three bytes 3, 65, 65.
int32_t al_unescape(const char* src, char* dst, size_t size) {
  if (dst == nullptr || size == 0) return 0;
  // Ended before src is looked at, so a null source still leaves an empty text.
  dst[0] = '\0';
  if (src == nullptr) return 0;
  const uchar* s = reinterpret_cast<const uchar*>(src);
  size_t o = 0;
  while (*s) {
    if (al_quad_lead(*s)) {
      if (!al_quad_at(s)) break;  // a cut four-byte character ends the text
      // One byte is kept for the NUL: a four-byte character at the start needs size 5, and with
      // size 4 decoding stops before it.
      if (o + 4 >= size) break;
      memcpy(dst + o, s, 4);
      o += 4;
      s += 4;
      continue;
    }
    int v;
    if (*s == '\\') {
      s++;
      if (*s == '\0') {
        dst[o] = '\0';
        return 0;
      }
      if (al_quad_at(s)) continue;  // the backslash is dropped, the character copied whole
      int e = simple_escape(*s);
      if (e >= 0) {
        v = e;
        s++;
      } else if (*s == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        // Two digits at most, so \0x414 is the byte 0x41 followed by the character 4. With no
        // digit at all the value is 0, and that zero byte counts in the returned length.
        v = read_digits(&s, 16, 2);
      } else if (*s == '0') {
        s++;
        // Three octal digits can exceed a byte; the mask keeps the low eight bits, so \0777 gives
        // 255.
        v = read_digits(&s, 8, 3) & 0xFF;
      } else if (*s >= '1' && *s <= '9') {
        // Decimal values wrap in the same way: \300 gives 300 - 256 = 44.
        v = read_digits(&s, 10, 3) % 256;
      } else {
        v = *s++;
      }
    } else if (*s == '^') {
      s++;
      if (*s == '\0') {
        dst[o] = '\0';
        return 0;
      }
      if (al_quad_at(s)) {
        v = '^';  // never split a four-byte character: the caret stays literal
      } else {
        // The low five bits make the control code, so ^C and ^c both give 3.
        v = *s++ & 0x1F;
      }
    } else {
      v = *s++;
    }
    if (o + 1 >= size) break;
    dst[o++] = static_cast<char>(v);
  }
  dst[o] = '\0';
  return static_cast<int32_t>(o);
}

int32_t al_unescape(const char* src, char* dst) {
  // A null source gets size 1, just enough for the NUL.
  return al_unescape(src, dst, src ? strlen(src) + 1 : 1);
}

// The inverse of simple_escape for control bytes. The blank is missing here because al_escape_n
// writes \s only when the blanks option is off.
static char control_letter(uchar c) {
  switch (c) {
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case 27: return 'e';
    default: return 0;
  }
}

int32_t al_escape_n(const char* src, char* dst, int32_t code, int32_t src_limit, int32_t dst_limit) {
  if (src_limit == -1) src_limit = AL_ESC_LIMIT;
  if (dst_limit == -1) dst_limit = AL_ESC_LIMIT;
  if (dst == nullptr || dst_limit <= 0) return 0;
  // With a zero limit the loop never reads a null src, and dst becomes an empty text.
  if (src == nullptr || src_limit < 0) src_limit = 0;
  bool high = false, quads = false, blanks = false;
  // The options are peeled off from the top, which makes the higher ones include the lower: 316
  // becomes 216 (high), then 116 (quads), then 16 (blanks), and 16 selects hexadecimal.
  if (code > 299) {
    code -= 100;
    high = true;
  }
  if (code > 199) {
    code -= 100;
    quads = true;
  }
  if (code > 99) {
    code -= 100;
    blanks = true;
  }
  const char* num_fmt = code == 10 ? "\\%d" : code == 8 ? "\\0%o" : "\\0x%x";
  const uchar* s = reinterpret_cast<const uchar*>(src);
  size_t limit = static_cast<size_t>(dst_limit);
  size_t o = 0;
  for (size_t i = 0; i < static_cast<size_t>(src_limit) && s[i];) {
    size_t room = limit - o;
    if (room == 0) break;
    uchar c = s[i];
    if (quads && al_quad_lead(c)) {
      // Look only at bytes within the source limit.
      size_t avail = static_cast<size_t>(src_limit) - i - 1;
      if (avail > 3) avail = 3;
      // k counts the non-zero bytes after the lead. Three make a whole character; when a NUL cuts
      // the count short, the code falls through and encodes the lead as a single byte.
      size_t k = 0;
      while (k < avail && s[i + 1 + k]) k++;
      if (k == avail && k < 3) break;  // a four-byte character cut by the limit
      if (k == 3) {
        if (room < 4) break;
        memcpy(dst + o, s + i, 4);
        o += 4;
        i += 4;
        continue;
      }
    }
    char two[2] = {0, 0};
    char letter = control_letter(c);
    if (letter) {
      two[0] = '\\';
      two[1] = letter;
    } else if (c == ' ' && !blanks) {
      two[0] = '\\';
      two[1] = 's';
    } else if (c == '\\' || c == '^') {
      two[0] = '\\';
      two[1] = static_cast<char>(c);
    } else if (c < 32) {
      two[0] = '^';
      // Adding 64 gives the letter that al_unescape masks back: byte 1 becomes ^A, and A & 0x1F is
      // 1 again.
      two[1] = static_cast<char>(c + 64);
    }
    if (two[0]) {
      if (room < 2) {
        if (c < 32) break;  // a control byte ends the encoding
        dst[o++] = static_cast<char>(c);  // blank, backslash or caret as itself
      } else {
        dst[o++] = two[0];
        dst[o++] = two[1];
      }
    } else if (c < 127 || (high && (c >= 0x9B || c == 0x7F))) {
      // Even with the high option the bytes 0x80 to 0x9A do not come here but take the numeric
      // form.
      dst[o++] = static_cast<char>(c);
    } else {
      char num[8];
      // Only bytes from 127 up get here, and these fill al_unescape's digit limit in each base
      // (\127, \0177, \0x7f), so a digit that follows in the text is not read as part of the
      // number.
      int n = snprintf(num, sizeof num, num_fmt, c);
      size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
      memcpy(dst + o, num, take);
      o += take;
    }
    i++;
  }
  // A completely filled dst has no NUL, so the caller must go by the returned length.
  if (o < limit) dst[o] = '\0';
  return static_cast<int32_t>(o);
}

int32_t al_escape(const char* src, char* dst, int32_t code) {
  return al_escape_n(src, dst, code, AL_ESC_LIMIT, AL_ESC_LIMIT);
}

// --- key codes ----------------------------------------------------------------------

// f0..f20 and F0..F20; otherwise the letter itself.
static int32_t function_key(const char* d) {
  uchar letter = static_cast<uchar>(d[0]);
  // A lone f or F is the letter key, not a function key.
  if (d[1] == '\0') return letter;
  int n = atoi(d + 1);
  if (n < 0 || n > 20) return letter;
  // f1 gives 1024 and F1 gives 1044. The highest code, F20 with 1063, stays below 2048, so
  // al_key_code can add that bit for '~' without touching the number: ~F3 is 1046 + 2048 = 3094.
  return (letter == 'f' ? 1023 : 1043) + n;
}

static int32_t backslash_key(const uchar* p) {
  // Key descriptions take the letters in lower case only, and E.
  if ((*p >= 'a' && *p <= 'z') || *p == 'E') {
    int e = simple_escape(*p);
    if (e >= 0) return e;
  }
  if (*p == '\\' || *p == '^') return *p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    // Key codes can exceed a byte, so more digits are read here than in al_unescape and nothing is
    // masked.
    return read_digits(&p, 16, 4);
  }
  if (p[0] == '0') {
    p++;
    return read_digits(&p, 8, 6);
  }
  if (p[0] >= '1' && p[0] <= '9') return read_digits(&p, 10, 5);
  // An unknown escape gives 0, the same result as an empty description.
  return 0;
}

int32_t al_key_code(const char* desc) {
  if (desc == nullptr || desc[0] == '\0') return 0;
  const uchar* p = reinterpret_cast<const uchar*>(desc);
  switch (p[0]) {
    case '\\': return backslash_key(p + 1);
    // ^C gives 67 & 31 = 3; a caret alone gives 0.
    case '^': return p[1] ? (p[1] & 31) : 0;
    case 'f':
    case 'F': return function_key(desc);
    case '~':
      if (p[1] == '\0') return 0;
      if (p[1] == 'f' || p[1] == 'F') return function_key(desc + 1) | 2048;
      return p[1] | 2048;
    default: return p[0];
  }
}

// --- justification ----------------------------------------------------------------

static size_t text_len(const char* text, int32_t len) {
  // strnlen stops at len, so the text needs no NUL when it fills its length.
  return len <= 0 ? 0 : strnlen(text, static_cast<size_t>(len));
}

// Largest prefix of p[0..n) not longer than k that ends on a character boundary.
static size_t boundary_at_most(const uchar* p, size_t n, size_t k) {
  size_t i = 0;
  while (i < n) {
    size_t l = char_len(p + i, n - i);
    // A character that would pass k is left out whole: for a, a four-byte character and b with k =
    // 3 the result is 1.
    if (i + l > k) break;
    i += l;
  }
  return i;
}

int32_t al_shiftl(char* text, int32_t len, char* target, int32_t size) {
  if (text == nullptr) return 0;
  size_t n = text_len(text, len);
  size_t b = 0;
  while (b < n && text[b] == ' ') b++;
  if (target == nullptr) {
    // In place the length stays the same, the blanks just change sides: two blanks and ab become
    // ab and two blanks, and 4 is returned. With a target the blanks are dropped and 2 is
    // returned.
    if (b > 0) {
      memmove(text, text + b, n - b);
      memset(text + n - b, ' ', b);
    }
    return static_cast<int32_t>(n);
  }
  if (size <= 0) return 0;
  const uchar* rest = reinterpret_cast<const uchar*>(text + b);
  size_t k = boundary_at_most(rest, n - b, static_cast<size_t>(size) - 1);
  memmove(target, rest, k);
  target[k] = '\0';
  return static_cast<int32_t>(k);
}

static size_t without_trailing_blanks(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') n--;
  return n;
}

int32_t al_shiftr(char* text, int32_t len, char* target, int32_t size) {
  if (text == nullptr) return 0;
  size_t n = text_len(text, len);
  size_t t = without_trailing_blanks(text, n);
  if (target == nullptr) {
    if (t < n) {
      // The text must move before the blanks are written, or they would overwrite its beginning.
      memmove(text + (n - t), text, t);
      memset(text, ' ', n - t);
    }
    return static_cast<int32_t>(n);
  }
  if (size <= 0) return 0;
  // The result fills the length of the source, trailing blanks included, or size - 1 if that is
  // less.
  size_t field = n <= static_cast<size_t>(size) - 1 ? n : static_cast<size_t>(size) - 1;
  const uchar* p = reinterpret_cast<const uchar*>(text);
  if (t <= field) {
    memmove(target + (field - t), text, t);
    memset(target, ' ', field - t);
  } else {
    // When the text is too long its end is kept: abcdef into size 4 gives def.
    size_t start = t - field;
    // Bytes of a four-byte character cut by the start become blanks.
    size_t i = 0;
    while (i < start) i += char_len(p + i, t - i);
    // For a four-byte character followed by xy and size 5, start is 2 and i moves on to 4, so the
    // result is two blanks and xy.
    size_t blanks = i - start;
    memmove(target + blanks, text + i, t - i);
    memset(target, ' ', blanks);
  }
  target[field] = '\0';
  return static_cast<int32_t>(field);
}

// Centres the text within its own length, or within the target when that is smaller. With one
// column per character, ab and four blanks (len 6, size 20) give two blanks, ab, two blanks, and 6
// is returned.
int32_t al_shiftc(char* text, int32_t len, char* target, int32_t size) {
  if (text == nullptr) return 0;
  size_t n = text_len(text, len);
  const uchar* p = reinterpret_cast<const uchar*>(text);
  // The core runs from the first to the last non-blank character.
  size_t first = n, end = 0;
  for (size_t i = 0; i < n;) {
    size_t l = char_len(p + i, n - i);
    // A byte with the value of a blank inside a four-byte character is not a blank, hence the test
    // of the length.
    if (!(l == 1 && p[i] == ' ')) {
      if (first == n) first = i;
      end = i + l;
    }
    i += l;
  }
  bool in_place = target == nullptr;
  char* out = in_place ? text : target;
  if (first == n) {
    if (in_place || size > 0) out[0] = '\0';
    return 0;
  }
  // L counts the NUL if one was found within len; F, the bytes to fill, is the smaller of that and
  // the room S.
  int64_t L = static_cast<int64_t>(n) + (n < static_cast<size_t>(len) ? 1 : 0);
  int64_t S = in_place ? static_cast<int64_t>(len) + 1 : size;
  if (S <= 0) return 0;
  int64_t F = L < S ? L : S;
  int64_t C = static_cast<int64_t>(end - first);
  int64_t W = al_tss_width(text, n);
  int64_t Wc = al_tss_width(text + first, end - first);
  int64_t m;
  if (S < L) {
    m = S <= C ? 0 : (S - Wc) / 2;
  } else {
    m = (W - Wc) / 2;
  }
  // m was computed in display columns but serves as a byte offset, and the two differ when a
  // character's width is not its byte count. The limits make the core's C bytes fit first and then
  // keep m within 0..F.
  if (m + C > S) m = S - C;
  if (m < 0) m = 0;
  if (m > F) m = F;
  // A core that already starts at its column is left untouched, and the result is 0 instead of a
  // length.
  if (in_place && static_cast<int64_t>(first) == m) return 0;
  // Bytes of the core that fit: a four-byte character needs a byte to spare.
  size_t copy = 0;
  for (size_t i = first; i < end;) {
    size_t l = char_len(p + i, end - i);
    int64_t at = m + static_cast<int64_t>(copy);
    if (l == 4 ? at + 5 > F : at + 1 > F) break;
    copy += l;
    i += l;
  }
  // The core moves first, as in place it may lie where the leading blanks go.
  memmove(out + m, text + first, copy);
  memset(out, ' ', static_cast<size_t>(m));
  memset(out + m + copy, ' ', static_cast<size_t>(F - m) - copy);
  if (in_place) {
    out[F - 1] = ' ';
  } else if (S <= F) {
    out[F - 1] = '\0';
  } else {
    out[F] = '\0';
  }
  return static_cast<int32_t>(F);
}

// --- positions, numbers, fields ---------------------------------------------------

static int32_t find(const char* text, const char* pattern, bool last) {
  if (text == nullptr || pattern == nullptr || !*text || !*pattern) return 0;
  const uchar* p = reinterpret_cast<const uchar*>(text);
  size_t n = strlen(text);
  size_t k = strlen(pattern);
  int32_t found = 0;
  for (size_t i = 0; i + k <= n;) {
    // Matches are tried at character starts only, so a pattern is not found among the later bytes
    // of a four-byte character.
    if (memcmp(p + i, pattern, k) == 0) {
      found = static_cast<int32_t>(i + 1);
      if (!last) return found;
    }
    // The search goes on one character after a match, not after the whole pattern, so overlapping
    // matches count: the last aa in aaa is at 2.
    i += char_len(p + i, n - i);
  }
  return found;
}

int32_t al_strpos(const char* text, const char* pattern) { return find(text, pattern, false); }
int32_t al_strrpos(const char* text, const char* pattern) { return find(text, pattern, true); }

int32_t al_ltos(int32_t v, char* buf) {
  char tmp[12];
  size_t n = 0;
  // Negating as unsigned also works for -2147483648, whose positive value does not fit int32_t.
  // Its 11 characters and the NUL are the 12 bytes that buf needs.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t o = 0;
  if (v < 0) buf[o++] = '-';
  while (n > 0) buf[o++] = tmp[--n];
  buf[o] = '\0';
  return static_cast<int32_t>(o);
}

const char* al_next_field(const char* text, char* field, size_t size, char delim) {
  if (text == nullptr) return nullptr;
  const uchar* p = reinterpret_cast<const uchar*>(text);
  size_t o = 0;
  size_t cap = size > 0 ? size - 1 : 0;
  // Once a character did not fit, nothing more is stored, so that a shorter one after it cannot
  // slip in and the field stays a true beginning of the text.
  bool full = false;
  size_t backslashes = 0;
  size_t i = 0;
  while (p[i]) {
    if (al_quad_at(p + i)) {
      // Never ends the field and leaves the backslash count as it is.
      if (!full && o + 4 <= cap) {
        memcpy(field + o, p + i, 4);
        o += 4;
      } else {
        full = true;
      }
      i += 4;
      continue;
    }
    // With ',' as delimiter, a\,b,c yields the field a\,b and returns the position of c; after two
    // backslashes the comma would end the field.
    if (p[i] == static_cast<uchar>(delim) && backslashes % 2 == 0) {
      if (size > 0) field[o] = '\0';
      return text + i + 1;
    }
    backslashes = p[i] == '\\' ? backslashes + 1 : 0;
    if (!full && o < cap) {
      field[o++] = static_cast<char>(p[i]);
    } else {
      full = true;
    }
    i++;
  }
  if (size > 0) field[o] = '\0';
  return text + i;
}
