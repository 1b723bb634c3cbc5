// Definition files: loading lib/fd<version>.<pacc>, auditdef and isamdef
// into sorted tables, and the look-up with its fallback keys.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path_int.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

// Reads definition files into tables sorted by key and answers look-ups with the first of several
// ever more general keys that a table holds. fd_table_get and def_table_get load a table on first
// use through fd_table_load and keep it in these statics; tables of further packages hang on
// g_fd_head, which must load first. fd_lookup builds the keys and find_key searches for each by
// bisection, so loader and search must keep the same strcmp order. A failed load leaves the table
// unmarked, and the next request tries again.
static fd_table g_fd_head;
static fd_table g_auditdef;
static fd_table g_isamdef;

static const char* entry_key(const fd_entry& e) { return e.key; }

// The loader's strings end with the load, while table entries are used long after it, so each
// needs its own lasting copy.
static char* save_static(const std::string& s) { return mal_strsave(s.c_str(), MAL_STATIC, 0); }

static std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Whether the current user is in a "{a,b,c}" list (given without braces).
static bool user_listed(const std::string& list) {
  size_t p = 0;
  for (;;) {
    size_t c = list.find(',', p);
    if (trimmed(list.substr(p, c == std::string::npos ? std::string::npos : c - p)) == al_cur_user) return true;
    if (c == std::string::npos) return false;
    p = c + 1;
  }
}

