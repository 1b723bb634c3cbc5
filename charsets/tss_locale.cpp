// Library start-up, the locale file, font files, the choice of the current
// locale and the built-in single-byte locale.
#include "charsets/tss_locale.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_int.h"
#include "charsets/tss_nls.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "general/lib/al_1/al_shmimg.h"
#include "general/lib/al_1/al_user.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Loads the locale definitions once and switches the process-wide current locale. Start-up reads
// the compiled character sets first, because each locale line is resolved against them, and then
// stores the usable lines as records in a hash keyed by name. Choosing a locale copies its record
// into the current one, points the current set at its set, and brings in maps, fonts and the C
// library locale. The built-in locale instead swaps in its own set table and parks the loaded one,
// which must be put back before loaded sets are looked up by index.
tss_locale tss_cur_locale = {};

namespace {

constexpr int HASH_BUCKETS = 16;
constexpr size_t LINE_MAX_BYTES = 256;
constexpr int MAX_FIELDS = 50;

hash_table* locale_hash = nullptr;

bool initialised = false;
bool single_byte = false;
bool iso_installed = false;
// Holds the loaded table while the built-in one stands in for it; meaningful only while
// iso_installed is true.
charset_table* saved_table = nullptr;
bool old_bidi = false;
bool no_unicode = false;
// 0 until probed, then 2 when the low byte comes first in memory and 1 otherwise.
int byte_order = 0;

char builtin_font_name[] = "iso8859-1";
tss_font builtin_font = {builtin_font_name, 1, 0};
char builtin_name[] = "ISO-8859-1";
char builtin_nls[] = "NULL";
char builtin_set_name[] = "ISO88591";
const tss_locale builtin_locale = {
    nullptr, 0, builtin_name, builtin_nls, builtin_set_name, &builtin_font, 1, 1, 1,
    {1, 255, 32, 122, 1, 255, 32, 122}, 0, {1, 255, 32, 122, 1, 255, 32, 122}};
// Minimum and maximum pairs: database then forms for multi-byte strings, and the same again for
// single-byte strings.
const uint32_t default_codes[TSS_LIMIT_COUNT] = {1, 255, 32, 122, 1, 255, 32, 122};

// A negative size is refused here, since the cast would turn -1 into the largest size_t.
void* hash_memory(int32_t size) { return size < 0 ? nullptr : tss_alloc(static_cast<size_t>(size)); }

bool make_hash() {
  if (locale_hash) return true;
  tss_locale tmpl{};
  locale_hash = hash_create(&tmpl, &tmpl.link, &tmpl.name, HASH_BUCKETS, HASH_KEY_PTR | HASH_ALLOC, hash_memory);
  return locale_hash != nullptr;
}

// The user setting `locale` follows the built-in locale when it is installed.
void set_locale_setting(const char* v) { al_join(al_settings.locale, sizeof al_settings.locale, {v}); }

// Splits a text in place into fields at any of `seps`, dropping blanks and
// tabs around each field. Returns the field count (at most `max`).
int split_fields(char* text, const char* seps, char** fields, int max) {
  // The text "a , b" gives "a" and "b"; "a," gives "a" and an empty field, and an empty text gives
  // one empty field. Once max fields are stored, the rest of the text is ignored.
  int n = 0;
  char* p = text;
  while (n < max) {
    while (*p == ' ' || *p == '\t') ++p;
    char* start = p;
    while (*p && !std::strchr(seps, *p)) ++p;
    char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // Must be read before the terminator is written: without trailing blanks, end equals p and the
    // write erases the separator.
    bool more = *p != '\0';
    *end = '\0';
    fields[n++] = start;
    if (!more) break;
    ++p;
  }
  return n;
}

// Text that is not a number gives 0, which derive_limits treats as a limit that was not set.
uint32_t parse_code(const char* f) { return static_cast<uint32_t>(std::strtoul(f, nullptr, 10)); }

void derive_limits(tss_locale* loc) {
  // The locale being loaded is not the current one, so its name is set as context for a report
  // raised during conversion. The quiet handler drops non-fatal reports, and a limit that comes
  // out as 0 is replaced below.
  TSSset_error_context(loc->name);
  TSSquiet_errors(1);
  for (int k = 0; k < TSS_LIMIT_COUNT; ++k)
    loc->tss_codes[k] = loc->ext_codes[k] ? TSSextwc2tsswc(loc->ext_codes[k], loc->set) : 0;
  TSSquiet_errors(0);
  TSSset_error_context(nullptr);
  // External and internal code are replaced as a pair so that they stay in step. A line with only
  // a set and an NLS name has eight zero limits and ends up with 1, 255, 32, 122 twice.
  for (int k = 0; k < TSS_LIMIT_COUNT; ++k)
    if (loc->tss_codes[k] == 0) {
      loc->tss_codes[k] = default_codes[k];
      loc->ext_codes[k] = static_cast<uint16_t>(default_codes[k]);
    }
}

// One line of the locale file. Returns false when the load must stop.
bool read_locale_line(const char* file, std::string line) {
  // A private copy, because the parsing below writes terminators into it. The lines arrive cut to
  // 255 bytes, so they fit with their NUL.
  char buf[LINE_MAX_BYTES];
  al_join(buf, sizeof buf, {line.c_str()});
  char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p || *p == '#' || *p == '!') return true;
  // The first colon ends the name; later ones separate fields. "X: S, N" gives the name X, the set
  // S and the NLS name N.
  char* colon = std::strchr(p, ':');
  char* fields[MAX_FIELDS];
  int nf = 0;
  if (colon) {
    *colon = '\0';
    nf = split_fields(colon + 1, ",:;", fields, MAX_FIELDS);
    if (nf == 1 && !*fields[0]) nf = 0;
  }
  const char* name = p;
  tss_dbg("%s ... ", name);
  // The first definition of a name wins. This also lets the file be read again without storing its
  // locales twice.
  if (TSSfind_locale(name)) {
    tss_dbg("already loaded.\n");
    return true;
  }
  // A bad line costs only itself: true is returned so that the load goes on with the next one.
  if (nf < 2) {
    tss_error("TSSread_locales", TSS_WARN, TSS_E_BAD_LINE, file, name);
    return true;
  }
  int set = find_charset(fields[0]);
  if (set < 0) {
    tss_error("TSSread_locales", TSS_WARN, TSS_E_NO_SET, fields[0], name);
    return true;
  }
  tss_charset* cs = TSSset_by_index(set);
  // Only a warning here: the locale is still stored, and TSSsetlocale refuses it if it is chosen.
  if (!cs || cs->range_count <= 0) tss_error("TSSread_locales", TSS_WARN, TSS_E_EMPTY_SET, fields[0], name);
  tss_dbg("set %d (%s) ...", set, cs ? cs->name : "");

