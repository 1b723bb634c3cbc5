// UTF-16 and UTF-8 conversions over the Unicode maps of the current set.
// Internal texts convert in one pass through the tables of the current set
// (tss_convtab.h); a text that meets a special code takes the multi-pass
// way: external encoding, then units, then UTF-8. Its work buffers live on
// the stack up to their usual size and are allocated only for larger texts.
#include "charsets/tss_unicode.h"
#include "charsets/tss.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_convtab.h"
#include "charsets/tss_locale.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace {

template <size_t N>
struct work_buf {
  unsigned char local[N];
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* p;
  explicit work_buf(size_t n) {
    if (n <= N) {
      p = local;
    } else {
      heap = std::make_unique_for_overwrite<unsigned char[]>(n);
      p = heap.get();
    }
  }
  char* c() { return reinterpret_cast<char*>(p); }
};

// Units are written big-endian when the machine is big-endian xor a swap is asked.
bool big_endian_for(int order) {
  bool machine_big = TSSbyte_order() == 1;
  bool swap = order != 0 && order != TSSbyte_order();
  return machine_big != swap;
}

inline void put_unit(unsigned char* out, uint16_t u, bool big) {
  out[0] = static_cast<unsigned char>(big ? u >> 8 : u);
  out[1] = static_cast<unsigned char>(big ? u : u >> 8);
}
inline uint16_t get_unit(const unsigned char* in, bool big) {
  return static_cast<uint16_t>(big ? in[0] << 8 | in[1] : in[1] << 8 | in[0]);
}

inline uint16_t map_entry(const uint16_t* map, uint32_t index) { return index < TSS_MAP_ENTRIES ? map[index] : 0; }

// External bytes -> UTF-16 units through N2U; stops at the length, a 0x00
// byte, a full output, or a lead byte without its second byte.
int32_t ext_to_units(unsigned char* out, const unsigned char* ext, int32_t inlen, int32_t outsize, bool big) {
  int32_t units = 0, max = outsize / 2;
  for (int32_t in = 0; in < inlen && ext[in] && units < max;) {
    unsigned char b = ext[in++];
    uint16_t u = unicode_n2u[b];
    if (u == 0xFFFF) {
      if (in >= inlen || !ext[in]) break;
      u = map_entry(unicode_n2u, static_cast<uint32_t>(b) << 8 | ext[in++]);
    }
    put_unit(out + 2 * units++, u, big);
  }
  return units * 2;
}

// UTF-16 units -> external codes through U2N, with the two database
// substitutions; at most outsize bytes, a two-byte code only whole. A unit
// that the set lacks ends the text and sets *unmappable, rather than
// passing on a 0 byte that would cut the text silently.
int32_t units_to_ext(char* out, const unsigned char* in, int32_t inlen, int32_t outsize, bool big, bool* unmappable) {
  int32_t pos = 0;
  *unmappable = false;
  for (int32_t k = 0; k + 1 < inlen; k += 2) {
    uint16_t u = get_unit(in + k, big);
    uint32_t code = u == 0x007F   ? tss_cur_locale.ext_codes[TSS_DB_SB_MAX]
                    : u == 0xFFFD ? tss_cur_locale.ext_codes[TSS_DB_MB_MAX]
                                  : map_entry(unicode_u2n, u);
    if (code == 0 && u != 0) {
      *unmappable = true;
      break;
    }
    if (code > 0xFF) {
      if (pos + 2 > outsize) break;
      out[pos++] = static_cast<char>(code >> 8);
      out[pos++] = static_cast<char>(code);
    } else {
      if (pos + 1 > outsize) break;
      out[pos++] = static_cast<char>(code);
    }
  }
  return pos;
}

