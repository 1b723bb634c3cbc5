// Loader of the compiled set file and the Unicode maps, the range rules and
// the look-ups by code.
//
// The file is parsed and checked completely before anything is installed, so
// a damaged file leaves the current table as it was. Loaded tables are never
// freed; replaced ones stay reachable through the allocator's block list.
#include "charsets/tss_charset.h"
#include "charsets/tss_convtab.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_shmimg.h"
#include "general/lib/al_1/mal.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

charset_table* tss_charsets = nullptr;
tss_charset* tss_cur_set = nullptr;
uint16_t* unicode_u2n = nullptr;
uint16_t* unicode_n2u = nullptr;

namespace {

// Blocks of the default allocator, kept so that nothing loaded is ever lost.
std::vector<void*>& default_blocks() {
  static std::vector<void*> blocks;
  return blocks;
}


int cache_number = -1;
tss_charset* cache_set = nullptr;

// A set as checked in the file image, before it is installed: where its
// record starts (past its three counts) and what its block needs. The
// installation reads the image again, which stays put and is sound by then.
struct checked_set {
  const unsigned char* names;  // its name, then its description and ranges
  size_t left;                 // bytes of the image from `names` on
  const char* name;            // in the image
  int number;
  int width;
  int range_count;
  size_t texts;  // bytes of all its texts, terminators included
  bool refused;  // uses a rule that cannot be evaluated
};

bool damaged(const char* file, const char* why) {
  tss_error("TSSread_compiled_data", TSS_WARN, TSS_E_DAMAGED, file, why);
  return false;
}

// Bytes a big-endian external code needs (1 for 0).
int code_bytes(uint32_t code) {
  return code > 0xFFFFFF ? 4 : code > 0xFFFF ? 3 : code > 0xFF ? 2 : 1;
}

// Checks one range record against what the range rules let a compiled
// file hold; returns what is wrong, or null for a sound record. Codes of
// one range must map one to one, so the arithmetic rules keep the length
// of the external block in the internal one, and the internal bounds are
// the intrinsic ones plus the base. Expression rules are only known at run
// time: their bounds are checked for order alone.
const char* range_lie(const tss_range& r, int width) {
  if (r.ext_bytes < 1 || r.ext_bytes > 4) return "external byte count outside 1-4";
  if (r.ext_bytes > width) return "external byte count above the set's width";
  if (code_bytes(r.ext_hi) > r.ext_bytes) return "external code longer than its byte count";
  if (r.fwd_rule > TSS_RULE_EXPR || r.bwd_rule > TSS_RULE_EXPR) return "unknown rule";
  if (r.font < 0) return "negative font number";
  if (r.ext_lo > r.ext_hi || r.int_lo > r.int_hi || r.intr_lo > r.intr_hi) return "bounds out of order";
  if (r.fwd_rule == TSS_RULE_EXPR) return nullptr;
  uint32_t len = r.ext_hi - r.ext_lo;
  if (r.int_hi - r.int_lo != len) return "internal and external lengths differ";
  if (r.int_lo != r.intr_lo + r.base || r.int_hi != r.intr_hi + r.base) return "internal bounds are not intrinsic plus base";
  if (r.fwd_rule <= TSS_RULE_ADD && (r.intr_hi - r.intr_lo != len || r.intr_lo != range_apply_rule(r.ext_lo, &r)))
    return "intrinsic bounds do not follow the rule";
  return nullptr;
}

// std::sort, but a sequence in strictly ascending order already (sets list
// their ranges in code order) is left as it is: there the result is the same.
template <typename It, typename Less>
void sort_ranges(It begin, It end, Less less) {
  if (std::adjacent_find(begin, end, [&](auto a, auto b) { return !less(a, b); }) != end) std::sort(begin, end, less);
}

// The fixed 44 bytes of a range record; the texts are not set.
void decode_range(const unsigned char* f, tss_range& r) {
  r.ext_lo = al_get_be32(f);
  r.ext_hi = al_get_be32(f + 4);
  r.int_lo = al_get_be32(f + 8);
  r.int_hi = al_get_be32(f + 12);
  r.intr_lo = al_get_be32(f + 16);
  r.intr_hi = al_get_be32(f + 20);
  r.ext_bytes = static_cast<int16_t>(al_get_be16(f + 24));
  r.font = static_cast<int16_t>(al_get_be16(f + 26));
  r.base = al_get_be32(f + 28);
  r.fwd_rule = static_cast<uint8_t>(al_get_be16(f + 32));
  r.bwd_rule = static_cast<uint8_t>(al_get_be16(f + 34));
  r.fwd_op = al_get_be32(f + 36);
  r.bwd_op = al_get_be32(f + 40);
}

// The internal codes of a set whose ranges do not list them in ascending
// order, sorted and checked for overlap; true when they are disjoint.
bool internal_codes_disjoint(const checked_set& set) {
  tss_reader in{set.names, set.left, false};
  in.text(TSS_TEXT_MAX);
  in.text(TSS_TEXT_MAX);
  std::vector<std::pair<uint32_t, uint32_t>> by_int(static_cast<size_t>(set.range_count));
  for (auto& b : by_int) {
    tss_range r{};
    decode_range(in.take(44), r);
    in.text(TSS_TEXT_MAX);
    in.text(TSS_TEXT_MAX);
    b = {r.int_lo, r.int_hi};
  }
  std::sort(by_int.begin(), by_int.end(), [](auto a, auto b) { return a.first < b.first; });
  for (size_t k = 1; k < by_int.size(); ++k)
    if (by_int[k].first <= by_int[k - 1].second) return false;
  return true;
}

bool parse_file(const char* file, const std::vector<unsigned char>& data, std::vector<checked_set>& out, int* count) {
  tss_reader in{data.data(), data.size(), false};
  uint16_t version = in.u16();
  if (in.bad) return damaged(file, "truncated header");
  if (version != TSS_FILE_VERSION) {
    char why[64];
    std::snprintf(why, sizeof why, "version %u, expected %u", version, TSS_FILE_VERSION);
    return damaged(file, why);
  }
  uint16_t nsets = in.u16();
  in.skip(256 + 256 + 256 + 32 + 32);
  if (in.bad) return damaged(file, "truncated header");
  if (nsets > TSS_MAX_SETS) return damaged(file, "more than 256 sets");
  *count = nsets;
  out.reserve(nsets);
  bool used[TSS_MAX_SETS] = {};
  char why[160];
  for (int s = 0; s < nsets; ++s) {
    checked_set set{};
    set.number = in.u16();
    uint16_t nranges = in.u16();
    set.width = in.u16();
    set.range_count = nranges;
    set.names = in.p;
    set.left = in.left;
    set.name = in.text(TSS_TEXT_MAX);
    in.text(TSS_TEXT_MAX);
    if (in.bad) return damaged(file, "truncated or overlong set record");
    set.texts = static_cast<size_t>(in.p - set.names);
    if (set.number >= nsets) {
      std::snprintf(why, sizeof why, "set number %d not below the set count %d", set.number, nsets);
      return damaged(file, why);
    }
    if (used[set.number]) {
      std::snprintf(why, sizeof why, "set number %d used twice", set.number);
      return damaged(file, why);
    }
    used[set.number] = true;
    if (set.width < 1 || set.width > 4) {
      std::snprintf(why, sizeof why, "external width %d of set %d", set.width, set.number);
      return damaged(file, why);
    }
    // A range record takes at least 46 bytes: a count the file cannot hold
    // is a truncation, found before anything is allocated for it.
    if (static_cast<size_t>(nranges) * 46 > in.left) {
      std::snprintf(why, sizeof why, "truncated range table in set %d", set.number);
      return damaged(file, why);
    }
    int widest = 0;
    // Binary search needs ordered, disjoint bounds in both directions: the
    // first range out of external order, and whether the internal codes
    // ascend in file order (then they overlap where one starts at or before
    // the end of the one before it).
    size_t out_of_order = nranges;
    bool int_ascending = true, int_overlap = false;
    tss_range prev{};
    for (size_t k = 0; k < nranges; ++k) {
      tss_range r{};
      // The fixed part of the record, checked for its length once.
      if (const unsigned char* f = in.take(44)) decode_range(f, r);
      const unsigned char* texts = in.p;
      in.text(TSS_TEXT_MAX);
      in.text(TSS_TEXT_MAX);
      if (in.bad) {
        std::snprintf(why, sizeof why, "truncated or overlong range record in set %d", set.number);
        return damaged(file, why);
      }
      if (const char* lie = range_lie(r, set.width)) {
        std::snprintf(why, sizeof why, "range %zu of set %d: %s", k, set.number, lie);
        return damaged(file, why);
      }
      set.texts += static_cast<size_t>(in.p - texts);
      widest = std::max(widest, static_cast<int>(r.ext_bytes));
      if ((r.fwd_rule == TSS_RULE_EXPR || r.bwd_rule == TSS_RULE_EXPR) && !tss_expr_rules)
        set.refused = true;
      if (k > 0) {
        if (out_of_order == nranges && r.ext_lo <= prev.ext_hi) out_of_order = k;
        if (r.int_lo <= prev.int_lo) int_ascending = false;
        if (r.int_lo <= prev.int_hi) int_overlap = true;
      }
      prev = r;
    }
    // The width is the longest external character, which a range must have.
    if (nranges > 0 && widest != set.width) {
      std::snprintf(why, sizeof why, "external width %d of set %d, whose widest range has %d", set.width, set.number, widest);
      return damaged(file, why);
    }
    if (out_of_order < nranges) {
      std::snprintf(why, sizeof why, "range %zu of set %d out of order", out_of_order, set.number);
      return damaged(file, why);
    }
    if (int_ascending ? int_overlap : !internal_codes_disjoint(set)) {
      std::snprintf(why, sizeof why, "internal codes of set %d overlap", set.number);
      return damaged(file, why);
    }
    out.push_back(set);
  }
  return true;
}

// Compiles the expression texts of a rule-5 range; false refuses the file.
bool compile_rules(tss_range& r) {
  if (r.fwd_rule == TSS_RULE_EXPR && !(r.fwd_compiled = tss_expr_rule_compile(r.fwd_expr))) return false;
  if (r.bwd_rule == TSS_RULE_EXPR && !(r.bwd_compiled = tss_expr_rule_compile(r.bwd_expr))) return false;
  return true;
}

// Copies a text of the checked image into the texts area of a set's block.
char* put_text(char*& at, tss_reader& in) {
  const char* t = reinterpret_cast<const char*>(in.p);
  char* p = at;
  size_t n = 1;
  if (*t) {
    n = std::strlen(t) + 1;
    std::memcpy(p, t, n);
  } else {
    *p = '\0';
  }
  at += n;
  in.p += n;
  in.left -= n;
  return p;
}

// A set lives in one block: the record, its ranges, both indexes and then
// all its texts, so that a start makes one allocation a set, not two a range.
tss_charset* install_set(const checked_set& st) {
  static_assert(sizeof(tss_charset) % alignof(tss_range) == 0 && sizeof(tss_range) % alignof(tss_range*) == 0);
  const size_t n = static_cast<size_t>(st.range_count);
  const size_t ranges_at = sizeof(tss_charset);
  const size_t index_at = ranges_at + n * sizeof(tss_range);
  const size_t texts_at = index_at + 2 * n * sizeof(tss_range*);
  auto* block = static_cast<char*>(tss_alloc(texts_at + st.texts));
  if (!block) return nullptr;
  tss_reader in{st.names, st.left, false};
  auto* set = reinterpret_cast<tss_charset*>(block);
  char* text = block + texts_at;
  set->number = st.number;
  set->name = put_text(text, in);
  set->description = put_text(text, in);
  set->ext_width = st.width;
  set->range_count = static_cast<int32_t>(n);
  if (n > 0) {
    set->ranges = reinterpret_cast<tss_range*>(block + ranges_at);
    set->int_index = reinterpret_cast<tss_range**>(block + index_at);
    set->font_index = set->int_index + n;
    for (size_t k = 0; k < n; ++k) {
      tss_range& r = set->ranges[k];
      decode_range(in.take(44), r);
      r.fwd_expr = put_text(text, in);
      r.bwd_expr = put_text(text, in);
      if (!compile_rules(r)) return nullptr;
      set->int_index[k] = set->font_index[k] = &r;
    }
    sort_ranges(set->int_index, set->int_index + n, [](auto a, auto b) { return a->int_lo < b->int_lo; });
    sort_ranges(set->font_index, set->font_index + n, [](auto a, auto b) {
      return a->font != b->font ? a->font < b->font : a->intr_lo < b->intr_lo;
    });
  }
  charset_codepage(set);
  return set;
}

// Binary search of a code in ranges ordered by the bounds that `lo`/`hi` give.
template <typename Get>
tss_range* search(tss_range* const* idx, const tss_range* arr, int32_t n, uint32_t code, Get bounds) {
  int32_t a = 0, b = n - 1;
  while (a <= b) {
    int32_t m = a + (b - a) / 2;
    const tss_range* r = idx ? idx[m] : &arr[m];
    uint32_t lo, hi;
    bounds(r, lo, hi);
    if (code < lo)
      b = m - 1;
    else if (code > hi)
      a = m + 1;
    else
      return const_cast<tss_range*>(r);
  }
  return nullptr;
}

// Texts run in long stretches of one range: the last hit of each search is
// tried first. The caches are per process (the sets may be shared) and are
// dropped by tss_reset_code_cache whenever the set table changes.
const tss_charset* ext_hit_set;
tss_range* ext_hit;
const tss_charset* int_hit_set;
tss_range* int_hit;

tss_range* in_ext(const tss_charset* set, uint32_t ext) {
  if (!set || set->range_count <= 0) return nullptr;
  if (set == ext_hit_set && ext >= ext_hit->ext_lo && ext <= ext_hit->ext_hi) return ext_hit;
  tss_range* r = search(nullptr, set->ranges, set->range_count, ext, [](const tss_range* r, uint32_t& lo, uint32_t& hi) {
    lo = r->ext_lo;
    hi = r->ext_hi;
  });
  if (r) {
    ext_hit_set = set;
    ext_hit = r;
  }
  return r;
}

tss_range* in_int(const tss_charset* set, uint32_t code) {
  if (!set || set->range_count <= 0) return nullptr;
  if (set == int_hit_set && code >= int_hit->int_lo && code <= int_hit->int_hi) return int_hit;
  tss_range* r = search(set->int_index, nullptr, set->range_count, code, [](const tss_range* r, uint32_t& lo, uint32_t& hi) {
    lo = r->int_lo;
    hi = r->int_hi;
  });
  if (r) {
    int_hit_set = set;
    int_hit = r;
  }
  return r;
}

tss_charset* slot(int set) {
  if (!tss_charsets || set < 0 || set >= tss_charsets->count || set >= TSS_MAX_SETS) return nullptr;
  return tss_charsets->sets[set];
}

struct codepage_entry {
  uint32_t codepage;
  const char* label;
  uint8_t charset;
};
const codepage_entry codepages[] = {
    {874, "THAI", 222},     {932, "SJIS", 128},        {936, "GB", 134},       {949, "KSC", 129},
    {950, "BIG5", 136},     {1250, "EASTEUROPE", 238}, {1251, "RUSSIAN", 204}, {1252, "ISO", 0},
    {1253, "GREEK", 161},   {1254, "TURKISH", 162},    {1255, "HEBREW", 177},  {1256, "ARABIC", 178},
    {1257, "BALTIC", 186},  {1258, "VIETNAMESE", 163}, {1361, "JOHAB", 130},
};

}  // namespace

