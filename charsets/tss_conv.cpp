// External <-> internal conversions through the code ranges of a set,
// character checks and clean-ups. The counted conversions of the current
// set read the set's conversion tables and fall back on the binary searches
// of the ranges; the single-byte mode needs neither.
#include "charsets/tss_conv.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_convtab.h"
#include "charsets/tss_locale.h"

#include <cstring>

namespace {

// Converts text between the internal form and a set's external bytes, and blanks out characters
// that belong to no range. The two counted loops keep an input and an output position, try the
// tables for each character, and otherwise hand that one character to a slow helper, which
// advances both positions or ends the conversion with a negative result. TSSext2tss_n and
// TSStss2ext_n enter those loops for the current set, or just copy in single-byte mode. Everything
// that writes external bytes by the rules goes through to_external. The clean-up functions work in
// place and keep the text's length.
inline unsigned char ub(const char* p, int32_t k) { return static_cast<unsigned char>(p[k]); }

// With no current set this is -1, and the range look-ups are then asked for set -1.
int cur_number() { return tss_cur_set ? tss_cur_set->number : -1; }

// Writes the external bytes of one internal character into out[0..3].
// Returns the count, -1 when the code is in no range, 0 for a bad byte count;
// reports under `fname` (`bad_count_name` for the byte count).
int32_t to_external(char* out, tss_wc c, int set, const char* fname, const char* bad_count_name) {
  // Reserved codes go out as one unchanged byte before any range is searched, so they convert the
  // same way in every set.
  if (tss_is_reserved(c)) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  const tss_range* r = find_range_internal(set, c);
  if (!r) {
    tss_error(fname, TSS_WARN, TSS_E_TSS_CHAR, c);
    return -1;
  }
  uint32_t e = range_to_external(c, r);
  int n = r->ext_bytes;
  // Keeps the shifts below in range and the output within the four bytes that callers provide.
  if (n < 1 || n > 4) {
    tss_error(bad_count_name, TSS_WARN, TSS_E_SWITCH, n);
    return 0;
  }
  // Highest byte first: with n = 2 and e = 0xB0A1 the shifts are 8 and 0, giving 0xB0, then 0xA1.
  for (int k = 0; k < n; ++k) out[k] = static_cast<char>(e >> (8 * (n - 1 - k)));
  return n;
}

}  // namespace

namespace {

// One external character at ext[*in] by the range rules, into out at *pos:
// 0 to go on (a character that cannot be converted is skipped with `skip`),
// else the conversion's result, with out terminated and the report made.
int32_t ext_char_slow(char* out, const char* ext, int32_t inlen, int32_t outsize, int skip, int set, int width,
                      int32_t* in, int32_t* pos) {
  uint32_t code = ub(ext, *in);
  int taken = 1;
  const tss_range* r = find_range_in_set(set, code);
  // The shortest code with a range wins: 0xB0 is tried alone, then joined with a following 0xA1 as
  // 0xB0A1. Joining stops at the set's width, the end of the input or a NUL.
  while (!r && taken < width && *in + taken < inlen && ext[*in + taken]) {
    code = code << 8 | ub(ext, *in + taken);
    ++taken;
    r = find_range_in_set(set, code);
  }
  if (!r) {
    tss_error("TSSextmbs_n2tsswcs_n", TSS_WARN, TSS_E_EXT_CHAR, code);
    // When skipping, all the bytes joined so far are passed over, not just the first.
    if (!skip) {
      out[*pos] = '\0';
      return -3;
    }
    *in += taken;
    return 0;
  }
  tss_wc c = range_to_internal(code, r);
  int32_t len = c >= 256 ? 4 : 1;
  // Checked before writing, with one byte kept for the terminator: for a four-byte character and
  // outsize 5, pos 0 fits (4 > 4 is false) but pos 1 gives -1.
  if (*pos + len > outsize - 1) {
    tss_error("TSSextmbs_n2tssmbs_n", TSS_WARN, TSS_E_TARGET, outsize - 1, inlen);
    out[*pos] = '\0';
    return -1;
  }
  *pos += TSSwc2mbs(out + *pos, c);
  *in += taken;
  return 0;
}

// One internal character at tss[*in] by the range rules, into out at *pos:
// 0 to go on, else the conversion's result (out terminated, reported).
int32_t tss_char_slow(char* out, const char* tss, int32_t inlen, int32_t outsize, int set, int32_t* in, int32_t* pos) {
  unsigned char b = ub(tss, *in);
  tss_wc c;
  if (b == TSS_LEAD) {
    if (inlen - *in < 4 || !tss[*in + 1] || !tss[*in + 2] || !tss[*in + 3]) {
      tss_error("TSStssmbs_n2extmbs_n", TSS_WARN, TSS_E_INCOMPLETE_STR);
      out[*pos] = '\0';
      return -2;
    }
    c = TSSmbs2wc(tss + *in);
    *in += 4;
  } else {
    ++*in;
    // The byte is already consumed, so a feature code vanishes from the output without ending the
    // conversion.
    if (tss_is_feature(b)) return 0;
    c = b;
  }
  char bytes[4];
  int32_t n = to_external(bytes, c, set, "TSStsswcs2extmbs", "TSStsswc2extmbs");
  // Only a negative count ends the conversion; a count of 0 adds nothing and the loop goes on.
  if (n < 0) {
    out[*pos] = '\0';
    return -3;
  }
  if (*pos + n > outsize - 1) {
    tss_error("TSStssmbs_n2extmbs_n", TSS_WARN, TSS_E_TARGET, outsize, inlen);
    out[*pos] = '\0';
    return -1;
  }
  std::memcpy(out + *pos, bytes, static_cast<size_t>(n));
  *pos += n;
  return 0;
}

// The tables of the current set when `set` is that set.
inline const tss_convtab* tables_for(int set) {
  // Tables exist for the current set alone, so any other set number gets null here and is
  // converted by the ranges throughout.
  const tss_charset* cs = tss_cur_set;
  return cs && cs->number == set ? tss_convtab_current() : nullptr;
}

}  // namespace

