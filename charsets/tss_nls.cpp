// National tables: the built-in Latin-1 contents, the reader of the table
// files under lib/nlsinf, the byte tests and the weight comparisons.
#include "charsets/tss_nls.h"
#include "charsets/tss.h"
#include "charsets/tss_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Weights of 0x40-0x7F and 0xC0-0xFF; 0x00-0x3F weigh their own value and
// 0x80-0xBF their value + 62.
constexpr unsigned char weights_40[64] = {
    64,  65,  73,  74,  76,  78,  83,  84,  85,  86,  91,  92,  93,  94,  95,  97,   //
    104, 105, 106, 107, 108, 109, 114, 115, 116, 117, 119, 121, 122, 123, 124, 125,  //
    126, 127, 135, 136, 138, 140, 145, 146, 147, 148, 153, 154, 155, 156, 157, 159,  //
    166, 167, 168, 169, 171, 172, 177, 178, 179, 180, 183, 185, 186, 187, 188, 189};
// Accented letters sort right after their base letter: 'A' weighs 65, 0xC0 to 0xC6 weigh 66 to 72,
// and 'B' weighs 73. Capitals come before small letters, with 'Z' at 119 and 'a' at 127. The signs
// 0xD7 and 0xF7 take the two highest weights, 254 and 255.
constexpr unsigned char weights_c0[64] = {
    66,  67,  68,  69,  70,  71,  72,  75,  79,  80,  81,  82,  87,  88,  89,  90,   //
    77,  96,  98,  99,  100, 101, 102, 254, 103, 110, 111, 112, 113, 118, 120, 170,  //
    128, 129, 130, 131, 132, 133, 134, 137, 141, 142, 143, 144, 149, 150, 151, 152,  //
    139, 158, 160, 161, 162, 163, 164, 255, 165, 173, 174, 175, 176, 181, 184, 182};

