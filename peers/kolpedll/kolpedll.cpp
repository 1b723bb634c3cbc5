// The performance library: CreateVeskPerformanceData makes the shared block
// (mode 0660, so that every run time of the installation group can count
// in it) in layout version 2 when it does not exist yet.
//
// A block is made under an exclusive lock on its descriptor, and its first
// word is written last, so that a run time that links meanwhile sees either
// nothing or the whole layout.
#include <unistd.h>

#include <cstring>

#include "general/lib/os/os_lock.h"
#include "general/lib/os/os_shm.h"
#include "peers/kolpedll/kolpe_layout.h"

extern "C" int32_t CreateVeskPerformanceData() {
  std::vector<uint8_t> block = kolpe_build(kolpe_standard_spec());
  std::string name = kolpe_block_name();
  bool created = false;
  int fd = os_shm_open(name.c_str(), true, 0, &created);
  if (fd < 0) return 0;
  int ok = 0;
  if (os_lock(fd, OS_LOCK_EXCLUSIVE, 0, 0, true) == 0) {
    int64_t size = os_shm_size(fd);
    if (size == 0 && ftruncate(fd, static_cast<off_t>(block.size())) == 0) size = static_cast<int64_t>(block.size());
    void* map = size > 0 ? os_shm_map(fd, static_cast<size_t>(size), nullptr) : nullptr;
    if (map) {
      uint8_t* p = static_cast<uint8_t*>(map);
      if (al_get_le32(p + kolpe::FIRST_OBJECT) == 0 && static_cast<size_t>(size) == block.size()) {
        std::memcpy(p + 4, block.data() + 4, block.size() - 4);
        __atomic_store_n(reinterpret_cast<uint32_t*>(p), al_get_le32(block.data()), __ATOMIC_RELEASE);
      }
      ok = al_get_le32(p + kolpe::FIRST_OBJECT) != 0;
      os_shm_unmap(map, static_cast<size_t>(size));
    }
    os_lock(fd, OS_LOCK_UNLOCK, 0, 0, false);
  }
  close(fd);
  return ok;
}
