// The dictionary files: one domain file per package code and one table file
// per table, read on first use into the records of qpd.h, or adopted from
// the shared-memory store when another program has placed them there.
//
// A file is read whole into lines by the same reader that every pass uses,
// so that the counts taken before the arrays are allocated always agree
// with the lines that fill them; each array write is bounded all the same
// and a mismatch fails the load. Lines longer than the reader's limit (510
// characters in domain files, 8190 in table files) are read as several.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_options.h"

namespace {

constexpr int32_t DOMAIN_LINE = 511;
constexpr int32_t TABLE_LINE = 8191;
// A name slot holds the 8 characters of the table, the dot, and 8 characters of the column's own
// part, with no separator between slots.
constexpr size_t SLOT = 17;

using lines_t = std::vector<std::string>;

// Points at the flag of the table load in progress, or is null outside one. dd_set_from_new swaps
// it so that nested loads do not write into each other's flag.
bool* g_from_new;
// The record of a failed load, cleared and used again by the next load that reads its table from
// disk. kept_node does the same for the hash node, which a load from the shared store can take up
// too.
dd_table* kept_table;
dd_table_node* kept_node;

// The two domains of the hidden columns; they belong to no package.
dd_domain dom_dlock = [] {
  dd_domain d{};
  d.texts = dd_empty_texts;
  d.range_text = "";
  d.clen = 4;
  std::strcpy(d.name, "Dom.dlock");
  d.type = DD_LONG;
  d.digv = 11;
  d.display_length = 11;
  return d;
}();
dd_domain dom_compnr = [] {
  dd_domain d{};
  d.texts = dd_empty_texts;
  d.range_text = "";
  d.clen = 2;
  std::strcpy(d.name, "Dom.compnr");
  d.type = DD_SHORT;
  d.digv = 6;
  d.display_length = 6;
  return d;
}();

// ---- lines ----

void read_lines(al_stream* s, int32_t size, lines_t* out) {
  std::vector<char> buf(size_t(size) + 1);
  while (sgets(buf.data(), size, s)) out->emplace_back(buf.data());
}

// An empty line yields the zero tag, which matches no section letter and no ':', so it ends
// whatever section is being read.
char tag_of(const std::string& l) { return l.empty() ? '\0' : l[0]; }
char at(const std::string& l, size_t k) { return k < l.size() ? l[k] : '\0'; }
bool begins(const std::string& l, const char* prefix) { return l.compare(0, std::strlen(prefix), prefix) == 0; }
// The value of an attribute line: from its seventh character on.
std::string_view value_of(const std::string& l) { return l.size() > 6 ? std::string_view(l).substr(6) : std::string_view(); }

std::string_view rtrim(std::string_view v) {
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// The names of a list value: 17-character slots, trailing blanks removed;
// empty slots are passed over.
std::vector<std::string> slots_of(std::string_view v) {
  std::vector<std::string> names;
  // Slots are cut by position, not by blanks, so a name of the full 17 characters may touch the
  // next one. A value of 20 characters gives a slot from 0 to 16 and a short one from 17 to 19.
  for (size_t p = 0; p < v.size(); p += SLOT) {
    std::string_view s = rtrim(v.substr(p, SLOT));
    if (!s.empty()) names.emplace_back(s);
  }
  return names;
}

// The copy supplies the terminating zero that a view into the middle of a line does not have.
int32_t number_of(std::string_view v) { return dd_atoi(std::string(v).c_str()); }

// from_chars takes neither leading blanks nor a '+', so both are stripped first. Text that is no
// number, or is out of range, gives 0; text after a number is ignored, so "1.5x" gives 1.5.
double double_of(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '+')) v.remove_prefix(1);
  double d = 0;
  if (std::from_chars(v.data(), v.data() + v.size(), d).ec != std::errc()) return 0;
  return d;
}

// A name that goes into a file name: letters, digits and '_' only.
bool name_safe(const char* name, size_t n) {
  // Keeping out ':', ';', '.' and '/' means that a table or package name cannot change the shape
  // of the logical file name it is printed into.
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

int stream_fstat(al_stream* s, struct stat* st) {
  // A stream without a file descriptor reports a negative one; it then counts as a failure and
  // fstat is not called.
  intptr_t fd = sfileno(s);
  return fd >= 0 && ::fstat(int(fd), st) == 0 ? 0 : -1;
}

// The type number is the letter's position plus one, and sizes runs parallel to letters: 'd'
// stands at position 4, so its type is 5 and its size 8. A change of order in one array must be
// made in the other and must still agree with the DD_ type constants.
uint8_t type_of_letter(char c, int16_t* size) {
  static const char letters[] = "bilfdstkuvepcm";
  static const int16_t sizes[] = {1, 2, 4, 4, 8, 0, 4, 4, 4, 4, 1, 4, 0, 4};
  // The zero character is ruled out first because strchr would find the string's terminator, and
  // that position lies one past the end of sizes.
  const char* p = c ? std::strchr(letters, c) : nullptr;
  if (!p) {
    *size = 0;
    return 0;
  }
  *size = sizes[p - letters];
  return uint8_t(p - letters + 1);
}

// ---- domain files ----

// One enumeration field: "\~" is "~", "\\" is "\", a multibyte character
// (0x9B and three bytes) is copied whole; the field ends at '~'. Trailing
// blanks are removed and the text is cut to max bytes, never inside a
// multibyte character.
std::string enum_field(std::string_view line, size_t* pos, size_t max) {
  std::string out;
  size_t p = *pos;
  // A position already at the end of the line gives an empty field, so a line with too few texts
  // leaves the remaining languages with empty ones.
  while (p < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[p]);
    if (c == '~') {
      p++;
      break;
    }
    // A backslash escapes just '~' and itself; before another character, or at the end of the
    // line, it is copied as ordinary text.
    if (c == '\\' && p + 1 < line.size() && (line[p + 1] == '~' || line[p + 1] == '\\')) {
      out.push_back(line[p + 1]);
      p += 2;
    } else if (al_quad_in(line.data() + p, line.size() - p)) {
      out.append(line.substr(p, 4));
      p += 4;
    } else {
      out.push_back(char(c));
      p++;
    }
  }
  *pos = p;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > max) {
    // The cut advances by whole characters. With max 16 and fifteen single bytes followed by a
    // four-byte character, the next step would reach 19, so the text is cut at 15.
    size_t cut = 0;
    for (size_t k = 0; k < out.size();) {
      size_t n = al_quad_in(out.data() + k, out.size() - k) ? 4 : 1;
      if (k + n > max) break;
      k += n;
      cut = k;
    }
    out.resize(cut);
  }
  return out;
}

// The first word of a domain means one thing or another by its type, and
// a later ":T" line may change the type: the word is written once the
// domain ends, from what the lines gave for the final type.
struct domain_state {
  dd_domain* d = nullptr;
  std::string texts[5];  // lechar, ilchar, oformat, iformat, dom_err
  // One letter per language, taken from the ":T" line after the type letter. Their order is also
  // the order of the texts on an enumeration line.
  std::string languages;
  std::map<std::string, const char*> shared;  // texts of this domain
  // Head of the chain of definitions, one per language, held here until finish_domain knows that
  // the final type uses it.
  dd_enum_def* enums = nullptr;
  char convert = 0;
  int32_t divisor = 0;
};

