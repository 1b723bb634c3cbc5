// Internals of the allocator, shared by its files and its tests.
//
// Layout on x86-64: chunk and region headers are 16 bytes {next, size};
// freeable block headers are 32 bytes {group, state, size, next, prev}, so
// every user pointer is a multiple of 16. System memory is reserved in 64 KB
// steps and never given back; released chunks and destroyed heaps feed the
// process-wide region list (sorted by address, touching regions merged).
//
// Lists: the heap list runs static heap, general heap, created heaps (newest
// first). Each heap owns its chunks (newest first; the head is the current
// chunk while `bump` is set), a used list and a free list of freeable blocks.
// A block's state word says which list it is on; a free of a block that is
// not in use is a bad free.
//
// Two sets of entry points exist in every build: mal_r_* is the heap
// allocator, mal_m_* maps each block onto malloc (kept on its heap's used
// list, so that heaps can still be reset and destroyed). TOLVEX_MAL_MALLOC
// chooses which one the public mal_* functions use.
#pragma once

#include "general/lib/al_1/mal.h"

#include <cstddef>
#include <cstdint>

constexpr size_t MAL_ALIGN = 16;
constexpr size_t MAL_CHUNK_HDR = 16;
constexpr size_t MAL_BLOCK_HDR = 32;
constexpr size_t MAL_GRANULE = 65536;      // reservation step of system memory
constexpr size_t MAL_STATIC_AREA = 4096;   // usable bytes of each static first chunk
constexpr uint32_t MAL_DEFAULT_CHUNK = 4096;
constexpr uint32_t MAL_BUILTIN_CHUNK = 32768;
constexpr size_t MAL_EXACT_SLACK = 16;     // a free block this much larger is taken at once
constexpr size_t MAL_SPLIT_MIN = 32;       // a larger excess is split off
constexpr size_t MAL_STR_LIMIT = 65280;    // texts this long bypass the 16-bit string room
constexpr int MAL_SPARE_HEAPS = 14;

constexpr uint32_t MAL_USED = 0x55534544;  // block state words
constexpr uint32_t MAL_FREED = 0x46524545;

// A chunk of a heap, or a free region (same header).
struct mal_chunk {
  mal_chunk* next;
  size_t size;  // including the header
};

struct mal_block {
  uint32_t group;
  uint32_t state;  // MAL_USED, MAL_FREED, or anything else when not a block
  size_t size;     // including the header
  mal_block* next;
  mal_block* prev;
};
static_assert(sizeof(mal_block) == MAL_BLOCK_HDR && sizeof(mal_chunk) == MAL_CHUNK_HDR);

struct mal_heap {
  uint32_t group;
  size_t room;        // bytes left in the bump area of the current chunk
  char* bump;         // next free byte of the current chunk; null: no current chunk
  char* str;          // next free byte of the string area
  mal_heap* next;
  mal_chunk* chunks;  // newest first
  uint32_t chunk_size;
  mal_block* used;
  mal_block* free;
  uint16_t str_room;
  uint16_t free_count;  // blocks put on the free list since the last compaction (saturates)
};

struct mal_static_chunk {
  mal_chunk hdr;
  alignas(MAL_ALIGN) char data[MAL_STATIC_AREA];
};

// Process-wide state. Constant-initialised, so the allocator works before
// any constructor runs.
struct mal_state {
  mal_heap* cache;         // heap found by the last look-up by id
  uint32_t group_counter;
  size_t current;          // bytes obtained from the system (and the static chunks)
  size_t total;            // highest value of current
  size_t free;             // bytes on the region list
  mal_chunk* regions;
  mal_heap* spare;         // destroyed heap records
  int spare_unused;        // records of spare_heaps never handed out
};

extern mal_static_chunk mal_static_chunks[2];
extern mal_heap mal_static_heap;
extern mal_heap mal_general_heap;
extern mal_state mal_g;

// Heap allocator.
void* mal_r_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap);
void mal_r_free(void* p);
void* mal_r_realloc(void* p, int32_t size);
char* mal_r_strsave(const char* text, uint32_t flags, uint32_t group);
int32_t mal_r_heap_destroy(uint32_t group);
int32_t mal_r_heap_reset(uint32_t group);
int32_t mal_r_heap_used(uint32_t group);
void* mal_r_pool_alloc(mal_pool* pool);
int32_t mal_r_pool_free(mal_pool* pool, void* p);

// Malloc mapping (heap creation and block sizes are shared with the above).
void* mal_m_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap);
void mal_m_free(void* p);
void* mal_m_realloc(void* p, int32_t size);
char* mal_m_strsave(const char* text, uint32_t flags, uint32_t group);
int32_t mal_m_heap_destroy(uint32_t group);
int32_t mal_m_heap_reset(uint32_t group);
int32_t mal_m_heap_used(uint32_t group);
void* mal_m_pool_alloc(mal_pool* pool);
int32_t mal_m_pool_free(mal_pool* pool, void* p);

// Shared helpers.
mal_heap* mal_find_heap(uint32_t group);
// The heap that flags 1, 2, 4 and 8 choose; null (after a report for a
// missing heap flag) when there is none. `caller` names the entry point.
mal_heap* mal_choose_heap(uint32_t flags, uint32_t group, mal_heap* heap, const char* caller);
// The heap of a mal_strsave request and the text's size with its NUL in *n;
// null after a report for a missing heap or text.
mal_heap* mal_strsave_heap(const char* text, uint32_t flags, uint32_t group, size_t* n);
// Checks that `p` is a freeable block in use and returns its header; a bad
// free (which does not return) otherwise.
mal_block* mal_check_block(const void* p, const char* src, int line);
void mal_unlink_used(mal_heap* h, mal_block* b);
void mal_push_used(mal_heap* h, mal_block* b);
extern char mal_empty_string[1];

// Reports a bad free to the m_help file, dumps everything and ends the
// process with exit code 1.
[[noreturn]] void mal_bad_free(const char* src, int line, const void* p, long id);
// Writes a fatal entry to the central log and ends the process with code 1.
[[noreturn]] void mal_fatal(const char* src, int line, const char* text);

// Path of the m_help file: $ZRE/log/m_help.log, or m_help.log in the
// temporary directory when ZRE is unset. Returns `buf`.
const char* mal_help_path(char* buf, size_t n);
