// The dictionary's model and look-ups: the mode word, the table and package
// hashes with their one-entry caches, names, columns, references, domains,
// enumerations and default values.
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

// Holds the in-memory dictionary: two hashes of tables and packages, found by name plus a tag that
// comes from the mode word. A look-up takes the tag, tries the one-entry cache, then searches the
// hash chain for a record with that tag. Column and reference look-ups first cut the table name
// out of a dotted full name, then binary-search arrays inside the table; domain look-ups do the
// same with a two-character package code. Call init_local_dd before any look-up, and dd_forget_all
// to drop it all.
uint32_t dd_mode;
hash_table* dd_tables;
hash_table* dd_packages;
dd_table* dd_table_cache;
dd_package* dd_package_cache;
// Shared result of dd_pool_text for empty input, so such a text takes no pool space.
const char* dd_empty_text = "";
// Five NULs read as five empty packed strings, the layout split_packed_strings walks through.
static const char k_empty_texts[5] = {};
const char* dd_empty_texts = k_empty_texts;

namespace {

constexpr uint32_t TABLE_BUCKETS = 911;
constexpr uint32_t PACKAGE_BUCKETS = 19;
constexpr size_t POOL_CHUNK = 1024;

// Bump allocator state: pool_next is the first free byte of the current chunk and pool_left the
// bytes still free behind it. The two must change together.
char* pool_next;
size_t pool_left;
uint32_t heap_group;  // 0: the static heap

const char* table_key(const void* r) { return static_cast<const dd_table_node*>(r)->table->name; }
const char* package_key(const void* r) { return static_cast<const dd_package_node*>(r)->package->package; }

// The ninth character of a name, without reading past a shorter one.
char ninth(const char* name) { return strnlen(name, 9) == 9 ? name[8] : '\0'; }

}  // namespace

// Memory comes back zeroed, which dd_package_insert relies on for the node fields it does not set.
// A size of 0 is raised to 1.
void* dd_alloc(size_t size) {
  int32_t n = int32_t(size ? size : 1);
  return heap_group ? mal_alloc(n, MAL_GROUP | MAL_ZERO, heap_group, nullptr) : mal_alloc(n, MAL_STATIC | MAL_ZERO, 0, nullptr);
}

void dd_use_heap(uint32_t group) { heap_group = group; }

