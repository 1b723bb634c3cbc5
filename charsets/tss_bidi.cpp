// Right-to-left text: the right-to-left test, the category table and the
// two reorderings (level resolution, and the old two-step method).
#include "charsets/tss_bidi.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_int.h"
#include "charsets/tss_locale.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// This bit is ORed onto a category. Stored categories end at 10, so it never collides with one,
// and base_cat gets the category back.
constexpr uint8_t NO_DIRECTION = 0x80;  // neutral run that no side gave a direction
constexpr int32_t MAX_LEVEL = 15;
constexpr int MAX_FEATURES = 256;

// Indexed by the category value, so the order must follow tss_bidi_cat. The debug output reads it
// without a range check.
const char* const cat_names[] = {"L", "R", "EN", "ES", "ET", "AN", "CS", "B", "SS", "WS", "ON"};

// The default table; the last five rows hold four-byte characters.
const tss_bidi_range default_table[] = {
    {0x09, 0x09, TSS_BIDI_SS},
    {0x20, 0x20, TSS_BIDI_WS},
    {0x23, 0x25, TSS_BIDI_ET},
    {0x26, 0x26, TSS_BIDI_L},
    {0x2B, 0x2B, TSS_BIDI_ET},
    {0x2C, 0x2C, TSS_BIDI_CS},
    {0x2D, 0x2D, TSS_BIDI_ET},
    {0x2E, 0x2F, TSS_BIDI_ES},
    {0x30, 0x39, TSS_BIDI_EN},
    {0x3A, 0x3A, TSS_BIDI_CS},
    {0x40, 0x5A, TSS_BIDI_L},
    {0x61, 0x7A, TSS_BIDI_L},
    {0x80, 0x9F, TSS_BIDI_SS},
    {0xA0, 0xA0, TSS_BIDI_WS},
    {0xA2, 0xA5, TSS_BIDI_ET},
    {0xB0, 0xB1, TSS_BIDI_EN},
    {0xB9, 0xB9, TSS_BIDI_EN},
    {0xC0, 0xD6, TSS_BIDI_L},
    {0xD8, 0xF6, TSS_BIDI_L},
    {0xF8, 0xFF, TSS_BIDI_L},
    {0x9B212121, 0x9B217E7E, TSS_BIDI_L},
    {0x9B2321A1, 0x9B2321DF, TSS_BIDI_L},
    {0x9B25A1A1, 0x9B25FEFE, TSS_BIDI_L},
    {0x9B27A140, 0x9B27F9D5, TSS_BIDI_L},
    {0x9B3021E0, 0x9B3021FA, TSS_BIDI_R},
};
constexpr int32_t DEFAULT_COUNT = static_cast<int32_t>(sizeof default_table / sizeof default_table[0]);
static_assert(DEFAULT_COUNT == 25);

// The pointer and the count describe one table and must change together. lookup needs its ranges
// sorted and free of overlaps.
const tss_bidi_range* table = default_table;
int32_t table_count = DEFAULT_COUNT;
tss_bidi_range* constructed = nullptr;  // owned; the current table when set

// Binary search over inclusive ranges. In the default table 0x2E is compared with the records at
// 12, 5, 8 and 6 before it hits record 7 (0x2E-0x2F), which is ES. An empty table gives ON for
// every code.
int lookup(const tss_bidi_range* t, int32_t count, tss_wc c) {
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (c < t[mid].from) hi = mid - 1;
    else if (c > t[mid].to) lo = mid + 1;
    else return t[mid].cat;
  }
  return TSS_BIDI_ON;
}

// Category of an external code from the direction of its range's font.
int font_category(tss_wc c) {
  // Font 1 stands when the set is single-byte or no range holds the code. Font numbers start at 1,
  // hence the font - 1 when the direction is read.
  int font = 1;
  if (!TSSsingle_byte()) {
    const tss_range* r = find_range_current(c);
    if (r) font = r->font;
  }
  int32_t dir = -1;
  if (font >= 1 && font <= tss_cur_locale.font_count && tss_cur_locale.fonts)
    dir = tss_cur_locale.fonts[font - 1].direction;
  if (dir == 1) return TSS_BIDI_R;
  if (dir == 0) return TSS_BIDI_L;
  // A font without a direction of 0 or 1, or a font number outside the locale's list, leaves the
  // decision to the default table.
  return lookup(default_table, DEFAULT_COUNT, c);
}