// Characters that the tables hold plainly are converted from them; any
// other, and any that would not fit, takes the rules' way, which reports.
int32_t TSSextmbs_n2tssmbs_n(char* out, const char* ext, int32_t inlen, int32_t outsize, int skip, int set) {
  if (outsize < 1) return -1;
  out[0] = '\0';
  if (!ext || inlen <= 0 || !ext[0]) return 0;
  const tss_charset* cs = TSSset_by_index(set);
  int width = cs ? cs->ext_width : 1;
  const tss_convtab* t = tables_for(set);
  const int32_t room = outsize - 1;
  int32_t in = 0, pos = 0;
  while (in < inlen && ext[in]) {
    if (t) {
      unsigned char b = ub(ext, in);
      uint16_t e = t->int_byte[b];
      // An entry with none of these flags is the internal byte itself. Without room it falls
      // through to the slow path, which reports and returns -1.
      if (!(e & (TSS_TAB16_SPECIAL | TSS_TAB16_LEAD | TSS_TAB16_FOUR)) && pos < room) {
        out[pos++] = static_cast<char>(e);
        ++in;
        continue;
      }
      uint32_t c = 0;
      int32_t taken = 0;
      if (e & TSS_TAB16_FOUR) {
        // Unsigned arithmetic: the delta was built as internal minus external, so adding it gives
        // the internal code back even if it wraps.
        c = b + t->int_four_delta;
        taken = 1;
      } else if ((e & TSS_TAB16_LEAD) && in + 1 < inlen && ext[in + 1]) {
        const tss_extpage* pg = t->int_page[b];
        unsigned char b2 = ub(ext, in + 1);
        // A clear bit leaves `taken` at 0, which sends the character to the range rules.
        if (pg->has(b2)) {
          c = (uint32_t{b} << 8 | b2) + pg->delta;
          taken = 2;
        }
      }
      if (taken && pos + 4 <= room) {
        out[pos] = static_cast<char>(c >> 24);
        out[pos + 1] = static_cast<char>(c >> 16);
        out[pos + 2] = static_cast<char>(c >> 8);
        out[pos + 3] = static_cast<char>(c);
        pos += 4;
        in += taken;
        continue;
      }
    }
    // Handles this character only; the next turn of the loop tries the tables again.
    int32_t r = ext_char_slow(out, ext, inlen, outsize, skip, set, width, &in, &pos);
    if (r < 0) return r;
  }
  out[pos] = '\0';
  return pos;
}