  // The limits and flags have to start at zero: a short line never writes them, and derive_limits
  // takes zero as not set.
  auto* loc = static_cast<tss_locale*>(tss_alloc(sizeof(tss_locale)));
  if (!loc) return false;
  loc->name = tss_strdup(name);
  loc->nls = tss_strdup(fields[1]);
  loc->set_name = tss_strdup(fields[0]);
  if (!loc->name || !loc->nls || !loc->set_name) return false;
  loc->set = set;
  loc->int_factor = loc->db_factor = 1;
  // Limits are taken in whole groups of four, fields 2 to 5 and then 6 to 9. A line with five
  // fields therefore has its three codes ignored and gets the defaults.
  if (nf >= 6)
    for (int k = 0; k < 4; ++k) loc->ext_codes[k] = static_cast<uint16_t>(parse_code(fields[2 + k]));
  if (nf >= 10)
    for (int k = 0; k < 4; ++k) loc->ext_codes[4 + k] = static_cast<uint16_t>(parse_code(fields[6 + k]));
  // The mark also goes on the set itself, so other locales that share the set see it.
  if (nf >= 11 && fields[10][0] == '1') {
    loc->flags |= TSS_LOC_BIDI;
    if (cs) cs->flags |= TSS_SET_RTL;
  }
  if (nf >= 13) {
    // Both factors must be present, otherwise they stay 1. Text that is not a number becomes 0 and
    // fails the range check of 1 to 4.
    loc->int_factor = std::atoi(fields[11]);
    loc->db_factor = std::atoi(fields[12]);
    if (loc->int_factor < 1 || loc->int_factor > 4) {
      tss_error("TSSread_locales", TSS_FATAL, TSS_E_INT_FACTOR, loc->int_factor);
      return false;
    }
    if (loc->db_factor < 1 || loc->db_factor > 4) {
      tss_error("TSSread_locales", TSS_FATAL, TSS_E_EXT_FACTOR, loc->db_factor);
      return false;
    }
  }
  derive_limits(loc);
  // Inserted last, so a locale rejected above can never be found by name.
  hash_insert(locale_hash, loc);
  tss_dbg("stored.\n");
  if (tss_debug) TSSdump_locale(loc);
  return true;
}

