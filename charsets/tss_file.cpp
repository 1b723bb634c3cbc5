// Reading installation files for the character-set library: the name is
// opened along the installation search path and read whole.
#include "charsets/tss_int.h"

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmimg.h"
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

namespace {

// Opens the name: an absolute name (from UNI_2_NAT or NAT_2_UNI) as it
// stands, a relative one along the installation search path.
al_stream* open_name(const char* name) {
  return name[0] == '/' ? sopen(name, "rb") : al_open_search_mode("%s", "rb", name);
}

bool read_all(al_stream* s, std::vector<unsigned char>& out) {
  out.clear();
  unsigned char buf[65536];
  for (;;) {
    int32_t n = sread(buf, sizeof buf, s);
    if (n > 0) out.insert(out.end(), buf, buf + n);
    if (n < static_cast<int32_t>(sizeof buf)) return n >= 0 && !(s->flags & SF_ERR);
  }
}

}  // namespace

bool tss_read_file(const char* name, std::vector<unsigned char>& out, std::string* opened) {
  if (!name || !*name) return false;
  al_stream* s = open_name(name);
  if (!s) return false;
  bool ok = read_all(s, out);
  if (opened) *opened = sopen_path_ptr();
  sclose(s);
  return ok;
}

bool tss_read_shared(const char* name, uint32_t kind, std::vector<unsigned char>& out, std::string* opened,
                     struct stat* st, bool* shared) {
  *shared = false;
  if (!name || !*name) return false;
  al_stream* s = open_name(name);
  if (!s) return false;
  *opened = sopen_path_ptr();
  if (r_fstat(s, st) != 0) {
    sclose(s);
    return false;
  }
  if (shm_linked() > 0 && shm_image_find({kind, opened->c_str(), nullptr, name}, *st, &out)) {
    *shared = true;
    sclose(s);
    return true;
  }
  bool ok = read_all(s, out);
  sclose(s);
  return ok;
}

void tss_offer_shared(const char* name, uint32_t kind, const std::string& opened, const struct stat& st,
                      const std::vector<unsigned char>& data) {
  if (shm_linked() > 0) shm_image_offer({kind, opened.c_str(), nullptr, name}, st, data.data(), data.size());
}
