// Installation root and name, temporary directory, environment access,
// version texts and the shared bounded copy.
#include "general/lib/al_1/al_env.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_log.h"

namespace {

// Looks up the installation root, its name and the temporary directory from the environment, and
// supplies search-path expansion, version texts and bounded text helpers. The looked-up values
// live in one process-wide cache, each filled on first use and then kept. The temporary directory
// builds on the root, so asking for it may load the root as well. Callers receive pointers into
// the cached strings, which stay good until al_env_reset replaces the cache. The search-path and
// text helpers work only on their arguments.
struct env_cache {
  // A flag of its own is needed because an empty root is a valid, remembered result.
  bool root_known = false;
  std::string root;        // ZRE as given
  std::string root_slash;  // with '/' separators
  bool name_known = false;
  std::string name;
  bool tmp_known[2] = {false, false};
  std::string tmp[2];  // [0] slash form, [1] native form
};
env_cache cache;

void load_root() {
  if (cache.root_known) return;
  // Set before the value is examined, so an overlong ZRE is reported once rather than at each
  // call, and a call made back into here during logging returns at once.
  cache.root_known = true;
  const char* v = std::getenv("ZRE");
  // PATH_MAX counts the terminating NUL, so the longest value accepted is PATH_MAX - 1 characters.
  if (v && std::strlen(v) >= PATH_MAX) {
    Log_mesg(LOG_HERE, "zre_dir", 0, "Value of ZRE is too long (at most %d characters); ignored", PATH_MAX - 1);
    v = nullptr;
  }
  cache.root = v ? v : "";
  cache.root_slash = cache.root;
  al_backslash_to_slash(cache.root_slash.data());
}

// A directory we may read and write (a plain file of that name is no use).
bool accessible(const std::string& dir) {
  struct stat st;
  // The empty test comes first because an unset value means no candidate; access then judges by
  // the real user id, not the effective one.
  return !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), R_OK | W_OK) == 0;
}

