// Reading installation files for the character-set library: the name is
// opened along the installation search path and read whole.
#include "charsets/tss_int.h"

#include "charsets/tss_charset.h"

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

bool tss_debug = false;

void tss_dbg(const char* fmt, ...) {
  if (!tss_debug) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

const char* tss_version_text() { return al_version_string(); }

// An absolute name (from UNI_2_NAT or NAT_2_UNI) is opened as it stands; a
// relative one along the installation search path.
static al_stream* open_file(const char* name) {
  if (!name || !*name) return nullptr;
  return name[0] == '/' ? sopen(name, "rb") : al_open_search_mode("%s", "rb", name);
}

void* tss_read_file_into(const char* name, size_t size, size_t* got) {
  *got = 0;
  al_stream* s = open_file(name);
  if (!s) return nullptr;
  auto* block = static_cast<unsigned char*>(tss_alloc(size));
  bool ok = block != nullptr;
  while (ok && *got < size) {
    size_t want = std::min<size_t>(size - *got, INT32_MAX);
    int32_t n = sread(block + *got, static_cast<int32_t>(want), s);
    if (n < 0 || (s->flags & SF_ERR)) ok = false;
    if (n <= 0) break;
    *got += static_cast<size_t>(n);
  }
  sclose(s);
  return ok ? block : nullptr;
}

bool tss_read_file(const char* name, std::vector<unsigned char>& out, std::string* opened) {
  al_stream* s = open_file(name);
  if (!s) return false;
  out.clear();
  unsigned char buf[65536];
  bool ok = true;
  for (;;) {
    int32_t n = sread(buf, sizeof buf, s);
    if (n > 0) out.insert(out.end(), buf, buf + n);
    if (n < static_cast<int32_t>(sizeof buf)) {
      ok = n >= 0 && !(s->flags & SF_ERR);
      break;
    }
  }
  if (opened) *opened = sopen_path_ptr();
  sclose(s);
  return ok;
}