// Evaluated at compile time. Bytes that are not letters keep 0 in upper and lower, and both class
// sets stay empty until TSSdefault_classes fills them.
constexpr nls_tables builtin_tables() {
  nls_tables t{};
  for (int b = 0; b < 256; ++b) {
    // In Latin-1 a small letter lies 0x20 above its capital, so 0xE0 pairs with 0xC0. 0xF7 and
    // 0xD7 are the division and multiplication signs inside the letter ranges and must be left
    // out.
    bool lower_letter = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
    bool upper_letter = (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
    if (lower_letter) {
      t.upper[b] = static_cast<unsigned char>(b - 0x20);
      t.lower[b] = static_cast<unsigned char>(b);
    } else if (upper_letter) {
      t.upper[b] = static_cast<unsigned char>(b);
      t.lower[b] = static_cast<unsigned char>(b + 0x20);
    } else if (b == 0xDF || b == 0xFF) {
      // These two small letters have no capital within Latin-1. Mapping them to themselves makes
      // both TSSislower_byte and TSSisupper_byte return 0.
      t.upper[b] = t.lower[b] = static_cast<unsigned char>(b);
    }
    if (b < 0x40) t.weight[b] = static_cast<unsigned char>(b);
    else if (b < 0x80) t.weight[b] = weights_40[b - 0x40];
    else if (b < 0xC0) t.weight[b] = static_cast<unsigned char>(b + 62);
    else t.weight[b] = weights_c0[b - 0xC0];
  }
  return t;
}

constexpr nls_tables builtin = builtin_tables();

// The "%255s" widths in data_pair depend on this size: 255 characters plus the terminator. Change
// them together.
constexpr size_t LINE_MAX_BYTES = 256;

// Holds the debug bit and at most one section bit. Selecting a section clears the other section
// bits first.
uint32_t state = 0;
int line_no = 0;
std::string file_name;
bool classes_done = false;

inline unsigned char ub(char c) { return static_cast<unsigned char>(c); }

// The upper three bits of b choose the word and the lower five the bit: byte 65 is bit 1 of word
// 2.
inline bool bit(const uint32_t* set, unsigned char b) { return (set[b >> 5] >> (b & 31)) & 1u; }
inline void set_bit(uint32_t* set, unsigned char b, int on) {
  if (on) set[b >> 5] |= 1u << (b & 31);
  else set[b >> 5] &= ~(1u << (b & 31));
}

void nls_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void nls_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

bool starts(const char* line, const char* word) { return std::strncmp(line, word, std::strlen(word)) == 0; }

// Decodes one escaped word; true when it gives exactly one byte.
bool decode_byte(const char* word, unsigned char* out) {
  char buf[LINE_MAX_BYTES];
  if (al_unescape(word, buf, sizeof buf) != 1) return false;
  *out = ub(buf[0]);
  return true;
}

void bad_line() { tss_error("read_iso_tables", TSS_WARN, TSS_E_FONT_LINE, line_no, file_name.c_str()); }

// In the sort section the pair is a byte and its weight; otherwise it is a small letter and its
// capital. Both words must decode to one byte each before any table is touched.
void data_pair(const char* line) {
  char w1[LINE_MAX_BYTES], w2[LINE_MAX_BYTES];
  unsigned char a, b;
  if (std::sscanf(line, "%255s %255s", w1, w2) != 2 || !decode_byte(w1, &a) || !decode_byte(w2, &b)) {
    bad_line();
    return;
  }
  bool debug = state & NLS_DEBUG;
  if (state & NLS_SORT) {
    tss_nls.weight[a] = b;
    if (debug) nls_print("%3d=%3d\n", a, b);
    return;
  }
  // Four entries are set so that the mapping works both ways and each letter is its own form in
  // its own case. For 0x61 and 0x41, upper[0x61] becomes 0x41 and lower[0x41] becomes 0x61.
  if (a != b) {
    tss_nls.upper[a] = b;
    tss_nls.lower[b] = a;
    tss_nls.upper[b] = b;
    tss_nls.lower[a] = a;
    if (debug) nls_print("L=%3d, U=%3d\n", a, b);
  } else {
    // A byte paired with itself loses its case entries and then maps to itself. The entries of a
    // former partner are not changed.
    tss_nls.upper[a] = 0;
    tss_nls.lower[a] = 0;
    if (debug) nls_print("L=%3d, U=%3d (clearing entry)\n", a, b);
  }
}

void data_class(const char* line) {
  unsigned char c;
  if (!decode_byte(line, &c)) {
    bad_line();
    return;
  }
  bool space = state & NLS_SPACE;
  set_bit(space ? tss_nls.space : tss_nls.digit, c, 1);
  if (state & NLS_DEBUG) nls_print(space ? "S=%3d\n" : "D=%3d\n", c);
}

// Clears only the tables of the section being read, and none outside a section. After clearing the
// weights, a byte that gets no new weight counts as the end of s1 in TSSweight_ncmp.
void clear_section() {
  if (state & NLS_DEBUG) nls_print("Clearing...\n");
  if (state & NLS_SHIFT) {
    std::memset(tss_nls.upper, 0, sizeof tss_nls.upper);
    std::memset(tss_nls.lower, 0, sizeof tss_nls.lower);
  }
  if (state & NLS_SORT) std::memset(tss_nls.weight, 0, sizeof tss_nls.weight);
  if (state & NLS_SPACE) std::memset(tss_nls.space, 0, sizeof tss_nls.space);
  if (state & NLS_DIGIT) std::memset(tss_nls.digit, 0, sizeof tss_nls.digit);
}

constexpr uint32_t SECTIONS = NLS_SHIFT | NLS_SORT | NLS_DIGIT | NLS_SPACE;

struct section {
  const char* word;
  uint32_t bit;
  const char* debug_text;
};
constexpr section sections[] = {
    {"(shift)", NLS_SHIFT, "Reading shift table...\n"},
    {"(sort)", NLS_SORT, "Reading sort table...\n"},
    {"(space)", NLS_SPACE, "Reading space table...\n"},
    {"(digit)", NLS_DIGIT, "Reading digit table...\n"},
};

// Applies every line of a file image.
void read_table_image(const std::vector<unsigned char>& data) {
  line_no = 0;
  for (const std::string& line : tss_split_lines(data, LINE_MAX_BYTES)) {
    ++line_no;
    read_iso_tables(line.c_str());
  }
}

// Reads the first file of a ';'-list that opens; false when none does.
bool read_table_file(const std::string& names) {
  std::vector<unsigned char> data;
  std::string opened;
  if (!tss_read_file(names.c_str(), data, &opened)) return false;
  // Set before the lines are applied, because bad_line and the debug messages name the file that
  // was really opened from the list.
  file_name = opened;
  read_table_image(data);
  return true;
}

// A name from a setting or the environment that goes into a path.
bool plain_file_name(const char* name) {
  // Refusing '/' keeps the name inside lib/nlsinf, and refusing ';' keeps it from adding entries
  // to the file list that tss_read_file receives.
  if (!name || !*name || name[0] == '.') return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = ub(*p);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// "lib/nlsinf/${VAR};lib/nlsinf/<fallback>", without the first element when
// the variable is unset or names no plain file.
std::string table_list(const char* var, const char* fallback) {
  // With SORT_TABLE set to my.tab the list is "lib/nlsinf/my.tab;lib/nlsinf/sort.tab", so the
  // fallback is used when the user's file does not open.
  std::string list;
  const char* v = al_getenv(var);
  if (v && *v) {
    if (plain_file_name(v)) list = std::string("lib/nlsinf/") + v + ";";
    else tss_error("read_nls_tables", TSS_WARN, TSS_E_OPEN, v);
  }
  return list + "lib/nlsinf/" + fallback;
}

void print_tables() {
  nls_print("Final result after loading the tables:\n");
  nls_print("----+-----+---------+--------+---\n");
  nls_print("CH# | WGT | LOWER   | UPPER  + SD\n");
  nls_print("----+-----+---------+--------+---\n");
  for (int b = 0; b < 256; ++b) {
    unsigned char lo = tss_nls.lower[b], up = tss_nls.upper[b];
    // An entry of 0 is printed as a blank, since %c would otherwise write a zero byte into the
    // output.
    nls_print("%3d | %3d | %3d (%c) | %3d (%c) | %c%c\n", b, tss_nls.weight[b], lo, lo ? lo : ' ', up, up ? up : ' ',
              bit(tss_nls.space, static_cast<unsigned char>(b)) ? 's' : ' ',
              bit(tss_nls.digit, static_cast<unsigned char>(b)) ? 'd' : ' ');
  }
}

}  // namespace

nls_tables tss_nls = builtin;

void read_iso_tables(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  bool debug = state & NLS_DEBUG;
  if (starts(line, "(debug on)")) {
    if (!debug) {
      state |= NLS_DEBUG;
      nls_print("Debug set on for %s\n", file_name.c_str());
    }
    return;
  }
  if (starts(line, "(debug off)")) {
    if (debug) {
      state &= ~NLS_DEBUG;
      nls_print("Debug set off for %s\n", file_name.c_str());
    }
    return;
  }
  // Words in parentheses are tried before data, and only their beginning has to match. The new
  // section replaces the previous one, while the debug bit is kept.
  for (const section& s : sections)
    if (starts(line, s.word)) {
      state = (state & ~SECTIONS) | s.bit;
      if (debug) nls_print("%s", s.debug_text);
      return;
    }
  if (starts(line, "(clear)")) {
    clear_section();
    return;
  }
  if (starts(line, "(end)")) {
    state &= ~SECTIONS;
    return;
  }
  if (!*line || *line == '#') return;
  // Data lines outside a section are ignored without a message, for example those after "(end)".
  if (state & (NLS_SHIFT | NLS_SORT)) data_pair(line);
  else if (state & (NLS_SPACE | NLS_DIGIT)) data_class(line);
}

// The default classes are added once, on the first call, even for a null locale. The locale's own
// file comes next; the shift and sort files are read only if that file was not read.
void read_nls_tables(const char* locale) {
  if (!classes_done) {
    TSSdefault_classes();
    classes_done = true;
  }
  if (!locale) return;
  bool read = false;
  if (plain_file_name(locale)) {
    read = read_table_file(std::string("lib/nlsinf/") + locale);
  } else {
    tss_error("read_nls_tables", TSS_WARN, TSS_E_OPEN, locale);
  }
  if (!read) {
    std::string shift = table_list("SH_TABLE", "shift.tab");
    std::string sort = table_list("SORT_TABLE", "sort.tab");
    uint32_t keep = state;
    // Presetting the section lets a shift file begin with data lines and no "(shift)" heading. The
    // earlier state returns only when no file opened; otherwise the state the file left behind
    // stays.
    state = NLS_SHIFT;
    if (!read_table_file(shift)) state = keep;
    keep = state;
    state = NLS_SORT;
    if (!read_table_file(sort)) state = keep;
  }
  if (state & NLS_DEBUG) print_tables();
}

// Only sets bits, so further bytes that a table file or a setter has put into a class remain
// there.
void TSSdefault_classes() {
  for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) set_bit(tss_nls.space, c, 1);
  for (unsigned char c = '0'; c <= '9'; ++c) set_bit(tss_nls.digit, c, 1);
}

