// Character weights and the weight and collation comparisons of internal
// texts.
#include "charsets/tss_cmp.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_nls.h"

#include <cstring>

namespace {

// Room of the external copies that the single-byte external set compares.
constexpr int32_t EXT_COPY = 3072;

inline bool single_ext() { return (tss_cur_locale.flags & TSS_LOC_SINGLE_EXT) != 0; }

// Reads the character at a[*pos] within len bytes. false when the bytes or
// the text run out; a NUL inside a four-byte character reports message 40
// and counts as the end (*c = 0).
bool next_char(const char* a, int32_t* pos, int32_t len, tss_wc* c) {
  int32_t i = *pos;
  if (i >= len) return false;
  auto b = static_cast<unsigned char>(a[i]);
  if (b != TSS_LEAD) {
    *c = b;
    *pos = i + 1;
    return true;
  }
  if (len - i < 4) return false;
  if (!a[i + 1] || !a[i + 2] || !a[i + 3]) {
    tss_error("TSSmbsncmp", TSS_WARN, TSS_E_INCOMPLETE);
    *c = 0;
    *pos = len;
    return true;
  }
  *c = TSSmbs2wc(a + i);
  *pos = i + 4;
  return true;
}

inline uint32_t weight_of(tss_wc c) { return c ? TSSwc_weight(c) : 0; }

// Copies at most EXT_COPY - 1 characters of a text into its external form
// (one byte each in a single-byte external set); returns the bytes written.
int32_t external_copy(char* out, const char* s, int32_t len) {
  int32_t bytes = 0, chars = 0;
  while (bytes < len && s[bytes] && chars < EXT_COPY - 1) {
    if (static_cast<unsigned char>(s[bytes]) == TSS_LEAD) {
      if (len - bytes < 4) break;
      bytes += 4;
    } else {
      ++bytes;
    }
    ++chars;
  }
  int32_t n = TSStss2ext_n(out, s, bytes, EXT_COPY);
  out[EXT_COPY - 1] = '\0';
  return n >= 0 ? n : static_cast<int32_t>(strnlen(out, EXT_COPY));
}

}  // namespace

uint32_t TSSwc_weight(tss_wc c) {
  if (TSSsingle_byte()) return c < 256 ? TSSweight_byte(static_cast<unsigned char>(c)) : c;
  if (single_ext()) {
    if (c < 256) return TSSweight_byte(static_cast<unsigned char>(c));
    return TSSweight_byte(static_cast<unsigned char>(TSStsswc2extwc(c)));
  }
  uint32_t e = TSStsswc2extwc(c);
  return e < 256 ? e << 24 : e << 16;
}

int TSSmbsncmp(const char* a, const char* b, int32_t n) {
  int32_t pa = 0, pb = 0;
  for (;;) {
    tss_wc ca, cb;
    if (!next_char(a, &pa, n, &ca) || !next_char(b, &pb, n, &cb)) return 0;
    uint32_t wa = weight_of(ca), wb = weight_of(cb);
    if (wa != wb) return wa > wb ? 1 : -1;
    if (wa == 0) return 0;
  }
}

int TSSmbs_weight_cmp(const char* a, const char* b, int32_t alen, int32_t blen) {
  int32_t pa = 0, pb = 0;
  for (;;) {
    tss_wc ca = 0, cb = 0;
    bool more_a = next_char(a, &pa, alen, &ca) && ca != 0;
    bool more_b = next_char(b, &pb, blen, &cb) && cb != 0;
    if (!more_a || !more_b) return more_a == more_b ? 0 : (more_a ? 1 : -1);
    uint32_t wa = TSSwc_weight(ca), wb = TSSwc_weight(cb);
    if (wa != wb) return wa > wb ? 1 : -1;
  }
}

int TSSmbs_blank_cmp(const char* a, const char* b, int32_t n, const char* name) {
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  int32_t ia = 0, ib = 0;
  // One character of a text at *i, or 0 at its end (a cut 4-byte character
  // is reported and ends the text).
  auto next = [&](const unsigned char* p, int32_t* i, tss_wc* c) {
    if (*i >= n || !p[*i]) return false;
    if (p[*i] != TSS_LEAD) {
      *c = p[(*i)++];
      return true;
    }
    if (*i + 4 > n || !p[*i + 1] || !p[*i + 2] || !p[*i + 3]) {
      tss_error(name, TSS_WARN, TSS_E_INCOMPLETE);
      *i = n;
      return false;
    }
    *c = TSSmbs2wc(reinterpret_cast<const char*>(p + *i));
    *i += 4;
    return true;
  };
  // The rest of a text: equal when only blanks remain.
  auto rest = [&](const unsigned char* p, int32_t i) {
    while (i < n && p[i]) {
      if (p[i] != ' ') return false;
      i++;
    }
    return true;
  };
  for (;;) {
    int32_t sa = ia, sb = ib;
    tss_wc ca = 0, cb = 0;
    bool ma = next(pa, &ia, &ca), mb = next(pb, &ib, &cb);
    uint32_t wa = ma ? TSSwc_weight(ca) : 0, wb = mb ? TSSwc_weight(cb) : 0;
    if (!ma || !mb || wa == 0 || wb == 0) {
      if (ma && wa != 0) return rest(pa, sa) ? 0 : 1;
      if (mb && wb != 0) return rest(pb, sb) ? 0 : -1;
      return 0;
    }
    if (wa != wb) return wa > wb ? 1 : -1;
  }
}

int TSSmbsncoll(const char* a, const char* b, int32_t n) {
  if (TSSsingle_byte()) return TSSweight_strncmp(a, b, n);
  if (single_ext()) {
    char ea[EXT_COPY], eb[EXT_COPY];
    external_copy(ea, a, n);
    external_copy(eb, b, n);
    return TSSweight_strncmp(ea, eb, EXT_COPY);
  }
  return TSSmbsncmp(a, b, n);
}

int TSSmbsncoll2(const char* a, const char* b, int32_t alen, int32_t blen) {
  if (TSSsingle_byte()) return TSSweight_ncmp(a, b, alen, blen);
  if (single_ext()) {
    char ea[EXT_COPY], eb[EXT_COPY];
    int32_t la = external_copy(ea, a, alen);
    int32_t lb = external_copy(eb, b, blen);
    return TSSweight_ncmp(ea, eb, la, lb);
  }
  return TSSmbs_weight_cmp(a, b, alen, blen);
}