// One unit as 1-3 UTF-8 bytes; with a nonzero mode U+0000 becomes C0 80.
int utf8_encode(uint16_t u, int mode, unsigned char* b) {
  if (u < 0x80 && !(u == 0 && mode)) {
    b[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | u >> 6);
    b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  b[0] = static_cast<unsigned char>(0xE0 | u >> 12);
  b[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

inline void terminate(char* out, int32_t pos, int32_t outsize) {
  if (pos >= 0 && pos < outsize) out[pos] = '\0';
}

// One character of the UTF-8 decoder into *u: its byte count, or 0 for a
// stray continuation byte or a sequence that the remaining length `left`
// cuts. Continuation bytes are taken without a test; leads from 0xE0 up
// take two of them.
inline int utf8_decode(const unsigned char* s, int32_t left, uint16_t* u) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *u = b;
    return 1;
  }
  int len = (b & 0xC0) == 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 2 : 3;
  if (len == 0 || len > left) return 0;
  if (len == 2) *u = static_cast<uint16_t>((b & 0x1F) << 6 | (s[1] & 0x3F));
  else *u = static_cast<uint16_t>(b << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
  return len;
}

// ---- one pass through the tables ----------------------------------------

// Four bytes at p, the lowest byte of w first.
inline void store4(char* p, uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, 4);
  } else {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<char>(w >> (8 * k));
  }
}

// The unit of an internal-to-Unicode entry, from its UTF-8 bytes.
inline uint16_t entry_unit(uint32_t e) {
  switch (tss_tab_utf8_len(e)) {
    case 1: return static_cast<uint16_t>(e & 0x7F);
    case 2: return static_cast<uint16_t>((e & 0x1F) << 6 | (e >> 8 & 0x3F));
    default: return static_cast<uint16_t>((e & 0x0F) << 12 | (e >> 8 & 0x3F) << 6 | (e >> 16 & 0x3F));
  }
}

// The entry of the internal character at s[in] (a byte other than 0), and
// the bytes it takes in *len: 0 for a four-byte character that runs past
// `end`, whose entry is special like that of one with a 0 byte.
inline uint32_t read_internal(const tss_convtab* t, const unsigned char* s, int32_t in, int32_t end, int32_t* len) {
  unsigned b = s[in];
  if (b != TSS_LEAD) {
    *len = 1;
    return t->fwd_byte[b];
  }
  if (end - in < 4) {
    *len = 0;
    return TSS_TAB_SPECIAL;
  }
  unsigned b1 = s[in + 1], b2 = s[in + 2], b3 = s[in + 3];
  *len = 4;
  return b1 && b2 && b3 ? t->fwd_dir[b1][b2][b3] : TSS_TAB_SPECIAL;
}

// Walks an internal text from byte *in on as the external step does and
// hands each entry to `put`, which returns false once its output is full.
// The external bytes count in *ext against outsize - 1 as in that step.
// TSS_TAB_BAIL for a special code, a broken four-byte character or an
// overflow of the external text; else 0.
template <typename Put>
inline int32_t walk_internal(const tss_convtab* t, const unsigned char* s, int32_t* in_at, int32_t inlen, int32_t* ext_at,
                             int32_t outsize, Put put) {
  const int32_t ext_max = outsize - 1;
  int32_t in = *in_at, ext = *ext_at;
  bool room = true;
  while (in < inlen) {
    if (s[in] == 0) break;
    int32_t len;
    uint32_t e = read_internal(t, s, in, inlen, &len);
    if (e & TSS_TAB_SPECIAL) return TSS_TAB_BAIL;
    in += len;
    ext += static_cast<int32_t>(tss_tab_ext_len(e));
    if (ext > ext_max) return TSS_TAB_BAIL;
    // Past a full output the rest is still walked: the external step
    // converts it all and may still fail.
    if (room && tss_tab_utf8_len(e)) room = put(e);
  }
  *in_at = in;
  *ext_at = ext;
  return 0;
}

// TSStssmbs_n2utf8_n outside the single-byte mode.
[[gnu::noinline]] int32_t tab_tss_to_utf8(const tss_convtab* t, char* out, const char* tss, int32_t outsize,
                                          int32_t inlen) {
  if (outsize < 1 || !tss) return TSS_TAB_BAIL;
  const auto* s = reinterpret_cast<const unsigned char*>(tss);
  int32_t in = 0, pos = 0, ext = 0;
  // Stretches that cannot fill either output are converted without looking
  // at the room: an internal byte gives at most three UTF-8 bytes (stored as
  // four) and at most fwd_ext_max external ones.
  for (;;) {
    int32_t k = std::min({inlen - in, (outsize - pos - 1) / 3, (outsize - 1 - ext) / t->fwd_ext_max});
    if (k < 16) break;
    const int32_t end = in + k;
    while (in < end) {
      if (s[in] == 0) goto done;
      int32_t len;
      uint32_t e = read_internal(t, s, in, end, &len);
      if (len == 0) break;
      if (e & TSS_TAB_SPECIAL) return TSS_TAB_BAIL;
      in += len;
      ext += static_cast<int32_t>(tss_tab_ext_len(e));
      store4(out + pos, e);
      pos += static_cast<int32_t>(tss_tab_utf8_len(e));
    }
    if (in < end) break;
  }
  if (walk_internal(t, s, &in, inlen, &ext, outsize, [&](uint32_t e) {
        auto len = static_cast<int32_t>(tss_tab_utf8_len(e));
        if (pos + 4 <= outsize) {
          store4(out + pos, e);
        } else if (pos + len <= outsize) {
          for (int32_t j = 0; j < len; ++j) out[pos + j] = static_cast<char>(e >> (8 * j));
        } else {
          return false;
        }
        pos += len;
        return true;
      }) == TSS_TAB_BAIL)
    return TSS_TAB_BAIL;
done:
  terminate(out, pos, outsize);
  return pos;
}