void TSSreset_classes() { TSSdefault_classes(); }

// A byte is a small letter when its capital is another byte. An entry of 0 means no partner, so
// digits give 0.
int TSSislower_byte(unsigned char b) { return tss_nls.upper[b] && tss_nls.upper[b] != b ? 1 : 0; }
int TSSisupper_byte(unsigned char b) { return tss_nls.lower[b] && tss_nls.lower[b] != b ? 1 : 0; }
int TSSisspace_byte(unsigned char b) { return bit(tss_nls.space, b) ? 1 : 0; }
int TSSisdigit_byte(unsigned char b) { return bit(tss_nls.digit, b) ? 1 : 0; }
unsigned char TSStoupper_byte(unsigned char b) { return tss_nls.upper[b] ? tss_nls.upper[b] : b; }
unsigned char TSStolower_byte(unsigned char b) { return tss_nls.lower[b] ? tss_nls.lower[b] : b; }
unsigned char TSSweight_byte(unsigned char b) { return tss_nls.weight[b]; }
void TSSset_space_bit(unsigned char b, int on) { set_bit(tss_nls.space, b, on); }
void TSSset_digit_bit(unsigned char b, int on) { set_bit(tss_nls.digit, b, on); }

// Stops where either string ends, so a cleared weight table never reads
// past the shorter one.
int TSSweight_strncmp(const char* s1, const char* s2, int32_t n) {
  const unsigned char* w = tss_nls.weight;
  for (int32_t k = 0; k < n; ++k) {
    unsigned char a = ub(s1[k]), b = ub(s2[k]);
    int d = w[a] - w[b];
    if (d != 0 || a == 0 || b == 0) return d;
  }
  return 0;
}