// The files are named after the current set, not the locale. A failure of the first map does not
// keep the second from being tried.
int load_maps() {
  char file[1100];
  int rc = 0;
  const char* name = tss_cur_set->name;
  al_join(file, sizeof file, {"lib/unicode/", name, ".U2N"});
  if (tss_defer_unicode_map(file, 1) < 0) {
    tss_error("TSSsetlocale", TSS_WARN, TSS_E_OPEN_READ, file);
    rc = -1;
  }
  al_join(file, sizeof file, {"lib/unicode/", name, ".N2U"});
  if (tss_defer_unicode_map(file, 2) < 0) {
    tss_error("TSSsetlocale", TSS_WARN, TSS_E_OPEN_READ, file);
    rc = -1;
  }
  return rc;
}

void build_bidi() {
  if (tss_text_ops_on) tss_bidi_build_table();
}

}  // namespace

// Splits a file image into lines without their LF or CRLF; each line is cut
// to `max` - 1 bytes as a fixed line buffer would.
std::vector<std::string> tss_split_lines(const std::vector<unsigned char>& data, size_t max) {
  std::vector<std::string> lines;
  size_t k = 0;
  // A last line without LF still counts, and a final LF adds no empty line: "a\r\nb" gives "a" and
  // "b".
  while (k < data.size()) {
    size_t e = k;
    while (e < data.size() && data[e] != '\n') ++e;
    size_t len = e - k;
    if (len > 0 && data[k + len - 1] == '\r') --len;
    // The excess is dropped, not carried over to a new line, because k moves past the LF at e.
    if (len > max - 1) len = max - 1;
    lines.emplace_back(reinterpret_cast<const char*>(data.data() + k), len);
    k = e + 1;
  }
  return lines;
}

const char* tss_current_locale_name() {
  // The name outlives TSSreset_iso_locale, which clears only the set and the flag, so a name alone
  // does not prove that a locale is current.
  if (!tss_cur_locale.name || (!iso_installed && !tss_cur_set)) return nullptr;
  return tss_cur_locale.name;
}

const char* TSSlocale_file_name() {
  static char name[64];
  al_join(name, sizeof name, {"lib/tss_locale", tss_version_text()});
  return name;
}

int TSSinit(tss_error_hook handler) {
  // Done on every call, even when the library is already initialised, and before the loading so
  // that its reports reach the new handler.
  TSSset_error_handler(handler);
  tss_install_text_ops();
  if (initialised) return 0;
  // Linked: the index of loaded things is adopted (the look-ups follow the
  // segment's slot from then on).
  if (shm_linked() > 0) {
    shm_adopt_index();
  } else {
    tss_dbg("TSSsetlocale: no shared memory available\n");
    tss_dbg("\tCharactersets and locales will be loaded in process memory\n");
  }
  // The built-in locale may be in place from TSSdefault_locale; removing it makes tss_charsets the
  // loaded table again before the sets are read.
  TSSreset_iso_locale();
  old_bidi = al_getenv("OLD_BIDI") != nullptr;
  const char* file = TSScharset_file_name();
  if (TSSread_compiled_data(file) < 0) {
    tss_error("TSSsetlocale", TSS_FATAL, TSS_E_OPEN_READ, file);
    return -1;
  }
  if (TSSread_locales() < 0) return -1;
  uint16_t probe = 1;
  byte_order = *reinterpret_cast<unsigned char*>(&probe) == 1 ? 2 : 1;
  // Set only after both loads succeed, so a later call tries a failed start-up again.
  initialised = true;
  return 0;
}

