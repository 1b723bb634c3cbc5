// The logical-name resolver: prefixes, alternatives, kinds, the per-kind
// path patterns and the directory look-up with its fallback keys.
#include "general/lib/al_1/al_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path_int.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_user.h"

// Turns a logical name into file paths, one candidate per call, so that the caller can try each
// before asking for the next. _explode drives this from an explode_state: take_prefixes runs once,
// current_alternative cuts out the part up to the next ';' and finds its kind, and explode_pattern
// builds a path from a directory that fd_next_dir takes off the list found by fd_lookup. The
// position lives in that state, so the same state must come back unchanged between calls. When
// candidates run out, the errno left by the caller's failed open decides which message is logged.
enum : uint32_t { DBG_EXPLODE = 0x400 };

// len must equal the length of name, because it is both the compare length and the step over the
// ':' to the object name. The end row's len of 0 stops the search.
const file_kind file_kinds[8] = {
    {"F_OBJ", FK_OBJ, 5},  {"F_FORM", FK_FORM, 6}, {"F_MENU", FK_MENU, 6}, {"F_ZNPT", FK_ZNPT, 6},
    {"F_SRC", FK_SRC, 5},  {"F_AUD", FK_AUD, 5},   {"F_TABL", FK_TABL, 6}, {"", 0, 0},
};

bool al_name_is_safe(const char* name) {
  if (!name || !*name) return false;
  // One '$' or brace is enough to refuse a name, not just a whole "${NAME}", and ".." is refused
  // even inside a longer word.
  if (std::strpbrk(name, ";!${}")) return false;
  return std::strstr(name, "..") == nullptr;
}

static bool has_sep(const char* s) { return std::strpbrk(s, "/\\") != nullptr; }

static void trim_right(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
}

// Copies at most 255 characters; false when the text did not fit.
static bool copy256(char* out, const char* text) {
  size_t n = std::strlen(text);
  if (n > 255) n = 255;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return std::strlen(text) <= 255;
}

// Consumes the brace prefixes at the start of name.
static const char* take_prefixes(const char* p, explode_state* st) {
  static const struct { const char* text; uint8_t flag; } words[] = {
      {"{nolog}", EX_NOLOG}, {"{nosyslog}", EX_NOSYSLOG}, {"{nofdlog}", EX_NOFDLOG}};
  while (*p == '{') {
    bool hit = false;
    for (const auto& w : words) {
      size_t n = std::strlen(w.text);
      if (std::strncmp(p, w.text, n) == 0) {
        st->flags |= w.flag;
        p += n;
        hit = true;
        break;
      }
    }
    if (hit) continue;
    const char* key = nullptr;
    if (std::strncmp(p, "{package=", 9) == 0) key = "{package=";
    else if (std::strncmp(p, "{cnum=", 6) == 0) key = "{cnum=";
    if (!key) break;
    const char* v = p + std::strlen(key);
    const char* close = std::strchr(v, '}');
    if (!close) {  // only the keyword is skipped
      p = v;
      continue;
    }
    size_t n = static_cast<size_t>(close - v);
    // Values are cut to 31 characters, which with the terminator fills both val and st->package.
    if (n > 31) n = 31;
    char val[32];
    std::memcpy(val, v, n);
    val[n] = '\0';
    if (key[1] == 'p') {
      std::strcpy(st->package, val);
    } else {
      int c = std::atoi(val);
      // -1 leaves the company that _explode took from user_compnr().
      if (c != -1) st->company = c;
    }
    p = close + 1;
  }
  return p;
}

// Splits the current alternative (st->rest up to ';') into st->alt and
// resolves its kind. Returns the object name after the kind's ':', or the
// whole alternative without a kind.
static const char* current_alternative(explode_state* st) {
  const char* end = std::strchr(st->rest, ';');
  size_t n = end ? static_cast<size_t>(end - st->rest) : std::strlen(st->rest);
  if (n > 255) n = 255;
  std::memcpy(st->alt, st->rest, n);
  st->alt[n] = '\0';
  trim_right(st->alt);
  // The kind is worked out once per alternative. Restarting cand_no at 0 makes the next candidate
  // number 1, which is what triggers a fresh directory look-up.
  if (!st->kind_resolved) {
    st->kind_resolved = 1;
    st->cand_no = 0;
    st->kind = nullptr;
    st->host[0] = '\0';
    if (std::strchr(st->alt, ':')) {
      const char* body = st->alt;
      const char* bang = std::strchr(st->alt, '!');
      const char* colon = std::strchr(st->alt, ':');
      // A '!' marks a host only when it stands before the first ':'. In "h1!F_SRC:abc" the kind is
      // therefore sought at "F_SRC", not at "h1".
      if (bang && bang < colon) body = bang + 1;
      for (const file_kind* k = file_kinds; k->len; k++) {
        if (std::strncmp(body, k->name, k->len) == 0 && body[k->len] == ':') {
          st->kind = k;
          st->kind_found = 1;
          if (body != st->alt) {
            size_t h = static_cast<size_t>(bang - st->alt);
            if (h > 31) h = 31;
            std::memcpy(st->host, st->alt, h);
            st->host[h] = '\0';
            std::memmove(st->alt, body, std::strlen(body) + 1);
          }
          break;
        }
      }
    }
  }
  return st->kind ? st->alt + st->kind->len + 1 : st->alt;
}