// TSStssmbs_n2unicode_n.
[[gnu::noinline]] int32_t tab_tss_to_units(const tss_convtab* t, unsigned char* out, const char* tss, int32_t outsize, int32_t inlen,
                         bool big) {
  if (!tss) return TSS_TAB_BAIL;
  const int32_t max = outsize / 2;
  int32_t units = 0, in = 0, ext = 0;
  int32_t r = walk_internal(t, reinterpret_cast<const unsigned char*>(tss), &in, inlen, &ext, outsize, [&](uint32_t e) {
    if (units >= max) return false;
    put_unit(out + 2 * units++, entry_unit(e), big);
    return true;
  });
  return r == TSS_TAB_BAIL ? r : units * 2;
}

// Appends the internal character of a Unicode-to-internal entry. Its
// external bytes count in *ext against outsize; where they would pass it the
// external step ends its text, and *stop is set. TSS_TAB_BAIL for a special
// entry or a character that would overflow the output, else 0.
inline int32_t put_internal(uint32_t e, char* out, int32_t* pos, int32_t* ext, int32_t outsize, bool* stop) {
  if (e & TSS_TAB_SPECIAL) return TSS_TAB_BAIL;
  int32_t x = *ext + static_cast<int32_t>(tss_tab_rev_ext_len(e));
  if (x > outsize) {
    *stop = true;
    return 0;
  }
  *ext = x;
  int32_t p = *pos;
  bool four = e & TSS_TAB_FOUR;
  int32_t len = four ? 4 : 1;
  if (p + len > outsize - 1) return TSS_TAB_BAIL;
  if (p + 4 <= outsize) store4(out + p, four ? e << 8 | TSS_LEAD : e);
  else out[p] = static_cast<char>(e);  // a one-byte character near the end
  *pos = p + len;
  return 0;
}

inline uint32_t rev_entry(const tss_convtab* t, uint16_t u) { return t->rev[u >> 8][u & 0xFF]; }

// TSSutf82tssmbs_n outside the single-byte mode, outsize above 0.
[[gnu::noinline]] int32_t tab_utf8_to_tss(const tss_convtab* t, char* out, const char* utf8, int32_t outsize, int32_t inlen) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  int32_t in = 0, units = 0, ext = 0, pos = 0;
  bool stop = false;
  // The UTF-16 step decodes up to outsize units whatever the later steps
  // take, so a bad sequence there still fails the text.
  while (in < inlen && units < outsize) {
    uint16_t u;
    if (s[in] < 0x80) {
      u = s[in++];
    } else {
      int len = utf8_decode(s + in, inlen - in, &u);
      if (len == 0) return TSS_TAB_BAIL;
      in += len;
    }
    ++units;
    if (stop) continue;
    uint32_t e = rev_entry(t, u);
    if (put_internal(e, out, &pos, &ext, outsize, &stop) == TSS_TAB_BAIL) return TSS_TAB_BAIL;
  }
  out[pos] = '\0';
  return pos;
}

// TSSunicode_n2tssmbs_n, outsize above 0 and at least one unit.
[[gnu::noinline]] int32_t tab_units_to_tss(const tss_convtab* t, char* out, const unsigned char* u16, int32_t outsize, int32_t inlen,
                         bool big) {
  int32_t ext = 0, pos = 0;
  bool stop = false;
  for (int32_t k = 0; k + 1 < inlen && !stop; k += 2)
    if (put_internal(rev_entry(t, get_unit(u16 + k, big)), out, &pos, &ext, outsize, &stop) == TSS_TAB_BAIL)
      return TSS_TAB_BAIL;
  out[pos] = '\0';
  return pos;
}

}  // namespace