void* tss_default_alloc(size_t size) {
  if (size > INT32_MAX) return nullptr;
  void* p = mal_alloc(static_cast<int32_t>(size ? size : 1), MAL_STATIC | MAL_ZERO, 0, nullptr);
  if (p) default_blocks().push_back(p);
  return p;
}

// Records are built on zero-filled memory, whatever the slot gives; the
// default slot's is zeroed already.
void* tss_alloc(size_t size) {
  void* p = tss_sys_alloc(size);
  if (p && tss_hook_live.sys.alloc != tss_default_alloc) std::memset(p, 0, size);
  return p;
}
char* tss_strdup(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(tss_alloc(n));
  if (p) std::memcpy(p, text, n);
  return p;
}

const char* TSScharset_file_name() {
  static char name[64];
  al_join(name, sizeof name, {"lib/tss_c", tss_version_text()});
  return name;
}

int TSSread_compiled_data(const char* file) {
  // A copy in the shared segment spares the read; its bytes are checked as
  // the file's would be, and the sets are built in process memory.
  std::vector<unsigned char> data;
  std::string opened;
  struct stat st;
  bool shared = false;
  if (!tss_read_shared(file, SHM_IMAGE_CHARSETS, data, &opened, &st, &shared)) return -1;
  if (shared) tss_dbg("TSS: Found charactersets in shared memory\n");
  int rc = tss_load_compiled_image(file, data);
  if (rc == 0 && !shared) tss_offer_shared(file, SHM_IMAGE_CHARSETS, opened, st, data);
  return rc;
}