// Closes a domain once its last line has been read. The texts are packed here in the fixed order
// lechar, ilchar, oformat, iformat, dom_err, and the views passed on point into st, so st must
// still be untouched.
void finish_domain(domain_state& st) {
  dd_domain* d = st.d;
  if (d->type == DD_ENUM || d->type == DD_SET)
    d->enums = st.enums;
  else if (d->type == DD_STRING || d->type == DD_MBSTRING)
    d->convert = st.convert;
  else
    d->divisor = st.divisor;
  std::string_view views[5];
  for (int i = 0; i < 5; i++) views[i] = st.texts[i];
  st.d->texts = dd_pack_texts(views);
  // Gives a domain without an ":RA" line an empty range text in place of a null pointer.
  if (!st.d->range_text) st.d->range_text = dd_empty_text;
}

void begin_domain(domain_state& st, dd_domain* d) {
  // The assignment wipes the texts and the enumeration chain of the previous domain, so
  // finish_domain must have run for that domain before this.
  st = domain_state{};
  st.d = d;
}

const char* shared_text(domain_state& st, const std::string& text) {
  // A text met again in the same domain, for instance one that is equal in two languages, is
  // served from the map and reaches the pool once.
  auto it = st.shared.find(text);
  if (it != st.shared.end()) return it->second;
  const char* p = dd_pool_text(text);
  st.shared.emplace(text, p);
  return p;
}

// The n lines after ":B"; *i is left on the last one read.
void read_enums(domain_state& st, const lines_t& lines, size_t* i, int32_t n) {
  dd_domain* d = st.d;
  size_t langs = st.languages.size();
  size_t avail = lines.size() - (*i + 1);
  // The number in the file is a claim: a negative one becomes 0, and one larger than the lines
  // left is cut to those.
  size_t count = n > 0 ? std::min<size_t>(size_t(n), avail) : 0;
  // The entry count is stored in one byte, so entries past 255 are read over and dropped.
  size_t kept = std::min<size_t>(count, 255);
  // Type and languages come from the ":T" line, which therefore has to stand before ":B";
  // otherwise the block is skipped.
  bool keep = (d->type == DD_ENUM || d->type == DD_SET) && langs > 0;
  std::vector<dd_enum_def*> defs;
  if (keep) {
    for (size_t k = 0; k < langs; k++) {
      auto* def = static_cast<dd_enum_def*>(dd_alloc(sizeof(dd_enum_def)));
      def->entries = static_cast<dd_enum_entry*>(dd_alloc(sizeof(dd_enum_entry) * (kept ? kept : 1)));
      def->count = uint8_t(kept);
      def->language = st.languages[k];
      if (!defs.empty()) defs.back()->next = def;
      defs.push_back(def);
    }
    st.enums = defs.front();
  }
  for (size_t e = 0; e < count; e++) {
    const std::string& l = lines[++*i];
    if (!keep || e >= kept) continue;
    // Character 0 is the tag, characters 1 to 3 are the number, and the name starts at 4. The min
    // keeps substr from throwing on an empty line.
    int32_t number = dd_atoi(std::string(l.substr(std::min<size_t>(1, l.size()), 3)).c_str());
    int32_t value = number;
    // A set value is a bit mask made from the bit's number: 1 gives 1, 3 gives 4, and 32 gives the
    // top bit, which reads as a negative int32_t. Numbers outside 1 to 32 give 0.
    if (d->type == DD_SET) value = number >= 1 && number <= 32 ? int32_t(uint32_t(1) << (number - 1)) : 0;
    size_t pos = std::min<size_t>(4, l.size());
    const char* name = dd_pool_text(enum_field(l, &pos, 16));
    for (size_t k = 0; k < langs; k++) {
      std::string text = enum_field(l, &pos, 256);
      dd_enum_entry& entry = defs[k]->entries[e];
      entry.name = name;
      entry.value = value;
      entry.text = shared_text(st, text);
      // A text may have 256 bytes but maxlen is a single byte, so the length is capped at 255
      // before it is compared.
      size_t len = std::min<size_t>(text.size(), 255);
      if (len > defs[k]->maxlen) defs[k]->maxlen = uint8_t(len);
    }
  }
}

// Applies one ':' line, chosen by the letters after the colon. The line index is passed by pointer
// because ":B" also consumes the lines that follow it.
void domain_attribute(domain_state& st, const lines_t& lines, size_t* i) {
  const std::string& l = lines[*i];
  dd_domain* d = st.d;
  std::string_view v = value_of(l);
  char a = at(l, 1), b = at(l, 2);
  switch (a) {
    case 'N': dd_copy_trim(d->name, v, 12); break;
    case 'T': {
      int16_t size;
      d->type = type_of_letter(v.empty() ? '\0' : v[0], &size);
      // Strings keep clen as it is, since their length comes from a ":CL" line that may already
      // have been read; the table's size for 's' is 0 and would erase it.
      if (v.empty() || v[0] != 's') d->clen = size;
      st.languages = (d->type == DD_ENUM || d->type == DD_SET) && !v.empty() ? std::string(v.substr(1)) : "";
      break;
    }
    case 'C':
      if (b == 'L') {
        int32_t n = number_of(v);
        // This is a warning and not a failure: the length is stored all the same, and
        // finish_column gives a column whose length is negative the size UINT16_MAX.
        if (n <= 0) Log_mesg(LOG_HERE, "CLEN", 0, "WARNING: invalid string len for %s (CLEN): %d", d->name, n);
        d->clen = int16_t(n);
      } else if (b == 'O') {
        // The conversion letter is taken only if the type is already known to be a string type, so
        // ":CO" has to follow ":T".
        if ((d->type == DD_STRING || d->type == DD_MBSTRING) && !v.empty()) st.convert = v[0];
      }
      break;
    case 'A': d->adjust = v.empty() ? '\0' : v[0]; break;
    case 'D':
      if (b == 'I' && at(l, 3) == 'G' && at(l, 4) == 'A')
        d->diga = uint8_t(number_of(v));
      else if (b == 'I' && at(l, 3) == 'G' && at(l, 4) == 'V')
        d->digv = uint8_t(number_of(v));
      else if (b == 'I' && at(l, 3) == 'V')
        st.divisor = number_of(v);
      else if (b == 'M')
        st.texts[4] = v;
      break;
    case 'I':
      if (b == 'F')
        st.texts[3] = v;
      else if (b == 'L')
        st.texts[1] = v;
      break;
    case 'L': st.texts[0] = v; break;
    case 'O': st.texts[2] = v; break;
    case 'P': d->display_length = uint16_t(number_of(v)); break;
    case 'R':
      if (b == 'A') {
        std::string text(v);
        d->range = 0;
        d->range_text = dd_pool_text(text);
        if (!text.empty()) {
          // The compiler reports failure through the global expr_errno, so it is cleared before
          // the call to drop an old error and again afterwards so that none is left behind. When
          // the compile fails the range stays 0 and its text is kept.
          expr_errno = 0;
          expr_handle h = expr_compile(text.c_str(), dd_alloc);
          d->range = expr_errno ? 0 : h;
          expr_errno = 0;
        }
      } else if (b == 'N') {
        d->rounding = uint8_t(number_of(v));
      }
      break;
    case 'B': read_enums(st, lines, i, number_of(v)); break;
    default: break;
  }
}