int32_t TSStssmbs_n2unicode_n(unsigned char* out, const char* tss, int32_t outsize, int32_t inlen, int order) {
  if (outsize <= 0 || inlen <= 0) return 0;
  if (!tss_unicode_map(2)) return -1;
  if (const tss_convtab* t = tss_convtab_current(); t && t->forward) {
    int32_t r = tab_tss_to_units(t, out, tss, outsize, inlen, big_endian_for(order));
    if (r != TSS_TAB_BAIL) return r;
  }
  work_buf<8192> w(static_cast<size_t>(outsize) + 2);
  int32_t n = TSStss2ext_n(w.c(), tss, inlen, outsize);
  if (n < 0) return n;
  return ext_to_units(out, w.p, n, outsize, big_endian_for(order));
}

int32_t TSSextmbs_n2unicode_n(unsigned char* out, const char* ext, int32_t outsize, int32_t inlen, int order) {
  if (!tss_unicode_map(2)) return -1;
  if (outsize <= 0 || inlen <= 0) return 0;
  return ext_to_units(out, reinterpret_cast<const unsigned char*>(ext), inlen, outsize, big_endian_for(order));
}

int32_t TSSunicode_n2tssmbs_n(char* out, const unsigned char* u16, int32_t outsize, int32_t inlen, int order) {
  if (outsize <= 0) return 0;
  if (inlen < 2) {
    out[0] = '\0';
    return 0;
  }
  if (!tss_unicode_map(1)) return -1;
  bool big = order == 1 ? true : order == 0 ? TSSbyte_order() == 1 : false;
  if (const tss_convtab* t = tss_convtab_current(); t && t->reverse) {
    int32_t r = tab_units_to_tss(t, out, u16, outsize, inlen, big);
    if (r != TSS_TAB_BAIL) return r;
  }
  work_buf<8192> w(static_cast<size_t>(outsize));
  bool unmappable;
  int32_t n = units_to_ext(w.c(), u16, inlen, outsize, big, &unmappable);
  int32_t r = TSSext2tss_n(out, w.c(), n, outsize, 0);
  return unmappable && r >= 0 ? -3 : r;
}

int32_t TSSunicode_n2extmbs_n(char* out, const unsigned char* u16, int32_t outsize, int32_t inlen, int order) {
  if (!tss_unicode_map(1)) return -1;
  if (outsize <= 0) return 0;
  bool unmappable;
  int32_t n = units_to_ext(out, u16, inlen, outsize, big_endian_for(order), &unmappable);
  terminate(out, n, outsize);
  return unmappable ? -3 : n;
}

int32_t TSSunicode_n2utf8_n(char* out, const unsigned char* u16, int32_t outsize, int32_t inlen, int mode, int order) {
  bool big = big_endian_for(order);
  int32_t pos = 0;
  for (int32_t k = 0; k + 1 < inlen; k += 2) {
    unsigned char b[3];
    int len = utf8_encode(get_unit(u16 + k, big), mode, b);
    if (pos + len > outsize) break;
    for (int j = 0; j < len; ++j) out[pos++] = static_cast<char>(b[j]);
  }
  terminate(out, pos, outsize);
  return pos;
}

int32_t TSSextmbs_n2utf8_n(char* out, const char* ext, int32_t outsize, int32_t inlen, int mode) {
  if (inlen <= 0) {
    terminate(out, 0, outsize);
    return 0;
  }
  work_buf<8192> w(2 * static_cast<size_t>(inlen));
  int32_t n = TSSextmbs_n2unicode_n(w.p, ext, 2 * inlen, inlen, 0);
  if (n <= 0) {
    terminate(out, 0, outsize);
    return n;
  }
  return TSSunicode_n2utf8_n(out, w.p, outsize, n, mode, 0);
}