// The bytes of a text as wide characters, at most cap - 1 of them. Unlike
// the library's conversion, a lead byte without three non-zero bytes after
// it stays a character of its own, so that nothing of the text is lost.
int32_t to_wide(tss_wc* w, const char* s, int32_t n, int32_t cap) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  int32_t k = 0, i = 0;
  while (k < cap - 1 && i < n && p[i]) {
    // The length test comes first, so the four-byte test is made only with four bytes left. A text
    // ending in 0x9B 0x41 gives two characters, 0x9B and 0x41.
    if (p[i] == TSS_LEAD && n - i >= 4 && al_quad_at(p + i)) {
      w[k++] = al_quad_value(p + i);
      i += 4;
    } else {
      w[k++] = p[i++];
    }
  }
  w[k] = 0;
  return k;
}

// Writes k wide characters as bytes and terminates; the bytes written.
int32_t from_wide(char* out, const tss_wc* w, int32_t k) {
  int32_t o = 0;
  for (int32_t i = 0; i < k; ++i) o += TSSwc2mbs(out + o, w[i]);
  out[o] = '\0';
  return o;
}

// Feeds the escape state machine one character. The caller keeps state and count and must pass the
// characters in text order, each once. Codes of 256 and above are never part of a sequence and
// leave the state as it is.
bool in_escape(tss_wc c, int& state, int& count) {
  return c < 256 && TSSesc_state(static_cast<unsigned char>(c), &state, &count) != 0;
}

tss_wc mirror(tss_wc c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
  }
}

// ---- level resolution ----

struct work_block {
  // Three parallel arrays: the same index means the same character, so whatever moves a character
  // must move its level and category too.
  tss_wc wc[TSS_WBUF];
  int32_t level[TSS_WBUF];
  int32_t cat[TSS_WBUF];
  int32_t len;
};

inline int base_cat(int32_t c) { return c & ~NO_DIRECTION; }
// SS and B are not neutral, and neither is a category that carries NO_DIRECTION, because the
// comparison is with the bare value.
inline bool neutral(int32_t c) { return c == TSS_BIDI_WS || c == TSS_BIDI_ON; }

void trace(const char* title, const work_block& k) {
  if (!tss_debug) return;
  tss_dbg("%s\n", title);
  for (int32_t i = 0; i < k.len; ++i) {
    tss_wc c = k.wc[i];
    tss_dbg("%3c", c >= 0x20 && c < 0x7F ? static_cast<int>(c) : '.');
  }
  tss_dbg("\n");
  for (int32_t i = 0; i < k.len; ++i) tss_dbg("%3s", cat_names[base_cat(k.cat[i])]);
  tss_dbg("\n");
  for (int32_t i = 0; i < k.len; ++i) tss_dbg("%3d", static_cast<int>(k.level[i]));
  tss_dbg("\n");
}

// Sets the starting levels: 1, which is odd and so right-to-left, for ordinary characters, and 0
// for feature codes and the bytes of escape sequences. With category SS an escape byte is never
// raised later, so the reordering leaves it in place and handles the text on each side separately.
void resolve_explicit_levels(work_block& k) {
  int state = 0, count = 0;
  for (int32_t i = 0; i < k.len; ++i) {
    tss_wc c = k.wc[i];
    if (in_escape(c, state, count)) {
      k.level[i] = 0;
      k.cat[i] = TSS_BIDI_SS;
    } else {
      k.level[i] = c < 256 && tss_is_feature(static_cast<unsigned char>(c)) ? 0 : 1;
      k.cat[i] = TSSbidi_category(c);
    }
  }
  trace("after resolve_explicit_levels", k);
}