std::string choose_tmp(bool native) {
  if (const char* t = std::getenv("ZRE_TMP"); t && *t) {
    std::string dir = t;
    // Converted before the check, so the directory tested is the one returned. A backslash is an
    // ordinary name character on POSIX, so the native and slash forms may end up with different
    // directories.
    if (!native) al_backslash_to_slash(dir.data());
    if (accessible(dir)) return dir;
    Log_mesg(LOG_HERE, "get_zre_tmp", 0, "%s: not accessable; defaulting to $ZRE/tmp", dir.c_str());
  }
  // With an empty root the candidate would become plain "/tmp" and be taken ahead of TMPDIR.
  if (*al_zre_root()) {
    std::string dir = std::string(zre_dir(native ? 1 : 0)) + "/tmp";
    if (accessible(dir)) return dir;
    Log_mesg(LOG_HERE, "get_zre_tmp", 0, "%s: not accessable; defaulting to TEMP directory", dir.c_str());
  }
  const char* sys = std::getenv("TMPDIR");
  // The last resort is returned without a check. Trailing slashes are dropped because callers add
  // their own: "/var/tmp//" becomes "/var/tmp", while "/" alone is kept.
  std::string dir = (sys && *sys) ? sys : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

const char* al_zre_root() {
  load_root();
  return cache.root.c_str();
}

const char* zre_dir(int native) {
  load_root();
  return native ? cache.root.c_str() : cache.root_slash.c_str();
}

const char* al_install_name() {
  if (!cache.name_known) {
    const char* v = std::getenv("ZRE_NAME");
    cache.name = (v && *v) ? v : "Zre";
    cache.name_known = true;
  }
  return cache.name.c_str();
}

const char* get_zre_tmp(int native) {
  int i = native ? 1 : 0;
  if (!cache.tmp_known[i]) {
    // The two forms are chosen and remembered separately, so a failing ZRE_TMP can be logged once
    // for each form.
    cache.tmp[i] = choose_tmp(native != 0);
    cache.tmp_known[i] = true;
  }
  return cache.tmp[i].c_str();
}

const char* al_tmpdir() { return get_zre_tmp(0); }

// Pointers handed out earlier by the cached look-ups must not be used after this; fetch them
// again.
void al_env_reset() { cache = env_cache{}; }

const char* al_getenv(const char* name) { return std::getenv(name); }

int al_putenv(const char* name, const char* value, int overwrite) {
  if (!name || !*name || std::strchr(name, '=')) {
    errno = EINVAL;
    return -1;
  }
  if (!overwrite && std::getenv(name)) return 0;
  // A null value is stored as an empty text, not removed. Changing ZRE, ZRE_NAME or ZRE_TMP here
  // has no effect on values already cached until al_env_reset is called.
  return setenv(name, value ? value : "", 1);
}

int al_use_registry() { return 0; }

// ---- search path ----

int al_search_list(const char* name, char* out, size_t size) {
  // Each element E becomes "${ZRE}/E;${ZRE_REM}!${ZRE}/E", the elements
  // joined by ';'.
  static constexpr char local[] = "${ZRE}/";
  static constexpr char remote[] = ";${ZRE_REM}!${ZRE}/";
  constexpr size_t local_len = sizeof local - 1, remote_len = sizeof remote - 1;
  size_t len = 0;
  bool first = true;
  const char* p = name;
  for (;;) {
    const char* end = std::strchr(p, ';');
    size_t elen = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // The element is counted twice, once for each root. The fixed parts are 7 and 19 characters,
    // so "a" needs 7+1+19+1 = 28, and "a;b" needs 28+29 = 57 plus the NUL.
    size_t n = (first ? 0 : 1) + local_len + elen + remote_len + elen;
    // Equality is refused too, leaving room for the NUL. This keeps len below size, so the
    // subtraction cannot wrap; size 0 fails on the first pass. On failure out may still hold the
    // earlier elements.
    if (n >= size - len) return -1;
    char* o = out + len;
    if (!first) *o++ = ';';
    std::memcpy(o, local, local_len);
    std::memcpy(o + local_len, p, elen);
    std::memcpy(o + local_len + elen, remote, remote_len);
    std::memcpy(o + local_len + elen + remote_len, p, elen);
    // Ends the text after each element; the ';' of the next one overwrites this NUL.
    o[local_len + elen + remote_len + elen] = '\0';
    len += n;
    first = false;
    if (!end) break;
    p = end + 1;
  }
  return static_cast<int>(len);
}

// ---- version texts ----

namespace {
constexpr int version_number = 62;
const char notice_line[] = "Copyright (c) Vesk. All rights reserved.";
const char port_number[] = "PA.1520";
const char porting_set[] = "7.1b.01";
// The version as text, "6.2": its two digits with a point between.
static_assert(version_number >= 0 && version_number < 100);
constexpr char version_text[] = {static_cast<char>('0' + version_number / 10), '.',
                                 static_cast<char>('0' + version_number % 10), '\0'};
char shared_info[32];
}  // namespace

int al_version_number() { return version_number; }

const char* al_version_string() { return version_text; }

const char* al_portset_info(int item) {
  switch (item) {
    case 0:
      return port_number;
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
      // Known items without a text give an empty string, which callers can tell from the null of
      // an unknown item.
      return "";
    case 3:
      return "Intel";
    case 4:
      return "Win32";
    case 8:
      return porting_set;
    case 9:
      std::snprintf(shared_info, sizeof shared_info, "%1d.%1d", 6, 2);
      return shared_info;
    case 10:
      return notice_line;
    case 11:
      std::snprintf(shared_info, sizeof shared_info, "%s", "VeskERP");
      return shared_info;
    case 12:
      std::snprintf(shared_info, sizeof shared_info, "%d.%d.%d.%d", 7, 1, 0, 0);
      return shared_info;
    case 13:
      std::snprintf(shared_info, sizeof shared_info, "%d.%d.%d.%d", 7, 1, 2, 1);
      return shared_info;
    default:
      return nullptr;
  }
}

void al_print_version(int) {
  std::printf("%s\n", notice_line);
  std::printf("Porting set %s\n", porting_set);
  std::printf("Port number %s\n", port_number);
  // Pushes the lines out at once, so they keep their place ahead of anything written to the same
  // output past stdio.
  std::fflush(stdout);
}

// ---- small text helpers ----

char* al_strlcpy(char* dst, const char* src, int n, int terminate) {
  if (n < 0) return dst;
  char* d = dst;
  // Stops after n characters or after copying the NUL, without padding the rest. When the source's
  // NUL was copied, terminate adds a second one: "ab" with n 5 stores two NULs and returns dst +
  // 4.
  while (n-- > 0 && (*d++ = *src++) != '\0') {
  }
  if (terminate) *d++ = '\0';
  return d;
}

char* al_join(char* out, size_t size, std::initializer_list<const char*> parts) {
  if (size == 0) return out;
  size_t n = 0;
  for (const char* t : parts) {
    // n never exceeds size - 1, so the room left cannot wrap and the final NUL has its place. With
    // size 4, "ab" and "cd" give "abc"; later parts then add nothing.
    size_t k = strnlen(t, size - 1 - n);
    std::memcpy(out + n, t, k);
    n += k;
  }
  out[n] = '\0';
  return out;
}

// Changes the caller's text, which must be writable and NUL-terminated; the length stays the same.
void al_slash_to_backslash(char* path) {
  for (; *path; path++)
    if (*path == '/') *path = '\\';
}

void al_backslash_to_slash(char* path) {
  for (; *path; path++)
    if (*path == '\\') *path = '/';
}