int32_t TSStssmbs_n2utf8_n(char* out, const char* tss, int32_t outsize, int32_t inlen, int mode) {
  if (!TSSsingle_byte()) {
    if (const tss_convtab* t = tss_convtab_current(); t && t->forward) {
      int32_t r = tab_tss_to_utf8(t, out, tss, outsize, inlen);
      if (r != TSS_TAB_BAIL) return r;
    }
    int32_t n = TSStss2ext_n(out, tss, inlen, outsize);
    if (n < 1) return n;
    return TSSextmbs_n2utf8_n(out, out, outsize, n, mode);
  }
  int32_t pos = 0;
  for (int32_t in = 0; in < inlen && tss[in]; ++in) {
    unsigned char b = static_cast<unsigned char>(tss[in]);
    if (b == TSS_LEAD) return -1;
    unsigned char e[3];
    int len = utf8_encode(b == 0xA4 ? 0x20AC : b, 0, e);
    if (pos + len > outsize) break;
    for (int j = 0; j < len; ++j) out[pos++] = static_cast<char>(e[j]);
  }
  terminate(out, pos, outsize);
  return pos;
}

int32_t TSSutf82unicode_n_ex(unsigned char* out, const char* utf8, int32_t outsize, int32_t inlen, int order,
                             int32_t* consumed) {
  bool big = big_endian_for(order);
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  int32_t units = 0, max = outsize / 2, in = 0;
  while (in < inlen && units < max) {
    uint16_t u;
    int len = utf8_decode(s + in, inlen - in, &u);
    if (len == 0) {
      if (consumed) *consumed = in + 1;
      return -1;
    }
    put_unit(out + 2 * units++, u, big);
    in += len;
  }
  if (consumed) *consumed = in;
  return units * 2;
}

int32_t TSSutf82unicode_n(unsigned char* out, const char* utf8, int32_t outsize, int32_t inlen, int order) {
  return TSSutf82unicode_n_ex(out, utf8, outsize, inlen, order, nullptr);
}

int32_t TSSutf82extmbs_n(char* out, const char* utf8, int32_t outsize, int32_t inlen) {
  if (outsize <= 0) return 0;
  work_buf<16384> w(2 * static_cast<size_t>(outsize));
  int32_t n = TSSutf82unicode_n(w.p, utf8, 2 * outsize, inlen, 0);
  if (n < 0) return -1;
  return TSSunicode_n2extmbs_n(out, w.p, outsize, n, 0);
}

int32_t TSSutf82tssmbs_n(char* out, const char* utf8, int32_t outsize, int32_t inlen, int) {
  if (outsize <= 0) return 0;
  if (!TSSsingle_byte()) {
    if (const tss_convtab* t = tss_convtab_current(); t && t->reverse) {
      int32_t r = tab_utf8_to_tss(t, out, utf8, outsize, inlen);
      if (r != TSS_TAB_BAIL) return r;
    }
    work_buf<8192> w(static_cast<size_t>(outsize));
    int32_t n = TSSutf82extmbs_n(w.c(), utf8, outsize, inlen);
    if (n < 1) {
      out[0] = '\0';
      return n;
    }
    return TSSext2tss_n(out, w.c(), n, outsize, 0);
  }
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  auto cont = [&](int32_t k) { return k < inlen && (s[k] & 0xC0) == 0x80; };
  int32_t pos = 0, in = 0;
  while (in < inlen && s[in] && pos < outsize) {
    unsigned char b = s[in];
    uint32_t v;
    if (b < 0x80) {
      v = b;
      in += 1;
    } else if ((b & 0xC0) == 0x80) {
      return -1;
    } else if ((b & 0xE0) == 0xC0) {
      if (!cont(in + 1)) return -1;
      v = (b & 0x1Fu) << 6 | (s[in + 1] & 0x3Fu);
      in += 2;
    } else {
      if (!cont(in + 1) || !cont(in + 2)) return -1;
      v = (b & 0x0Fu) << 12 | (s[in + 1] & 0x3Fu) << 6 | (s[in + 2] & 0x3Fu);
      in += 3;
    }
    if (v > 0xFF) {
      if (v == 0x20AC) v = 0xA4;
      else if (v == 0xFFFD) v = tss_cur_locale.ext_codes[TSS_DB_MB_MAX] & 0xFF;
      else return -1;
    }
    if (v == 0x7F) v = tss_cur_locale.ext_codes[TSS_DB_SB_MAX] & 0xFF;
    // U+009B would be read back as the lead byte of a four-byte character.
    if (v == TSS_LEAD) return -1;
    out[pos++] = static_cast<char>(v);
  }
  terminate(out, pos, outsize);
  return pos;
}
