// Shared inside the shared-memory module: the process-local state of the
// client and the helpers of the managing and server parts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/al_shm.h"
#include "general/lib/os/os_shm.h"

constexpr size_t SHM_NAME_MAX = 256;

struct shm_state {
  shm_header* hdr = nullptr;  // null when not linked
  void** slots = nullptr;     // hdr->slots
  int links = 0;              // link_shm calls not yet undone
  int nsegs = 0;              // segments mapped
  int fd = -1;                // the segment's descriptor while mapped
  size_t mapped_size = 0;
  bool counted = false;       // the server took our attach
  bool create_failed = false;
  os_mutex mutex;
  shm_full_fn full = nullptr;
};
extern shm_state shm_g;

uint64_t shm_setting_base();
int32_t shm_setting_timeout();
const char* shm_param_text();
// Checks a header against the size of its segment object and this
// installation; logs the reason of a refusal.
bool shm_header_valid(const shm_header* h, int64_t object_size, const char* name);
// What is wrong with the allocation fields and slots of a header (whose
// size and base have been checked), or null when they lie inside it.
const char* shm_alloc_lie(const shm_header* h);
// Sends a command to the server and waits until it has taken it: 0 or -1.
// Needs a linked header.
int shm_server_command(uint32_t command, uint32_t argument);
// Unmaps segment 0, closes its descriptor and the mutex; not linked after.
void shm_drop_mapping();