// Reads the domains of a package into an array of `count`; the number
// actually read is returned (a file whose enumeration blocks swallow "D"
// lines holds fewer domains than its count).
uint16_t read_domains(const lines_t& lines, dd_domain* domains, uint16_t count) {
  // The caller guarantees a count of at least 1, because domains[0] is opened before the first
  // line is looked at.
  domain_state st;
  uint16_t n = 0;
  begin_domain(st, &domains[0]);
  // The first 'D' opens the domain already prepared in domains[0]; only a later one closes its
  // predecessor. With three 'D' lines n ends at 2, and the result is 3.
  bool begun = false;
  for (size_t i = 0; i < lines.size(); i++) {
    char t = tag_of(lines[i]);
    if (t == 'D') {
      if (begun) {
        finish_domain(st);
        // Bounds the writes to the array. The domain just finished was the last that fits, so n is
        // then the full count.
        if (++n >= count) return n;
        begin_domain(st, &domains[n]);
      }
      begun = true;
    } else if (t == ':') {
      domain_attribute(st, lines, &i);
    } else {
      break;
    }
  }
  finish_domain(st);
  return uint16_t(n + 1);
}

void print_package(const dd_package* p) {
  for (int i = 0; i < p->count; i++) {
    const dd_domain* d = &p->domains[i];
    if (d->type != DD_ENUM && d->type != DD_SET) continue;
    Log_mesg(LOG_HERE, "dbgenums", LOG_STDERR, "%s %.2s%s\n", d->type == DD_ENUM ? "ENUM" : "BSET", p->package, d->name);
    for (const dd_enum_def* def = d->enums; def; def = def->next) {
      Log_mesg(LOG_HERE, "dbgenums", LOG_STDERR, "\tKeyword: %-20s, lang %c\n", def->count ? def->entries[0].name : "",
               def->language);
      for (int k = 0; k < def->count; k++)
        Log_mesg(LOG_HERE, "dbgenums", LOG_STDERR, "\t%d: %s\n", def->entries[k].value, def->entries[k].text);
    }
  }
}

}  // namespace

// Installs the flag that dd_note_from_new sets and returns the former one. The caller must put
// that one back on each way out, since the flag is a local variable of the load.
bool* dd_set_from_new(bool* flag) {
  bool* old = g_from_new;
  g_from_new = flag;
  return old;
}

// Records that something of the new dictionary was used. dd_read_table relies on this to accept a
// table whose own file is an old one; outside a load the call does nothing.
void dd_note_from_new() {
  if (g_from_new) *g_from_new = true;
}

// Only the first two characters of the name count, so a full domain name can be passed as well as
// a bare package code. The order is: packages already loaded, then the shared store, then the
// file.
dd_package* dd_read_domain(const char* name) {
  if (!name || strnlen(name, 2) < 2 || !dd_packages) return nullptr;
  char code[3] = {name[0], name[1], '\0'};
  bool new_dict = (dd_mode & DD_TAG_NEW) != 0;
  if (dd_package* p = dd_package_loaded(code)) {
    // A package remembered as missing is no package of the new dictionary.
    if (new_dict && p->count) dd_note_from_new();
    return p;
  }
  if (!name_safe(code, 2)) return nullptr;
  char logical[64];
  std::snprintf(logical, sizeof logical, "{nofdlog}F_ZNPT:d%s.pd%s", code, new_dict ? ".new" : "");
  al_stream* s = sopen(logical, "r");
  if (!s) {
    // An empty record is left behind for a missing file, so that a later call finds it through
    // dd_package_loaded and does not try to open the file again.
    auto* p = static_cast<dd_package*>(dd_alloc(sizeof(dd_package)));
    std::memcpy(p->package, code, 3);
    p->tag = dd_tag();
    dd_package_insert(p);
    return nullptr;
  }
  char path[256];
  // sopen_path is given no stream, so it must be called right after its sopen, before another file
  // is opened.
  sopen_path(path, sizeof path);
  dd_package* p = nullptr;
  if (shm_linked() > 0) {
    void* found = nullptr;
    // With store type 1 an object is looked up by path together with the status of the open file;
    // otherwise the directory is searched by the bare file name.
    if (shm_type() == 1) {
      struct stat st;
      if (stream_fstat(s, &st) != 0) {
        Log_mesg(LOG_HERE, "Read domain", 0, "stream_fstat failed\n");
        sclose(s);
        return nullptr;
      }
      found = shm_find_object(path, &st);
    } else {
      char key[32];
      std::snprintf(key, sizeof key, "d%s.pd%s", code, new_dict ? ".new" : "");
      found = shm_dir_find(key);
    }
    p = static_cast<dd_package*>(found);
    // A stored package is adopted only if both its code and its dictionary tag match; if not, the
    // file is parsed as though nothing had been found.
    if (p && (std::strncmp(p->package, code, 3) != 0 || p->tag != dd_tag())) p = nullptr;
  }
  bool from_store = p != nullptr;
  if (!p) {
    p = static_cast<dd_package*>(dd_alloc(sizeof(dd_package)));
    std::memcpy(p->package, code, 3);
    p->tag = dd_tag();
    lines_t lines;
    read_lines(s, DOMAIN_LINE, &lines);
    uint32_t count = 0;
    // The count ends at the first line that starts with neither 'D' nor ':'. The lines of an
    // enumeration block are counted over in the same way, so they need one of these tags for the
    // domains behind them to be counted.
    for (const std::string& l : lines) {
      char t = tag_of(l);
      if (t == 'D')
        count++;
      else if (t != ':')
        break;
    }
    count = std::min<uint32_t>(count, UINT16_MAX);
    if (count) {
      p->domains = static_cast<dd_domain*>(dd_alloc(sizeof(dd_domain) * count));
      p->count = read_domains(lines, p->domains, uint16_t(count));
      // Sorts by name in byte order; domains with equal names stay in the order of the file.
      std::stable_sort(p->domains, p->domains + p->count,
                       [](const dd_domain& a, const dd_domain& b) { return std::strcmp(a.name, b.name) < 0; });
    }
    if (dbg_flags & DBG_dbgenums) print_package(p);
  }
  if (dbg_flags & DBG_dbgsrdduse)
    Log_mesg(LOG_HERE, "dbgsrdduse", LOG_STDERR, "Domain dump %s load from %s\n", path, from_store ? "srdd" : "disk");
  dd_package_insert(p);
  if (new_dict && p->count) dd_note_from_new();
  sclose(s);
  return p;
}

// ---- table files ----

