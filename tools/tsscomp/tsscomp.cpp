// The character-set compiler: description text and charmaps in, the run
// time's set file, Unicode maps, locale file and font files out. Every
// integer goes to disk big-endian through the put helpers below.
#include "tools/tsscomp/tsscomp.h"
#include "charsets/tss.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Compiles a character-set description in memory and stores the result in a separate step. Parsing
// collects sets, locale lines and fonts; if that leaves no error, the set numbers are checked,
// ranges are expanded and verified code by code, and the bytes of the set file are appended in
// their final order, with Unicode maps for sets that name a charmap. The stages share one error
// list in the output, and success means that it is empty. Writing takes whatever the output holds,
// so it belongs after a successful compile.
const char* const TSSCOMP_CHARMAP_DIR = "/usr/share/i18n/charmaps";

namespace {

constexpr uint16_t SET_FILE_VERSION = 10;
constexpr size_t TEXT_MAX = 1023;
// Checking a range walks through its codes one by one, so this bounds the time a single range can
// take.
constexpr uint32_t MAX_ITERATED_RANGE = 1u << 24;
// Indexes run from 0 to 0xFFFE. 0xFFFF has no entry, which leaves that value free as a marker in
// the maps.
constexpr int MAP_ENTRIES = 65535;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // A longer text is cut to 1023 characters and still terminated.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// "<source>: *** Error at line N:" followed by a message of the table.
std::string at_line(const std::string& source, int line, const std::string& msg) {
  std::string s = source + ": " + format(tss_message_text(20), line);
  return s + msg;
}

// The format comes from the message table, so the arguments must match the chosen entry in number
// and type; strings are passed as C strings, since a std::string cannot go through the variable
// arguments.
std::string message(int no, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, no);
  std::vsnprintf(buf, sizeof buf, tss_message_text(no), ap);
  va_end(ap);
  return buf;
}

void put16(std::vector<unsigned char>& o, uint32_t v) {
  // Only the low 16 bits are kept, so callers must have checked the range: 0x8140 becomes 0x81,
  // 0x40.
  o.push_back(static_cast<unsigned char>(v >> 8));
  o.push_back(static_cast<unsigned char>(v));
}
void put32(std::vector<unsigned char>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<unsigned char>(v >> s));
}
void put_text(std::vector<unsigned char>& o, const std::string& t) {
  o.insert(o.end(), t.begin(), t.end());
  // The zero is the only mark of a text's end, as no length is stored.
  o.push_back(0);
}

// ---- charmap reading ----

bool read_gz(const std::string& path, std::string& out) {
  // gzopen reads a file that is not compressed unchanged, so plain and .gz charmaps take the same
  // path.
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // gzread returns 0 at the end and a negative number on an error; in the second case out may
  // already hold part of the text.
  bool ok = n == 0;
  gzclose(f);
  return ok;
}

// Parses "/xHH/xHH..." (or /dNNN, /NNN octal) with escape char `esc`.
bool parse_bytes(const char*& p, char esc, uint32_t& code, int& bytes) {
  code = 0;
  bytes = 0;
  // With "/x81/x40" the first pass gives 0x81 and the second 0x81 << 8 | 0x40 = 0x8140, with bytes
  // = 2. The pointer is left behind the last digit read.
  while (*p == esc) {
    ++p;
    unsigned v = 0;
    int base = 8, digits = 3;
    if (*p == 'x') base = 16, digits = 2, ++p;
    else if (*p == 'd') base = 10, digits = 3, ++p;
    int got = 0;
    for (; got < digits && *p; ++got, ++p) {
      int d;
      if (*p >= '0' && *p <= '9') d = *p - '0';
      else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
      else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
      else break;
      // Stops at 8 or 9 in an octal number, where the default base is 8.
      if (d >= base) break;
      v = v * base + static_cast<unsigned>(d);
    }
    // Refuses an escape without digits, a value above one byte, and a fifth byte, which would push
    // the first out of the 32-bit code.
    if (got == 0 || v > 255 || bytes == 4) return false;
    code = code << 8 | v;
    ++bytes;
  }
  // Text that does not begin with the escape character holds no code at all.
  return bytes > 0;
}

// ---- description ----

