// The shared-memory store of object files (mr_sys_hooks.shared_find and
// shared_offer, mr_hooks.h) over the segment's file copies (al_shmimg.h):
// copies are indexed by the file's status in the object-version list, or,
// with the directory kind of segment, by the object's name within the user's
// package combination. A release-60 copy is never taken for one of release
// 61, nor the other way. The program's entry installs both with the
// machine's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct stat;

bool object_shm_find(const char* name, const char* path, const struct stat& st, uint32_t release,
                     std::vector<uint8_t>* image);
void object_shm_offer(const char* name, const char* path, const struct stat& st, uint32_t release,
                      const uint8_t* bytes, size_t size);
