// Operations on the internal text form: conversion to and from wide
// characters, scanning, filling, format-safe copies and the escape-sequence
// state machine. One pass each, no allocation.
#include "charsets/tss.h"
#include "charsets/tss_hooks.h"

namespace {

inline unsigned char ub(const char* p, int k = 0) { return static_cast<unsigned char>(p[k]); }

// Reads one character at p without reporting. Returns its byte length, 0 at
// the terminator or a broken four-byte character.
inline int peek(const char* p, tss_wc* wc) {
  unsigned char b = ub(p);
  if (b == 0) return 0;
  if (b != TSS_LEAD) {
    *wc = b;
    return 1;
  }
  // al_quad_at is asked before al_quad_value, so a four-byte value is only formed where all its
  // bytes are in place. wc stays unset when the result is 0.
  if (!al_quad_at(p)) return 0;
  *wc = al_quad_value(p);
  return 4;
}

}  // namespace

// Returns 0 both at the terminator and at a broken four-byte character. Only the broken one raises
// a warning, so the value alone does not tell them apart.
tss_wc TSSmbs2wc(const char* p) {
  if (ub(p) != TSS_LEAD) return ub(p);
  if (!al_quad_at(p)) {
    tss_error("TSSmbs2wc", TSS_WARN, TSS_E_INCOMPLETE);
    return 0;
  }
  return al_quad_value(p);
}

// Stops silently at a broken four-byte character: the unchecked form.
int32_t TSSmbs2wcs(tss_wc* out, const char* s) {
  int32_t n = 0;
  tss_wc wc;
  for (int len; (len = peek(s, &wc)) > 0; s += len) out[n++] = wc;
  out[n] = 0;
  return n;
}

int32_t TSSmbs2wcs_max(tss_wc* out, const char* s, int32_t max) {
  int32_t n = 0;
  tss_wc wc;
  // The count is tested before the next character is read. The terminator comes on top of max, so
  // out needs max + 1 elements.
  for (int len; n < max && (len = peek(s, &wc)) > 0; s += len) out[n++] = wc;
  out[n] = 0;
  return n;
}

// limit counts bytes of s, while capacity counts elements of out including the terminator:
// capacity 4 gives at most three characters. A null s or a capacity below 1 returns 0 and leaves
// out untouched.
int32_t TSSmbs2wcs_n(tss_wc* out, const char* s, int32_t limit, int32_t capacity) {
  if (!s || capacity <= 0) return 0;
  int32_t n = 0, pos = 0;
  while (n < capacity - 1 && pos < limit) {
    unsigned char b = ub(s, pos);
    if (b == 0) break;
    if (b == TSS_LEAD) {
      if (limit - pos < 4 || !al_quad_at(s + pos)) break;
      out[n++] = al_quad_value(s + pos);
      pos += 4;
    } else {
      out[n++] = b;
      pos += 1;
    }
  }
  out[n] = 0;
  return n;
}

// The bytes of a wide value go out high byte first, and no terminator is added. Scanners recognise
// a four-byte character by its first byte, so a value from 256 up reads back only if its top byte
// is TSS_LEAD.
int32_t TSSwc2mbs(char* out, tss_wc c) {
  if (c < 256) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  out[0] = static_cast<char>(c >> 24);
  out[1] = static_cast<char>(c >> 16);
  out[2] = static_cast<char>(c >> 8);
  out[3] = static_cast<char>(c);
  return 4;
}

int32_t TSSwcs2mbs(char* out, const tss_wc* w) {
  int32_t pos = 0;
  for (; *w; ++w) pos += TSSwc2mbs(out + pos, *w);
  out[pos] = '\0';
  return pos;
}

