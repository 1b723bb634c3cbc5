// Date and currency formats of lib/datecurr: groups of lines tagged A, C,
// D, T and U, and field look-ups by key.
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/al_user_int.h"
#include "general/lib/al_1/mal.h"

// Word 0 the file's text; words 1, 3, 5, 7, 9 the first line of A, C, D, T,
// U; the word after each the line that the last look-up of that tag found.
static char* g_formats[11];

// A tag's position here fixes its slot, 1 + 2 * position: A gives 1, C 3, U 9. Another order would
// break the kind numbers that callers pass.
static const char k_tags[] = "ACDTU";

void datecurr_clear_lookups() { std::memset(g_formats, 0, sizeof g_formats); }

// The table points into one block that holds the whole file. If the file cannot be opened or the
// block cannot be allocated, the earlier table stays in force.
void read_datecurr() {
  al_stream* s = al_open_search("lib/datecurr");
  if (!s) return;
  std::string text;
  char chunk[4096];
  for (int32_t n; (n = sread(chunk, sizeof chunk, s)) > 0;) text.append(chunk, static_cast<size_t>(n));
  sclose(s);
  auto* buf = static_cast<char*>(mal_alloc(static_cast<int32_t>(text.size() + 2), MAL_STATIC | MAL_ZERO, 0, nullptr));
  if (!buf) return;
  std::memcpy(buf, text.data(), text.size());
  datecurr_clear_lookups();
  g_formats[0] = buf;
  for (char* line = buf; *line;) {
    char* next = std::strchr(line, '\n');
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    const char* tag = *p && *p != '\n' && *p != '\r' ? std::strchr(k_tags, *p) : nullptr;
    if (!tag) {
      Log_mesg(LOG_HERE, "user", 0, "Invalid tag in datecurr (%c)", *p == '\n' || *p == '\r' ? ' ' : *p);
    } else if (p[1] == '|') {
      int idx = 1 + 2 * static_cast<int>(tag - k_tags);
      if (!g_formats[idx]) {
        g_formats[idx] = p;
        // Overwriting the newline before it keeps a search of the A lines from running on into the
        // C lines. Look-ups do not compare the tag, so the lines of one tag must stand together.
        if (line > buf) line[-1] = '\0';  // the previous group ends here
      }
    }
    if (!next) break;
    line = next + 1;
  }
}

// Whether the line (at its tag) carries the key: "T|key|...".
static bool line_has_key(const char* line, const char* key) {
  size_t n = std::strlen(key);
  // The '|' after the key must match too, or the key "EU" would also find the line of "EUR".
  return std::strlen(line) > 2 && std::strncmp(line + 2, key, n) == 0 && line[2 + n] == '|';
}

int get_format_entry(int kind, int field, const char* key, char* out, size_t size) {
  if (size) out[0] = '\0';
  if (kind < 1 || kind > 9 || !(kind & 1) || !g_formats[kind]) {
    Log_mesg(LOG_HERE, "currency", 0, "default currency code not filled");
    return 1;
  }
  const char* found = nullptr;
  // Trying the last line found first saves the scan when one key is asked for several fields.
  if (g_formats[kind + 1] && line_has_key(g_formats[kind + 1], key)) found = g_formats[kind + 1];
  for (const char* line = g_formats[kind]; !found && line && *line;) {
    while (*line == ' ' || *line == '\t') line++;
    if (line_has_key(line, key)) found = line;
    const char* nl = std::strchr(line, '\n');
    line = nl ? nl + 1 : nullptr;
  }
  if (!found) {
    Log_mesg(LOG_HERE, "currency", 0, "get_format_entry pattern '%s' index %d entry %d not found\n", key, kind, field);
    return 1;
  }
  g_formats[kind + 1] = const_cast<char*>(found);
  const char* p = found + 2 + std::strlen(key) + 1;
  // Field 0 starts right after the key: in "C|k|one|two", field 1 is "two". Stopping at a newline
  // keeps a short line from yielding a field of the next.
  for (int i = 0; i < field; i++) {
    p = std::strpbrk(p, "|\n");
    if (!p || *p == '\n') return 1;
    p++;
  }
  size_t len = std::strcspn(p, "|\r\n");
  // An empty field is a failure, while one that is too long is cut and still succeeds.
  if (len == 0 || size == 0) return 1;
  if (len > size - 1) len = size - 1;
  std::memcpy(out, p, len);
  out[len] = '\0';
  return 0;
}

int get_currency_field(int code, int field, char* out, size_t size) {
  char key[16];
  std::snprintf(key, sizeof key, "%03d", code);
  return get_format_entry(1, field, key, out, size);
}

// For kind 5 and code 7, field 1 of the A line "007" becomes the key searched among the D lines.
// Other kinds without an A field fail before any search.
int get_format_by_code(int kind, int code, int field, char* out, size_t size) {
  int a_field = kind == 3 ? 0 : kind == 5 ? 1 : kind == 9 ? 3 : -1;
  char key[64];
  if (a_field < 0 || get_currency_field(code, a_field, key, sizeof key) != 0) {
    if (size) out[0] = '\0';
    return 1;
  }
  return get_format_entry(kind, field, key, out, size);
}