int TSSweight_ncmp(const char* s1, const char* s2, int32_t len1, int32_t len2) {
  const unsigned char* w = tss_nls.weight;
  int r = 0;
  int32_t k = 0;
  for (; k < len1; ++k) {
    r = w[ub(s1[k])];
    // The test is on the weight, not the byte value. With the built-in weights only byte 0 weighs
    // 0.
    if (r == 0) break;
    if (k >= len2) return r;  // s2 ran out first
    r -= w[ub(s2[k])];
    if (r != 0) return r;
  }
  // r is 0 on every path to here, because any difference has already returned. With the built-in
  // weights, "ab" against "abc" leaves the loop at k = 2 and gives 0 - 99 = -99, while "abc"
  // against "ab" returns 136, the weight of 'c', inside the loop.
  if (k >= len2) return r;
  return r - ub(s2[k]);
}

int TSSweight_casecmp(const char* s1, const char* s2) {
  const unsigned char* w = tss_nls.weight;
  for (size_t k = 0;; ++k) {
    unsigned char a = ub(s1[k]), b = ub(s2[k]);
    // The two sides are lowered differently: with the built-in tables 0xC0 in s1 becomes 0xE0 and
    // matches 0xE0 in s2, while bytes of s2 above 'Z' are taken as they are.
    unsigned char lb = b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 0x20) : b;
    int d = w[TSStolower_byte(a)] - w[lb];
    if (d != 0 || a == 0 || b == 0) return d;
  }
}

// classes_done must be cleared along with the tables: the built-in contents have empty class sets,
// and the next read_nls_tables has to fill them again.
void tss_nls_reset() {
  tss_nls = builtin;
  state = 0;
  line_no = 0;
  file_name.clear();
  classes_done = false;
}