// Only whole characters are written. The terminator is added only if a byte is left: one four-byte
// character with nbytes 4 returns 4 and fills out completely, so the caller must go by the
// returned length.
int32_t TSSwcs2mbs_n(char* out, const tss_wc* w, int32_t nchars, int32_t nbytes) {
  int32_t pos = 0;
  for (int32_t k = 0; k < nchars && w[k]; ++k) {
    int32_t len = w[k] < 256 ? 1 : 4;
    if (pos + len > nbytes) break;
    pos += TSSwc2mbs(out + pos, w[k]);
  }
  if (pos < nbytes) out[pos] = '\0';
  return pos;
}

int32_t TSSwcs2mbs_max(char* out, const tss_wc* w, int32_t nchars) {
  return TSSwcs2mbs_n(out, w, nchars, TSS_UNBOUNDED);
}

int32_t TSSwcs_mbslen(const tss_wc* w) {
  int32_t n = 0;
  for (; *w; ++w) n += *w > 255 ? 4 : 1;
  return n;
}

const char* TSSmbsinc(const char* p) {
  unsigned char b = ub(p);
  if (b == 0) return nullptr;
  if (b != TSS_LEAD) return p + 1;
  if (!al_quad_at(p)) {
    tss_error("TSSmbs2wc", TSS_WARN, TSS_E_INCOMPLETE);
    return nullptr;
  }
  return p + 4;
}

// n counts bytes, the result characters. For "ab" followed by a complete four-byte character, n =
// 6 gives 3; n = 5 cuts the last one, warns and gives 2.
int32_t TSSmblen_n(const char* s, int32_t n) {
  int32_t count = 0, pos = 0;
  while (pos < n) {
    unsigned char b = ub(s, pos);
    if (b == 0) break;
    if (b == TSS_LEAD) {
      if (n - pos < 4 || !al_quad_at(s + pos)) {
        tss_error("TSSmblen_n", TSS_WARN, TSS_E_PARTIAL);
        break;
      }
      pos += 4;
    } else {
      pos += 1;
    }
    ++count;
  }
  return count;
}

int32_t TSSmblen(const char* s) { return TSSmblen_n(s, TSS_UNBOUNDED); }

// A broken four-byte character counts as the end of the text.
int32_t TSSmbs_nchars_bytes(const char* s, int32_t limit, int32_t count) {
  int32_t pos = 0;
  for (int32_t k = 0; k < count; ++k) {
    tss_wc wc;
    int len = peek(s + pos, &wc);
    if (len == 0) {
      // When the text ends early, each character still missing counts as one byte, as if padded
      // with blanks. For "ab" and count 5, pos is 2 and k is 2, so the total is 5.
      int32_t total = pos + (count - k);
      return total <= limit ? total : -1;
    }
    if (pos + len > limit) return -1;
    pos += len;
  }
  return pos;
}

const char* TSSmbschr_wc(const char* s, tss_wc c) {
  if (c == 0) return nullptr;
  tss_wc wc;
  // The scan steps by whole characters, so a single-byte c is not found inside the trailing bytes
  // of a four-byte character.
  for (int len; (len = peek(s, &wc)) > 0; s += len)
    if (wc == c) return s;
  return nullptr;
}

const char* TSSmbschr(const char* s, const char* c) {
  tss_wc wc;
  if (peek(c, &wc) == 0) return nullptr;
  return TSSmbschr_wc(s, wc);
}

int TSSmbsnequal(const char* a, const char* b, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    tss_wc wa = 0, wb = 0;
    int la = peek(a, &wa), lb = peek(b, &wb);
    // Texts that end together before n characters are equal. The byte comparison separates a real
    // terminator from a broken four-byte character, because peek returns 0 for both.
    if (la == 0 || lb == 0) return la == 0 && lb == 0 && ub(a) == ub(b) ? 1 : 0;
    if (wa != wb) return 0;
    a += la;
    b += lb;
  }
  return 1;
}

int TSSis_ascii_n(const char* s, int32_t n) {
  for (int32_t k = 0; k < n && s[k]; ++k)
    if (ub(s, k) > 127) return 0;
  return 1;
}

