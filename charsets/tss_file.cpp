// Reading installation files for the character-set library: the name is
// opened along the installation search path and read whole.
#include "charsets/tss_int.h"

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_stream.h"

#include <cstdarg>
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

bool tss_read_file(const char* name, std::vector<unsigned char>& out, std::string* opened) {
  if (!name || !*name) return false;
  // An absolute name (from UNI_2_NAT or NAT_2_UNI) is opened as it stands;
  // a relative one along the installation search path.
  al_stream* s = name[0] == '/' ? sopen(name, "rb") : al_open_search_mode("%s", "rb", name);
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
