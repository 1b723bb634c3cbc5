// Message text tables and text files.
#include "general/lib/al_1/al_text.h"

#include <cctype>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/mal.h"

#define AL_TEXT_DEF(name, text) const char* al_txt_##name = text;
AL_TEXTS(AL_TEXT_DEF)
#undef AL_TEXT_DEF

#define AL_TEXT_ROW(name, text) {"al_" #name, &al_txt_##name, text},
text_entry al_texts[] = {AL_TEXTS(AL_TEXT_ROW){nullptr, nullptr, nullptr}};
#undef AL_TEXT_ROW

// ---- escapes (a private copy until the shared escape module exists) ----

static int digit_value(int c, int base) {
  int v = std::isdigit(c) ? c - '0' : std::isxdigit(c) ? (std::tolower(c) - 'a' + 10) : 99;
  return v < base ? v : -1;
}

static int read_number(const unsigned char*& p, int base, int max_digits) {
  int v = 0;
  for (int n = 0; n < max_digits && digit_value(*p, base) >= 0; n++) v = v * base + digit_value(*p++, base);
  return v;
}

// Decodes backslash and caret escapes; 0 when the text ends in a lone
// backslash or caret, else the bytes written.
static int text_unescape(const char* src, char* dst) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  char* o = dst;
  while (*p) {
    if (*p == 0x9B) {
      if (!p[1] || !p[2] || !p[3]) break;
      std::memcpy(o, p, 4);
      o += 4;
      p += 4;
      continue;
    }
    if (*p == '^') {
      if (!p[1]) { *dst = '\0'; return 0; }
      *o++ = static_cast<char>(p[1] & 0x1f);
      p += 2;
      continue;
    }
    if (*p != '\\') {
      *o++ = static_cast<char>(*p++);
      continue;
    }
    p++;
    if (!*p) { *dst = '\0'; return 0; }
    int c = std::tolower(*p);
    static const char from[] = "befnrstv", to[] = "\b\x1b\f\n\r \t\v";
    if (const char* f = std::strchr(from, c); f && c) {
      *o++ = to[f - from];
      p++;
    } else if (*p == '0' && (p[1] == 'x' || p[1] == 'X')) {
      p += 2;
      *o++ = static_cast<char>(read_number(p, 16, 2));
    } else if (*p == '0') {
      p++;
      *o++ = static_cast<char>(read_number(p, 8, 3));
    } else if (std::isdigit(*p)) {
      *o++ = static_cast<char>(read_number(p, 10, 3) & 0xff);
    } else {
      *o++ = static_cast<char>(*p++);
    }
  }
  *o = '\0';
  return static_cast<int>(o - dst);
}

// Encodes with escapes, decimal numbers, blanks kept (the -deftext form).
static std::string text_escape(const char* src) {
  std::string out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(src); *p; p++) {
    static const char from[] = "\b\t\n\v\f\r\x1b", to[] = "btnvfre";
    if (const char* f = std::strchr(from, *p); f && *p) {
      out += '\\';
      out += to[f - from];
    } else if (*p == '\\' || *p == '^') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 32) {
      out += '^';
      out += static_cast<char>(*p + 64);
    } else if (*p < 127) {
      out += static_cast<char>(*p);
    } else {
      out += '\\' + std::to_string(*p);
    }
  }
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

void deftext_load(text_entry* table) {
  for (text_entry* e = table; e->key; e++) {
    std::string buf(std::strlen(e->def) + 1, '\0');
    text_unescape(e->def, buf.data());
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
    if (static_cast<unsigned char>(*p) == 0x9B && p[1] && p[2] && p[3]) {
      p += 4;  // an internal four-byte character never ends the text
      continue;
    }
    if (*p == '"' && (p == start || p[-1] != '\\')) break;
    p++;
  }
  *p = '\0';
  text->assign(std::strlen(start) + 1, '\0');
  text->resize(static_cast<size_t>(text_unescape(start, text->data())));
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