// A single separator between two numbers of the same kind joins them: in "1,2" the comma becomes
// EN, while in "1,,2" neither comma has numbers on both sides. The first and last characters have
// only one neighbour and are passed over.
void change_seperators(work_block& k) {
  int32_t* t = k.cat;
  for (int32_t i = 1; i + 1 < k.len; ++i) {
    if (t[i - 1] == TSS_BIDI_EN && t[i + 1] == TSS_BIDI_EN && (t[i] == TSS_BIDI_ES || t[i] == TSS_BIDI_CS))
      t[i] = TSS_BIDI_EN;
    else if (t[i] == TSS_BIDI_CS && t[i - 1] == TSS_BIDI_AN && t[i + 1] == TSS_BIDI_AN)
      t[i] = TSS_BIDI_AN;
  }
}

void change_terminators(work_block& k) {
  int32_t* t = k.cat;
  auto plain = [](int32_t c) {
    return c == TSS_BIDI_WS || c == TSS_BIDI_CS || c == TSS_BIDI_ES || c == TSS_BIDI_L || c == TSS_BIDI_R ||
           c == TSS_BIDI_ON;
  };
  // Start of the open run of ET, or -1. A run is settled by the first character after it, so one
  // that reaches the end of the text keeps its category here.
  int32_t start = -1;
  for (int32_t i = 0; i < k.len; ++i) {
    if (t[i] == TSS_BIDI_ET) {
      if (start < 0) start = i;
      continue;
    }
    if (start < 0) continue;
    if (start > 0) {  // a run at the start of the text stays as it is
      // p and c are the categories just before and after the run. With the default table, "5-3"
      // has EN on both sides and the hyphen becomes EN; in "a $5" the blank before the dollar sign
      // is plain, so the sign becomes ON. With no EN beside it the run is left alone.
      int32_t p = t[start - 1], c = t[i], to = -1;
      if ((plain(p) && c == TSS_BIDI_EN) || (p == TSS_BIDI_EN && plain(c))) to = TSS_BIDI_ON;
      else if (p == TSS_BIDI_EN || c == TSS_BIDI_EN) to = TSS_BIDI_EN;
      if (to >= 0)
        for (int32_t j = start; j < i; ++j) t[j] = to;
    }
    start = -1;
  }
}

void resolve_weak_type(work_block& k) {
  // The rules that would turn EN after L into L are left out on purpose.
  trace("resolve_weak_type: after change_euro_numbers", k);
  change_seperators(k);
  trace("resolve_weak_type: after change_seperators", k);
  change_terminators(k);
  trace("resolve_weak_type: after change_terminators", k);
  // Leftover separators and terminators become ON so that resolve_neutrals picks them up. This has
  // to come last, because both steps above still test for ES, CS and ET.
  for (int32_t i = 0; i < k.len; ++i)
    if (k.cat[i] == TSS_BIDI_ET || k.cat[i] == TSS_BIDI_ES || k.cat[i] == TSS_BIDI_CS) k.cat[i] = TSS_BIDI_ON;
  trace("after resolve_weak_type", k);
}

// Gives each run of WS and ON the direction its two neighbours agree on, or that of its own level
// when they differ. At level 1 the blank in "a b" becomes L, but a blank between a Latin and a
// Hebrew letter becomes R.
void resolve_neutrals(work_block& k) {
  int32_t last_strong = -1;
  for (int32_t i = 0; i < k.len;) {
    int32_t t = k.cat[i];
    if (!neutral(t)) {
      if (t == TSS_BIDI_L || t == TSS_BIDI_R) last_strong = t;
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < k.len && neutral(k.cat[j])) ++j;
    int32_t e = (k.level[i] & 1) ? TSS_BIDI_R : TSS_BIDI_L;
    auto direction = [&](int32_t side) -> int32_t {
      if (side < 0) return e;  // the text's end
      if (side == TSS_BIDI_L || side == TSS_BIDI_R) return side;
      // A European number has no direction of its own and takes that of the last L or R before the
      // run, or the level's direction if there was none.
      if (side == TSS_BIDI_EN) return last_strong >= 0 ? last_strong : e;
      if (side == TSS_BIDI_AN) return TSS_BIDI_R;
      // What remains, such as SS from an escape sequence, gives no direction.
      return -1;
    };
    int32_t a = direction(i > 0 ? k.cat[i - 1] : -1);
    int32_t b = direction(j < k.len ? k.cat[j] : -1);
    int32_t to;
    // Only the flag in this value matters: the loop below adds it to each character's own
    // category, so a mixed run of WS and ON stays mixed.
    if (a < 0 && b < 0) to = k.cat[i] | NO_DIRECTION;
    else to = a == b ? a : e;
    for (int32_t m = i; m < j; ++m) k.cat[m] = (to & NO_DIRECTION) ? (k.cat[m] | NO_DIRECTION) : to;
    i = j;
  }
  trace("after resolve_neutrals", k);
}

