// Reading installation files for the character-set library: the name is
// opened along the installation search path and read whole.
#include "charsets/tss_int.h"

#include "charsets/tss_charset.h"
#include "charsets/tss_hooks.h"

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmimg.h"
#include "general/lib/al_1/al_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

// Reads the rest of the stream into out; `hint`, the file's size when
// known, spares the growth of out (a size past any set file is not trusted).
bool read_all(al_stream* s, std::vector<unsigned char>& out, size_t hint = 0) {
  out.clear();
  out.reserve(std::min<size_t>(hint, size_t(16) << 20));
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

bool tss_file_status(const char* name, struct stat* st) {
  if (!name || !*name) return false;
  al_stream* s = open_name(name);
  if (!s) return false;
  bool ok = r_fstat(s, st) == 0;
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
  bool ok = read_all(s, out, st->st_size > 0 ? static_cast<size_t>(st->st_size) : 0);
  sclose(s);
  return ok;
}

void* tss_read_shared_block(const char* name, uint32_t kind, size_t size, bool offer, size_t* got, bool* shared) {
  *got = 0;
  *shared = false;
  if (!name || !*name) return nullptr;
  al_stream* s = open_name(name);
  if (!s) return nullptr;
  std::string opened = sopen_path_ptr();
  shm_image_id id{kind, opened.c_str(), nullptr, name};
  struct stat st;
  bool ok = r_fstat(s, &st) == 0;
  // A copy from the segment, or a file longer than the block, goes through
  // a buffer; the usual file is read straight into the block.
  std::vector<unsigned char> data;
  bool buffered = false;
  if (ok && shm_linked() > 0 && shm_image_find(id, st, &data)) {
    *shared = buffered = true;
  } else if (ok && static_cast<uintmax_t>(st.st_size) > size) {
    ok = read_all(s, data, static_cast<size_t>(st.st_size));
    buffered = true;
  }
  // Not cleared first: the bytes are written now, and only what the file
  // lacks is cleared after.
  auto* block = ok ? static_cast<unsigned char*>(tss_sys_alloc(size)) : nullptr;
  if (block && buffered) {
    *got = std::min(data.size(), size);
    std::memcpy(block, data.data(), *got);
  }
  while (block && !buffered && *got < size) {
    int32_t n = sread(block + *got, static_cast<int32_t>(std::min<size_t>(size - *got, INT32_MAX)), s);
    if (n < 0 || (s->flags & SF_ERR)) ok = false;
    if (n <= 0 || !ok) break;
    *got += static_cast<size_t>(n);
  }
  sclose(s);
  if (!ok || !block) return nullptr;
  std::memset(block + *got, 0, size - *got);
  // Only the file's bytes, all of them, are offered.
  if (offer && !*shared && shm_linked() > 0) {
    if (buffered)
      shm_image_offer(id, st, data.data(), data.size());
    else if (*got == static_cast<uintmax_t>(st.st_size))
      shm_image_offer(id, st, block, *got);
  }
  return block;
}

void tss_offer_shared(const char* name, uint32_t kind, const std::string& opened, const struct stat& st,
                      const std::vector<unsigned char>& data) {
  if (shm_linked() > 0) shm_image_offer({kind, opened.c_str(), nullptr, name}, st, data.data(), data.size());
}
