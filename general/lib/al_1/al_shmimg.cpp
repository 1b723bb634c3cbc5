// Copies of installation files in the shared-memory segment (al_shmimg.h).
#include "general/lib/al_1/al_shmimg.h"

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "general/lib/al_1/al_user.h"

namespace {

const char k_magic[8] = {'T', 'L', 'X', 'I', 'M', 'G', '0', '2'};
// Larger files are not offered (and a copy that claims more is refused).
constexpr uint64_t k_max_bytes = uint64_t(1) << 30;

uint64_t get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
void put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; i++, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The identity words of a file's status, in header order from offset 24.
void identity(const struct stat& st, uint64_t out[5]) {
  out[0] = static_cast<uint64_t>(st.st_dev);
  out[1] = static_cast<uint64_t>(st.st_ino);
  out[2] = static_cast<uint64_t>(st.st_mtim.tv_sec);
  out[3] = static_cast<uint64_t>(st.st_mtim.tv_nsec);
  out[4] = static_cast<uint64_t>(st.st_size);
}

// "<zre>/<name>", or false when it does not fit a directory name.
bool zre_name(const char* name, char* out, size_t size) {
  int n = std::snprintf(out, size, "%s/%s", zre_dir(), name ? name : "");
  return name && *name && n > 0 && static_cast<size_t>(n) < size && static_cast<size_t>(n) <= SHM_DIR_NAME_MAX;
}

// The copy the index holds for the file, or null.
const unsigned char* indexed(const shm_image_id& id, const struct stat& st) {
  if (shm_type() != 2) return static_cast<const unsigned char*>(shm_find_object(id.path, &st));
  if (id.key) return static_cast<const unsigned char*>(shm_dir_find(id.key));
  char full[SHM_DIR_NAME_MAX + 2];
  return zre_name(id.name, full, sizeof full) ? static_cast<const unsigned char*>(shm_dir_find_path(full)) : nullptr;
}

}  // namespace

// FNV-1a over little-endian 64-bit words, the last short word padded with
// zeros and the byte count mixed in at the end: an eighth of the steps of
// the byte-wise form. Each step is a bijection of the state for a given
// word, so a copy that differs from the bytes in one word never matches.
uint64_t shm_image_checksum(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  constexpr uint64_t prime = 0x100000001b3ULL;
  uint64_t h = 0xcbf29ce484222325ULL;
  size_t whole = size & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    h = (h ^ w) * prime;
  }
  if (size_t rest = size - whole) {
    uint64_t w = 0;
    for (size_t i = 0; i < rest; i++) w |= uint64_t(p[whole + i]) << (8 * i);
    h = (h ^ w) * prime;
  }
  return (h ^ size) * prime;
}

bool shm_image_find(const shm_image_id& id, const struct stat& st, std::vector<unsigned char>* out) {
  out->clear();
  if (shm_linked() <= 0 || !id.path) return false;
  const unsigned char* p = indexed(id, st);
  if (!p || !shm_contains(p, SHM_IMAGE_HEADER)) return false;
  if (std::memcmp(p, k_magic, sizeof k_magic) != 0) return false;
  if (__atomic_load_n(reinterpret_cast<const uint8_t*>(p + 8), __ATOMIC_ACQUIRE) != 1 || get32(p + 8) != 1)
    return false;
  if (get32(p + 12) != id.kind) return false;
  uint64_t n = get64(p + 16);
  if (n > k_max_bytes || !shm_contains(p, SHM_IMAGE_HEADER + n)) return false;
  uint64_t want[5];
  identity(st, want);
  for (int i = 0; i < 5; i++)
    if (get64(p + 24 + 8 * i) != want[i]) return false;
  if (want[4] != n) return false;
  uint64_t sum = get64(p + 64);
  out->assign(p + SHM_IMAGE_HEADER, p + SHM_IMAGE_HEADER + n);
  // The sum is taken over the private copy: what was checked is what is used.
  if (shm_image_checksum(out->data(), out->size()) != sum) {
    out->clear();
    return false;
  }
  return true;
}

int shm_image_offer(const shm_image_id& id, const struct stat& st, const void* bytes, size_t size) {
  if (shm_linked() <= 0 || !id.path || !bytes || size > k_max_bytes) return -1;
  if (static_cast<uint64_t>(st.st_size) != size) return -1;  // not the whole file
  std::vector<unsigned char> have;
  if (shm_image_find(id, st, &have)) return 1;
  void* base = nullptr;
  size_t total = 0, left = 0;
  int32_t attached = 0;
  if (shm_info(&base, &total, &left, &attached) != 0) return -1;
  size_t need = SHM_IMAGE_HEADER + ((size + 7) & ~size_t{7});
  if (left < need || left - need < total / 4) return -1;
  auto* p = static_cast<unsigned char*>(shm_brk(SHM_IMAGE_HEADER + size));
  if (!p) return -1;
  std::memcpy(p, k_magic, sizeof k_magic);
  put32(p + 12, id.kind);
  put64(p + 16, size);
  uint64_t words[5];
  identity(st, words);
  for (int i = 0; i < 5; i++) put64(p + 24 + 8 * i, words[i]);
  put64(p + 64, shm_image_checksum(bytes, size));
  std::memcpy(p + SHM_IMAGE_HEADER, bytes, size);
  // Complete before anything can find it.
  __atomic_store_n(reinterpret_cast<uint8_t*>(p + 8), uint8_t{1}, __ATOMIC_RELEASE);
  int rc;
  if (shm_type() != 2) {
    rc = shm_add_object(id.path, &st, p);
  } else if (id.key) {
    rc = shm_dir_add(user_pacc(), id.key, id.path, SHM_DIR_TYPE_OBJECT, p);
  } else {
    char full[SHM_DIR_NAME_MAX + 2];
    rc = zre_name(id.name, full, sizeof full) ? shm_dir_add(nullptr, full, full, SHM_DIR_TYPE_FILE, p) : -1;
  }
  if (rc == 2) return 1;
  return rc == 0 ? 0 : -1;
}