// Raises the starting levels by category. At level 1, L and numbers go to 2 while R stays; at
// level 0, R goes to 1 and AN to 2. Two Hebrew letters followed by "12" get the levels 1 1 2 2.
void resolve_implicit_levels(work_block& k) {
  auto raise = [&](int32_t i, int32_t by) {
    k.level[i] += by;
    if (k.level[i] > MAX_LEVEL) k.level[i] = MAX_LEVEL;
  };
  int32_t en_start = -1;  // open run of EN at an even level
  for (int32_t i = 0; i < k.len; ++i) {
    int32_t t = k.cat[i];
    bool even = (k.level[i] & 1) == 0;
    bool in_en_run = even && t == TSS_BIDI_EN;
    if (en_start >= 0 && !in_en_run) {
      // A closed EN run at an even level is raised by 2 unless an L stands right before it; then
      // it keeps the level of that text.
      if (!(en_start > 0 && k.cat[en_start - 1] == TSS_BIDI_L))
        for (int32_t j = en_start; j < i; ++j) raise(j, 2);
      en_start = -1;
    }
    // Neutrals without a direction keep their starting level.
    if (t & NO_DIRECTION) continue;
    if (!even) {
      if (t == TSS_BIDI_L || t == TSS_BIDI_EN || t == TSS_BIDI_AN) raise(i, 1);
    } else if (t == TSS_BIDI_R) {
      raise(i, 1);
    } else if (t == TSS_BIDI_AN) {
      raise(i, 2);
    } else if (in_en_run && en_start < 0) {
      en_start = i;
    }
  }
  trace("after resolve_implicit_levels", k);
}

// Reverses the half-open range from..to, keeping levels and categories with their characters.
// Brackets are exchanged at each swap, so one that is swapped in two passes gets its first form
// back.
void reverse_run(work_block& k, int32_t from, int32_t to) {
  int32_t a = from, b = to - 1;
  for (; a < b; ++a, --b) {
    tss_wc c = k.wc[a];
    k.wc[a] = mirror(k.wc[b]);
    k.wc[b] = mirror(c);
    int32_t l = k.level[a];
    k.level[a] = k.level[b];
    k.level[b] = l;
    int32_t t = k.cat[a];
    k.cat[a] = k.cat[b];
    k.cat[b] = t;
  }
  // The run now counts as one level lower, so the next pass takes it together with neighbours
  // already at that level.
  for (int32_t m = from; m < to; ++m) --k.level[m];
}

// Works from the highest level down to the lowest odd one, reversing each stretch at or above the
// current level. For Hebrew letters A B and "12" with levels 1 1 2 2, pass 2 gives A B 2 1 and
// pass 1 gives 1 2 B A.
void reorder_resolved_levels(work_block& k) {
  if (k.len > 0) {
    int32_t hi = k.level[0], lo = k.level[0];
    for (int32_t i = 1; i < k.len; ++i) {
      if (k.level[i] > hi) hi = k.level[i];
      if (k.level[i] < lo) lo = k.level[i];
    }
    // When every level is 2, as in purely Latin text, this gives 3, no pass runs and the text
    // stays as it is.
    int32_t lowest_odd = (lo & 1) ? lo : lo + 1;
    for (int32_t level = hi; level >= lowest_odd; --level)
      for (int32_t i = 0; i < k.len;) {
        if (k.level[i] < level) {
          ++i;
          continue;
        }
        int32_t j = i;
        while (j < k.len && k.level[j] >= level) ++j;
        reverse_run(k, i, j);
        i = j;
      }
  }
  trace("after reorder_resolved_levels", k);
}

}  // namespace

const char* tss_bidi_cat_name(int cat) {
  return cat >= 0 && cat <= TSS_BIDI_ON ? cat_names[cat] : "??";
}

