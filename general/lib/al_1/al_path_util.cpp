// Variable expansion and the small path helpers.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_path_int.h"

// Expands ${NAME} references into a bounded buffer and offers helpers that create directories and
// take paths apart without changing them. The expansion copies piece by piece and stops at the
// first piece that fails, and the helpers return pointers into the caller's path. Both '/' and '\'
// count as separators, and a '!' ends a host part.
int al_expand_vars(const char* path, char* out) { return al_expand_vars_n(path, out, 256); }

int al_expand_vars_n(const char* path, char* out, size_t size) {
  if (size == 0) return 0;
  size_t o = 0;
  auto put = [&](const char* text, size_t n) {
    // One byte is kept for the terminator, and a piece that does not fit is left out whole.
    if (o + n > size - 1) return false;
    std::memcpy(out + o, text, n);
    o += n;
    return true;
  };
  int ok = 1;
  const char* p = path;
  while (*p) {
    if (*p == '!') {
      // The remote part is expanded on the remote host.
      const char* end = std::strchr(p, ':');
      size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (!put(p, n)) { ok = 0; break; }
      p += n;
      continue;
    }
    if (p[0] == '$' && p[1] == '{') {
      const char* close = std::strchr(p + 2, '}');
      size_t n = close ? static_cast<size_t>(close - p - 2) : 0;
      if (!close || n > 127) { ok = 0; break; }
      std::string name(p + 2, n);
      // The value is copied as it is; references inside it are not expanded again.
      const char* v = name == "ZRE" ? al_zre_root() : name == "ZRE_TMP" ? al_tmpdir() : al_getenv(name.c_str());
      if (!v || !put(v, std::strlen(v))) { ok = 0; break; }
      p = close + 1;
      continue;
    }
    if (!put(p, 1)) { ok = 0; break; }
    p++;
  }
  out[o] = '\0';
  return ok;
}

int al_mkdir_p(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  if (std::strchr(path, '!')) return r_mkdir(path);
  struct stat sb;
  if (stat(path, &sb) == 0) return 0;
  std::string p = path;
  // Starting at 1 keeps a leading separator from giving an empty part: "/a/b" handles "/a", then
  // "/a/b".
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/' && p[i] != '\\') continue;
    std::string part = p.substr(0, i);
    if (stat(part.c_str(), &sb) == 0) {
      if (!S_ISDIR(sb.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      continue;
    }
    // EEXIST is accepted because another process may create the directory after the stat.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  }
  return 1;
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

bool al_is_absolute(const char* path) {
  if (is_sep(path[0])) return true;
  // "c:/x" is absolute, "c:x" is not.
  return path[0] && path[1] == ':' && is_sep(path[2]);
}

const char* al_path_first_sep(const char* path) { return std::strpbrk(path, "/\\"); }

// The first character is not examined, so "/abc" gives null and al_basename returns it whole.
const char* al_path_last_sep(const char* path) {
  if (!path[0] || !path[1]) return nullptr;
  const char* last = nullptr;
  for (const char* p = path + 1; *p; p++) {
    if (is_sep(*p)) last = p;
  }
  return last;
}

// The host is skipped first: "h1!/a/b" gives "b". A path ending in a separator gives an empty
// string.
const char* al_basename(const char* path) {
  const char* bang = std::strchr(path, '!');
  const char* p = bang ? bang + 1 : path;
  const char* sep = al_path_last_sep(p);
  return sep ? sep + 1 : p;
}