int TSSread_locales() {
  const char* file = TSSlocale_file_name();
  std::vector<unsigned char> data;
  std::string opened;
  struct stat st;
  bool shared = false;
  if (!tss_read_shared(file, SHM_IMAGE_LOCALES, data, &opened, &st, &shared)) {
    tss_error("TSSread_locales", TSS_WARN, TSS_E_OPEN, file);
    return -1;
  }
  if (shared) tss_dbg("Found locales in shared memory\n");
  if (!make_hash()) return -1;
  for (const std::string& line : tss_split_lines(data, LINE_MAX_BYTES))
    if (!read_locale_line(file, line)) return -1;
  // Offered only once every line has been accepted for loading, so a file that stopped the load is
  // not passed on to the segment.
  if (!shared) tss_offer_shared(file, SHM_IMAGE_LOCALES, opened, st, data);
  return 0;
}

tss_locale* TSSfind_locale(const char* name) {
  if (!locale_hash || !name) return nullptr;
  return static_cast<tss_locale*>(hash_find(locale_hash, name));
}

int read_fonts(const char* name) {
  char file[512];
  al_join(file, sizeof file, {"lib/locale/", name});
  std::vector<unsigned char> data;
  if (!tss_read_file(file, data)) {
    tss_error("read_fonts", TSS_FATAL, TSS_E_FONT_OPEN, file);
    return -1;
  }
  // Both passes of the original reader run over the lines already in memory,
  // so the seek between them cannot fail.
  struct entry {
    std::string name;
    int width;
  };
  std::vector<entry> fonts;
  int lineno = 0;
  for (const std::string& line : tss_split_lines(data, LINE_MAX_BYTES)) {
    // Counts comments and empty lines too, so the reported number matches the file.
    ++lineno;
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    char fname[LINE_MAX_BYTES] = "";
    int width = 0;
    int got = std::sscanf(line.c_str(), "%255s %d", fname, &width);
    if (got != 2 || width <= 0) tss_error("read_fonts", TSS_FATAL, TSS_E_FONT_LINE, lineno, file);
    fonts.push_back({fname, width});
  }
  auto* list = static_cast<tss_font*>(tss_alloc(fonts.size() * sizeof(tss_font)));
  // A file without font lines is accepted, so a null block counts as a failure only when there was
  // something to store.
  if (!list && !fonts.empty()) return -1;
  for (size_t k = 0; k < fonts.size(); ++k) {
    list[k].name = tss_strdup(fonts[k].name.c_str());
    if (!list[k].name) return -1;
    list[k].width = fonts[k].width;
    // ISO 8859-6 (Arabic) and 8859-8 (Hebrew) are scripts written right to left. The match is on
    // any part of the name, so "iso8859-8" gets 1 and "iso8859-1" gets -1.
    list[k].direction =
        std::strstr(list[k].name, "8859-6") || std::strstr(list[k].name, "8859-8") ? 1 : -1;
  }
  // Assigned only when every name has been copied, so a failure never exposes a half-filled list.
  tss_cur_locale.fonts = list;
  tss_cur_locale.font_count = static_cast<int32_t>(fonts.size());
  return 0;
}