int TSSbidi_on() { return (tss_cur_locale.flags & TSS_LOC_BIDI) ? 1 : 0; }

int TSSiswrtl(tss_wc c) {
  // The old method looks only at this fixed byte range and never asks the loaded sets.
  if (TSSold_bidi()) return c >= 0xE0 && c <= 0xFA ? 1 : 0;
  if (c < 0x80 || tss_is_reserved(c)) return 0;
  // The current set decides for the codes it holds; other codes belong to
  // whichever loaded set holds them.
  if (tss_cur_set && find_range_sorted(c)) return (tss_cur_set->flags & TSS_SET_RTL) ? 1 : 0;
  tss_charset* set = nullptr;
  if (find_charset_of_code(c, &set, nullptr) < 0 || !set) return 0;
  return (set->flags & TSS_SET_RTL) ? 1 : 0;
}

int TSSmbs_hasbidi(const char* s, int32_t limit) {
  if (!s) return 0;
  // The limit counts bytes here, but characters in TSSwcs_hasbidi. A lead byte without a complete
  // character after it is tested by itself.
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  for (int32_t i = 0; i < limit && p[i];) {
    if (p[i] == TSS_LEAD && limit - i >= 4 && al_quad_at(p + i)) {
      if (TSSiswrtl(al_quad_value(p + i))) return 1;
      i += 4;
      continue;
    }
    if (TSSiswrtl(p[i])) return 1;
    ++i;
  }
  return 0;
}

int TSSwcs_hasbidi(const tss_wc* w, int32_t limit) {
  if (!w) return 0;
  for (int32_t i = 0; i < limit && w[i]; ++i)
    if (TSSiswrtl(w[i])) return 1;
  return 0;
}

int TSSislang_bidi(const char* language) {
  return tss_ui_islang_bidi(language ? language : "");
}

int TSSbidi_category(tss_wc c) { return lookup(table, table_count, c); }

// The pointer holds only until the next TSSbidi_build_categories, which frees a constructed table.
const tss_bidi_range* TSSbidi_table(int32_t* count) {
  if (count) *count = table_count;
  return table;
}

void TSSbidi_build_categories() {
  // The default table is put back before anything is built, so a failed allocation or a locale
  // without BIDI ends with a valid table.
  std::free(constructed);
  constructed = nullptr;
  table = default_table;
  table_count = DEFAULT_COUNT;
  bool build = TSSbidi_on() && tss_cur_locale.int_factor != 4;
  if (build) {
    uint8_t cats[256];
    int32_t records = 0;
    // Counts the records the second loop will write: one wherever a category other than ON starts
    // or changes. L L ON L needs two. The test for c == 1 keeps cats[0], which is never set, from
    // being read.
    for (int c = 1; c < 256; ++c) {
      cats[c] = static_cast<uint8_t>(font_category(static_cast<tss_wc>(c)));
      if (cats[c] != TSS_BIDI_ON && (c == 1 || cats[c] != cats[c - 1])) ++records;
    }
    // At least one record is requested, because malloc(0) may return null and would look like a
    // failure.
    constructed = static_cast<tss_bidi_range*>(std::malloc(static_cast<size_t>(records > 0 ? records : 1) *
                                                           sizeof(tss_bidi_range)));
    if (constructed) {
      int32_t n = 0;
      for (int c = 1; c < 256; ++c) {
        if (cats[c] == TSS_BIDI_ON) continue;
        if (n > 0 && constructed[n - 1].to == static_cast<tss_wc>(c - 1) && constructed[n - 1].cat == cats[c])
          constructed[n - 1].to = static_cast<tss_wc>(c);
        else
          constructed[n++] = {static_cast<tss_wc>(c), static_cast<tss_wc>(c), cats[c]};
      }
      // This table covers codes 1 to 255 only, so under it four-byte characters have category ON.
      table = constructed;
      table_count = n;
    }
  }
  if (tss_debug) {
    tss_dbg("Bidicategory for %s\n", constructed ? "Constructed table for BIDI" : "Default");
    for (int32_t i = 0; i < table_count; ++i)
      tss_dbg("From: %08x to: %08x cat=%2s\n", table[i].from, table[i].to, cat_names[table[i].cat]);
  }
}