int tss_load_compiled_image(const char* file, const std::vector<unsigned char>& data) {
  std::vector<checked_set> staged;
  int count = 0;
  if (!parse_file(file, data, staged, &count)) return -1;

  auto* table = static_cast<charset_table*>(tss_alloc(sizeof(charset_table)));
  if (!table) return -1;
  table->count = count;
  for (const checked_set& st : staged) {
    if (st.refused) {
      tss_error("TSSread_compiled_data", TSS_WARN, TSS_E_EXPR_RULE, st.name);
      continue;
    }
    tss_charset* set = install_set(st);
    if (!set) return -1;
    table->sets[st.number] = set;
  }
  tss_charsets = table;
  tss_cur_set = nullptr;
  tss_reset_code_cache();
  tss_convtab_changed();
  return 0;
}

namespace {

// A map of the current locale that TSSsetlocale found and left to be read
// when first used (index which - 1): the name it opens by, the name its
// warning shows, and whether LOAD_UNI_MAP asked for the offer to the
// segment, all as they were at that moment.
struct deferred_map {
  std::string name;
  std::string shown;
  bool offer = false;
  bool pending = false;
};
// Made on first use: a global of strings would need a constructor at every start.
deferred_map& deferred(int which) {
  static deferred_map maps[2];
  return maps[which - 1];
}

const char* map_name(const char* name, int which) {
  const char* env = al_getenv(which == 1 ? "UNI_2_NAT" : "NAT_2_UNI");
  return env && *env ? env : name;
}

int read_unicode_map(const char* name, int which, bool offer) {
  uint16_t*& map = which == 1 ? unicode_u2n : unicode_n2u;
  map = nullptr;
  tss_convtab_changed();
  // With LOAD_UNI_MAP the map read from disk is offered to the segment for
  // the run times after this one. Each run time keeps its own converted
  // copy: nothing another run time can change is used in place.
  const size_t full = TSS_MAP_ENTRIES * 2;
  size_t got = 0;
  bool shared = false;
  auto* m = static_cast<uint16_t*>(tss_read_shared_block(name, SHM_IMAGE_UNIMAP, full, offer, &got, &shared));
  if (!m) return -1;
  if (shared) tss_dbg("UNI: Found unicode mapping table\n");
  // The file's big-endian words are turned round in place; entries the
  // file lacks stay 0, and so does one left half.
  if constexpr (std::endian::native == std::endian::little)
    for (size_t k = 0; k < got / 2; k++) m[k] = __builtin_bswap16(m[k]);
  if (got % 2) m[got / 2] = 0;
  if (got < full) std::fputs("UNI: Unable to read mapping table. \n", stderr);
  map = m;
  return 0;
}

}  // namespace