int TSSsetlocale(const char* name, tss_error_hook handler) {
  if (TSSinit(handler) < 0) return -1;
  // TSSinit returns early once initialised, so a built-in locale left by an earlier call is
  // removed here. Otherwise the set index below would be looked up in the built-in table.
  TSSreset_iso_locale();
  if (!name) {
    TSSset_iso_locale();
    build_bidi();
    return 0;
  }
  if (tss_text_ops_on) read_nls_tables(name);
  single_byte = std::strcmp(name, "ISO88591") == 0 || std::strcmp(name, "ISO-8859-1") == 0;
  bool builtin = false;
  if (tss_locale* loc = TSSfind_locale(name)) {
    // A copy, so the flags and limits changed below leave the stored record as it was loaded. The
    // link belongs to the hash and is cleared, and the fonts are read afresh for each choice.
    tss_cur_locale = *loc;
    tss_cur_locale.link = nullptr;
    tss_cur_locale.fonts = nullptr;
    tss_cur_locale.font_count = 0;
    tss_cur_set = TSSset_by_index(loc->set);
  } else {
    // An unknown name falls back to the built-in locale without a report of its own.
    TSSset_iso_locale();
    build_bidi();
    builtin = true;
  }
  if (!tss_cur_set || tss_cur_set->range_count <= 0) {
    tss_error("TSSsetlocale", TSS_FATAL, TSS_E_EMPTY_SET, tss_cur_locale.set_name, tss_cur_locale.name);
    return -1;
  }
  if (no_unicode) {
    tss_unicode_maps_clear();
  } else {
    // The result is ignored on purpose of the flow: missing maps are reported as warnings and the
    // locale is still usable.
    load_maps();
  }
  // The built-in locale ends here, with or without the maps: it has no
  // font file and keeps the C library locale as it is.
  if (builtin) return 0;
  if (read_fonts(tss_cur_locale.name) < 0) return -1;
  // Assumed first, then withdrawn by any range whose external codes take more than one byte.
  tss_cur_locale.flags |= TSS_LOC_SINGLE_EXT;
  for (int32_t k = 0; k < tss_cur_set->range_count; ++k) {
    const tss_range& r = tss_cur_set->ranges[k];
    // Font numbers up to and including the count are accepted: with two fonts, 2 passes and 3 is
    // refused.
    if (r.font > tss_cur_locale.font_count) {
      tss_error("TSSsetlocale", TSS_FATAL, TSS_E_FONT_NUM, r.font, tss_cur_set->name, tss_cur_locale.name);
      return -1;
    }
    if (r.ext_bytes > 1) tss_cur_locale.flags &= ~TSS_LOC_SINGLE_EXT;
  }
  // An empty name makes setlocale take the locale from the environment.
  const char* nls = std::strcmp(tss_cur_locale.nls, "NULL") == 0 ? "" : tss_cur_locale.nls;
  if (!std::setlocale(LC_ALL, nls)) {
    tss_error("TSSsetlocale", TSS_FATAL, TSS_E_NLS, tss_cur_locale.nls);
    return -1;
  }
  // Has to follow the LC_ALL call, which would overwrite it. It keeps the decimal point a "." in
  // the C library's number conversions.
  std::setlocale(LC_NUMERIC, "C");
  al_putenv("LANG", nls, 1);
  // Reached only when the name was found in the locale file; the database maxima are raised to 255
  // whatever the file says, and the forms limits stay.
  if (single_byte) {
    tss_cur_locale.tss_codes[TSS_DB_MB_MAX] = 255;
    tss_cur_locale.tss_codes[TSS_DB_SB_MAX] = 255;
  }
  tss_dbg("Current locale = %s\n", tss_cur_locale.name);
  // Left until last because the table is built for the current locale, which must be complete by
  // then.
  build_bidi();
  return 0;
}

// Reads no files and leaves initialised unset, so a later TSSinit still does the full load.
void TSSdefault_locale() {
  tss_install_text_ops();
  TSSset_iso_locale();
}

int TSSset_iso_locale() {
  // A second run would save the built-in table over the loaded one and lose it.
  if (iso_installed) return 0;
  iso_installed = true;
  single_byte = true;
  set_locale_setting(builtin_name);
  tss_cur_locale = builtin_locale;
  saved_table = tss_charsets;
  tss_charsets = tss_builtin_table();
  tss_cur_set = tss_charsets->sets[0];
  // The table underneath has just changed, so the code cache must not carry over; the reset below
  // does the same.
  tss_reset_code_cache();
  if (tss_text_ops_on) TSSreset_classes();
  return 1;
}

// Returns -1 when the built-in locale is not in place, which callers here ignore. Afterwards no
// set is current until one is chosen.
int TSSreset_iso_locale() {
  if (!iso_installed) return -1;
  tss_cur_locale.fonts = nullptr;
  tss_cur_set = nullptr;
  single_byte = false;
  iso_installed = false;
  tss_charsets = saved_table;
  saved_table = nullptr;
  tss_reset_code_cache();
  return 0;
}