void TSSbidi_reverse_tssmbs(char* out, const char* in, int32_t n) {
  if (!out) return;
  if (!in || n <= 0) {
    *out = '\0';
    return;
  }
  // The block takes about 98 KB, so it is placed on the heap rather than the stack.
  auto* k = static_cast<work_block*>(std::calloc(1, sizeof(work_block)));
  if (!k) {  // no room to reorder: the text stays in logical order
    int32_t len = static_cast<int32_t>(strnlen(in, static_cast<size_t>(n)));
    std::memmove(out, in, static_cast<size_t>(len));
    out[len] = '\0';
    return;
  }
  // The whole input is converted before anything is written to out, which is what allows out to be
  // in.
  k->len = to_wide(k->wc, in, n, TSS_WBUF);
  // Kept for the debug output, since in may have been overwritten by then.
  std::string input;
  if (tss_debug) {
    input.assign(in, strnlen(in, static_cast<size_t>(n)));
    tss_dbg("\nbefore TSSbidi_reverse_tssmbs\n");
  }
  // The phases work in place on one block, each reading the categories or levels the one before it
  // left, so their order is fixed.
  resolve_explicit_levels(*k);
  resolve_weak_type(*k);
  resolve_neutrals(*k);
  resolve_implicit_levels(*k);
  reorder_resolved_levels(*k);
  int32_t m = from_wide(out, k->wc, k->len);
  if (tss_debug) {
    tss_dbg("Input : %s\n", input.c_str());
    tss_dbg("Output: %.*s\n", static_cast<int>(m), out);
    tss_dbg("after TSSbidi_reverse_tssmbs\n");
  }
  std::free(k);
}

// Reverses the runs of characters that are not right-to-left and copies the rest in order. "ab"
// followed by Hebrew H1 H2 becomes "ba" H1 H2; TSSreverse_tssmbs then turns this into H2 H1 "ab".
// Brackets are not mirrored.
int32_t TSSbidi_wcs_visual(tss_wc* out, const tss_wc* w, int32_t limit, uint16_t* map) {
  if (!out) return 0;
  int32_t n = 0;
  if (w)
    while (n < limit && n < TSS_WBUF - 1 && w[n]) ++n;
  // Leading and trailing blanks are set aside and copied in place, so they never become part of a
  // run.
  int32_t first = 0;
  while (first < n && w[first] == ' ') ++first;
  int32_t last = n;
  while (last > first && w[last - 1] == ' ') --last;
  int32_t o = 0;
  // Runs are read backwards from w while out is being filled, so the two must not overlap.
  // Positions stay below TSS_WBUF and fit the 16-bit map.
  auto put = [&](int32_t i) {
    out[o] = w[i];
    if (map) map[o] = static_cast<uint16_t>(i);
    ++o;
  };
  // A closed run goes out reversed; a blank at its end follows it instead.
  auto flush = [&](int32_t from, int32_t to, bool keep_blank) {
    int32_t end = to;
    // Only one blank is held back: "ab" and two blanks before a Hebrew letter go out as a blank,
    // "ba" and a blank.
    if (keep_blank && end > from && w[end - 1] == ' ') --end;
    for (int32_t i = end - 1; i >= from; --i) put(i);
    if (end < to) put(to - 1);
  };
  for (int32_t i = 0; i < first; ++i) put(i);
  int state = 0, count = 0;
  int32_t run = -1;
  for (int32_t i = first; i < last; ++i) {
    tss_wc c = w[i];
    bool esc = in_escape(c, state, count);
    // Escape bytes, reserved codes and right-to-left characters end a run. A blank does not, but
    // it cannot open one either.
    if (!esc && !TSSiswrtl(c) && !tss_is_reserved(c)) {
      if (c == ' ' && run < 0) put(i);
      else if (run < 0) run = i;
      continue;
    }
    if (run >= 0) flush(run, i, true);
    run = -1;
    put(i);
  }
  // The text up to last does not end in a blank, so there is none to hold back.
  if (run >= 0) flush(run, last, false);
  for (int32_t i = last; i < n; ++i) put(i);
  out[o] = 0;
  return o;
}

