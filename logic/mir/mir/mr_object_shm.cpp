// The shared-memory store of object files (mr_object_shm.h).
#include "logic/mir/mir/mr_object_shm.h"

#include <sys/stat.h>

#include "general/lib/al_1/al_shmimg.h"
#include "logic/mir/mir/mr_object_r60.h"

namespace {

// Passes lookups and offers of object files on to the shared image store. Both build their id here
// from the same name, path and release, so an offered copy can be found again under the kind for
// its release.
shm_image_id id_of(const char* name, const char* path, uint32_t release) {
  return {release == R60_RELEASE ? SHM_IMAGE_OBJECT60 : SHM_IMAGE_OBJECT, path, name, name};
}

}  // namespace

bool object_shm_find(const char* name, const char* path, const struct stat& st, uint32_t release,
                     std::vector<uint8_t>* image) {
  return shm_image_find(id_of(name, path, release), st, image);
}

void object_shm_offer(const char* name, const char* path, const struct stat& st, uint32_t release,
                      const uint8_t* bytes, size_t size) {
  shm_image_offer(id_of(name, path, release), st, bytes, size);
}