// Takes effect at the next TSSsetlocale that gets a name; maps already present stay until then.
void TSSno_unicode() { no_unicode = true; }

void TSSdump_locale(const tss_locale* l) {
  std::fprintf(stderr, "TSS locale         : %s\n", l->name);
  std::fprintf(stderr, "TSS characterset   : %s\n", l->set_name);
  std::fprintf(stderr, "NLS locale         : %s\n", l->nls);
  std::fprintf(stderr, "Internal Factor    : %d\n", l->int_factor);
  std::fprintf(stderr, "Database Factor    : %d\n", l->db_factor);
  // The getter hides the difference between the two code arrays; base is 0 for the multi-byte
  // limits and 4 for the single-byte ones.
  auto group = [](const char* title, auto get, int base) {
    std::fprintf(stderr, "%s", title);
    std::fprintf(stderr, " Database min.     : 0x%x\n", static_cast<unsigned>(get(base)));
    std::fprintf(stderr, " Database max.     : 0x%x\n", static_cast<unsigned>(get(base + 1)));
    std::fprintf(stderr, " Forms min.        : 0x%x\n", static_cast<unsigned>(get(base + 2)));
    std::fprintf(stderr, " Forms max.        : 0x%x\n", static_cast<unsigned>(get(base + 3)));
  };
  auto ext = [l](int k) { return static_cast<uint32_t>(l->ext_codes[k]); };
  auto tss = [l](int k) { return l->tss_codes[k]; };
  group("Multi byte strings (external):\n", ext, 0);
  group("Single byte strings (external):\n", ext, 4);
  group("Multi byte strings (tss):\n", tss, 0);
  group("Single byte strings (tss):\n", tss, 4);
  std::fprintf(stderr, " BIDI              : %d\n", static_cast<int>(l->flags & TSS_LOC_BIDI));
  std::fprintf(stderr, "-------------------------------------\n");
}

uint32_t TSSdb_mb_min() { return tss_cur_locale.tss_codes[TSS_DB_MB_MIN]; }
uint32_t TSSdb_mb_max() { return tss_cur_locale.tss_codes[TSS_DB_MB_MAX]; }
uint32_t TSSfrm_mb_min() { return tss_cur_locale.tss_codes[TSS_FRM_MB_MIN]; }
uint32_t TSSfrm_mb_max() { return tss_cur_locale.tss_codes[TSS_FRM_MB_MAX]; }
uint32_t TSSdb_sb_min() { return tss_cur_locale.tss_codes[TSS_DB_SB_MIN]; }
uint32_t TSSdb_sb_max() { return tss_cur_locale.tss_codes[TSS_DB_SB_MAX]; }
uint32_t TSSfrm_sb_min() { return tss_cur_locale.tss_codes[TSS_FRM_SB_MIN]; }
uint32_t TSSfrm_sb_max() { return tss_cur_locale.tss_codes[TSS_FRM_SB_MAX]; }

int TSSsingle_byte() { return single_byte ? 1 : 0; }
int TSSbyte_order() {
  // Probes on demand, so the answer does not depend on TSSinit having run.
  if (byte_order == 0) {
    uint16_t probe = 1;
    byte_order = *reinterpret_cast<unsigned char*>(&probe) == 1 ? 2 : 1;
  }
  return byte_order;
}
int TSSold_bidi() { return old_bidi ? 1 : 0; }
const char* TSSlocale_setting() { return al_settings.locale; }
void TSSset_debug(int on) { tss_debug = on != 0; }

void tss_library_reset() {
  // Must come first: it clears iso_installed and saved_table, so that a later reset cannot bring
  // the old table back over the null set below.
  TSSreset_iso_locale();
  initialised = false;
  no_unicode = false;
  // The records are only let go here, not freed; the next load creates a new hash.
  locale_hash = nullptr;
  tss_charsets = nullptr;
  tss_cur_set = nullptr;
  tss_unicode_maps_clear();
  tss_cur_locale = tss_locale{};
  tss_reset_code_cache();
  TSSset_error_handler(nullptr);
}