// Loads a definition file. second_form: each value begins with a company
// field ("*" or three digits) and ':', which joins the key after '|'.
static bool fd_table_load(fd_table* t, const char* relpath, bool second_form) {
  al_stream* s = al_open_search("%s", relpath);
  if (!s) {
    Log_mesg(LOG_HERE, "init filedev", 0, "Can not open '%s' error %d", relpath, errno);
    return false;
  }
  const char* opened = sopen_path_ptr();
  // A file that was opened on another host is not read here. Only the host is kept, and
  // explode_pattern then sends every candidate there. Company tables have no such form and fail.
  if (const char* bang = std::strchr(opened, '!')) {
    sclose(s);
    if (second_form) return false;
    size_t n = static_cast<size_t>(bang - opened);
    if (n > 31) n = 31;
    std::memcpy(t->host, opened, n);
    t->host[n] = '\0';
    t->entries = nullptr;
    t->count = 0;
    return true;
  }
  // find_key takes a count of 0 or less as empty, so a look-up that arrives during the load finds
  // nothing.
  t->count = -1;
  std::vector<std::pair<std::string, std::string>> rows;  // key, value
  char line[4096];
  char expanded[sizeof line];
  while (sgets(line, sizeof line, s)) {
    if (line[0] == '#') continue;
    // A line whose variables cannot be expanded is dropped whole. Expansion comes before the
    // split, so a ':' from a variable counts as a separator.
    if (al_expand_vars_n(line, expanded, sizeof expanded) != 1) continue;
    std::string text = expanded;
    std::string user_form;
    if (!text.empty() && text[0] == '{') {
      size_t close = text.find('}');
      if (close == std::string::npos) continue;
      if (!user_listed(text.substr(1, close - 1))) continue;
      // Only lines that list the current user are kept, and under that user alone: for u1 the line
      // "{u1,u2}oabc,odef:/x" gives the keys "{u1}oabc" and "{u1}odef".
      user_form = "{" + std::string(al_cur_user) + "}";
      text.erase(0, close + 1);
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    std::string keys = text.substr(0, colon);
    std::string value = text.substr(colon + 1);
    std::string field;
    if (second_form) {
      size_t c2 = value.find(':');
      // The company field must be one or three characters long. "tccom:100:/d" becomes key
      // "tccom|100" with value "/d".
      if (c2 != 1 && c2 != 3) continue;
      field = "|" + value.substr(0, c2);
      value.erase(0, c2 + 1);
    }
    size_t e = value.find_last_not_of(" \t");
    value.erase(e == std::string::npos ? 0 : e + 1);
    size_t p = 0;
    for (;;) {
      size_t c = keys.find(',', p);
      std::string k = trimmed(keys.substr(p, c == std::string::npos ? std::string::npos : c - p));
      if (!k.empty()) rows.emplace_back(user_form + k + field, value);
      if (c == std::string::npos) break;
      p = c + 1;
    }
  }
  sclose(s);
  // Stability matters for duplicates: rows with equal keys keep their file order and find_key
  // returns the first, so the earlier line wins.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });
  // The extra row keeps the size above zero for a file without usable lines; count leaves it out.
  t->entries = static_cast<fd_entry*>(mal_alloc(static_cast<int32_t>(sizeof(fd_entry) * (rows.size() + 1)), MAL_STATIC | MAL_ZERO, 0, nullptr));
  if (!t->entries) return false;
  // All keys of one line have the same value, so sharing the text saves a copy per key.
  std::map<std::string, const char*> values;  // one text per distinct value
  for (size_t i = 0; i < rows.size(); i++) {
    auto it = values.find(rows[i].second);
    if (it == values.end()) it = values.emplace(rows[i].second, save_static(rows[i].second)).first;
    t->entries[i] = fd_entry{it->second, save_static(rows[i].first)};
  }
  t->count = static_cast<int32_t>(rows.size());
  return true;
}

static fd_table* load_into(fd_table* t, const char* package) {
  char path[128];
  std::snprintf(path, sizeof path, "lib/fd%s.%s", al_version_string(), package);
  if (!fd_table_load(t, path, false)) return nullptr;
  // The name and the loaded mark are set only after success, so a table without the mark is not
  // taken as usable.
  std::snprintf(t->package, sizeof t->package, "%s", package);
  t->loaded = 1;
  return t;
}

// A package names a file under lib/: it must not reach out of it.
static bool package_valid(const char* p) {
  // Empty is valid and means the default package. Separators are not in the character set, so the
  // name stays a single file name.
  return !*p || (p[0] != '.' && std::strspn(p, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") == std::strlen(p) &&
                 !std::strstr(p, ".."));
}

fd_table* fd_table_get(const char* package) {
  const char* pacc = user_pacc();
  for (const char* p : {pacc, package ? package : ""}) {
    if (!package_valid(p)) {
      Log_mesg(LOG_HERE, "init filedev", 0, "Invalid package combination '%s'", p);
      return nullptr;
    }
  }
  // The default table is loaded even when another package is asked for, and its failure fails the
  // request.
  if (!g_fd_head.loaded && !load_into(&g_fd_head, pacc)) return nullptr;
  if (!package || !*package || std::strcmp(package, g_fd_head.package) == 0) return &g_fd_head;
  for (fd_table* t = g_fd_head.next; t; t = t->next) {
    if (std::strcmp(t->package, package) == 0) return t;
  }
  auto* t = static_cast<fd_table*>(mal_alloc(sizeof(fd_table), MAL_STATIC | MAL_ZERO, 0, nullptr));
  if (!t || !load_into(t, package)) return nullptr;
  // Linked in only after loading, so the search above meets complete tables only.
  t->next = g_fd_head.next;
  g_fd_head.next = t;
  return t;
}

fd_table* def_table_get(def_kind which) {
  fd_table* t = which == DEF_AUDIT ? &g_auditdef : &g_isamdef;
  if (t->loaded) return t;
  char path[128];
  std::snprintf(path, sizeof path, "lib/%s%s", which == DEF_AUDIT ? "auditdef" : "isamdef", al_version_string());
  if (!fd_table_load(t, path, true)) return nullptr;
  t->loaded = 1;
  return t;
}

void path_reset_tables() {
  // Tables live in the static heap and are not freed; they are forgotten.
  g_fd_head = fd_table{};
  g_auditdef = fd_table{};
  g_isamdef = fd_table{};
}

static const char* find_key(const fd_table* t, const char* key) {
  if (!t->entries || t->count <= 0) return nullptr;
  const fd_entry* begin = t->entries;
  const fd_entry* end = begin + t->count;
  const fd_entry* it = std::lower_bound(begin, end, key, [](const fd_entry& e, const char* k) { return std::strcmp(entry_key(e), k) < 0; });
  // lower_bound gives the first key not below the wanted one, which may be a different key, hence
  // the comparison.
  return it != end && std::strcmp(it->key, key) == 0 ? it->value : nullptr;
}

namespace {
// A look-up key, cut at 299 bytes as a 300-byte snprintf would cut it.
struct fd_key {
  char s[300];
  size_t n = 0;
  // Appends text, at most max bytes of it.
  fd_key& add(const char* text, size_t max = sizeof s) {
    // The room left bounds every append, so a long key is cut and s stays terminated.
    size_t k = std::min(strnlen(text, max), sizeof s - 1 - n);
    std::memcpy(s + n, text, k);
    n += k;
    s[n] = '\0';
    return *this;
  }
};
}  // namespace

// Keys run from exact to general. Without a company "otest12" tries "otest12", "otest1", "ote",
// "?test1", "?te", "o" and "*". Table "tccom010" with company 100 tries "tccom010|100",
// "tccom010|*", "tccom|100" and so on down to "*|*".
const char* fd_lookup(const char* key, const fd_table* t, int32_t company) {
  fd_key keys[8];
  int n = 0;
  if (company >= 0) {
    char ccc[16];
    std::snprintf(ccc, sizeof ccc, "%03d", company);
    keys[n++].add(key, 255).add("|").add(ccc);
    keys[n++].add(key, 255).add("|*");
    keys[n++].add(key, 5).add("|").add(ccc);
    keys[n++].add(key, 5).add("|*");
    keys[n++].add(key, 2).add("|").add(ccc);
    keys[n++].add(key, 2).add("|*");
    keys[n++].add("*|").add(ccc);
    keys[n++].add("*|*");
  } else {
    // An empty key stays on its terminator instead of stepping past it.
    const char* from2 = key[0] ? key + 1 : key;
    keys[n++].add(key, 255);
    keys[n++].add(key, 6);
    keys[n++].add(key, 3);
    keys[n++].add("?").add(from2, 5);
    keys[n++].add("?").add(from2, 2);
    keys[n++].add(key, 1);
    keys[n++].add("*");
  }
  // "{user}key": the user's part is the same for every key.
  char user_key[320];
  size_t u = strnlen(al_cur_user, 8);
  user_key[0] = '{';
  std::memcpy(user_key + 1, al_cur_user, u);
  user_key[u + 1] = '}';
  for (int i = 0; i < n; i++) {
    std::memcpy(user_key + u + 2, keys[i].s, keys[i].n + 1);
    // The user's form goes first at each step only, so a general exact key still beats the user's
    // own "*".
    if (const char* v = find_key(t, user_key)) return v;
    if (const char* v = find_key(t, keys[i].s)) return v;
  }
  return nullptr;
}