struct range_desc {
  uint32_t lo, hi;
  int bytes;
  int font;
  uint32_t base;
  // 0 to 4 are the positions in the table of rule_number; 5 stands for a pair of expressions.
  int fwd_rule, bwd_rule;
  uint32_t fwd_op, bwd_op;
  std::string fwd_expr, bwd_expr;
  // Limits the range to the codes that the set's charmap lists.
  bool defined;
  int line;
};

struct set_desc {
  int number;
  std::string name, description;
  int width;
  std::string charmap;
  std::vector<range_desc> ranges;
  int line;
};

// One range as it goes into the set file. External codes become intrinsic ones through the forward
// rule, and internal ones when the base is added. A description range with "defined" can yield
// several of these.
struct compiled_range {
  uint32_t ext_lo, ext_hi, int_lo, int_hi, intr_lo, intr_hi;
  int bytes, font;
  uint32_t base;
  int fwd_rule, bwd_rule;
  uint32_t fwd_op, bwd_op;
  std::string fwd_expr, bwd_expr;
  int line;
};

// Splits a line into words; "..." is one word (backslash escapes " and \).
bool tokenize(const std::string& line, std::vector<std::string>& words, std::string& bad) {
  words.clear();
  size_t k = 0;
  while (k < line.size()) {
    char c = line[k];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++k;
      continue;
    }
    // A # starts a comment only where a word could begin: in "a#b" it is part of the word.
    if (c == '#') break;
    std::string w;
    if (c == '"') {
      ++k;
      bool closed = false;
      while (k < line.size()) {
        char d = line[k++];
        if (d == '\\' && k < line.size()) {
          // The character after a backslash is taken as it is, so an escaped quote does not close
          // the word.
          w += line[k++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          w += d;
        }
      }
      if (!closed) {
        // Puts the opening quote back, so the report shows the word as it was typed.
        bad = "\"" + w;
        return false;
      }
    } else {
      while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r') w += line[k++];
    }
    // An empty pair of quotes is kept as an empty word and counts towards the number of words.
    words.push_back(w);
  }
  return true;
}