// Copies the text with a NUL into the pool. Callers must not free or change the result, since it
// may share a chunk with other strings or be dd_empty_text itself.
const char* dd_pool_text(std::string_view text) {
  if (text.empty()) return dd_empty_text;
  size_t n = text.size() + 1;
  char* p;
  // A text needing more than 256 bytes gets its own block. This bounds the waste: when a chunk is
  // given up below for lack of room, at most 255 bytes of it are lost.
  if (n > POOL_CHUNK / 4) {
    p = static_cast<char*>(dd_alloc(n));
  } else {
    if (n > pool_left) {
      pool_next = static_cast<char*>(dd_alloc(POOL_CHUNK));
      pool_left = POOL_CHUNK;
    }
    p = pool_next;
    pool_next += n;
    pool_left -= n;
  }
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// Joins five texts into one block, each ended by a NUL, empty ones included, so position alone
// tells them apart. For "a", "", "bc", "", "" the size is 2+1+3+1+1 = 8 bytes.
// split_packed_strings is the reverse.
const char* dd_pack_texts(const std::string_view texts[5]) {
  size_t n = 0;
  for (int i = 0; i < 5; i++) n += texts[i].size() + 1;
  // A size of 5 means terminators only, so all five texts are empty and the shared block serves.
  if (n == 5) return dd_empty_texts;
  std::string packed;
  packed.reserve(n);
  for (int i = 0; i < 5; i++) {
    packed.append(texts[i]);
    packed.push_back('\0');
  }
  // The pool copies up to the first NUL: place the block whole.
  char* p = static_cast<char*>(dd_alloc(n));
  std::memcpy(p, packed.data(), n);
  return p;
}

// Skips white space, takes one sign and stops at the first non-digit, so "  -12x" gives -12 and a
// text without digits gives 0. Values out of range are clamped to the int32_t limits.
int32_t dd_atoi(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Clamping on each digit keeps v from overflowing however long the number is. The limit is one
    // above INT32_MAX so that, once negated, it is exactly INT32_MIN; the positive case is cut
    // back after the loop.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return int32_t(v);
}

// The buffer needs n + 1 bytes. Cutting comes before trimming, so blanks that end up last through
// the cut go too: "ab  cd" with n = 4 becomes "ab".
void dd_copy_trim(char* out, std::string_view text, size_t n) {
  if (text.size() > n) text = text.substr(0, n);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

// Floating-point values are stored little-endian, unlike the big-endian integers _defa_domain
// reads. The memcpy moves the bit pattern without breaking aliasing rules.
float dd_get_float(const uint8_t* p) {
  uint32_t bits = al_get_le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
double dd_get_double(const uint8_t* p) {
  // The low word comes first in memory, so the word at p + 4 supplies the upper 32 bits;
  // dd_put_double writes the same order.
  uint64_t bits = uint64_t(al_get_le32(p + 4)) << 32 | al_get_le32(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
void dd_put_float(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  al_put_le32(p, bits);
}
void dd_put_double(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  al_put_le32(p, uint32_t(bits));
  al_put_le32(p + 4, uint32_t(bits >> 32));
}

// ---- set-up and modes ----

void init_local_dd() {
  dd_mode = DD_MODE_INIT;
  // Has to follow the assignment above, because dd_set_mode only edits tag bits in the existing
  // word.
  dd_set_mode(1);
  dd_table_node tn{};
  dd_tables = hash_create(&tn, &tn.link, table_key, TABLE_BUCKETS, HASH_KEY_FN);
  dd_package_node pn{};
  dd_packages = hash_create(&pn, &pn.link, package_key, PACKAGE_BUCKETS, HASH_KEY_FN);
}

// Modes 1 and 3 exclude each other, so each clears the other's tag bit. Mode 4 only adds the
// referrers bit, and a later 1 or 3 leaves that bit set. An illegal mode is logged and the word
// stays as it was.
void dd_set_mode(int m) {
  dd_table_cache = nullptr;
  switch (m) {
    case 1: dd_mode = (dd_mode & ~DD_TAG_NEW) | DD_TAG_CURRENT; break;
    case 3: dd_mode = (dd_mode & ~DD_TAG_CURRENT) | DD_TAG_NEW; break;
    case 4: dd_mode |= DD_MODE_REFERRERS; break;
    default: Log_mesg(LOG_HERE, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", m); break;
  }
}

// Returns the number dd_set_mode takes for the active tag, so a caller can save and restore it.
// The referrers bit is not reported; dd_mode_word shows it.
int dd_get_mode() {
  if (dd_mode & DD_TAG_CURRENT) return 1;
  if (dd_mode & DD_TAG_NEW) return 3;
  return 0;
}

uint32_t dd_mode_word() { return dd_mode; }

void dd_forget_all() {
  if (dd_tables) hash_destroy(dd_tables);
  if (dd_packages) hash_destroy(dd_packages);
  dd_tables = nullptr;
  dd_packages = nullptr;
  // The caches point at records reached through the hashes, so they must go with them, or the next
  // look-up could return a forgotten record.
  dd_table_cache = nullptr;
  dd_package_cache = nullptr;
  dd_mode = 0;
  // Dropping the chunk makes the next dd_pool_text allocate a fresh one instead of writing on into
  // the old.
  pool_next = nullptr;
  pool_left = 0;
  dd_rdic_forget();
}

// ---- tables ----

dd_table* dd_find_table_cached(const char* name) {
  if (!name || !dd_tables) return nullptr;
  uint8_t tag = dd_tag();
  dd_table* c = dd_table_cache;
  // The tag is compared as well as the name, since the same name can be loaded under both tags.
  if (c && c->tag == tag && std::strcmp(c->name, name) == 0) return c;
  dd_table_node* n = dd_find_table_node(name);
  if (!n) return nullptr;
  dd_table_cache = n->table;
  return n->table;
}

dd_table_node* dd_find_table_node(const char* name) {
  // A dot in ninth place marks a full column name, which is no table name and is turned away here.
  if (!name || !dd_tables || ninth(name) == '.') return nullptr;
  uint8_t tag = dd_tag();
  // The hash key is the name alone, so records for other tags can come up first; the loop below
  // steps over them.
  auto* n = static_cast<dd_table_node*>(hash_find(dd_tables, name));
  while (n && n->table->tag != tag) n = static_cast<dd_table_node*>(hash_find_next(dd_tables, n));
  return n;
}

// Takes at most the first eight characters, which cuts the table part from a full column name. The
// buffer needs 9 bytes. With a null buf the result lies in a static buffer that the next such call
// overwrites.
char* dd_table_name(const char* text, char* buf) {
  static char own[9];
  if (!buf) buf = own;
  size_t n = strnlen(text, 8);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return buf;
}

char* dd_column_table_name(const dd_column* column, char* buf) { return dd_table_name(column->name, buf); }

dd_table* dd_table_by_name(const char* text) {
  char name[9];
  return dd_read_table(dd_table_name(text, name));
}

// ---- columns and keys ----

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Accepts five letters, three digits, a dot and a part of two to eight characters, such as
// "abcde123.xy". The checks run left to right and stop at the first mismatch, so a shorter string
// is not read past its NUL.
int dd_valid_column_name(const char* text) {
  if (!text) return 0;
  for (int i = 0; i < 5; i++)
    if (!is_letter(text[i])) return 0;
  for (int i = 5; i < 8; i++)
    if (!is_digit(text[i])) return 0;
  if (text[8] != '.') return 0;
  const char* part = text + 9;
  if (!is_letter(part[0]) && part[0] != '_') return 0;
  size_t n = 1;
  for (; part[n]; n++) {
    char c = part[n];
    if (!is_letter(c) && !is_digit(c) && c != '.' && c != '_') return 0;
    // Reached with n = 8 only when a ninth character exists, so a part of exactly eight passes.
    if (n >= 8) return 0;
  }
  return n >= 2 ? 1 : 0;
}

// Binary search: the columns must be sorted in strcmp order of what dd_part gives. The result
// points into the table's own array.
dd_column* dd_table_column(const dd_table* table, const char* part) {
  if (!table || !part || !table->columns) return nullptr;
  int lo = 0, hi = table->ncols - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(dd_part(&table->columns[mid]), part);
    if (c == 0) return &table->columns[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

dd_column* dd_find_column(const char* fullname) {
  if (!fullname || ninth(fullname) != '.' || !dd_valid_column_name(fullname)) return nullptr;
  char name[9];
  // Goes through dd_read_table, whereas dd_find_reference looks only at tables already in the
  // hash.
  dd_table* t = dd_read_table(dd_table_name(fullname, name));
  return t ? dd_table_column(t, fullname + 9) : nullptr;
}

// The key number is a stored value and not an index, hence the scan.
dd_key* dd_find_key(const dd_table* table, int nr) {
  if (!table) return nullptr;
  for (int i = 0; i < table->nkeys; i++)
    if (table->keys[i].nr == nr) return &table->keys[i];
  return nullptr;
}

// ---- references ----

uint16_t dd_parse_refmode(const char* text) {
  auto handling = [](char c) -> uint16_t {
    switch (c) {
      case 'r': return 1;
      case 'c': return 2;
      case 'n': return 3;
      case 't': return 4;
      default: return 5;
    }
  };
  uint16_t mode = text[0] == '0' ? 1 : text[0] == '1' ? 2 : 3;
  if (!text[0] || !text[1]) return mode;
  mode |= uint16_t(handling(text[1]) << 2);
  if (!text[2]) return mode;
  mode |= uint16_t(handling(text[2]) << 5);
  if (!text[3]) return mode;
  if (text[3] == '0') mode |= 0x100;
  if (text[4] == '1') mode |= 0x1000;
  return mode;
}

dd_reference* dd_find_reference(const char* fullname) {
  if (!fullname || ninth(fullname) != '.') return nullptr;
  char name[9];
  dd_table* t = dd_find_table_cached(dd_table_name(fullname, name));
  if (!t || !t->refs) return nullptr;
  const char* part = fullname + 9;
  int lo = 0, hi = t->nrefs - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const char* from = t->refs[mid].from;
    // References are sorted by the column part of their from name, which starts after the
    // eight-character table name and the dot. A from without that much text compares as empty.
    int c = std::strcmp(strnlen(from, 9) == 9 ? from + 9 : "", part);
    if (c == 0) return &t->refs[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// The array belongs to the table node, so callers must not free it. The count comes from the table
// and the array from the node; check the array and each slot for null, as dump_table does.
dd_reference** dd_references_to(const char* fullname, int* count) {
  if (count) *count = 0;
  if (!fullname || ninth(fullname) != '.') return nullptr;
  char name[9];
  dd_table_node* n = dd_find_table_node(dd_table_name(fullname, name));
  if (!n) return nullptr;
  if (count) *count = n->table->nrefc;
  return n->incoming;
}

// ---- domains ----

dd_package* dd_package_loaded(const char* code) {
  if (!dd_packages) return nullptr;
  uint8_t tag = dd_tag();
  dd_package* c = dd_package_cache;
  // Only the first two characters of code are read, so a full domain name may be passed as it is.
  // It must have at least two characters, which both domain look-ups check first.
  if (c && c->tag == tag && c->package[0] == code[0] && c->package[1] == code[1]) return c;
  char key[3] = {code[0], code[1], '\0'};
  auto* n = static_cast<dd_package_node*>(hash_find(dd_packages, key));
  while (n && n->package->tag != tag) n = static_cast<dd_package_node*>(hash_find_next(dd_packages, n));
  if (!n) return nullptr;
  dd_package_cache = n->package;
  return n->package;
}

dd_package_node* dd_package_insert(dd_package* p) {
  auto* n = static_cast<dd_package_node*>(dd_alloc(sizeof(dd_package_node)));
  // Must be set before hash_insert, since package_key reaches the key through this pointer. The
  // node refers to the package without copying it.
  n->package = p;
  hash_insert(dd_packages, n);
  return n;
}

namespace {

// Binary search by name without the package code; the domains must be sorted in strcmp order. A
// null package is accepted, so callers can pass on a failed look-up directly.
dd_domain* package_domain(const dd_package* p, const char* name) {
  if (!p || !p->domains) return nullptr;
  int lo = 0, hi = p->count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(p->domains[mid].name, name);
    if (c == 0) return &p->domains[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

}  // namespace

dd_domain* dd_find_domain(const char* fullname) {
  if (!fullname || strnlen(fullname, 2) < 2) return nullptr;
  return package_domain(dd_read_domain(fullname), fullname + 2);
}

dd_domain* dd_find_domain_cached(const char* fullname) {
  if (!fullname || strnlen(fullname, 2) < 2) return nullptr;
  return package_domain(dd_package_loaded(fullname), fullname + 2);
}

// A domain holds no link to its package here, so the owner is found by testing whose array the
// pointer falls into. Only a pointer into a loaded array matches, and a copied domain gives
// nullptr.
dd_package* dd_domain_package_of(const dd_domain* domain) {
  if (!domain || !dd_packages) return nullptr;
  uint32_t bucket = 0;
  for (void* r = hash_next(dd_packages, nullptr, &bucket); r; r = hash_next(dd_packages, r, &bucket)) {
    dd_package* p = static_cast<dd_package_node*>(r)->package;
    if (p->domains && domain >= p->domains && domain < p->domains + p->count) return p;
  }
  return nullptr;
}

// The buffer needs 16 bytes, and longer names are cut. With a null buf the result lasts until the
// next such call. A domain without a loaded package is shown without its code.
char* dd_domain_full_name(const dd_domain* domain, char* buf) {
  static char own[16];
  if (!buf) buf = own;
  const dd_package* p = dd_domain_package_of(domain);
  std::snprintf(buf, 16, "%s%s", p ? p->package : "", domain->name);
  return buf;
}

// Sets the pointers into the packed block without copying, so they live as long as the domain's
// texts.
void split_packed_strings(const dd_domain* domain, const char* out[5]) {
  const char* p = domain->texts ? domain->texts : dd_empty_texts;
  for (int i = 0; i < 5; i++) {
    out[i] = p ? p : "";
    if (p) p += std::strlen(p) + 1;
  }
}

// ---- enumerations ----

namespace {

bool is_enum_type(const dd_domain* d) { return d && (d->type == DD_ENUM || d->type == DD_SET); }

char user_language_char() { return al_settings.language ? al_settings.language : '2'; }

// Binary search, so the entries must be in ascending order of value.
const dd_enum_entry* entry_by_value(const dd_enum_def* def, int32_t value) {
  int lo = 0, hi = def->count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int32_t v = def->entries[mid].value;
    if (v == value) return &def->entries[mid];
    if (v < value)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// Appends text to out (size bytes, NUL included) as far as it fits.
void append(char* out, size_t size, size_t* used, const char* text) {
  if (!out || size == 0) return;
  size_t n = std::strlen(text);
  // Keeps *used at size - 1 or less, leaving room for the NUL. With size 8, used 5 and a text of
  // 4, only 2 characters are copied.
  if (*used + n >= size) n = size - 1 - *used;
  std::memcpy(out + *used, text, n);
  *used += n;
  out[*used] = '\0';
}

}  // namespace

dd_enum_def* get_enum_def(const dd_domain* domain, int language) {
  // A language of -1 stands for the user's setting, or '2' when none is set.
  if (language == -1) language = user_language_char();
  if (is_enum_type(domain))
    for (dd_enum_def* d = domain->enums; d; d = d->next)
      if (d->language == char(language)) return d;
  Log_mesg(LOG_HERE, "get_enum_def", 0, "Language %c error in domain '%s'", language,
           domain ? dd_domain_full_name(domain, nullptr) : "");
  return nullptr;
}

// Returns 1 if the value is valid and 0 if not, whether or not the text fitted. A set value lists
// its members with slashes: with entries 1, 2 and 4, value 5 gives the first and third texts.
int enum_value_text(const dd_domain* domain, int32_t value, int language, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!is_enum_type(domain)) return 0;
  if (language == -1) language = user_language_char();
  const dd_enum_def* def = get_enum_def(domain, language);
  if (!def) return 0;
  size_t used = 0;
  if (domain->type == DD_ENUM) {
    const dd_enum_entry* e = entry_by_value(def, value);
    if (!e) return 0;
    append(out, size, &used, e->text);
    return 1;
  }
  // Clears every bit some entry covers; a bit left over makes the value invalid. With entries 1, 2
  // and 4, value 9 leaves 8 and fails, while 0 passes with an empty text.
  uint32_t rest = uint32_t(value);
  for (int i = 0; i < def->count; i++) rest &= ~uint32_t(def->entries[i].value);
  if (rest) return 0;
  bool first = true;
  for (int i = 0; i < def->count; i++) {
    uint32_t bit = uint32_t(def->entries[i].value);
    if (!bit || !(uint32_t(value) & bit)) continue;
    if (!first) append(out, size, &used, "/");
    append(out, size, &used, def->entries[i].text);
    first = false;
  }
  return 1;
}

// Searches only the first language's list. A result of 0 also means not found.
int32_t enum_value_by_name(const dd_domain* domain, const char* name) {
  if (!is_enum_type(domain) || !domain->enums || !name) return 0;
  const dd_enum_def* def = domain->enums;
  for (int i = 0; i < def->count; i++)
    if (std::strcmp(def->entries[i].name, name) == 0) return def->entries[i].value;
  return 0;
}

dd_domain* dd_find_enum_domain(const char* dotted, int32_t* value) {
  if (value) *value = 0;
  if (!dotted) return nullptr;
  size_t end = std::strlen(dotted);
  char name[256];
  // Splits at the last dot first and moves left until the front part names a loaded domain:
  // "abx.c.d" is tried as "abx.c" with "d", then as "abx" with "c.d". The first domain found
  // decides, even if the value name then fails.
  while (end > 0) {
    const char* dot = static_cast<const char*>(memrchr(dotted, '.', end));
    if (!dot) return nullptr;
    size_t n = size_t(dot - dotted);
    if (n < sizeof name) {
      std::memcpy(name, dotted, n);
      name[n] = '\0';
      if (dd_domain* d = dd_find_domain_cached(name)) {
        if (!is_enum_type(d)) return nullptr;
        int32_t v = enum_value_by_name(d, dot + 1);
        if (v == 0) return nullptr;
        if (value) *value = v;
        return d;
      }
    }
    end = n;
  }
  return nullptr;
}

void enum_value_range(const dd_domain* domain, int32_t* low, int32_t* high) {
  int32_t lo = 0, hi = 0;
  if (is_enum_type(domain) && domain->enums) {
    const dd_enum_def* def = domain->enums;
    if (domain->type == DD_ENUM) {
      for (int i = 0; i < def->count; i++) {
        int32_t v = def->entries[i].value;
        if (i == 0 || v < lo) lo = v;
        if (i == 0 || v > hi) hi = v;
      }
    } else {
      // Set members combine freely, so the upper bound is all bits together: 1, 2 and 4 give 0 to
      // 7.
      uint32_t bits = 0;
      for (int i = 0; i < def->count; i++) bits |= uint32_t(def->entries[i].value);
      hi = int32_t(bits);
    }
  }
  if (low) *low = lo;
  if (high) *high = hi;
}

// ---- default values ----

void _defa_domain(const dd_table* table, const dd_column* column, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (column->type < 1 || column->type > 14) {
    Log_mesg(LOG_HERE, "_defa_domain", 0, "unknown type in defa domain 0%o\n", column->type);
    return;
  }
  if (column->type == DD_COMBINED) return;
  size_t width = column->size;
  // For a repeated text column, size covers all elements, so 40 bytes with dept 4 make a width of
  // 10. Only the first element is shown.
  if ((column->type == DD_STRING || column->type == DD_MBSTRING) && column->dept >= 2) width = column->size / column->dept;
  size_t need = column->type == DD_STRING || column->type == DD_MBSTRING ? width
                : column->type == DD_BYTE || column->type == DD_ENUM  ? 1
                : column->type == DD_SHORT                           ? 2
                : column->type == DD_DOUBLE                          ? 8
                                                                     : 4;
  // The whole value must lie inside the default row before any byte of it is read.
  if (!table->defrow || size_t(column->offset) + need > table->defrow_len) return;
  const uint8_t* p = table->defrow + column->offset;
  switch (column->type) {
    case DD_BYTE:
    case DD_ENUM: std::snprintf(out, size, "%d", p[0]); break;
    case DD_SHORT: std::snprintf(out, size, "%d", int16_t(dd_get_be16(p))); break;
    case DD_FLOAT: std::snprintf(out, size, "%f", double(dd_get_float(p))); break;
    case DD_DOUBLE: std::snprintf(out, size, "%f", dd_get_double(p)); break;
    case DD_STRING:
    case DD_MBSTRING: {
      // Leaves room for the NUL; trailing blanks are kept, and dump_table strips them itself.
      size_t n = width < size ? width : size - 1;
      std::memcpy(out, p, n);
      out[n] = '\0';
      break;
    }
    default: std::snprintf(out, size, "%d", int32_t(dd_get_be32(p))); break;
  }
}