int32_t TSSext2tss_n(char* out, const char* ext, int32_t inlen, int32_t outsize, int skip) {
  if (!TSSsingle_byte()) return TSSextmbs_n2tssmbs_n(out, ext, inlen, outsize, skip, cur_number());
  if (outsize < 1) return -1;
  // In single-byte mode a text that is too long is cut without a report: 'abcdef' with outsize 4
  // gives 'abc' and 3, not -1.
  int32_t n = 0;
  if (ext)
    for (; n < inlen && n < outsize - 1 && ext[n]; ++n) out[n] = ext[n];
  out[n] = '\0';
  return n;
}

int32_t TSStssmbs_n2extmbs_n(char* out, const char* tss, int32_t inlen, int32_t outsize, int set) {
  if (outsize < 1) return -1;
  int32_t in = 0, pos = 0;
  out[0] = '\0';
  if (!tss) return 0;
  const tss_convtab* t = tables_for(set);
  const int32_t room = outsize - 1;
  while (in < inlen && tss[in]) {
    if (t) {
      unsigned char b = ub(tss, in);
      if (b != TSS_LEAD) {
        uint16_t e = t->ext_byte[b];
        if (!(e & TSS_TAB16_SPECIAL)) {
          if (!(e & TSS_TAB16_BYTE)) {  // a feature code: dropped
            ++in;
            continue;
          }
          if (pos < room) {
            out[pos++] = static_cast<char>(e);
            ++in;
            continue;
          }
        }
      } else if (inlen - in >= 4 && tss[in + 1] && tss[in + 2] && tss[in + 3]) {
        unsigned char b1 = ub(tss, in + 1), b2 = ub(tss, in + 2), b3 = ub(tss, in + 3);
        // Needs no null check: byte pairs that the set does not reach lead to a shared page whose
        // bits are all clear.
        const tss_extpage* pg = tss_tab_ext_page(t->fwd_dir[b1][b2]);
        auto n = static_cast<int32_t>(pg->bytes);
        if (pg->has(b3) && pos + n <= room) {
          uint32_t c = static_cast<uint32_t>(TSS_LEAD) << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | b3;
          // Undoes the delta, which is internal minus external, leaving the external code in the
          // low n bytes.
          uint32_t x = c - pg->delta;
          for (int32_t k = 0; k < n; ++k) out[pos + k] = static_cast<char>(x >> (8 * (n - 1 - k)));
          pos += n;
          in += 4;
          continue;
        }
      }
    }
    int32_t r = tss_char_slow(out, tss, inlen, outsize, set, &in, &pos);
    if (r < 0) return r;
  }
  out[pos] = '\0';
  return pos;
}

int32_t TSStss2ext_n(char* out, const char* tss, int32_t inlen, int32_t outsize) {
  if (!TSSsingle_byte()) return TSStssmbs_n2extmbs_n(out, tss, inlen, outsize, cur_number());
  if (outsize < 1) return -1;
  // Counts kept bytes only, so dropped feature codes use up none of outsize.
  int32_t pos = 0;
  if (tss)
    for (int32_t in = 0; in < inlen && tss[in] && pos < outsize; ++in)
      if (!tss_is_feature(ub(tss, in))) out[pos++] = tss[in];
  if (pos < outsize) out[pos] = '\0';
  return pos;
}

int32_t TSStsswc2extmbs(char* out, tss_wc c, int set) {
  return to_external(out, c, set, "TSStsswcs2extmbs", "TSStsswc2extmbs");
}

int32_t TSStsswcs2extmbs(char* out, const tss_wc* w) {
  int32_t pos = 0;
  bool single = TSSsingle_byte();
  int set = cur_number();
  for (; *w; ++w) {
    if (single || tss_is_reserved(*w)) {
      out[pos++] = static_cast<char>(*w);
      continue;
    }
    int32_t n = to_external(out + pos, *w, set, "TSStsswcs2extmbs", "TSStsswcs2extmbs");
    // A character that fails is left out and the rest still converts, whereas the counted form
    // stops with -3.
    if (n > 0) pos += n;
  }
  out[pos] = '\0';
  return pos;
}

