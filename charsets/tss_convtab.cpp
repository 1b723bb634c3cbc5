// Derives the one-pass conversion tables of the current set from its range
// rules and Unicode maps, code by code, through the same look-ups that the
// multi-pass conversions use.
#include "charsets/tss_convtab.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/mal.h"

#include <algorithm>
#include <array>
#include <new>
#include <cstddef>
#include <cstring>

namespace {

// A page of special entries with an ext part that holds no code.
struct special_page_t {
  uint32_t entries[256];
  tss_extpage ext;
};
constexpr special_page_t special_page = [] {
  special_page_t p{};
  for (auto& e : p.entries) e = TSS_TAB_SPECIAL;
  return p;
}();
static_assert(offsetof(special_page_t, ext) == 256 * sizeof(uint32_t));
constexpr const uint32_t* special_entries = special_page.entries;
constexpr std::array<const uint32_t*, 256> special_pages = [] {
  std::array<const uint32_t*, 256> a{};
  for (auto& p : a) p = special_page.entries;
  return a;
}();
// A page of four-byte characters: its entries, then its ext part.
constexpr size_t PAGE_WORDS = 256 + sizeof(tss_extpage) / sizeof(uint32_t);
static_assert(sizeof(tss_extpage) % sizeof(uint64_t) == 0);

// Four-byte internal characters 0x9B b1 b2 b3 with b1..b3 never 0.
constexpr uint32_t FOUR_LO = 0x9B010101u, FOUR_HI = 0x9BFFFFFFu;
// A set with more four-byte codes than this converts them by the rules.
constexpr uint64_t FOUR_CODES_MAX = 1u << 20;

tss_convtab* current = nullptr;
uint32_t generation = 1;
bool enabled = true;

inline uint16_t map_at(const uint16_t* map, uint32_t index) { return index < TSS_MAP_ENTRIES ? map[index] : 0; }

// The UTF-8 bytes of a unit (never 0) and their count, as entry bits.
uint32_t utf8_bits(uint16_t u) {
  if (u < 0x80) return u | 1u << 24;
  if (u < 0x800) return (0xC0u | u >> 6) | (0x80u | (u & 0x3F)) << 8 | 2u << 24;
  return (0xE0u | u >> 12) | (0x80u | (u >> 6 & 0x3F)) << 8 | (0x80u | (u & 0x3F)) << 16 | 3u << 24;
}

// Internal character -> the one unit that the external step and the N2U
// walk make of it, as the multi-pass conversion does them.
uint32_t forward_entry(int set, tss_wc c, const uint16_t* n2u) {
  unsigned char bytes[4];
  int n = 1;
  if (tss_is_reserved(c)) {
    bytes[0] = static_cast<unsigned char>(c);
  } else {
    const tss_range* r = find_range_internal(set, c);
    if (!r || r->bwd_rule == TSS_RULE_EXPR) return TSS_TAB_SPECIAL;
    n = r->ext_bytes;
    if (n < 1 || n > 4) return TSS_TAB_SPECIAL;
    uint32_t e = range_to_external(c, r);
    for (int k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(e >> (8 * (n - 1 - k)));
  }
  // The N2U walk must read exactly these bytes as one unit: a 0x00 would end
  // the text, and a lead byte at the end would take the next character's.
  if (bytes[0] == 0) return TSS_TAB_SPECIAL;
  uint16_t u = n2u[bytes[0]];
  int used = 1;
  if (u == 0xFFFF) {
    if (n < 2 || bytes[1] == 0) return TSS_TAB_SPECIAL;
    u = map_at(n2u, static_cast<uint32_t>(bytes[0]) << 8 | bytes[1]);
    used = 2;
  }
  // U+0000 depends on the writer's mode.
  if (used != n || u == 0) return TSS_TAB_SPECIAL;
  return utf8_bits(u) | static_cast<uint32_t>(n) << 26;
}

// Unit -> the internal character that the U2N step and the external step
// make of it; the external code must read back as exactly one character.
uint32_t reverse_entry(int set, int width, uint16_t u, const uint16_t* u2n, uint16_t sb_max, uint16_t mb_max) {
  uint32_t code = u == 0x007F ? sb_max : u == 0xFFFD ? mb_max : map_at(u2n, u);
  // Unmappable, or a 0x00 that would end the external text.
  if (code == 0) return TSS_TAB_SPECIAL;
  uint32_t n = code > 0xFF ? 2 : 1;
  const tss_range* r = find_range_in_set(set, code > 0xFF ? code >> 8 : code);
  if (n == 1) {
    // Without a range the byte is refused or joined with the next unit's.
    if (!r) return TSS_TAB_SPECIAL;
  } else {
    if (r || width < 2 || (code & 0xFF) == 0) return TSS_TAB_SPECIAL;
    r = find_range_in_set(set, code);
    if (!r) return TSS_TAB_SPECIAL;
  }
  if (r->fwd_rule == TSS_RULE_EXPR) return TSS_TAB_SPECIAL;
  tss_wc c = range_to_internal(code, r);
  if (c < 256) return c | n << 28;
  if (c >> 24 != TSS_LEAD) return TSS_TAB_SPECIAL;
  return (c >> 16 & 0xFF) | (c >> 8 & 0xFF) << 8 | (c & 0xFF) << 16 | TSS_TAB_FOUR | n << 28;
}

// One-byte internal character -> its external byte, as the multi-pass
// conversion writes it (a feature code is dropped).
uint16_t ext_entry(int set, unsigned char b) {
  if (b == 0 || b == TSS_LEAD) return TSS_TAB16_SPECIAL;
  if (tss_is_feature(b)) return 0;
  if (tss_is_reserved(b)) return b | TSS_TAB16_BYTE;
  const tss_range* r = find_range_internal(set, b);
  if (!r || r->bwd_rule == TSS_RULE_EXPR || r->ext_bytes != 1) return TSS_TAB16_SPECIAL;
  return static_cast<uint16_t>((range_to_external(b, r) & 0xFF) | TSS_TAB16_BYTE);
}

// Four-byte internal character -> external code and byte count by the
// rules; false when it is anything but plain.
bool ext_of_four(int set, uint32_t c, uint32_t* ext, uint32_t* bytes) {
  const tss_range* r = find_range_internal(set, c);
  if (!r || r->bwd_rule == TSS_RULE_EXPR || r->ext_bytes < 1 || r->ext_bytes > 4) return false;
  *ext = range_to_external(c, r);
  *bytes = static_cast<uint32_t>(r->ext_bytes);
  return true;
}

// External code -> internal character by the rules, found from `code` alone
// as the multi-pass conversion finds it; false without a plain range.
bool int_of_code(int set, uint32_t code, uint32_t* c) {
  const tss_range* r = find_range_in_set(set, code);
  if (!r || r->fwd_rule == TSS_RULE_EXPR) return false;
  *c = range_to_internal(code, r);
  return true;
}

// First external byte -> entry (see the header); the first four-byte
// result sets *four_delta, and one with another offset is special.
uint16_t int_entry(int set, unsigned char b, uint32_t* four_delta, bool* four_set) {
  uint32_t c;
  if (b == 0 || !int_of_code(set, b, &c)) return TSS_TAB16_SPECIAL;
  if (c < 256) return static_cast<uint16_t>(c);
  if (!*four_set) {
    *four_delta = c - b;
    *four_set = true;
  }
  return c - b == *four_delta ? TSS_TAB16_FOUR : TSS_TAB16_SPECIAL;
}

// Adds `code` to an ext page when it converts to `to` by the page's delta
// (the first code added sets it) and the page's byte count.
void page_add(tss_extpage* p, bool* started, uint32_t low, uint32_t code, uint32_t to, uint32_t bytes) {
  uint32_t delta = to - code;
  if (!*started) {
    p->delta = delta;
    p->bytes = bytes;
    *started = true;
  } else if (delta != p->delta || bytes != p->bytes) {
    return;
  }
  p->bits[low >> 6] |= uint64_t{1} << (low & 63);
}

struct four_range {
  uint32_t lo, hi;
};

// The four-byte codes of a range, or an empty interval.
four_range four_part(const tss_range& r) {
  return {r.int_lo > FOUR_LO ? r.int_lo : FOUR_LO, r.int_hi < FOUR_HI ? r.int_hi : FOUR_HI};
}

tss_convtab* build(const tss_charset* cs, const uint16_t* u2n, const uint16_t* n2u, uint16_t sb, uint16_t mb) {
  const int set = cs->number;
  // Pages that some code can reach: (b1, b2) pairs of the four-byte codes,
  // the high bytes of the units that U2N maps, and the lead bytes of the
  // two-byte external codes.
  static bool pair_used[65536];
  static bool rev_used[256];
  std::memset(pair_used, 0, sizeof pair_used);
  std::memset(rev_used, 0, sizeof rev_used);
  size_t dirs = 0, fwd_pages = 0, rev_pages = 0, lead_pages = 0;
  bool dir_used[256] = {};
  bool lead_used[256] = {};
  uint64_t codes = 0;
  for (int32_t k = 0; k < cs->range_count; ++k) {
    four_range f = four_part(cs->ranges[k]);
    if (f.lo <= f.hi) codes += f.hi - f.lo + 1;
  }
  for (int32_t k = 0; k < cs->range_count && codes <= FOUR_CODES_MAX; ++k) {
    four_range f = four_part(cs->ranges[k]);
    if (f.lo > f.hi) continue;
    for (uint32_t p = f.lo >> 8 & 0xFFFF; p <= (f.hi >> 8 & 0xFFFF); ++p) {
      if ((p >> 8) == 0 || (p & 0xFF) == 0 || pair_used[p]) continue;
      pair_used[p] = true;
      ++fwd_pages;
      if (!dir_used[p >> 8]) {
        dir_used[p >> 8] = true;
        ++dirs;
      }
    }
  }
  if (u2n) {
    for (uint32_t u = 1; u < 0x10000; ++u)
      if (!rev_used[u >> 8] && (u == 0x7F || u == 0xFFFD || map_at(u2n, u) != 0)) {
        rev_used[u >> 8] = true;
        ++rev_pages;
      }
  }
  uint16_t first[256];
  uint32_t four_delta = 0;
  bool four_set = false;
  for (uint32_t b = 0; b < 256; ++b) first[b] = int_entry(set, static_cast<unsigned char>(b), &four_delta, &four_set);
  if (cs->ext_width >= 2) {
    // A lead byte is one without a one-byte code of its own that begins
    // some two-byte code of a range.
    for (int32_t k = 0; k < cs->range_count; ++k) {
      const tss_range& r = cs->ranges[k];
      if (r.ext_hi < 0x100 || r.ext_lo > 0xFFFF) continue;
      uint32_t lo = std::max<uint32_t>(r.ext_lo, 0x100) >> 8, hi = std::min<uint32_t>(r.ext_hi, 0xFFFF) >> 8;
      for (uint32_t b = lo; b <= hi; ++b)
        if (!lead_used[b] && find_range_in_set(set, b) == nullptr) {
          lead_used[b] = true;
          ++lead_pages;
        }
    }
  }
  const size_t int_dir = cs->ext_width >= 2 ? 256 : 0;
  const size_t words = 256 + 256 + PAGE_WORDS * fwd_pages + 256 * rev_pages;  // two 16-bit tables in one
  const size_t bytes = sizeof(tss_convtab) + (dirs * 256 + int_dir) * sizeof(uint32_t*) +
                       lead_pages * sizeof(tss_extpage) + words * sizeof(uint32_t);
  if (bytes > INT32_MAX) return nullptr;
  auto* mem = static_cast<char*>(mal_alloc(static_cast<int32_t>(bytes), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!mem) return nullptr;
  // Pointers and ext pages first, so that every page's ext part is aligned.
  auto* t = new (mem) tss_convtab{};
  auto** dir_mem = reinterpret_cast<const uint32_t**>(mem + sizeof(tss_convtab));
  auto** int_dir_mem = reinterpret_cast<const tss_extpage**>(dir_mem + dirs * 256);
  auto* lead_mem = reinterpret_cast<tss_extpage*>(int_dir_mem + int_dir);
  auto* word = reinterpret_cast<uint32_t*>(lead_mem + lead_pages);
  t->set = cs;
  t->u2n = u2n;
  t->n2u = n2u;
  t->sb_max = sb;
  t->mb_max = mb;
  t->generation = generation;
  t->forward = n2u != nullptr;
  t->reverse = u2n != nullptr;
  t->bytes = bytes;

  // Internal -> Unicode and external, one-byte characters.
  uint32_t* fb = word;
  auto* eb = reinterpret_cast<uint16_t*>(word + 256);
  auto* ib = eb + 256;
  word += 512;
  t->fwd_byte = fb;
  t->ext_byte = eb;
  t->fwd_ext_max = 1;
  for (uint32_t b = 0; b < 256; ++b) {
    if (!n2u || b == 0 || b == TSS_LEAD) fb[b] = TSS_TAB_SPECIAL;
    else if (tss_is_feature(static_cast<unsigned char>(b))) fb[b] = 0;  // dropped: no unit, no external byte
    else fb[b] = forward_entry(set, b, n2u);
    if (!(fb[b] & TSS_TAB_SPECIAL))
      t->fwd_ext_max = std::max(t->fwd_ext_max, static_cast<int32_t>(tss_tab_ext_len(fb[b])));
    eb[b] = ext_entry(set, static_cast<unsigned char>(b));
  }
  // Four-byte characters.
  for (int b1 = 0; b1 < 256; ++b1) {
    if (!dir_used[b1]) {
      t->fwd_dir[b1] = special_pages.data();
      continue;
    }
    const uint32_t** d = dir_mem;
    dir_mem += 256;
    for (int b2 = 0; b2 < 256; ++b2) {
      if (!pair_used[b1 << 8 | b2]) {
        d[b2] = special_entries;
        continue;
      }
      uint32_t* page = word;
      word += PAGE_WORDS;
      for (int b3 = 0; b3 < 256; ++b3) page[b3] = TSS_TAB_SPECIAL;
      d[b2] = page;
    }
    t->fwd_dir[b1] = d;
  }
  for (uint32_t p = 0; p < 65536 && fwd_pages; ++p) {
    if (!pair_used[p]) continue;
    auto* page = const_cast<uint32_t*>(t->fwd_dir[p >> 8][p & 0xFF]);
    auto* ext = const_cast<tss_extpage*>(tss_tab_ext_page(page));
    bool started = false;
    for (uint32_t b3 = 1; b3 < 256; ++b3) {
      uint32_t c = static_cast<uint32_t>(TSS_LEAD) << 24 | p << 8 | b3, e, n;
      if (n2u) page[b3] = forward_entry(set, c, n2u);
      if (ext_of_four(set, c, &e, &n)) page_add(ext, &started, b3, e, c, n);
    }
  }

  // External -> internal.
  t->int_byte = ib;
  t->int_four_delta = four_delta;
  for (uint32_t b = 0; b < 256; ++b) ib[b] = first[b];
  if (int_dir) {
    for (uint32_t b = 0; b < 256; ++b) {
      if (!lead_used[b]) {
        int_dir_mem[b] = &special_page.ext;
        continue;
      }
      tss_extpage* page = lead_mem++;
      bool started = false;
      for (uint32_t b2 = 1; b2 < 256; ++b2) {
        uint32_t code = b << 8 | b2, c;
        if (int_of_code(set, code, &c) && c >= 256) page_add(page, &started, b2, code, c, 2);
      }
      int_dir_mem[b] = page;
      ib[b] = TSS_TAB16_LEAD;
    }
    t->int_page = int_dir_mem;
  }

  // Unicode -> internal.
  for (uint32_t hi = 0; hi < 256; ++hi) {
    if (!rev_used[hi]) {
      t->rev[hi] = special_entries;
      continue;
    }
    uint32_t* page = word;
    word += 256;
    for (uint32_t lo = 0; lo < 256; ++lo) {
      auto u = static_cast<uint16_t>(hi << 8 | lo);
      page[lo] = u == 0 ? TSS_TAB_SPECIAL : reverse_entry(set, cs->ext_width, u, u2n, sb, mb);
    }
    t->rev[hi] = page;
  }
  return t;
}

}  // namespace

const tss_convtab* tss_convtab_current() {
  const tss_charset* cs = tss_cur_set;
  if (!enabled || !cs || TSSsingle_byte()) return nullptr;
  uint16_t sb = tss_cur_locale.ext_codes[TSS_DB_SB_MAX], mb = tss_cur_locale.ext_codes[TSS_DB_MB_MAX];
  const uint16_t* u2n = tss_unicode_map(1);
  const uint16_t* n2u = tss_unicode_map(2);
  tss_convtab* t = current;
  if (t && t->set == cs && t->u2n == u2n && t->n2u == n2u && t->sb_max == sb && t->mb_max == mb &&
      t->generation == generation)
    return t;
  if (t) mal_free(t);
  current = build(cs, u2n, n2u, sb, mb);
  return current;
}

void tss_convtab_changed() { ++generation; }

void tss_convtab_enable(int on) { enabled = on != 0; }