int load_unicode_map(const char* name, int which) {
  deferred(which).pending = false;
  return read_unicode_map(map_name(name, which), which, al_getenv("LOAD_UNI_MAP") != nullptr);
}

int tss_defer_unicode_map(const char* name, int which) {
  deferred_map& d = deferred(which);
  d.pending = false;
  (which == 1 ? unicode_u2n : unicode_n2u) = nullptr;
  tss_convtab_changed();
  const char* file = map_name(name, which);
  bool offer = al_getenv("LOAD_UNI_MAP") != nullptr;
  struct stat st;
  if (!tss_file_status(file, &st)) return -1;
  // A short map is read now, so that its warning comes when it always did.
  if (static_cast<uintmax_t>(st.st_size) < TSS_MAP_ENTRIES * 2u) return read_unicode_map(file, which, offer);
  d.name = file;
  d.shown = name;
  d.offer = offer;
  d.pending = true;
  return 0;
}

const uint16_t* tss_unicode_map(int which) {
  deferred_map& d = deferred(which);
  if (d.pending) {
    d.pending = false;
    if (read_unicode_map(d.name.c_str(), which, d.offer) < 0)
      tss_error("TSSsetlocale", TSS_WARN, TSS_E_OPEN_READ, d.shown.c_str());
  }
  return which == 1 ? unicode_u2n : unicode_n2u;
}