bool parse_number(const std::string& w, uint32_t& v) {
  if (w.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes 0x and octal forms too. v is set after the checks and stays unchanged on failure.
  unsigned long long x = std::strtoull(w.c_str(), &end, 0);
  if (*end || errno || x > 0xFFFFFFFFull || w[0] == '-') return false;
  v = static_cast<uint32_t>(x);
  return true;
}

int rule_number(const std::string& w) {
  // The position is the number stored in the set file and used by the cases in forward and
  // backward, so the order must not change.
  static const char* const names[] = {"none", "sub", "add", "and", "or"};
  for (int k = 0; k < 5; ++k)
    if (w == names[k]) return k;
  return -1;
}

// Names that become file names under lib/ stay plain file names.
bool plain_name(const std::string& n) {
  // Refusing a leading dot rules out "." and ".."; the slash is missing from the characters
  // allowed below, so a name cannot lead to another directory.
  if (n.empty() || n[0] == '.') return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'))
      return false;
  return true;
}

int bytes_of(uint32_t v) { return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1; }

// Gives the intrinsic code; the caller adds the base. The arithmetic wraps at 32 bits.
uint32_t forward(const compiled_range& r, uint32_t e) {
  switch (r.fwd_rule) {
    case 1: return e - r.fwd_op;
    case 2: return e + r.fwd_op;
    case 3: return e & r.fwd_op;
    case 4: return e | r.fwd_op;
    default: return e;
  }
}
// Takes an internal code back to the external one. The base has to go before a mask is applied:
// with base 0x9B010000 and no rule, 0x9B018140 gives 0x8140.
uint32_t backward(const compiled_range& r, uint32_t i) {
  switch (r.bwd_rule) {
    case 1: return i - r.bwd_op - r.base;
    case 2: return i - r.base + r.bwd_op;
    case 3: return (i - r.base) & r.bwd_op;
    case 4: return (i - r.base) | r.bwd_op;
    default: return i - r.base;
  }
}

// An internal code is one byte (not the lead, not a reserved code) or a
// four-byte character: lead byte 0x9B, no zero byte among the other three.
bool valid_internal(uint32_t i) {
  if (i < 256) return i != 0 && !(i >= 0x80 && i <= 0x9B);
  // 0x9B018140 passes with 01, 81 and 40 behind the lead; 0x9B018100 fails on its last byte.
  return (i >> 24) == 0x9B && (i & 0xFF0000) && (i & 0xFF00) && (i & 0xFF);
}

// State of one compilation. The members are initialised by position in tsscomp_compile, so their
// order matters, and out refers to the caller's object, which must outlive this one.
struct compiler {
  std::string source, charmap_dir;
  tsscomp_output& out;
  std::vector<set_desc> sets;
  std::vector<std::string> locale_lines;
  std::map<std::string, std::string> fonts;

  void error(int line, const std::string& msg) { out.errors.push_back(at_line(source, line, msg)); }

  // Goes on after a faulty line, so that one run reports as many faults as it can; the result
  // tells whether the list stayed empty.
  bool parse(const std::string& text) {
    std::vector<std::string> w;
    set_desc* cur = nullptr;
    int lineno = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
      ++lineno;
      std::string bad;
      if (!tokenize(line, w, bad)) {
        error(lineno, message(3, bad.c_str()));
        continue;
      }
      if (w.empty()) continue;
      const std::string& kw = w[0];
      if (kw == "locale") {
        // Uses the raw line instead of the words, so spacing, quotes and # signs reach the locale
        // file as written. 6 is the length of "locale".
        size_t at = line.find("locale") + 6;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::string rest = line.substr(at);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
        locale_lines.push_back(rest);
      } else if (kw == "font") {
        uint32_t width;
        if (w.size() != 4 || !parse_number(w[3], width) || !plain_name(w[1])) {
          error(lineno, message(4));
          continue;
        }
        // Further lines for the same locale are appended, giving its font file one line each.
        fonts[w[1]] += w[2] + " " + w[3] + "\n";
      } else if (kw == "set") {
        uint32_t n;
        if (cur) error(lineno, message(6));
        if (w.size() != 3 || !parse_number(w[1], n)) {
          error(lineno, message(6));
          cur = nullptr;
          continue;
        }
        if (n > 255) {
          // The set is still added, with its number clamped, so that the lines after it can be
          // checked; the error already keeps compile from running.
          error(lineno, message(15, static_cast<int>(n), 255));
          n = 255;
        }
        sets.push_back(set_desc{static_cast<int>(n), w[2], "", 1, "", {}, lineno});
        // Adding a set can move the earlier ones in memory, so cur is taken anew after each
        // push_back.
        cur = &sets.back();
      } else if (!cur) {
        error(lineno, message(3, kw.c_str()));
      } else if (kw == "end") {
        cur = nullptr;
      } else if (kw == "description") {
        std::string d;
        // Words are joined by single blanks; a description must be quoted to keep wider gaps or a
        // #.
        for (size_t k = 1; k < w.size(); ++k) d += (k > 1 ? " " : "") + w[k];
        cur->description = d;
      } else if (kw == "width") {
        uint32_t v;
        if (w.size() != 2 || !parse_number(w[1], v) || v < 1 || v > 4) error(lineno, message(13));
        else cur->width = static_cast<int>(v);
      } else if (kw == "charmap") {
        if (w.size() != 2) error(lineno, message(4));
        else cur->charmap = w[1];
      } else if (kw == "range") {
        parse_range(w, lineno, *cur);
      } else {
        error(lineno, message(3, kw.c_str()));
      }
    }
    // The text ended inside a set.
    if (cur) error(lineno, message(6));
    return out.errors.empty();
  }

  void parse_range(const std::vector<std::string>& w, int lineno, set_desc& set) {
    range_desc r{};
    r.font = 1;
    r.line = lineno;
    // The first dash separates the codes. A line with the keyword alone gives npos, which ends the
    // test below before w[1] is read.
    size_t dash = w.size() > 1 ? w[1].find('-') : std::string::npos;
    if (dash == std::string::npos || !parse_number(w[1].substr(0, dash), r.lo) ||
        !parse_number(w[1].substr(dash + 1), r.hi) || r.lo > r.hi) {
      error(lineno, message(11));
      return;
    }
    // A default from the high code, so 0x8140-0x817E has 2 bytes. The bytes option can replace it;
    // a value too small for the high code is refused later, in build.
    r.bytes = bytes_of(r.hi);
    bool have_to = false;
    uint32_t to = 0;
    for (size_t k = 2; k < w.size(); ++k) {
      const std::string& o = w[k];
      uint32_t v;
      // Reads the word after the option and moves k past it, so the loop goes on with the next
      // option.
      auto num = [&](uint32_t& dst) {
        if (k + 1 < w.size() && parse_number(w[k + 1], dst)) {
          ++k;
          return true;
        }
        return false;
      };
      // The same for a rule name and its operand. An unknown name leaves -1 in dst_rule, but the
      // whole range is then dropped.
      auto rule = [&](int& dst_rule, uint32_t& dst_op) {
        if (k + 2 < w.size() && (dst_rule = rule_number(w[k + 1])) >= 0 && parse_number(w[k + 2], dst_op)) {
          k += 2;
          return true;
        }
        return false;
      };
      bool ok = true;
      // The comma expressions store a value after its checks have passed and then yield true, so a
      // legal 0 is not taken for a failure.
      if (o == "bytes") ok = num(v) && v >= 1 && v <= 4 && (r.bytes = static_cast<int>(v), true);
      else if (o == "font") ok = num(v) && v <= 32767 && (r.font = static_cast<int>(v), true);
      else if (o == "to") ok = num(to) && (have_to = true);
      else if (o == "base") ok = num(r.base);
      else if (o == "fwd") ok = rule(r.fwd_rule, r.fwd_op);
      else if (o == "back") ok = rule(r.bwd_rule, r.bwd_op);
      else if (o == "expr") {
        ok = k + 2 < w.size();
        if (ok) {
          r.fwd_expr = w[k + 1];
          r.bwd_expr = w[k + 2];
          // Expressions replace rules given earlier on the line; the texts are stored and not
          // evaluated.
          r.fwd_rule = r.bwd_rule = 5;
          k += 2;
          ok = r.fwd_expr.size() <= TEXT_MAX && r.bwd_expr.size() <= TEXT_MAX;
        }
      } else if (o == "defined") r.defined = true;
      else ok = false;
      if (!ok) {
        error(lineno, message(14));
        return;
      }
    }
    if (have_to) {
      // The "to" option wins over base, fwd, back and expr wherever it stands on the line, because
      // it is applied after the loop.
      r.fwd_rule = r.bwd_rule = 0;
      // The difference may wrap: for 0x50-0x60 to 0x30 it is 0xFFFFFFE0, and adding 0x50 gives
      // 0x30 again.
      r.base = to - r.lo;
    }
    set.ranges.push_back(r);
  }

  // Builds the compiled ranges of one set and checks them.
  bool build(const set_desc& s, const tsscomp_charmap* cm, std::vector<compiled_range>& out_ranges) {
    std::vector<uint32_t> defined;
    if (cm)
      for (const auto& e : cm->entries) defined.push_back(e.code);
    // The search and the runs below need ascending codes without duplicates, and a charmap may
    // list a code more than once.
    std::sort(defined.begin(), defined.end());
    defined.erase(std::unique(defined.begin(), defined.end()), defined.end());
    // Remembers the count, so the result depends on this set's errors and not on those of sets
    // before it.
    size_t errs = out.errors.size();
    for (const range_desc& r : s.ranges) {
      compiled_range base{r.lo, r.hi, 0, 0, 0, 0, r.bytes, r.font, r.base, r.fwd_rule, r.bwd_rule,
                          r.fwd_op, r.bwd_op, r.fwd_expr, r.bwd_expr, r.line};
      if (r.bytes > s.width || bytes_of(r.hi) > r.bytes) {
        error(r.line, message(46));
        continue;
      }
      std::vector<std::pair<uint32_t, uint32_t>> runs;
      if (r.defined) {
        if (!cm) {
          error(r.line, message(6));
          continue;
        }
        auto it = std::lower_bound(defined.begin(), defined.end(), r.lo);
        while (it != defined.end() && *it <= r.hi) {
          // Extends the run while the next code follows directly and lies inside the range,
          // leaving the iterator on the first code after it. Codes 0x80, 0x82, 0x83 give 0x80-0x80
          // and 0x82-0x83.
          uint32_t a = *it, b = a;
          while (++it != defined.end() && *it == b + 1 && *it <= r.hi) b = *it;
          runs.emplace_back(a, b);
        }
      } else {
        runs.emplace_back(r.lo, r.hi);
      }
      for (auto [a, b] : runs) {
        compiled_range c = base;
        c.ext_lo = a;
        c.ext_hi = b;
        if (!bounds(c)) error(r.line, message(46));
        else out_ranges.push_back(c);
      }
    }
    // The set's width is its longest external character, as the run time checks.
    int widest = 0;
    for (const auto& c : out_ranges) widest = std::max(widest, c.bytes);
    if (!out_ranges.empty() && widest != s.width) error(s.line, message(6));
    // External order and overlaps, then internal overlaps.
    std::sort(out_ranges.begin(), out_ranges.end(), [](auto& x, auto& y) { return x.ext_lo < y.ext_lo; });
    // Once sorted, ranges can overlap only if some neighbours do, so comparing neighbours is
    // enough. Bounds are inclusive: 0x20-0x40 and 0x40-0x50 overlap.
    for (size_t k = 1; k < out_ranges.size(); ++k)
      if (out_ranges[k].ext_lo <= out_ranges[k - 1].ext_hi)
        error(out_ranges[k].line, message(18, out_ranges[k].ext_lo, out_ranges[k].ext_hi, out_ranges[k - 1].ext_lo,
                                          out_ranges[k - 1].ext_hi, s.name.c_str()));
    // Sorts pointers, so that out_ranges keeps the external order in which compile writes it.
    std::vector<const compiled_range*> by_int;
    for (auto& c : out_ranges) by_int.push_back(&c);
    std::sort(by_int.begin(), by_int.end(), [](auto x, auto y) { return x->int_lo < y->int_lo; });
    for (size_t k = 1; k < by_int.size(); ++k)
      if (by_int[k]->int_lo <= by_int[k - 1]->int_hi)
        error(by_int[k]->line, message(19, by_int[k]->int_lo, by_int[k]->int_hi, by_int[k - 1]->int_lo,
                                       by_int[k - 1]->int_hi, s.name.c_str()));
    return out.errors.size() == errs;
  }

  // Internal and intrinsic bounds; every code must give a valid internal
  // code that converts back to itself.
  bool bounds(compiled_range& c) {
    if (c.fwd_rule == 5) {
      // Expression rules are carried through unevaluated; the bounds are the
      // external ones.
      c.int_lo = c.intr_lo = c.ext_lo;
      c.int_hi = c.intr_hi = c.ext_hi;
      return true;
    }
    if (c.ext_hi - c.ext_lo >= MAX_ITERATED_RANGE) return false;
    uint32_t ilo = UINT32_MAX, ihi = 0, nlo = UINT32_MAX, nhi = 0;
    // The counter has 64 bits, as a 32-bit one would wrap and never end for a range up to
    // 0xFFFFFFFF.
    for (uint64_t e = c.ext_lo; e <= c.ext_hi; ++e) {
      uint32_t intr = forward(c, static_cast<uint32_t>(e));
      uint32_t i = intr + c.base;
      // Masks can lose bits: "fwd and 0x7F" turns 0xA0 into 0x20, and with no back rule 0x20
      // returns instead of 0xA0, so the range is refused.
      if (!valid_internal(i) || backward(c, i) != e) return false;
      ilo = std::min(ilo, i);
      ihi = std::max(ihi, i);
      nlo = std::min(nlo, intr);
      nhi = std::max(nhi, intr);
    }
    // A contiguous block of internal codes keeps the index searchable.
    if (static_cast<uint64_t>(ihi) - ilo != static_cast<uint64_t>(c.ext_hi) - c.ext_lo) return false;
    // The round trip proved that no two codes share an internal one, so equal spans mean there are
    // no gaps between ilo and ihi.
    c.int_lo = ilo;
    c.int_hi = ihi;
    c.intr_lo = nlo;
    c.intr_hi = nhi;
    return true;
  }

  void maps(const set_desc& s, const tsscomp_charmap& cm) {
    // Codes and values without an entry keep 0.
    std::vector<uint16_t> n2u(MAP_ENTRIES, 0), u2n(MAP_ENTRIES, 0);
    std::vector<bool> u2n_rev(MAP_ENTRIES, false), u2n_set(MAP_ENTRIES, false);
    for (const auto& e : cm.entries) {
      if (e.unicode >= MAP_ENTRIES || e.bytes > 2) continue;  // outside what 16-bit maps hold
      if (e.bytes == 1) {
        n2u[e.code] = static_cast<uint16_t>(e.unicode);
      } else {
        // Marks the lead byte: 0x8140 sets entry 0x81 to 0xFFFF. No real entry can hold that
        // value, as such Unicode values were skipped above.
        n2u[e.code >> 8] = 0xFFFF;
        if (e.code < static_cast<uint32_t>(MAP_ENTRIES)) n2u[e.code] = static_cast<uint16_t>(e.unicode);
      }
      // The reversible entry of a Unicode value wins; else the first one.
      if (!u2n_set[e.unicode] || (e.reversible && !u2n_rev[e.unicode])) {
        u2n[e.unicode] = static_cast<uint16_t>(e.code);
        u2n_set[e.unicode] = true;
        u2n_rev[e.unicode] = e.reversible;
      }
    }
    auto emit = [](const std::vector<uint16_t>& m) {
      std::vector<unsigned char> b;
      b.reserve(m.size() * 2);
      for (uint16_t v : m) put16(b, v);
      return b;
    };
    // The files are named after the set, not after its charmap.
    out.maps[s.name + ".U2N"] = emit(u2n);
    out.maps[s.name + ".N2U"] = emit(n2u);
  }

  bool compile() {
    std::vector<unsigned char>& f = out.set_file;
    // Set numbers: unique, and every slot below the count used.
    std::map<int, const set_desc*> by_number;
    for (const set_desc& s : sets) {
      // emplace keeps the set that came first, so the message can name it.
      auto [it, fresh] = by_number.emplace(s.number, &s);
      if (!fresh) error(s.line, message(16, s.number, it->second->name.c_str()));
      if (!plain_name(s.name) || s.name.size() > TEXT_MAX || s.description.size() > TEXT_MAX) error(s.line, message(6));
    }
    // With unique numbers, staying below the count is enough to leave no gap: for sets 0 and 2 the
    // count is 2, and 2 is refused.
    for (const set_desc& s : sets)
      if (s.number >= static_cast<int>(sets.size()))
        error(s.line, message(15, s.number, static_cast<int>(sets.size()) - 1));
    if (!out.errors.empty()) return false;

    f.clear();
    put16(f, SET_FILE_VERSION);
    // The count covers sets that may still fail and be skipped below; each such failure adds an
    // error, so compile then returns false.
    put16(f, static_cast<uint32_t>(sets.size()));
    f.insert(f.end(), 256 + 256 + 256 + 32 + 32, 0);
    for (const set_desc& s : sets) {
      tsscomp_charmap cm;
      bool have_cm = false;
      if (!s.charmap.empty()) {
        std::string path = s.charmap;
        // A name is looked up in the charmap directory, an absolute path is used as it is.
        if (path[0] != '/') path = charmap_dir + "/" + path;
        struct stat st;
        // The plain file is preferred to the .gz one. If neither exists, the plain path goes on
        // and the reader reports it.
        if (::stat(path.c_str(), &st) != 0 && ::stat((path + ".gz").c_str(), &st) == 0) path += ".gz";
        have_cm = tsscomp_read_charmap(path, cm, out.errors);
        if (!have_cm) continue;
      }
      std::vector<compiled_range> ranges;
      if (!build(s, have_cm ? &cm : nullptr, ranges)) continue;
      // The file has no tags or offsets, so the order and width of these fields are the format
      // itself, and the test compares them byte for byte.
      put16(f, static_cast<uint32_t>(s.number));
      put16(f, static_cast<uint32_t>(ranges.size()));
      put16(f, static_cast<uint32_t>(s.width));
      put_text(f, s.name);
      put_text(f, s.description);
      for (const compiled_range& c : ranges) {
        put32(f, c.ext_lo);
        put32(f, c.ext_hi);
        put32(f, c.int_lo);
        put32(f, c.int_hi);
        put32(f, c.intr_lo);
        put32(f, c.intr_hi);
        put16(f, static_cast<uint32_t>(c.bytes));
        put16(f, static_cast<uint32_t>(c.font));
        put32(f, c.base);
        put16(f, static_cast<uint32_t>(c.fwd_rule));
        put16(f, static_cast<uint32_t>(c.bwd_rule));
        put32(f, c.fwd_op);
        put32(f, c.bwd_op);
        put_text(f, c.fwd_expr);
        put_text(f, c.bwd_expr);
      }
      if (have_cm) maps(s, cm);
    }
    for (const std::string& l : locale_lines) out.locale_file += l + "\n";
    out.font_files = fonts;
    return out.errors.empty();
  }
};

