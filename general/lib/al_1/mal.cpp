// Placeholder allocator over malloc, so that the layers above can build
// while the heap allocator is written. Replaced by the real allocator.
#include "general/lib/al_1/mal.h"

#include <cstdlib>
#include <cstring>

void* mal_alloc(int32_t size, uint32_t flags, uint32_t, mal_heap*) {
  if (size < 0 || (!(flags & MAL_FREEABLE) && size == 0)) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p && (flags & MAL_ZERO)) std::memset(p, 0, size);
  return p;
}
void mal_free(void* p) { std::free(p); }
void* mal_realloc(void* p, int32_t size) { return std::realloc(p, size ? size : 1); }
char* mal_strsave(const char* text, uint32_t, uint32_t) { return strdup(text); }
uint32_t mal_heap_create(uint32_t group, uint32_t) { static uint32_t n; return group ? group : ++n; }
int32_t mal_set_blocksize(uint32_t, uint32_t) { return 0; }
int32_t mal_heap_destroy(uint32_t) { return 0; }
int32_t mal_heap_reset(uint32_t) { return 0; }
int32_t mal_heap_used(uint32_t) { return 0; }
void* mal_pool_alloc(mal_pool* pool) { return std::calloc(1, pool->size); }
int32_t mal_pool_free(mal_pool*, void* p) { std::free(p); return 0; }
void m_help(uint32_t) {}
void m_help_set_output(void (*)(const char*)) {}
