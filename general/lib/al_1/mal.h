// The system's memory allocator: numbered heaps (groups) with bump chunks,
// freeable blocks with best fit, fixed-size pools, and the m_help dump.
//
// Ownership: every block belongs to exactly one heap. Non-freeable memory
// dies with its heap (reset or destroy); freeable blocks are given back one
// by one with mal_free. With TOLVEX_MAL_MALLOC every request maps onto
// malloc so that the sanitizers see each block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Heap-choice flags of mal_alloc and mal_strsave, tested in this order.
enum : uint32_t {
  MAL_STATIC = 0x1,   // the static heap: never freed
  MAL_GENERAL = 0x2,  // the general heap
  MAL_GROUP = 0x4,    // the heap of the given group id (0: general)
  MAL_HEAP = 0x8,     // the heap record passed in
  MAL_FREEABLE = 0x10,
  MAL_ZERO = 0x20,
};

struct mal_heap;
struct mal_block;

// A fixed-size pool of records with an overflow group.
struct mal_pool {
  void* elements;       // element array
  uint32_t count;       // element count
  uint32_t size;        // element size
  uint32_t free_head;   // number (from 1) of the first free element; 0 exhausted; ~0 not built
  uint32_t overflow;    // 0 general heap; ~0 static heap
};

// Memory of `size` bytes from the heap that the flags choose (the first of
// MAL_STATIC, MAL_GENERAL, MAL_GROUP, MAL_HEAP that is set), aligned to 16.
// Null for an unknown group, no heap flag, a negative freeable size or a
// non-freeable size of 0 or less; otherwise it never fails (no memory or a
// size that does not fit 31 bits ends the process). Non-freeable memory is a
// bump of a pointer and lives as long as its heap; MAL_FREEABLE blocks carry
// a header and are placed by best fit. Freeable blocks of the static heap
// come from the general heap.
void* mal_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap);
// Gives a freeable block back; null is ignored. Anything else that is not a
// freeable block in use (a double free included) ends the process after the
// m_help dump.
void mal_free(void* p);
// A freeable block of at least `size` bytes with the old contents: shrinks
// in place, grows into a new zero-filled block of the same heap. Null gives
// a zero-filled block of the general heap; a negative size gives null.
void* mal_realloc(void* p, int32_t size);
// A copy of `text` on the heap of MAL_STATIC, MAL_GENERAL or MAL_GROUP; a
// freeable block with MAL_FREEABLE, else in the heap's string area. An empty
// non-freeable copy is one shared static "" that must not be written.
char* mal_strsave(const char* text, uint32_t flags, uint32_t group);

// Creates a heap and returns its id: a fresh one for group 0, else `group`,
// or 0 when that id is in use. Chunk size 0 means 4096; others round up to
// a multiple of 1024.
uint32_t mal_heap_create(uint32_t group, uint32_t chunk_size);
int32_t mal_set_blocksize(uint32_t group, uint32_t size);  // 0, or -1: no such heap
// Destroy: all memory of the heap goes back to the region list; reset: all
// but its oldest chunk. Both invalidate every pointer into the heap and
// return 0, or -1 for group 0 or an unknown id.
int32_t mal_heap_destroy(uint32_t group);
int32_t mal_heap_reset(uint32_t group);
// Bytes in use in the heap (chunks less their free room and free blocks), or
// -1 for an unknown id.
int32_t mal_heap_used(uint32_t group);

// A zero-filled element of the pool; from its overflow heap once the array is
// used up. mal_pool_free returns 0; an overflow element of a pool without an
// overflow group (~0) is a bad free.
void* mal_pool_alloc(mal_pool* pool);
int32_t mal_pool_free(mal_pool* pool, void* p);

// Appends a dump of the allocator's state to $ZRE/log/m_help.log: flag 1
// the byte counters, 2 the free lists, 4 the used lists, 8 the regions and
// chunks. Each text also goes to `output` when one is given, and to
// al_sys_help_output (al_hooks.h), as do the dumps of a bad free. The dump's
// time stamp is the time-zone library's ctime (al_tz_help_ctime), else the
// calendar's zone operations.
void m_help(uint32_t flags, void (*output)(const char* text) = nullptr);