// Next element of the state's directory list for the key; index 0 looks the
// key up. '#' becomes the company as three digits.
static bool fd_next_dir(explode_state* st, const char* key, char* out, int index, fd_table* t, int32_t company) {
  if (index == 0) {
    st->dirs = fd_lookup(key, t, company);
    st->dir_pos = st->dirs;
  }
  if (!st->dir_pos || !*st->dir_pos) return false;
  const char* p = st->dir_pos;
  size_t o = 0;
  const char* q = p;
  for (; *q; q++) {
    // A single drive letter at the element's start keeps its ':'.
    if (*q == ':' && !(q == p + 1 && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') && (q[1] == '/' || q[1] == '\\'))) break;
    if (*q == '#') {
      char num[16];
      int n = std::snprintf(num, sizeof num, "%03d", st->company);
      for (int i = 0; i < n && o < 255; i++) out[o++] = num[i];
    } else if (o < 255) {
      out[o++] = *q;
    }
  }
  out[o] = '\0';
  // At the end of the list the cursor rests on the terminator, so the next call returns false.
  st->dir_pos = *q ? q + 1 : q;
  return o > 0;
}

// A directory that only names a host: "host!".
static bool host_only(const char* d) {
  const char* bang = std::strchr(d, '!');
  return bang && bang[1] == '\0';
}

// Builds candidate number `no` (from 1) of a bare name; false when there is
// none. A name unsafe to put into a path gives none.
static bool explode_pattern(explode_state* st, fd_table* t, const char* name, char* out, const file_kind* kind, int no) {
  if (has_sep(name)) {
    if (no != 1) return false;
    return copy256(out, name);
  }
  char orig[256];
  copy256(orig, name);
  trim_right(orig);
  // The check runs on the trimmed name before it becomes part of a look-up key, a path or a remote
  // name.
  if (!al_name_is_safe(orig)) {
    Log_mesg(LOG_HERE, "explode", 0, "Invalid object name '%s'", orig);
    return false;
  }
  char N[256];
  std::strcpy(N, orig);
  char suffix[2] = "";
  size_t len = std::strlen(N);
  const uint8_t bit = kind->bit;
  if (bit == FK_FORM || bit == FK_MENU) {
    // In a form or menu name longer than 15 characters the last one is the language, and the
    // blanks that padded the name before it are dropped. Shorter names take the user's language.
    if (len > 15) {
      suffix[0] = N[len - 1];
      N[--len] = '\0';
      trim_right(N);
      len = std::strlen(N);
    } else {
      suffix[0] = user_language();
    }
  }
  // An 'r' name is looked up as an 'o' name with its last character split off. "rtest12b" becomes
  // N "otest12" with suffix "b", which in directory /d gives "/d/otest1b/ost12b". Remote
  // candidates carry orig instead, so the other side gets the name as it was passed.
  if (bit == FK_OBJ && N[0] == 'r' && len > 1) {
    suffix[0] = N[len - 1];
    N[--len] = '\0';
    N[0] = 'o';
  }
  // The file name drops the first three characters, and the format puts one letter back in front.
  // For names shorter than three this points at the terminator, so nothing past the end is read.
  const char* from4 = N + (len < 3 ? len : 3);
  char d[256];
  int n = -1;
  const char* pk = t ? t->package : "";
  const bool remote_table = t && t->host[0];
  // A candidate that does not fit into a path is passed over for the next
  // directory of the list.
  for (int idx = no - 1;; idx = no) {
    switch (bit) {
      case FK_OBJ:
        if (N[0] != 'o') {
          if (no != 1) return false;
          return copy256(out, N);
        }
        if (remote_table) {
          if (no != 1) return false;
          n = std::snprintf(out, 256, "%s!{package=%s}F_OBJ:%s", t->host, pk, orig);
        } else {
          if (!fd_next_dir(st, N, d, idx, t, -1)) return false;
          if (host_only(d)) n = std::snprintf(out, 256, "%s{package=%s}F_OBJ:%s", d, pk, orig);
          else n = std::snprintf(out, 256, "%s/%.6s%s/o%s%s", d, N, suffix, from4, suffix);
        }
        break;
      case FK_FORM:
      case FK_MENU:
        if (remote_table) {
          if (no != 1) return false;
          // Padding to 15 puts the suffix in column 16, the layout that the length test above
          // splits again.
          n = std::snprintf(out, 256, "%s!{package=%s}%s:%-*s%s", t->host, pk, kind->name, 15, N, suffix);
        } else {
          if (!fd_next_dir(st, N, d, idx, t, -1)) return false;
          // "fabcdef" with language '2' in /d gives "/d/fabcde2/fcdef2".
          if (host_only(d)) n = std::snprintf(out, 256, "%s{package=%s}%s:%-*s%s", d, pk, kind->name, 15, N, suffix);
          else n = std::snprintf(out, 256, "%s/%.6s%s/%c%s%s", d, N, suffix, N[0], from4, suffix);
        }
        break;
      case FK_ZNPT:
      case FK_SRC:
        if (remote_table) {
          if (no != 1) return false;
          n = std::snprintf(out, 256, "%s!{package=%s}%s:%s", t->host, pk, kind->name, N);
        } else {
          // This kind uses only the first directory of its list, so the loop must not go on to
          // another one either.
          if (bit == FK_ZNPT && no != 1) return false;
          if (!fd_next_dir(st, N, d, idx, t, -1)) return false;
          if (host_only(d)) n = std::snprintf(out, 256, "%s{package=%s}%s:%s", d, pk, kind->name, N);
          else if (bit == FK_ZNPT) n = std::snprintf(out, 256, "%s/%.6s/%s", d, N, N);
          else n = std::snprintf(out, 256, "%s/%.6s/%c%s", d, N, N[0], from4);
        }
        break;
      default:
        break;
    }
    if (bit & (FK_AUD | FK_TABL)) break;
    if (bit & ~(FK_OBJ | FK_FORM | FK_MENU | FK_ZNPT | FK_SRC)) {
      if (no != 1) return false;
      return copy256(out, N);
    }
    // snprintf returns the length it wanted, so 256 or more means that out holds a cut path.
    if (n >= 0 && n < 256) return true;
    if (remote_table || bit == FK_ZNPT) return false;
  }
  switch (bit) {
    case FK_AUD:
    case FK_TABL: {
      if (no != 1) return false;
      // A nine-character name loses its first character for the look-up and the path, while a
      // remote name keeps it.
      const char* K = len == 9 ? N + 1 : N;
      size_t klen = std::strlen(K);
      const char* from3 = K + (klen < 2 ? klen : 2);
      if (bit == FK_AUD && st->host[0]) {
        n = std::snprintf(out, 256, "%s!{cnum=%d}F_AUD:%s", st->host, st->company, N);
        break;
      }
      // The index is fixed at 0 because these kinds use one directory. It is looked up with the
      // company, unlike the other kinds, which pass -1.
      if (!fd_next_dir(st, K, d, 0, t, st->company)) return false;
      if (std::strchr(d, '!')) {
        if (bit == FK_TABL) return false;
        n = std::snprintf(out, 256, "%s{cnum=%d}F_AUD:%s", d, st->company, N);
      } else if (bit == FK_AUD) {
        n = std::snprintf(out, 256, "%s/a%.5s/a%s%03d.inf", d, K, from3, st->company);
      } else {
        // Table "tccom010" of company 100 in /d gives "/d/ttccom/tcom010100".
        n = std::snprintf(out, 256, "%s/t%.5s/t%s%03d", d, K, from3, st->company);
      }
      break;
    }
    default:
      break;
  }
  return n >= 0 && n < 256;
}

static bool is_dir(const char* path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

int _explode(const char* keyword, const char* name, char* out, int found, explode_state* st) {
  if (al_debug_word & DBG_EXPLODE) Log_mesg(LOG_HERE, "explode", LOG_STDERR, "_explode_fname :(%s)", name);
  if (!(st->flags & EX_INIT)) {
    *st = explode_state{};
    st->company = user_compnr();
    st->flags = EX_INIT;
    // rest and body point into the caller's name, so that text must stay in place until the
    // iteration ends.
    st->body = st->rest = take_prefixes(name, st);
  }
  for (;;) {
    if (found) return 0;
    if (st->alt_pending) {  // the current alternative is exhausted
      st->kind_resolved = 0;
      st->alt_pending = 0;
      const char* semi = std::strchr(st->rest, ';');
      // A ';' at the very end adds no alternative.
      if (!semi || !semi[1]) break;
      st->rest = semi + 1;
      continue;
    }
    const char* obj = current_alternative(st);
    // Set before the attempt, so that an alternative counts as used up unless a directory list
    // yielded a candidate. Plain and explicit paths thus give one candidate, and a failed attempt
    // moves on to the next alternative.
    st->alt_pending = 1;
    bool got = false;
    if (!st->kind) {
      // A plain path: the caller's own text, with the installation's
      // variables (${ZRE} and the like) expanded.
      got = al_expand_vars(obj, out) == 1;
    } else if (has_sep(obj)) {
      // An explicit path after a kind: used as it stands, never expanded.
      got = copy256(out, obj);
    } else {
      if (!st->table) {
        st->table = st->kind->bit == FK_AUD    ? def_table_get(DEF_AUDIT)
                    : st->kind->bit == FK_TABL ? def_table_get(DEF_ISAM)
                                               : fd_table_get(st->package);
        // A table that cannot be loaded returns 0 at once, without trying later alternatives or
        // reaching the messages at the end.
        if (!st->table) return 0;
      }
      st->cand_no++;
      got = explode_pattern(st, st->table, obj, out, st->kind, st->cand_no);
      if (got) st->alt_pending = 0;
    }
    if (got) {
      copy256(st->last, out);
      // Clearing errno lets the end of the iteration see the error of the caller's own open of
      // this candidate, not an older one.
      errno = 0;
      if (al_debug_word & DBG_EXPLODE) Log_mesg(LOG_HERE, "explode", LOG_STDERR, "_explode :(%s)", out);
      return 1;
    }
  }
  if (st->flags & EX_NOLOG) return 0;
  int e = errno;
  // EACCES counts as a real error unless the name is itself a directory. ENOENT, ESRCH and EEXIST
  // only mean that the search found nothing.
  bool refused_file = e == EACCES && !is_dir(st->body);
  errno = e;  // the log line reports the open's error, not the stat's
  if (refused_file || (e != 0 && e != ENOENT && e != ESRCH && e != EACCES && e != EEXIST)) {
    // With EX_NOSYSLOG nothing is logged here, and the definition message below is not used in its
    // place.
    if (!(st->flags & EX_NOSYSLOG)) Log_mesg(LOG_HERE, keyword, 0, "\nError during %s(%s, %s)", keyword, name, st->last);
  } else if (st->kind_found && !(st->flags & EX_NOFDLOG)) {
    // A candidate that was made but does not exist is a missing file, not a
    // missing definition: the line after the fixed one says so.
    bool missing = e == ENOENT && st->last[0];
    Log_mesg(LOG_HERE, keyword, 0, "\nNo definition in definition file for %s(%s, %s)%s%s%s", keyword, name, st->last,
             missing ? "\nThe file " : "", missing ? st->last : "", missing ? " does not exist" : "");
  }
  errno = e;
  return 0;
}

// Opens the name for reading only to learn which candidate succeeds, then closes it. sopen_path
// takes no stream, so another open placed before it could change the answer.
int _find_object(const char* logical, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  al_stream* s = sopen(logical, "r");
  if (!s) return 0;
  sclose(s);
  sopen_path(out, size);
  return 1;
}

int al_make_logical(char* out, size_t size, const char* kind, const char* name) {
  if (!al_name_is_safe(name)) {
    Log_mesg(LOG_HERE, "explode", 0, "Invalid object name '%s'", name ? name : "");
    errno = EINVAL;
    return -1;
  }
  int n = std::snprintf(out, size, "%s:%s", kind, name);
  // A cut name must not be used, since it could name another object. On this failure out may hold
  // the cut text, while an unsafe name leaves out untouched.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int find_object(const char* name, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  char logical[300];
  if (al_make_logical(logical, sizeof logical, "F_OBJ", name) < 0) return 0;
  return _find_object(logical, out, size);
}