namespace {

// What a column needs during the load but not afterwards. The records are held by column index, so
// they have to move whenever the columns are sorted.
struct column_scratch {
  std::string def;
  std::vector<std::string> children;
  int state = 0;  // linking combined columns: 0 not yet, 1 in progress, 2 done
};

// One table load. `i` is the current line; past the end the current line is
// the empty line.
struct table_load {
  dd_table* t;
  const lines_t& lines;
  size_t i = 0;
  std::vector<column_scratch> scratch;  // by column, in the columns' order
  std::vector<uint8_t> row;            // the scratch default row
  // Name of the primary key's column: the first part of key 1, unless a ":K" line with 'L' as its
  // fifth character names one, which sets pk_given.
  std::string pk_name;
  bool pk_given = false;

  const std::string& cur() const {
    // A static empty string lets cur return a reference past the end as well, so the section loops
    // stop without a range check of their own.
    static const std::string none;
    return i < lines.size() ? lines[i] : none;
  }
  char tag() const { return tag_of(cur()); }
};

// Returns false so that a reader can log, set kdm_errno and give up in a single return statement.
bool fail(const dd_table* t, const char* what) {
  kdm_errno = 512;
  Log_mesg(LOG_HERE, "read ddtable", 0, "table %s: %s", t->name, what);
  return false;
}

// Allocates one pointer more than asked for: the lists end with a null pointer, and alloc_list(0)
// is a valid empty list.
dd_column** alloc_list(size_t n) { return static_cast<dd_column**>(dd_alloc(sizeof(dd_column*) * (n + 1))); }

// Column look-ups go by full name and may return a column of another table; its index is
// meaningless here, so this test comes before the pointer subtraction.
bool in_table(const dd_table* t, const dd_column* c) { return c >= t->columns && c < t->columns + t->ncols; }

// Default value of a column into the scratch row (fill_default).
void fill_default(uint8_t* row, const dd_column* c, const std::string& text) {
  uint8_t* p = row + c->offset;
  int dept = c->dept ? c->dept : 1;
  // The size covers the whole array, so 12 bytes with a depth of 3 give elements of 4.
  int elem = c->size / dept;
  switch (c->type) {
    case DD_STRING:
    case DD_MBSTRING:
      // Each element gets the text, cut or padded with blanks. The text "AB" in two elements of 4
      // becomes "AB  AB  ".
      for (int e = 0; e < dept; e++) {
        uint8_t* q = p + e * elem;
        size_t n = std::min<size_t>(text.size(), size_t(elem));
        std::memcpy(q, text.data(), n);
        std::memset(q + n, ' ', size_t(elem) - n);
      }
      return;
    case DD_BYTE:
    case DD_ENUM: p[0] = uint8_t(dd_atoi(text.c_str())); break;
    case DD_SHORT: dd_put_be16(p, uint16_t(dd_atoi(text.c_str()))); break;
    case DD_LONG:
    case DD_DATE:
    case DD_K:
    case DD_U:
    case DD_V:
    case DD_SET: dd_put_be32(p, uint32_t(dd_atoi(text.c_str()))); break;
    case DD_FLOAT: dd_put_float(p, float(double_of(text))); break;
    case DD_DOUBLE: dd_put_double(p, double_of(text)); break;
    default:
      if (c->flags & DDC_ARRAY) Log_mesg(LOG_HERE, "fill_default", 0, "(1) unknown type in fill_default 0%o\n", c->type);
      Log_mesg(LOG_HERE, "fill_default", 0, "(2) unknown type in fill_default 0%o\n", c->type);
      return;
  }
  // Numeric defaults were written to the first element only and are copied from there to the
  // others.
  if ((c->flags & DDC_ARRAY) && elem > 0)
    for (int e = 1; e < dept; e++) std::memcpy(p + e * elem, p, size_t(elem));
}

dd_domain* search_domain(const std::string& name) {
  dd_domain* d = dd_find_domain(name.c_str());
  if (!d && (dd_mode & DD_TAG_NEW)) {
    // A domain missing from the new dictionary is looked up once more with the mode switched to 1.
    // The mode goes to 3 again before the result is tested, so a failed search does not leave the
    // load in the wrong mode.
    dd_set_mode(1);
    d = dd_find_domain(name.c_str());
    dd_set_mode(3);
  }
  if (!d) Log_mesg(LOG_HERE, "search domain", 0, "search domain '%s' failed\n", name.c_str());
  return d;
}

// The end of a column of the fields section.
bool finish_column(table_load& ld, dd_column* c, int* running) {
  dd_table* t = ld.t;
  if (c->type != DD_COMBINED && c->domain) {
    c->type |= c->domain->type;
    // Computed in 64 bits so that length times depth cannot wrap before it is tested against the
    // 16-bit size field.
    int64_t size = c->domain->clen;
    c->offset = uint16_t(*running);
    if (c->dept > 1) {
      c->flags |= DDC_ARRAY;
      size *= c->dept;
    }
    // A depth of 0 means that there was no ":DEP" line; it becomes 1 so that the size can be
    // divided by it.
    if (c->dept == 0) c->dept = 1;
    // A negative or oversized length cannot be a row's part.
    c->size = size < 0 || size > UINT16_MAX ? UINT16_MAX : uint16_t(size);
  }
  *running += c->size;
  if (*running > DD_MAX_ROW) {
    kdm_errno = 512;
    Log_mesg(LOG_HERE, "row length", 0, "table %s exceeds max rowlength (=%d)", t->name, DD_MAX_ROW + 6);
    return false;
  }
  // Ends at the last column that is not hidden. Hidden columns at the end of the row stay outside,
  // while one lying between visible columns is counted in.
  if (!(c->flags & DDC_HIDDEN)) t->real_len = int16_t(*running);
  return true;
}

// Applies one attribute line to column c. ref outlives the call, and the mode and error lines go
// to the reference opened last, so they must follow their ":REFR" line.
bool field_attribute(table_load& ld, dd_column* c, column_scratch& cs, dd_reference** ref, int* nref) {
  const std::string& l = ld.cur();
  dd_table* t = ld.t;
  std::string_view v = value_of(l);
  char a = at(l, 1), b = at(l, 2);
  if (a == 'N') {
    dd_copy_trim(c->name, v, 20);
    cs.def.clear();
  } else if (a == 'D' && b == 'O') {
    c->domain = search_domain(std::string(rtrim(v)));
    if (!c->domain) {
      kdm_errno = 512;
      return false;
    }
  } else if (a == 'D' && b == 'E' && at(l, 3) == 'P') {
    int32_t n = number_of(v);
    c->dept = uint8_t(n ? n : 1);
  } else if (a == 'D' && b == 'E' && at(l, 3) == 'F') {
    cs.def = std::string(v.substr(0, 111));
  } else if (a == 'D' && b == 'B') {
    c->flags |= DDC_HIDDEN;
  } else if (a == 'F') {
    c->flags |= DDC_MANDATORY;
  } else if (a == 'C') {
    c->type = DD_COMBINED;
    cs.children = slots_of(v);
  } else if (a == 'T') {
    c->type = DD_COMBINED;
    c->size = 0;
  } else if (a == 'R' && b == 'E') {
    if (begins(l, ":REFR")) {
      // The array was sized by a separate counting pass in read_body, so a surplus reference fails
      // the load and is not written past the end.
      if (*nref >= t->nrefs) return fail(t, "more references than counted");
      dd_reference* r = &t->refs[(*nref)++];
      dd_copy_trim(r->from, c->name, 17);
      dd_copy_trim(r->to, v, 17);
      c->flags |= DDC_REFERS;
      *ref = r;
    } else if (at(l, 4) == 'M' && *ref) {
      // Room for 5 characters and the terminating zero, which the initialisation provides.
      char text[6] = {};
      if (!v.empty()) std::memcpy(text, v.data(), std::min<size_t>(v.size(), 5));
      (*ref)->mode = dd_parse_refmode(text);
    }
  } else if (a == 'R' && b == 'F') {
    if (*ref) dd_copy_trim((*ref)->err, v, 13);
  }
  return true;
}

// Puts the columns in the order of their column part, their scratch records
// alongside.
void sort_columns(table_load& ld) {
  dd_table* t = ld.t;
  // An index array is sorted, not the columns, so that the same permutation can be applied to the
  // columns and to their scratch records.
  std::vector<int> order(size_t(t->ncols));
  for (int i = 0; i < t->ncols; i++) order[size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [t](int a, int b) { return std::strcmp(dd_part(&t->columns[a]), dd_part(&t->columns[b])) < 0; });
  std::vector<dd_column> cols(t->columns, t->columns + t->ncols);
  std::vector<column_scratch> sc(ld.scratch.size());
  for (size_t k = 0; k < order.size(); k++) {
    t->columns[k] = cols[size_t(order[k])];
    sc[k] = std::move(ld.scratch[size_t(order[k])]);
  }
  ld.scratch = std::move(sc);
  // References are ordered by the column part of their source name, which starts at position 9
  // behind the 8-character table name and the dot. A shorter name sorts as an empty part.
  std::stable_sort(t->refs, t->refs + t->nrefs, [](const dd_reference& a, const dd_reference& b) {
    return std::strcmp(strnlen(a.from, 9) == 9 ? a.from + 9 : "", strnlen(b.from, 9) == 9 ? b.from + 9 : "") < 0;
  });
}

const char k_child_text[] =
    "Can't find child column - dictionary may contain conflicting versions or could be corrupted";

bool child_fault() {
  kdm_errno = 512;
  Log_mesg(LOG_HERE, "fill_child_column", 0, k_child_text);
  return false;
}

// Links a combined column to its children; a combined child of the same
// table is linked first, and one that contains itself fails the load.
bool fill_child_column(table_load& ld, size_t k) {
  dd_table* t = ld.t;
  column_scratch& cs = ld.scratch[k];
  if (cs.state == 2) return true;
  // Meeting a column that is still in progress means that the recursion has come back to it, so it
  // contains itself.
  if (cs.state == 1) return child_fault();
  cs.state = 1;
  dd_column* c = &t->columns[k];
  dd_column** list = alloc_list(cs.children.size());
  int32_t size = 0;
  for (size_t j = 0; j < cs.children.size(); j++) {
    dd_column* child = dd_find_column(cs.children[j].c_str());
    if (!child) return child_fault();
    // A nested combined column has neither its size nor its offset until it has been linked, and
    // both are read just below.
    if (in_table(t, child) && child->type == DD_COMBINED && !(child->flags & DDC_INDEX) &&
        !fill_child_column(ld, size_t(child - t->columns)))
      return false;
    list[j] = child;
    // A combined column starts where its first child does, and its size is the sum of the
    // children's: parts of 4 and 8 bytes give 12.
    if (j == 0) c->offset = child->offset;
    size += child->size;
    child->flags |= (c->flags & DDC_REFERS) ? DDC_CHILD | DDC_REF_CHILD : DDC_CHILD;
  }
  c->children = cs.children.empty() ? nullptr : list;
  c->size = uint16_t(std::min<int32_t>(size, UINT16_MAX));
  cs.state = 2;
  return true;
}

// Fills the places after the nread columns of the file: two for _dlock and _compnr and one for
// each key. It must run before sort_columns, which moves them among the others.
void add_hidden_columns(table_load& ld, int nread) {
  dd_table* t = ld.t;
  auto make = [&](int k, const char* part) -> dd_column* {
    dd_column* c = &t->columns[k];
    // A table name has 8 characters at most, a hidden part 9 ("_index255").
    std::snprintf(c->name, sizeof c->name, "%.8s.%.11s", t->name, part);
    return c;
  };
  dd_column* c = make(nread, "_dlock");
  // The hidden pair lies behind the visible row: with real_len 40, _dlock takes bytes 40 to 43,
  // _compnr 44 and 45, and int_len is 46.
  c->offset = uint16_t(t->real_len);
  c->size = 4;
  c->type = DD_LONG;
  c->dept = 1;
  c->flags = DDC_HIDDEN;
  c->domain = &dom_dlock;
  c = make(nread + 1, "_compnr");
  c->offset = uint16_t(t->real_len + 4);
  c->size = 2;
  c->type = DD_SHORT;
  c->dept = 1;
  c->flags = DDC_HIDDEN;
  c->domain = &dom_compnr;
  for (int n = t->nkeys, k = nread + 2; n >= 1; n--, k++) {
    char part[16];
    std::snprintf(part, sizeof part, "_index%d", n);
    c = make(k, part);
    c->type = DD_COMBINED;
    c->dept = 1;
    c->flags = DDC_INDEX;
    c->size = uint16_t(n);  // the key's number until the keys are linked
  }
  // The default company number is -1 as a signed 16-bit value. The write fits because defrow_len
  // is the running length plus 6, and real_len does not exceed the running length.
  dd_put_be16(t->defrow + t->real_len + 4, 0xFFFF);
  t->int_len = int16_t(t->real_len + 6);
}

// The order matters: read the fields, build the default row, add the hidden columns, sort, and
// only then link the combined columns, since linking stores pointers into the sorted array.
bool read_fields(table_load& ld, int n_fields) {
  dd_table* t = ld.t;
  ld.row.assign(DD_MAX_ROW + 6, 0);
  int running = 0, nread = 0, nref = 0;
  dd_reference* ref = nullptr;
  t->real_len = 0;
  while (ld.tag() == 'F') {
    if (nread >= n_fields) return fail(t, "more fields than counted");
    dd_column* c = &t->columns[nread];
    column_scratch& cs = ld.scratch[size_t(nread)];
    nread++;
    ld.i++;
    for (; ld.tag() == ':'; ld.i++)
      if (!field_attribute(ld, c, cs, &ref, &nref)) return false;
    if (!finish_column(ld, c, &running)) return false;
    if (c->type != DD_COMBINED) fill_default(ld.row.data(), c, cs.def);
  }
  if (nread != n_fields || nref != t->nrefs) return fail(t, "the counts of its sections do not match");
  // Works the number of keys back out of the column total: of 15 columns with 10 fields read, 3
  // remain after the two hidden ones.
  t->nkeys = uint8_t(t->ncols - nread - 2);
  t->defrow_len = uint16_t(running + 6);
  t->defrow = static_cast<uint8_t*>(dd_alloc(t->defrow_len));
  std::memcpy(t->defrow, ld.row.data(), size_t(running));
  add_hidden_columns(ld, nread);
  sort_columns(ld);
  for (size_t k = 0; k < size_t(t->ncols); k++) {
    dd_column* c = &t->columns[k];
    if (c->type == DD_COMBINED && !(c->flags & DDC_INDEX) && !fill_child_column(ld, k)) return false;
  }
  return true;
}

bool read_keys(table_load& ld) {
  dd_table* t = ld.t;
  // With k at -1 an attribute line ahead of the first 'I' ends the loop, so no attribute is
  // applied before a key exists.
  int k = -1;
  for (; ld.tag() == 'I' || (ld.tag() == ':' && k >= 0); ld.i++) {
    const std::string& l = ld.cur();
    if (tag_of(l) == 'I') {
      if (++k >= t->nkeys) return fail(t, "more keys than counted");
      // A key starts with an empty list, so the loops over its parts also work when no line names
      // them.
      t->keys[k].parts = alloc_list(0);
      continue;
    }
    dd_key* key = &t->keys[k];
    std::string_view v = value_of(l);
    char a = at(l, 1);
    if (a == 'I') {
      key->nr = uint8_t(number_of(v));
    } else if (a == 'A') {
      key->active = v.empty() ? 0 : uint8_t(v[0] - '0');
    } else if (a == 'D' && at(l, 2) == 'U') {
      key->dupl = v.empty() ? 0 : uint8_t(v[0] - '0');
    } else if (a == 'K' && at(l, 4) == 'F') {
      std::vector<std::string> names = slots_of(v);
      dd_column** parts = alloc_list(names.size());
      int32_t length = 0;
      for (size_t j = 0; j < names.size(); j++) {
        parts[j] = dd_find_column(names[j].c_str());
        if (!parts[j]) {
          kdm_errno = 512;
          Log_mesg(LOG_HERE, "column", 0, "column %s not found in DD", names[j].c_str());
          return false;
        }
        length += parts[j]->size;
      }
      if (length > DD_MAX_KEY) {
        kdm_errno = 512;
        Log_mesg(LOG_HERE, "key length", 0, "table %s exceeds max indexlength (=%d) for index %d", t->name, DD_MAX_KEY,
                 key->nr);
        return false;
      }
      key->parts = parts;
      // Uses the key number, so the ":I" line has to come before the parts. A name given
      // explicitly wins over the first part whichever of the two is read first.
      if (key->nr == 1 && !ld.pk_given && !names.empty()) ld.pk_name = names[0];
    } else if (a == 'K' && at(l, 4) == 'L') {
      if (key->nr == 1) {
        ld.pk_name = std::string(v.substr(0, SLOT));
        ld.pk_given = true;
      }
    }
  }
  // Too many keys were refused above; this catches too few.
  if (k + 1 != t->nkeys) return fail(t, "the counts of its sections do not match");
  std::string pk(rtrim(ld.pk_name));
  t->pk_column = pk.empty() ? nullptr : dd_find_column(pk.c_str());
  return true;
}

// The index columns take their keys' parts (leaves when a part is combined).
void link_index_columns(dd_table* t) {
  for (int k = 0; k < t->ncols; k++) {
    dd_column* c = &t->columns[k];
    if (!(c->flags & DDC_INDEX)) continue;
    // The size field still holds the key number that add_hidden_columns put there; it is replaced
    // by the real size further down.
    int nr = c->size;
    dd_key* key = dd_find_key(t, nr);
    if (!key) {
      Log_mesg(LOG_HERE, "dd_link_index_columns", LOG_STDERR, "Illegal key %d\n", nr);
      c->size = 0;
      continue;
    }
    bool combined = false;
    for (dd_column** p = key->parts; *p; p++) combined |= (*p)->type == DD_COMBINED;
    std::vector<dd_column*> leaves;
    if (combined) {
      dd_column* buf[DD_MAX_LIST + 1];
      dd_column_list(buf, key->parts);
      for (dd_column** p = buf; *p; p++) leaves.push_back(*p);
      dd_column** list = alloc_list(leaves.size());
      std::copy(leaves.begin(), leaves.end(), list);
      c->children = list;
    } else {
      for (dd_column** p = key->parts; *p; p++) leaves.push_back(*p);
      // Without a combined part the key's own list can serve, so the index column and the key
      // share one array.
      c->children = key->parts;
    }
    int32_t size = 0;
    // A column reached through two parts counts once: leaves A of 4 bytes, B of 2 and A again give
    // a size of 6.
    for (size_t j = 0; j < leaves.size(); j++)
      if (std::find(leaves.begin(), leaves.begin() + long(j), leaves[j]) == leaves.begin() + long(j)) size += leaves[j]->size;
    c->size = uint16_t(size);
    c->type = DD_COMBINED;
    c->dept = 1;
    c->flags = DDC_INDEX;
  }
}

// Collects the column groups of the 'L' sections as indexes into the sorted columns. Names that
// are not found are passed over, a combined column is replaced by its single columns, and a column
// of another table fails the load.
bool read_groups(table_load& ld) {
  dd_table* t = ld.t;
  std::vector<std::vector<uint16_t>> groups;
  std::vector<bool> member(size_t(t->ncols), false);
  bool open = false;
  auto add = [&](dd_column* c) {
    if (!in_table(t, c)) {
      kdm_errno = 512;
      Log_mesg(LOG_HERE, "Compute column offset", 0, "Column offset too large or too small.\n");
      return false;
    }
    size_t k = size_t(c - t->columns);
    groups.back().push_back(uint16_t(k));
    member[k] = true;
    return true;
  };
  for (; ld.tag() == 'L' || ld.tag() == ':'; ld.i++) {
    if (ld.tag() == 'L') {
      // The group is created at the first attribute line, so an 'L' line without attributes leaves
      // no empty group.
      open = false;
      continue;
    }
    if (!open) {
      groups.emplace_back();
      open = true;
    }
    for (const std::string& name : slots_of(value_of(ld.cur()))) {
      dd_column* c = dd_find_column(name.c_str());
      if (!c) continue;
      if (c->type == DD_COMBINED) {
        dd_column* buf[DD_MAX_LIST + 1];
        dd_single_column_list(c, buf);
        for (dd_column** p = buf; *p; p++)
          if (!add(*p)) return false;
      } else if (!add(c)) {
        return false;
      }
    }
  }
  if (groups.empty()) return true;
  // Once there are groups, a visible single column that none of them names gets a group of its
  // own.
  for (int k = 0; k < t->ncols; k++) {
    const dd_column* c = &t->columns[k];
    if (!member[size_t(k)] && c->type != DD_COMBINED && !(c->flags & DDC_HIDDEN)) groups.push_back({uint16_t(k)});
  }
  // The block is the number of groups, then for each group its length and its column indexes. The
  // groups {3, 5} and {7} become 2, 2, 3, 5, 1, 7, which is 6 words.
  size_t words = 1;
  for (const auto& g : groups) words += 1 + g.size();
  auto* block = static_cast<uint16_t*>(dd_alloc(words * sizeof(uint16_t)));
  size_t w = 0;
  block[w++] = uint16_t(groups.size());
  for (const auto& g : groups) {
    block[w++] = uint16_t(g.size());
    for (uint16_t k : g) block[w++] = k;
  }
  t->groups = block;
  return true;
}

void read_incoming(table_load& ld) {
  dd_table* t = ld.t;
  size_t count = 0;
  // Counts to the end of the file, beyond the section if need be, so this is an upper limit for
  // the array; nrefc gets the number actually filled.
  for (size_t j = ld.i; j < ld.lines.size(); j++)
    if (begins(ld.lines[j], ":REFC")) count++;
  count = std::min<size_t>(count, INT16_MAX);
  if (count) t->refcs = static_cast<dd_incoming_ref*>(dd_alloc(sizeof(dd_incoming_ref) * count));
  size_t k = 0;
  for (ld.i++; ld.tag() == 'R' || ld.tag() == ':'; ld.i++) {
    const std::string& l = ld.cur();
    if (!begins(l, ":REFC") || k >= count) continue;
    dd_incoming_ref* r = &t->refcs[k++];
    dd_copy_trim(r->name, value_of(l).substr(0, SLOT), 17);
    char text[6] = {};
    // The mode follows the name slot: 6 characters of prefix and 17 of name put it at position 23.
    if (l.size() > 23) std::memcpy(text, l.data() + 23, std::min<size_t>(l.size() - 23, 5));
    r->mode = dd_parse_refmode(text);
  }
  t->nrefc = int16_t(k);
}

// The columns listed by the attribute lines after a section's tag line.
std::vector<dd_column*> listed_columns(table_load& ld) {
  std::vector<dd_column*> found;
  for (ld.i++; ld.tag() == ':'; ld.i++)
    for (const std::string& name : slots_of(value_of(ld.cur())))
      if (dd_column* c = dd_find_column(name.c_str())) found.push_back(c);
  return found;
}

// Turns columns into (offset, size) pairs ended by 0, 0, joining neighbours. Columns at 0 of 4
// bytes, at 4 of 2 and at 10 of 8 become 0, 6, 10, 8, 0, 0. Without a column of nonzero size
// a_ranges is left unset.
void make_a_ranges(dd_table* t, std::vector<dd_column*> cols) {
  std::stable_sort(cols.begin(), cols.end(), [](const dd_column* a, const dd_column* b) { return a->offset < b->offset; });
  std::vector<uint16_t> pairs;
  for (const dd_column* c : cols) {
    if (c->size == 0) continue;
    size_t n = pairs.size();
    if (n && pairs[n - 2] + pairs[n - 1] == c->offset)
      pairs[n - 1] = uint16_t(pairs[n - 1] + c->size);
    else
      pairs.insert(pairs.end(), {c->offset, c->size});
  }
  if (pairs.empty()) return;
  pairs.insert(pairs.end(), {0, 0});
  t->a_ranges = static_cast<uint16_t*>(dd_alloc(pairs.size() * sizeof(uint16_t)));
  std::copy(pairs.begin(), pairs.end(), t->a_ranges);
}

// Sections are expected in the order D, F, I, L, R, A, S, and F is required. Each reader leaves
// ld.i on the next tag, so a section out of its place is not recognised there.
bool read_body(table_load& ld) {
  dd_table* t = ld.t;
  while (ld.tag() == ':') ld.i++;
  if (ld.tag() == 'D') {
    for (; ld.tag() == 'D' || ld.tag() == ':'; ld.i++) {
      // The restriction texts: ":R" lines with D (delete) or U (update) as
      // their fourth character, the text from the seventh.
      const std::string& l = ld.cur();
      if (l.size() > 6 && l[1] == 'R' && (l[3] == 'D' || l[3] == 'U'))
        dd_copy_trim(l[3] == 'D' ? t->restrict_del : t->restrict_upd, std::string_view(l).substr(6), 13);
    }
    if (ld.i >= ld.lines.size()) return fail(t, "the file ends in its description");
  }
  if (ld.tag() != 'F') return fail(t, "no fields section");
  // A first pass counts fields and keys so that the column array can be allocated once at its
  // final size; columns are referred to by pointer and could not move later.
  int n_fields = 0, n_keys = 0;
  for (size_t j = ld.i; j < ld.lines.size(); j++) {
    char tg = tag_of(ld.lines[j]);
    if (tg == ':') continue;
    if (tg == 'F')
      n_fields++;
    else if (tg == 'I')
      n_keys++;
    else
      break;
  }
  // The fields, one index column per key, and _dlock and _compnr: 10 fields and 3 keys make 15.
  int32_t ncols = n_fields + n_keys + 2;
  if (ncols > INT16_MAX || n_keys > 255) return fail(t, "too many columns or keys");
  int32_t nrefs = 0;
  for (size_t j = ld.i; j < ld.lines.size(); j++) {
    char tg = tag_of(ld.lines[j]);
    if (tg != ':' && tg != 'F') break;
    if (begins(ld.lines[j], ":REFR")) nrefs++;
  }
  if (nrefs > INT16_MAX) return fail(t, "too many references");
  t->ncols = int16_t(ncols);
  t->columns = static_cast<dd_column*>(dd_alloc(sizeof(dd_column) * size_t(ncols)));
  t->nrefs = int16_t(nrefs);
  if (nrefs) t->refs = static_cast<dd_reference*>(dd_alloc(sizeof(dd_reference) * size_t(nrefs)));
  ld.scratch.assign(size_t(ncols), column_scratch{});
  if (!read_fields(ld, n_fields)) return false;
  if (ld.tag() == 'I' && t->nkeys) {
    t->keys = static_cast<dd_key*>(dd_alloc(sizeof(dd_key) * t->nkeys));
    if (!read_keys(ld)) return false;
    link_index_columns(t);
    if (ld.tag() == 'L' && !read_groups(ld)) return false;
  } else if (t->nkeys) {
    return fail(t, "the counts of its sections do not match");
  }
  if (ld.tag() == 'R') read_incoming(ld);
  char name[24];
  std::snprintf(name, sizeof name, "%s.Refcntu", t->name);
  // Both counter columns are optional and stay null if absent. They are looked up before the
  // ranges are made because the default ranges leave them out.
  t->refcntu = dd_find_column(name);
  std::snprintf(name, sizeof name, "%s.Refcntd", t->name);
  t->refcntd = dd_find_column(name);
  if (ld.tag() == 'A') {
    std::vector<dd_column*> cols;
    // With an 'A' section the ranges cover just the columns listed there, and these are flagged;
    // without one they cover the visible single columns except the two counters.
    for (dd_column* c : listed_columns(ld)) {
      if (!in_table(t, c)) continue;
      c->flags |= DDC_A_SECTION;
      cols.push_back(c);
    }
    make_a_ranges(t, cols);
  } else {
    std::vector<dd_column*> cols;
    for (int k = 0; k < t->ncols; k++) {
      dd_column* c = &t->columns[k];
      if (c->type != DD_COMBINED && !(c->flags & DDC_HIDDEN) && c != t->refcntu && c != t->refcntd) cols.push_back(c);
    }
    make_a_ranges(t, cols);
  }
  if (ld.tag() == 'S') {
    std::vector<dd_column*> cols = listed_columns(ld);
    if (!cols.empty()) {
      t->seq_columns = alloc_list(cols.size());
      std::copy(cols.begin(), cols.end(), t->seq_columns);
    }
  }
  return true;
}

// Walks the stored versions of a table and picks the one that fits the packages this program is
// using, or returns null so that the file is read.
const dd_shm_table_version* store_version(const void* found, const char* name) {
  for (auto* v = static_cast<const dd_shm_table_version*>(found); v; v = v->next) {
    if (!v->table || std::strcmp(v->table->name, name) != 0 || v->table->tag != dd_tag()) continue;
    bool same = true;
    // Compared by address, not by content: the table's columns point at domain records, so the
    // stored packages must be the very ones in use here. The call may load a package that has not
    // been needed so far.
    for (dd_package** p = v->packages; p && *p && same; p++) same = dd_read_domain((*p)->package) == *p;
    if (same) return v;
  }
  return nullptr;
}

// Links the references of a loaded table with those of the loaded tables
// it refers to and that refer to it.
void link_references(dd_table* t, dd_table_node* node) {
  // At least one slot is allocated even without incoming references, because a null incoming marks
  // a node that has not been linked yet.
  node->incoming = static_cast<dd_reference**>(dd_alloc(sizeof(dd_reference*) * size_t(t->nrefc ? t->nrefc : 1)));
  char name[9];
  for (int k = 0; k < t->nrefs; k++) {
    dd_reference* r = &t->refs[k];
    r->table = t;
    r->column = dd_find_column(r->from);
    dd_table_node* to = dd_find_table_node(dd_table_name(r->to, name));
    // Fills the slot on the other table's side if that table is loaded and linked already. If it
    // comes later, its own call finds this reference in the second loop.
    if (!to || !to->incoming) continue;
    for (int j = 0; j < to->table->nrefc; j++)
      if (!to->incoming[j] && std::strcmp(to->table->refcs[j].name, r->from) == 0) to->incoming[j] = r;
  }
  for (int j = 0; j < t->nrefc; j++) {
    const char* from = t->refcs[j].name;
    // In this mode the referring tables are loaded as well, which leads back into this function
    // for them. One that cannot be read is logged and the error cleared, so it does not fail the
    // table at hand.
    if (dd_mode & DD_MODE_REFERRERS) {
      if (!dd_read_table(dd_table_name(from, name))) {
        Log_mesg(LOG_HERE, "DD", 0, "DD for %s not found", name);
        kdm_errno = 0;
      }
    }
    node->incoming[j] = dd_find_reference(from);
  }
}

}  // namespace