int32_t TSSwcslen(const tss_wc* w) {
  int32_t n = 0;
  while (w[n]) ++n;
  return n;
}

tss_wc* TSSwcscpy(tss_wc* dst, const tss_wc* src) {
  int32_t k = 0;
  do dst[k] = src[k];
  while (src[k++]);
  return dst;
}

const tss_wc* TSSwcschr(const tss_wc* w, tss_wc c) {
  if (c == 0) return nullptr;
  for (; *w; ++w)
    if (*w == c) return w;
  return nullptr;
}

tss_wc* TSSwcs_rtrim(tss_wc* w) {
  int32_t n = TSSwcslen(w);
  while (n > 0 && tss_iswspace_hooked(w[n - 1])) w[--n] = 0;
  return w;
}

// n counts bytes and no terminator is written. A four-byte c is stored n / 4 times and the rest
// becomes blanks: n = 10 gives two characters and two blanks.
void TSSmbsfill(char* buf, tss_wc c, int32_t n) {
  if (n <= 0) return;
  if (c < 256) {
    for (int32_t k = 0; k < n; ++k) buf[k] = static_cast<char>(c);
    return;
  }
  int32_t pos = 0;
  for (int32_t k = 0; k < n / 4; ++k) pos += TSSwc2mbs(buf + pos, c);
  while (pos < n) buf[pos++] = ' ';
}

// With mode set, a '%' among the last three bytes of a four-byte character becomes 0x01, so a
// printf-style formatter does not take it for a conversion; mode 0 turns it back. A '%' standing
// alone is kept. Returns the number of bytes changed.
int32_t TSScopy_fmt(char* out, const char* s, int32_t size, int mode) {
  if (size <= 0) return 0;
  out[0] = '\0';
  if (!s || !*s) return 0;
  const char from = mode ? '%' : '\x01';
  const char to = mode ? '\x01' : '%';
  int32_t changed = 0, pos = 0, tail = 0;
  for (; pos < size - 1 && s[pos]; ++pos) {
    char c = s[pos];
    // tail is tested before TSS_LEAD, so a trailing byte that happens to equal TSS_LEAD does not
    // start a new character.
    if (tail > 0) {
      --tail;
      if (c == from) {
        c = to;
        ++changed;
      }
    } else if (ub(s, pos) == TSS_LEAD) {
      tail = 3;
    }
    out[pos] = c;
  }
  out[pos] = '\0';
  return changed;
}

// Returns 1 for the ESC byte, 2 for a later byte of the sequence and 0 for ordinary text. The
// caller keeps state and count between calls and starts with state 0.
int TSSesc_state(unsigned char b, int* state, int* count) {
  switch (*state) {
    case 0:
      if (b == 0x1B) {
        *state = 1;
        return 1;
      }
      return 0;
    case 1:
      if ((b >= 0x03 && b <= 0x12) || (b >= 0x30 && b <= 0x37)) {
        *state = 0;
        return 2;
      }
      if (b == 0x13 || b == 0x15 || b == 0x64) {
        *count = 1;
        *state = 2;
        return 2;
      }
      if (b == 0x14) {
        *count = 2;
        *state = 2;
        return 2;
      }
      if (b == 0x16) {
        *state = 3;
        return 2;
      }
      *state = 0;
      return 0;
    case 2:
      if (*count >= 1) {
        if (--*count == 0) *state = 0;
        return 2;
      }
      *state = 0;
      return 0;
    case 3:
    case 4:
      ++*state;
      return 2;
    // States 3 and 4 have passed two bytes; this third one carries the data length plus 32. A byte
    // of 35 sets count to 3, and state 2 then consumes three bytes before returning to 0.
    case 5:
      *count = static_cast<int>(b) - 32;
      *state = 2;
      return 2;
    default:
      *state = 0;
      return 0;
  }
}