void tss_unicode_maps_clear() {
  deferred(1).pending = deferred(2).pending = false;
  unicode_u2n = unicode_n2u = nullptr;
  tss_convtab_changed();
}

int find_charset(const char* name) {
  if (!tss_charsets || !name) return -1;
  for (int k = 0; k < TSS_MAX_SETS && k < tss_charsets->count; ++k) {
    const tss_charset* s = tss_charsets->sets[k];
    if (s && s->name && std::strcmp(s->name, name) == 0) return k;
  }
  return -1;
}

tss_range* find_range_in_set(int set, uint32_t ext) { return in_ext(slot(set), ext); }
tss_range* find_range_current(uint32_t ext) { return in_ext(tss_cur_set, ext); }
tss_range* find_range_sorted(uint32_t code) { return in_int(tss_cur_set, code); }
tss_range* find_range_internal(int set, uint32_t code) { return in_int(slot(set), code); }

int find_charset_of_code(uint32_t code, tss_charset** set_out, tss_range** range_out) {
  tss_range* r = nullptr;
  if (cache_number >= 0 && (r = in_int(cache_set, code))) {
    if (set_out) *set_out = cache_set;
    if (range_out) *range_out = r;
    return cache_number;
  }
  if (tss_cur_set && tss_cur_set != cache_set && (r = in_int(tss_cur_set, code))) {
    cache_set = tss_cur_set;
    cache_number = tss_cur_set->number;
  } else if (tss_charsets) {
    for (int k = 0; k < tss_charsets->count && k < TSS_MAX_SETS && !r; ++k) {
      tss_charset* s = tss_charsets->sets[k];
      if (!s || s == tss_cur_set || s == cache_set) continue;
      if ((r = in_int(s, code))) {
        cache_set = s;
        cache_number = k;
      }
    }
  }
  if (!r) {
    tss_reset_code_cache();
    if (set_out) *set_out = nullptr;
    if (range_out) *range_out = nullptr;
    return -1;
  }
  if (set_out) *set_out = cache_set;
  if (range_out) *range_out = r;
  return cache_number;
}