bool write_file(const std::string& path, const void* data, size_t size, std::vector<std::string>& errors) {
  // Written beside the target and then renamed over it, so the target is either the old file or
  // the complete new one.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  const char* p = static_cast<const char*>(data);
  while (ok && size > 0) {
    // write may take just part of the data, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else p += n, size -= static_cast<size_t>(n);
  }
  int err = errno;
  // A delayed write error can appear at close, so this is checked before the rename.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    errors.push_back(path + ": " + message(22, err ? err : errno));
  }
  return ok;
}

// An existing path counts as success, which allows writing into a tree that is already there.
// errno is read only after mkdir has failed.
bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

bool tsscomp_read_charmap(const std::string& path, tsscomp_charmap& out, std::vector<std::string>& errors) {
  std::string text;
  if (!read_gz(path, text)) {
    errors.push_back(message(24, path.c_str()));
    return false;
  }
  out.entries.clear();
  // These hold unless the header names other characters.
  char esc = '/', comment = '%';
  bool in_map = false;
  int lineno = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!in_map) {
      char v[64];
      // The width 63 leaves room for the terminating zero in v; the first character alone is used.
      if (std::sscanf(line.c_str(), "<escape_char> %63s", v) == 1) esc = v[0];
      else if (std::sscanf(line.c_str(), "<comment_char> %63s", v) == 1) comment = v[0];
      else if (std::sscanf(line.c_str(), "<code_set_name> %63s", v) == 1) out.name = v;
      else if (line.rfind("CHARMAP", 0) == 0) in_map = true;
      continue;
    }
    // What follows the map, such as width tables, is not read.
    if (line.rfind("END CHARMAP", 0) == 0) break;
    bool reversible = true;
    const char* p = line.c_str();
    static const char irrev[] = "%IRREVERSIBLE%";
    // Must come before the comment test, because this prefix starts with the default comment
    // character.
    if (std::strncmp(p, irrev, sizeof irrev - 1) == 0) {
      reversible = false;
      p += sizeof irrev - 1;
    } else if (*p == comment || *p == '\0') {
      continue;
    }
    unsigned u = 0, u2 = 0;
    int used = 0;
    // Lines without a <U...> value at the start are passed over. %n records how far the match went
    // and does not count in the result.
    if (std::sscanf(p, "<U%x>%n", &u, &used) != 1) continue;
    p += used;
    bool span = std::sscanf(p, "..<U%x>%n", &u2, &used) == 1;
    if (span) p += used;
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t code;
    int bytes;
    if (!parse_bytes(p, esc, code, bytes)) {
      errors.push_back(at_line(path, lineno, message(5, line.c_str())));
      return false;
    }
    // A single value is treated as a span of one. <U0041>..<U0043> with /x41 gives the codes 0x41,
    // 0x42 and 0x43.
    if (!span) u2 = u;
    // A span maps consecutive Unicode values to consecutive codes.
    for (unsigned k = u; k <= u2; ++k) out.entries.push_back({code + (k - u), bytes, k, reversible});
  }
  if (!in_map) {
    errors.push_back(path + ": " + message(13));
    return false;
  }
  return true;
}

