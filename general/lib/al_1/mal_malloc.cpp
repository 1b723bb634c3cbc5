// The malloc mapping of the allocator: every block is its own malloc block,
// so that the sanitizers see each one. Blocks carry the usual header and sit
// on their heap's used list, so resetting or destroying a heap frees them.
// Non-freeable blocks are marked kept: handing one to mal_free is a bad free.
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal_int.h"

constexpr uint32_t MAL_KEPT = 0x4B455054;

void* mal_m_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap) {
  mal_heap* h = mal_choose_heap(flags, group, heap, "mal_alloc");
  if (!h) return nullptr;
  bool keep = !(flags & MAL_FREEABLE);
  if (size < 0 || (keep && size == 0)) return nullptr;
  if (!keep && h == &mal_static_heap) h = &mal_general_heap;
  auto* b = static_cast<mal_block*>(std::malloc(MAL_BLOCK_HDR + static_cast<size_t>(size)));
  if (!b) mal_fatal(LOG_HERE, "Can't reserve & commit virtual memory");
  b->size = MAL_BLOCK_HDR + static_cast<size_t>(size);
  if (flags & MAL_ZERO) std::memset(b + 1, 0, static_cast<size_t>(size));
  mal_push_used(h, b);
  if (keep) b->state = MAL_KEPT;
  return b + 1;
}

void mal_m_free(void* p) {
  if (!p) return;
  mal_block* b = mal_check_block(p, LOG_HERE);
  mal_unlink_used(mal_find_heap(b->group), b);
  std::free(b);
}

void* mal_m_realloc(void* p, int32_t size) {
  if (!p) return mal_m_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
  if (size < 0) return nullptr;
  mal_block* b = mal_check_block(p, LOG_HERE);
  void* q = mal_m_alloc(size, MAL_HEAP | MAL_FREEABLE | MAL_ZERO, 0, mal_find_heap(b->group));
  size_t old = b->size - MAL_BLOCK_HDR;
  std::memcpy(q, p, old < static_cast<size_t>(size) ? old : static_cast<size_t>(size));
  mal_m_free(p);
  return q;
}

char* mal_m_strsave(const char* text, uint32_t flags, uint32_t group) {
  size_t n;
  mal_heap* h = mal_strsave_heap(text, flags, group, &n);
  if (!h) return nullptr;
  if (n == 1 && !(flags & MAL_FREEABLE)) return mal_empty_string;
  auto* p = static_cast<char*>(mal_m_alloc(static_cast<int32_t>(n), MAL_HEAP | (flags & MAL_FREEABLE), 0, h));
  std::memcpy(p, text, n);
  return p;
}

static void release_all(mal_heap* h) {
  for (mal_block* b = h->used; b;) {
    mal_block* next = b->next;
    std::free(b);
    b = next;
  }
  h->used = nullptr;
}

int32_t mal_m_heap_destroy(uint32_t group) {
  mal_heap* h = group ? mal_find_heap(group) : nullptr;
  if (!h) return -1;
  release_all(h);
  return mal_r_heap_destroy(group);
}

int32_t mal_m_heap_reset(uint32_t group) {
  mal_heap* h = group ? mal_find_heap(group) : nullptr;
  if (!h) return -1;
  release_all(h);
  return mal_r_heap_reset(group);
}

int32_t mal_m_heap_used(uint32_t group) {
  mal_heap* h = mal_find_heap(group);
  if (!h) return -1;
  size_t n = 0;
  for (mal_block* b = h->used; b; b = b->next) n += b->size;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}