void tss_reset_code_cache() {
  cache_number = -1;
  cache_set = nullptr;
  ext_hit_set = int_hit_set = nullptr;
  ext_hit = int_hit = nullptr;
}

int32_t TSSnum_sets() { return tss_charsets ? tss_charsets->count : 0; }
tss_charset* TSSset_by_index(int set) { return slot(set); }
int TSSset_of_code(uint32_t code) { return find_charset_of_code(code, nullptr, nullptr); }

// Expression rules reach these only from sets loaded while the hooks were
// installed; other sets that use them were refused.
uint32_t range_apply_rule(uint32_t e, const tss_range* r) {
  switch (r->fwd_rule) {
    case TSS_RULE_EXPR: return tss_expr_rule_eval(r->fwd_compiled, e);
    case TSS_RULE_SUB: return e - r->fwd_op;
    case TSS_RULE_ADD: return e + r->fwd_op;
    case TSS_RULE_AND: return e & r->fwd_op;
    case TSS_RULE_OR: return e | r->fwd_op;
    default: return e;
  }
}

uint32_t range_to_internal(uint32_t e, const tss_range* r) { return range_apply_rule(e, r) + r->base; }

uint32_t range_to_external(uint32_t i, const tss_range* r) {
  uint32_t k = r->bwd_op, b = r->base;
  switch (r->bwd_rule) {
    case TSS_RULE_EXPR: return tss_expr_rule_eval(r->bwd_compiled, i - b);
    case TSS_RULE_SUB: return i - k - b;
    case TSS_RULE_ADD: return i - b + k;
    case TSS_RULE_AND: return (i - b) & k;
    case TSS_RULE_OR: return (i - b) | k;
    default: return i - b;
  }
}

uint8_t codepage_to_charset(uint32_t codepage) {
  for (const auto& e : codepages) {
    if (e.codepage == codepage) return e.charset;
    if (e.codepage > codepage) break;
  }
  return 1;
}

void charset_codepage(tss_charset* set) {
  unsigned cp = 0;
  if (set->name && std::sscanf(set->name, "CP%u", &cp) != 1) cp = 0;
  if (cp == 0 && set->description) {
    const char* p = std::strstr(set->description, "CodePage");
    if (p && std::sscanf(p, "CodePage %u", &cp) != 1) cp = 0;
  }
  set->win_charset = codepage_to_charset(cp);
}

charset_table* tss_builtin_table() {
  static tss_range range = {1, 255, 1, 255, 1, 255, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0};
  static tss_range* index[1] = {&range};
  static char name[] = "ISO88591";
  static char desc[] = "default charset";
  static tss_charset set = {0, name, desc, 1, &range, index, index, 1, 1, 0};
  static charset_table table = [] {
    charset_table t{};
    t.sets[0] = &set;
    t.count = 1;
    return t;
  }();
  return &table;
}