bool tsscomp_compile(const std::string& text, const std::string& source, const std::string& charmap_dir,
                     tsscomp_output& out) {
  // Clears the results and errors of an earlier run, since success is judged by an empty error
  // list.
  out = tsscomp_output{};
  compiler c{source, charmap_dir, out, {}, {}, {}};
  if (!c.parse(text)) return false;
  return c.compile();
}

bool tsscomp_write(tsscomp_output& out, const std::string& root, const std::string& version) {
  std::string lib = root + "/lib";
  // mkdir creates one level, so parents come first; the chain stops at the first failure, whose
  // errno goes into the message.
  if (!make_dir(root) || !make_dir(lib) || !make_dir(lib + "/unicode") || !make_dir(lib + "/locale")) {
    out.errors.push_back(lib + ": " + message(22, errno));
    return false;
  }
  bool ok = write_file(lib + "/tss_c" + version, out.set_file.data(), out.set_file.size(), out.errors);
  // &= still calls write_file after a failure, so the remaining files are tried and every failing
  // one is reported.
  for (auto& [name, data] : out.maps) ok &= write_file(lib + "/unicode/" + name, data.data(), data.size(), out.errors);
  ok &= write_file(lib + "/tss_locale" + version, out.locale_file.data(), out.locale_file.size(), out.errors);
  for (auto& [name, data] : out.font_files)
    ok &= write_file(lib + "/locale/" + name, data.data(), data.size(), out.errors);
  return ok;
}
