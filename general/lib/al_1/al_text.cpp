// Message text tables and text files.
#include "general/lib/al_1/al_text.h"

#include <cstring>
#include <string>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"

#define AL_TEXT_DEF(name, text) const char* al_txt_##name = text;
AL_TEXTS(AL_TEXT_DEF)
#undef AL_TEXT_DEF

#define AL_TEXT_ROW(name, text) {"al_" #name, &al_txt_##name, text},
text_entry al_texts[] = {AL_TEXTS(AL_TEXT_ROW){nullptr, nullptr, nullptr}};
#undef AL_TEXT_ROW

// Encodes with escapes, decimal numbers, blanks kept (the -deftext form).
static std::string text_escape(const char* src) {
  std::string out(std::strlen(src) * 4 + 1, '\0');  // "\255" is the longest form of a byte
  int32_t n = al_escape_n(src, out.data(), 110, -1, static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// ---- formats ----

// The conversions of a printf format, one "[*][.*]<length><conv>" item each;
// a positional or %n conversion makes the whole signature "!".
static std::string format_signature(const char* f) {
  std::string sig;
  for (const char* p = f; *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    std::string item;
    while (*p && std::strchr("-+ #0123456789.*$'", *p)) {
      if (*p == '*') item += '*';
      if (*p == '$') return "!";
      p++;
    }
    while (*p && std::strchr("hlLqjzt", *p)) item += *p++;
    if (!*p || *p == 'n') return "!";
    item += *p;
    sig += item;
    sig += ',';
    if (!*p) break;
  }
  return sig;
}

bool text_format_matches(const char* def, const char* text) {
  std::string a = format_signature(def);
  return a != "!" && a == format_signature(text);
}

// ---- tables ----

// Whether al_unescape could change the text: a backslash, a '^' or a
// four-byte character in it.
static bool may_unescape(const char* text) {
  static constexpr char marks[] = {'\\', '^', static_cast<char>(AL_QUAD_LEAD), '\0'};
  return std::strpbrk(text, marks) != nullptr;
}

void deftext_load(text_entry* table) {
  for (text_entry* e = table; e->key; e++) {
    if (!may_unescape(e->def)) {
      *e->slot = e->def;
      continue;
    }
    std::string buf(std::strlen(e->def) + 1, '\0');
    al_unescape(e->def, buf.data(), buf.size());
    if (std::strcmp(buf.c_str(), e->def) == 0) *e->slot = e->def;
    else *e->slot = mal_strsave(buf.c_str(), MAL_GENERAL, 0);
  }
}

text_entry* text_table_find(text_entry* table, const char* key) {
  for (text_entry* e = table; e->key; e++) {
    if (std::strcmp(e->key, key) == 0) return e;
  }
  return nullptr;
}

void deftext_dump(const text_entry* table, FILE* out) {
  for (const text_entry* e = table; e->key; e++) std::fprintf(out, "%-15s \"%s\"\n", e->key, text_escape(e->def).c_str());
}

// Parses one line of a text file. 1 with the key and the decoded text, 0
// for a comment or a reported bad line.
static int parse_line(char* line, int lineno, bool search, const char** key, std::string* text) {
  char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (!*p || *p == '#') return 0;
  *key = p;
  while (*p && *p != ' ' && *p != '\t') p++;
  const char* path = sopen_path_ptr();
  if (!*p) {
    Log_mesg(LOG_HERE, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, path);
    return 0;
  }
  *p++ = '\0';
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '"') {
    if (search) Log_mesg(LOG_HERE, "hashtext", 0, "Unexpected char at %d of %s, \" expected.\n", lineno, path);
    else Log_mesg(LOG_HERE, "hashtext", 0, "Unexpected char at %d of %s\n", lineno, path);
    return 0;
  }
  char* start = ++p;
  for (;;) {
    if (!*p) {
      Log_mesg(LOG_HERE, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, path);
      return 0;
    }
    if (al_quad_at(p)) {
      p += 4;  // an internal four-byte character never ends the text
      continue;
    }
    if (*p == '"' && (p == start || p[-1] != '\\')) break;
    p++;
  }
  *p = '\0';
  text->assign(std::strlen(start) + 1, '\0');
  int32_t n = al_unescape(start, text->data(), text->size());
  if (n == 0 && *start) {  // a lone backslash or caret at the end
    Log_mesg(LOG_HERE, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, path);
    return 0;
  }
  text->resize(static_cast<size_t>(n));
  return 1;
}

// Reads a text file line by line; fn gets each good line.
template <typename Fn>
static int read_text_file(al_stream* s, bool search, Fn fn) {
  char line[256];
  int lineno = 0;
  const char* key;
  std::string text;
  while (sgets(line, sizeof line, s)) {
    lineno++;
    if (!parse_line(line, lineno, search, &key, &text)) continue;
    if (int r = fn(key, text, lineno)) return r;
  }
  return 0;
}

int hashtext(text_entry* table, const char* name, char lang) {
  al_stream* s = al_open_search("lib/textinf/%2.2stext0%c", name, lang);
  if (!s) return -1;
  read_text_file(s, false, [&](const char* key, const std::string& text, int lineno) {
    text_entry* e = text_table_find(table, key);
    if (!e || text == *e->slot) return 0;
    if (!text_format_matches(e->def, text.c_str())) {
      Log_mesg(LOG_HERE, "hashtext", 0, "Text '%s' at %d of %s does not match the default's format; default kept\n", key,
               lineno, sopen_path_ptr());
      return 0;
    }
    *e->slot = mal_strsave(text.c_str(), MAL_GENERAL, 0);
    return 0;
  });
  sclose(s);
  return 0;
}

int textfile_search(const char* file, char lang, textfile_fn fn, void* arg) {
  if (!fn) return -1;
  al_stream* s = al_open_search("lib/textinf/%s0%c", file, lang);
  if (!s) return -1;
  int r = read_text_file(s, true, [&](const char* key, const std::string& text, int) { return fn(key, text.c_str(), arg); });
  sclose(s);
  return r;
}

void al_default_texts() {
  static bool done = false;
  if (done) return;
  done = true;
  deftext_load(al_texts);
}

void al_load_texts(char lang) {
  static char loaded = 0;
  if (lang == loaded) return;
  al_default_texts();
  hashtext(al_texts, "al", lang);
  loaded = lang;
}

void al_print_default_texts() { deftext_dump(al_texts, stdout); }
