// Fixed-size pools: an element array whose free elements are numbered in a
// list held in their own first bytes (one byte for fewer than 256 elements,
// else two, high byte first), with an overflow heap once the array is used up.
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal_int.h"

namespace {

using alloc_fn = void* (*)(int32_t, uint32_t, uint32_t, mal_heap*);
using free_fn = void (*)(void*);

inline char* element(const mal_pool* pool, uint32_t number) {
  return static_cast<char*>(pool->elements) + size_t{number - 1} * pool->size;
}
inline uint32_t read_number(const mal_pool* pool, const char* e) {
  auto* u = reinterpret_cast<const unsigned char*>(e);
  return pool->count < 256 ? u[0] : (uint32_t{u[0]} << 8) | u[1];
}
inline void write_number(const mal_pool* pool, char* e, uint32_t n) {
  auto* u = reinterpret_cast<unsigned char*>(e);
  if (pool->count < 256) {
    u[0] = static_cast<unsigned char>(n);
  } else {
    u[0] = static_cast<unsigned char>(n >> 8);
    u[1] = static_cast<unsigned char>(n);
  }
}

void build(mal_pool* pool) {
  if (pool->count == 0) {
    pool->free_head = 0;
    return;
  }
  uint32_t width = pool->count < 256 ? 1 : 2;
  if (pool->size < width || pool->count > 65535) mal_bad_free(LOG_HERE, pool, static_cast<int32_t>(pool->overflow));
  for (uint32_t i = 1; i <= pool->count; i++) write_number(pool, element(pool, i), i == pool->count ? 0 : i + 1);
  pool->free_head = 1;
}

void* pool_alloc(mal_pool* pool, alloc_fn alloc) {
  if (pool->free_head == UINT32_MAX) build(pool);
  if (pool->free_head) {
    char* e = element(pool, pool->free_head);
    pool->free_head = read_number(pool, e);
    std::memset(e, 0, pool->size);
    return e;
  }
  uint32_t flags = pool->overflow == UINT32_MAX ? MAL_STATIC | MAL_ZERO
                   : pool->overflow == 0        ? MAL_GENERAL | MAL_FREEABLE | MAL_ZERO
                                                : MAL_GROUP | MAL_FREEABLE | MAL_ZERO;
  return alloc(static_cast<int32_t>(pool->size), flags, pool->overflow, nullptr);
}

int32_t pool_free(mal_pool* pool, void* p, free_fn fr) {
  if (!p) return 0;
  char* base = static_cast<char*>(pool->elements);
  char* e = static_cast<char*>(p);
  if (base && e >= base && e < base + size_t{pool->count} * pool->size) {
    size_t off = static_cast<size_t>(e - base);
    // Not an element boundary, or an element of a list never handed out:
    // linking it would corrupt the free list.
    if (off % pool->size || pool->free_head == UINT32_MAX)
      mal_bad_free(LOG_HERE, p, static_cast<int32_t>(pool->overflow));
    write_number(pool, e, pool->free_head);
    pool->free_head = static_cast<uint32_t>(off / pool->size) + 1;
    return 0;
  }
  if (pool->overflow == UINT32_MAX) mal_bad_free(LOG_HERE, p, -1);
  fr(p);
  return 0;
}

}  // namespace

void* mal_r_pool_alloc(mal_pool* pool) { return pool_alloc(pool, mal_r_alloc); }
int32_t mal_r_pool_free(mal_pool* pool, void* p) { return pool_free(pool, p, mal_r_free); }
void* mal_m_pool_alloc(mal_pool* pool) { return pool_alloc(pool, mal_m_alloc); }
int32_t mal_m_pool_free(mal_pool* pool, void* p) { return pool_free(pool, p, mal_m_free); }