// Returns a table by its 8-character name from the cache, the shared store or its file, or null.
// The record is entered in the hash before its body is read and taken out again if the load fails.
dd_table* dd_read_table(const char* name) {
  if (!(dd_mode & DD_MODE_INIT) || !dd_tables) {
    Log_mesg(LOG_HERE, "dd_read_table", LOG_STDERR, "local_DD uninitialized (call init_local_dd)\n");
    return nullptr;
  }
  if (!name) return nullptr;
  if (dd_table* t = dd_find_table_cached(name)) return t;
  if (!name[0] || name[0] == ' ' || strnlen(name, 9) != 8 || !name_safe(name, 8)) return nullptr;
  bool new_dict = (dd_mode & DD_TAG_NEW) != 0;
  char logical[64];
  // Two alternatives, the new file first. Which one was opened is seen afterwards from the ending
  // of the path.
  if (new_dict)
    std::snprintf(logical, sizeof logical, "F_ZNPT:d%s.new;F_ZNPT:d%s", name, name);
  else
    std::snprintf(logical, sizeof logical, "F_ZNPT:d%s", name);
  al_stream* s = sopen(logical, "r");
  if (!s) {
    kdm_errno = 513;
    return nullptr;
  }
  char path[256];
  sopen_path(path, sizeof path);
  size_t plen = std::strlen(path);
  bool from_new = plen >= 4 && std::strcmp(path + plen - 4, ".new") == 0;
  // The former flag is saved because this load may have begun inside another one, whose flag must
  // be in place again on each return from here on.
  bool* outer_flag = dd_set_from_new(&from_new);
  const dd_shm_table_version* version = nullptr;
  if (shm_linked() > 0) {
    void* found = nullptr;
    if (shm_type() == 1) {
      struct stat st;
      if (stream_fstat(s, &st) != 0) {
        Log_mesg(LOG_HERE, "Read ddtable", 0, "stream_fstat failed\n");
        sclose(s);
        dd_set_from_new(outer_flag);
        return nullptr;
      }
      found = shm_find_object(path, &st);
    } else {
      found = shm_dir_find_path(path);
    }
    version = store_version(found, name);
  }
  dd_table* t;
  if (version) {
    t = version->table;
  } else {
    t = kept_table ? kept_table : static_cast<dd_table*>(dd_alloc(sizeof(dd_table)));
    kept_table = nullptr;
    *t = dd_table{};
    t->tag = dd_tag();
    // Nine bytes take the terminating zero along, as the name was checked to be exactly 8
    // characters long.
    std::memcpy(t->name, name, 9);
  }
  if (dbg_flags & DBG_dbgsrdduse)
    Log_mesg(LOG_HERE, "dbgsrdduse", LOG_STDERR, "Table dump %s load from %s\n", path, version ? "srdd" : "disk");
  dd_table_node* node = kept_node ? kept_node : static_cast<dd_table_node*>(dd_alloc(sizeof(dd_table_node)));
  kept_node = nullptr;
  *node = dd_table_node{};
  node->table = t;
  // Entered before the body is read, because children and key parts are looked up by full name and
  // have to find this table's own columns.
  hash_insert(dd_tables, node);
  bool ok = true;
  if (!version) {
    lines_t lines;
    read_lines(s, TABLE_LINE, &lines);
    table_load ld{t, lines};
    ok = read_body(ld);
  }
  // Under the new dictionary a table counts only if its own file or one of the packages it used is
  // new; otherwise the load is undone.
  if (ok && new_dict && !from_new) ok = false;
  dd_set_from_new(outer_flag);
  sclose(s);
  if (!ok) {
    hash_remove(dd_tables, node);
    // Look-ups made while the body was read may have left it in the cache.
    if (dd_table_cache == t) dd_table_cache = nullptr;
    // A record from the shared store is not kept, since the next load would clear it and write its
    // own table there.
    if (!version) kept_table = t;
    kept_node = node;
    return nullptr;
  }
  // Comes last, with the stream closed and the outer flag restored, because linking may load
  // further tables through this same function.
  link_references(t, node);
  return t;
}

// Drops the kept records without freeing them, so the next load allocates fresh ones.
void dd_rdic_forget() {
  kept_table = nullptr;
  kept_node = nullptr;
  g_from_new = nullptr;
}