int32_t TSSmbs_visual(char* out, const char* in, int32_t n) {
  if (!out) return 0;
  if (!in || n <= 0) {
    *out = '\0';
    return 0;
  }
  // The two buffers take 64 KB of stack.
  tss_wc w[TSS_WBUF], vis[TSS_WBUF];
  to_wide(w, in, n, TSS_WBUF);
  int32_t k = TSSbidi_wcs_visual(vis, w, TSS_WBUF - 1, nullptr);
  return from_wide(out, vis, k);
}

void TSSreverse_tssmbs(char* out, const char* in, int32_t n) {
  if (!out) return;
  if (!in || n <= 0) {
    *out = '\0';
    return;
  }
  const int32_t len = static_cast<int32_t>(strnlen(in, static_cast<size_t>(n)));
  std::string copy;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  // Units are written from the far end of out, which would destroy input not yet read, so
  // overlapping input is copied first. From here on the text must be read through p, not in.
  if (out <= in + len && in <= out + len) {
    copy.assign(in, static_cast<size_t>(len));
    p = reinterpret_cast<const unsigned char*>(copy.data());
  }
  // The text is a row of units: escape sequences, four-byte characters and
  // single bytes. Each unit goes out whole, the units in reverse order, so
  // a unit's place follows from the bytes after it. The feature codes take
  // their slots in the order of the text; those past the first 256 have no
  // slot (the earliest slots of the text are left out).
  auto walk = [&](auto&& unit) {
    // The state starts afresh in each walk, so both walks split the text into the same units, as
    // the placing below requires.
    int state = 0, count = 0;
    for (int32_t i = 0; i < len;) {
      if (p[i] == TSS_LEAD && len - i >= 4 && al_quad_at(p + i)) {
        unit(i, 4, false);
        i += 4;
        continue;
      }
      if (TSSesc_state(p[i], &state, &count) != 0) {
        // A sequence ends where the state machine leaves it, and at a
        // four-byte character, which never belongs to one.
        int32_t j = i + 1;
        while (j < len && state != 0 && !(p[j] == TSS_LEAD && len - j >= 4 && al_quad_at(p + j)) &&
               TSSesc_state(p[j], &state, &count) == 2)
          ++j;
        unit(i, j - i, false);
        i = j;
        continue;
      }
      unit(i, 1, tss_is_feature(p[i]));
      ++i;
    }
  };
  unsigned char features[MAX_FEATURES];
  int32_t total_features = 0;
  // The first walk only collects the feature codes. It counts beyond the array's size, so the
  // total shows how many do not fit.
  walk([&](int32_t at, int32_t, bool feature) {
    if (!feature) return;
    if (total_features < MAX_FEATURES) features[total_features] = p[at];
    ++total_features;
  });
  if (total_features > MAX_FEATURES) tss_error("TSSreverse_tssmbs", TSS_WARN, TSS_E_M45, MAX_FEATURES);
  const int32_t dropped = total_features > MAX_FEATURES ? total_features - MAX_FEATURES : 0;
  int32_t seen = 0;  // feature codes up to and including the current unit
  walk([&](int32_t at, int32_t size, bool feature) {
    if (feature) ++seen;
    // Slots still to be left out after this unit. They shorten the output ahead of it: with 258
    // feature codes two are dropped, and a first unit of one byte lands at len - 3, right before
    // the terminator.
    int32_t later_dropped = dropped - seen > 0 ? dropped - seen : 0;
    // With nothing dropped and len 6, a one-byte unit at 0 goes to 5, a four-byte character at 1
    // stays at 1 and the byte at 5 goes to 0.
    int32_t place = len - at - size - later_dropped;
    if (!feature) {
      std::memcpy(out + place, p + at, static_cast<size_t>(size));
      return;
    }
    int32_t index = seen - 1;  // in text order
    if (index < dropped) return;
    // Slots are met in reverse output order, so the codes are taken from the back. For F1 x F2 the
    // slot of F1 moves to the end and receives F2, which gives F1 x F2 again. Skipping the first
    // slots keeps this index below MAX_FEATURES.
    out[place] = static_cast<char>(features[total_features - 1 - index]);
  });
  out[len - dropped] = '\0';
}

