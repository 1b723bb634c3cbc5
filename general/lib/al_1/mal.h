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

void* mal_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap);
void mal_free(void* p);
void* mal_realloc(void* p, int32_t size);
char* mal_strsave(const char* text, uint32_t flags, uint32_t group);

uint32_t mal_heap_create(uint32_t group, uint32_t chunk_size);
int32_t mal_set_blocksize(uint32_t group, uint32_t size);
int32_t mal_heap_destroy(uint32_t group);
int32_t mal_heap_reset(uint32_t group);
int32_t mal_heap_used(uint32_t group);

void* mal_pool_alloc(mal_pool* pool);
int32_t mal_pool_free(mal_pool* pool, void* p);

// Appends a dump of the allocator's state to $ZRE/log/m_help.log: flag 1
// the byte counters, 2 the free lists, 4 the used lists, 8 the regions and
// chunks. Each text also goes to the output function, when one is set.
void m_help(uint32_t flags);
void m_help_set_output(void (*fn)(const char* text));
// Installs the ctime of the time-zone library for the dump's time stamps
// (the C library's local time until then).
void m_help_set_clock(const char* (*ctime_fn)(const time_t* t));