int32_t TSStssmbs2extmbs(char* out, const char* tss) {
  tss_wc w[TSS_WBUF];
  TSSmbs2wcs_max(w, tss, TSS_WBUF - 1);
  return TSStsswcs2extmbs(out, w);
}

uint16_t TSStsswc2extwc(tss_wc c) {
  if (TSSsingle_byte() || tss_is_reserved(c)) return static_cast<uint16_t>(c);
  const tss_range* r = find_range_sorted(c);
  if (!r) {
    tss_error("TSStsswc2extwc", TSS_WARN, TSS_E_TSS_CHAR, c);
    return 0;
  }
  return static_cast<uint16_t>(range_to_external(c, r));
}

tss_wc TSSextwc2tsswc(uint32_t ext, int set) {
  // Looks up the whole code once, without joining bytes, so a two-byte character must arrive as
  // one value such as 0xB0A1.
  const tss_range* r = find_range_in_set(set, ext);
  if (!r) {
    tss_error("TSSextwc2tsswc", TSS_WARN, TSS_E_TSS_CHAR, ext);
    return 0;
  }
  return range_to_internal(ext, r);
}

tss_wc TSSextwc2tsswc_cur(uint32_t ext) {
  if (TSSsingle_byte()) return ext;
  return TSSextwc2tsswc(ext, cur_number());
}

int TSSextwc_charinfo(tss_charinfo* info, uint32_t ext) {
  if (TSSsingle_byte()) {
    *info = {1, 1, ext, ext};
    return 0;
  }
  const tss_range* r = find_range_current(ext);
  if (!r) {
    tss_error("TSSextwc_charinfo", TSS_WARN, TSS_E_TSS_CHAR, ext);
    *info = {1, 1, 32, ext};
    // `info` is filled even on failure, with a blank (32) as the intrinsic code, so callers can
    // still read it.
    return -1;
  }
  uint32_t intr = range_apply_rule(ext, r);
  *info = {static_cast<uint16_t>(r->font), static_cast<uint16_t>(intr < 256 ? 1 : 2), intr, ext};
  return 0;
}

// The conditional covers the whole `||`, so a reserved code gives 1 without needing a range.
int TSSiswvalid(tss_wc c) { return tss_is_reserved(c) || find_range_sorted(c) ? 1 : 0; }

// Looks codes up from all the bytes taken, as the conversion does.
int32_t TSSext_clean(char* ext, int32_t len) {
  // Position of the first replaced byte counted from 1, which leaves 0 free to mean that nothing
  // was changed.
  int32_t first = 0;
  for (int32_t at = 0; at < len && ext[at];) {
    uint32_t code = 0;
    int taken = 0;
    bool hit = false;
    // Tries one to four bytes whatever the set's width, taking the shortest code that has a range.
    while (taken < 4 && at + taken < len && ext[at + taken]) {
      code = code << 8 | ub(ext, at + taken);
      ++taken;
      if (find_range_current(code)) {
        hit = true;
        break;
      }
    }
    if (hit) {
      at += taken;
      continue;
    }
    // Blanks one byte and resumes at the next, so a valid character right after a bad byte
    // survives.
    ext[at] = ' ';
    if (!first) first = at + 1;
    ++at;
  }
  return first;
}

int32_t TSStss_clean(char* tss, int32_t len) {
  int32_t first = 0;
  for (int32_t at = 0; at < len && tss[at];) {
    if (ub(tss, at) == TSS_LEAD) {
      if (len - at < 4 || !tss[at + 1] || !tss[at + 2] || !tss[at + 3]) {
        if (!first) first = at + 1;
        // With the character cut short there is no reliable boundary to resume from, so the rest
        // up to the NUL or the limit becomes blanks and the scan ends.
        for (; at < len && tss[at]; ++at) tss[at] = ' ';
        break;
      }
      if (!find_range_sorted(TSSmbs2wc(tss + at))) {
        if (!first) first = at + 1;
        // All four bytes are blanked, so later characters keep their positions and no lead byte
        // stays without its tail.
        std::memset(tss + at, ' ', 4);
      }
      at += 4;
      continue;
    }
    if (!find_range_sorted(ub(tss, at))) {
      if (!first) first = at + 1;
      tss[at] = ' ';
    }
    ++at;
  }
  return first;
}
