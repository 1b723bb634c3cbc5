// Opening installation files along the search path: every element of a
// ';'-list is tried under the local root and then on the remote root.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_stream.h"

namespace {

constexpr size_t name_size = 512;

// Each element yields two candidates, and each candidate adds at most this
// much around the element.
constexpr size_t list_size = 4 * name_size + 64;

al_stream* open_formatted(const char* fmt, const char* mode, va_list ap) {
  char name[name_size];
  int n = std::vsnprintf(name, sizeof name, fmt, ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  char list[list_size];
  if (al_search_list(name, list, sizeof list) < 0) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return sopen(list, mode);
}

}  // namespace

al_stream* al_open_search(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  al_stream* s = open_formatted(fmt, "rt", ap);
  va_end(ap);
  return s;
}

al_stream* al_open_search_mode(const char* fmt, const char* mode, ...) {
  va_list ap;
  va_start(ap, mode);
  al_stream* s = open_formatted(fmt, mode, ap);
  va_end(ap);
  return s;
}
