// Internals of the allocator, shared by its files and its tests.
//
// Layout on x86-64: chunk headers are 16 bytes {next, size}, and region
// headers begin with the same; freeable block headers are 32 bytes {group,
// state, size, order, next, prev}, so every user pointer is a multiple of
// 16. System memory is reserved in 64 KB steps and never given back;
// released chunks and destroyed heaps feed the process-wide region list
// (sorted by address, touching regions merged, also a tree by address).
//
// Lists: the heap list runs static heap, general heap, created heaps (newest
// first). Each heap owns its chunks (newest first; the head is the current
// chunk while `bump` is set), a used list and a free list of freeable blocks.
// A block's state word says which list it is on; a free of a block that is
// not in use is a bad free.
//
// The free list is in two parts: blocks put on it since the last compaction
// (newest first, each with an order word `seq` that has MAL_SEQ_NEW set and
// grows with every push), then the blocks that the last compaction left
// (ascending by address, order word 0). Beside it each heap keeps
// - a size index: a list per size class, each in free-list order, holding
//   every free block of at least MAL_INDEX_MIN bytes through a link in its
//   first user bytes (mal_class_links), and a bitmap of the classes in use;
// - the addresses of the compacted part (mal_side, memory of its own), so
//   that compaction only visits the newly freed blocks and their neighbours.
// The best fit is read off the index; it chooses the very block that a
// scan of the free list would (mal_fit_linear, kept for blocks too small for
// the index and for the tests that compare the two).
//
// Two sets of entry points exist in every build: mal_r_* is the heap
// allocator, mal_m_* maps each block onto malloc (kept on its heap's used
// list, so that heaps can still be reset and destroyed). TOLVEX_MAL_MALLOC
// chooses which one the public mal_* functions use.
#pragma once

#include "general/lib/al_1/mal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Sizes of free blocks: the largest one (a merge that would pass it does not
// happen), and the smallest one with room for the size index's links.
constexpr size_t MAL_BLOCK_MAX = 0xFFFFFFF0u;
constexpr size_t MAL_INDEX_MIN = 48;
// Size classes: one per 16 bytes below 1024, then four per power of two.
constexpr size_t MAL_LINEAR_END = 1024;
constexpr int MAL_LINEAR_CLASSES = static_cast<int>((MAL_LINEAR_END - MAL_INDEX_MIN) / 16);
constexpr int MAL_CLASSES = MAL_LINEAR_CLASSES + 4 * (32 - 10);
constexpr int MAL_CLASS_WORDS = (MAL_CLASSES + 63) / 64;
// Order word of a block freed since the last compaction.
constexpr uint32_t MAL_SEQ_NEW = 0x80000000u;

// A chunk of a heap, or a free region (same header).
struct mal_chunk {
  mal_chunk* next;
  size_t size;  // including the header
};

// A free region: the chunk header (the list in address order that m_help
// walks), then its place in the tree by address (mal_region.cpp). The
// tree's words lie behind the room of one block header, so that a block of
// a destroyed heap that is freed later is still reported with its heap's
// id. Regions are whole multiples of 1024 bytes, so the header always fits.
struct mal_region {
  mal_chunk hdr;
  char block_header[MAL_BLOCK_HDR];  // not used
  mal_region* prev;
  mal_region* left;
  mal_region* right;
  size_t max;  // the largest size in this region's subtree
};
static_assert(sizeof(mal_region) <= 1024);

struct mal_block {
  uint32_t group;
  uint32_t state;  // MAL_USED, MAL_FREED, or anything else when not a block
  uint32_t size;   // including the header
  uint32_t seq;    // free blocks: order on the free list (see above)
  mal_block* next;
  mal_block* prev;
};
static_assert(sizeof(mal_block) == MAL_BLOCK_HDR && sizeof(mal_chunk) == MAL_CHUNK_HDR);

// Links of a free block in its size class, in its first user bytes (a
// block of the index has at least 16). Doubly linked, so that a block leaves
// its class at once wherever it stands; the head's prev is null.
struct mal_class_links {
  mal_block* next;
  mal_block* prev;
};
static_assert(MAL_INDEX_MIN >= MAL_BLOCK_HDR + sizeof(mal_class_links));

// The compacted part of a heap's free list as a set of addresses, in memory
// of its own (never from the heaps, whose layout it must not change): one
// bit per 16 bytes in each 64 KB granule that holds a block of it, the
// granules ascending. Compaction finds each newly freed block's neighbour
// by address here, so it visits only those blocks.
constexpr int MAL_GRAN_SHIFT = 16;
constexpr int MAL_GRAN_WORDS = (1 << (MAL_GRAN_SHIFT - 4)) / 64;
struct mal_gran {
  uintptr_t key;   // address >> MAL_GRAN_SHIFT
  size_t count;    // bits set
  uint64_t words;  // bit w set while bits[w] is not 0
  uint64_t bits[MAL_GRAN_WORDS];
};
static_assert(MAL_GRAN_WORDS <= 64);
struct mal_side {
  size_t cap;      // entries of `p` and `mem`
  size_t gcap;     // entries of `g`
  size_t ng;       // granules in use (none empty)
  size_t n;        // blocks in the set
  mal_block** p;   // compaction: the newly freed blocks
  mal_block** mem; // compaction: blocks that enter the size index anew
  mal_gran* g;
  bool broken;     // a block was missing: the next compaction sorts the whole list
  size_t bytes;    // size of the mapping
  mutable size_t hint;  // granule of the last look-up (a guess, checked by key)
};
// Tests: whether b is in the set of the compacted part.
bool mal_side_has(const mal_side* sd, const mal_block* b);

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
  // Index of the free list (see above).
  uint32_t seq;          // order word of the newest block (MAL_SEQ_NEW set)
  uint32_t tiny;         // free blocks below MAL_INDEX_MIN, which the index lacks
  uint32_t fresh;        // free blocks freed since the last compaction (MAL_SEQ_NEW set)
  size_t free_bytes;     // sum of the sizes on the free list
  mal_side* side;        // null until the first compaction
  uint64_t classes_used[MAL_CLASS_WORDS];
  mal_block* classes[MAL_CLASSES];
  // Stands in for a missing neighbour, so that unlinking writes its links
  // without testing for one: a header and the links in the user bytes.
  mal_block sink[2];
  // No block of the compacted part ends at the bump pointer: set by each
  // compaction, cleared when a block given back moves the pointer down.
  bool bump_settled;
  // The heap list's back link (created heaps), and the chain of the
  // heap's bucket in the index by group id.
  mal_heap* prev;
  mal_heap* id_next;
  // The zero tail of the bump area: while set, every byte of
  // [max(bump, clean), bump + room) is zero, being memory from the system
  // that no block has had yet; a zero-filled block cut there needs no
  // memset, and its pages stay untouched until used. Null: nothing known.
  char* clean;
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
  bool linear;             // tests: scan the free list and compact it whole, as a reference
  uint32_t whole_sorts;    // compactions that sorted a whole free list
  mal_region* region_tree; // the regions of `regions` as a tree by address
  // The created heaps by group id: id_mask + 1 buckets (a power of two),
  // chained through id_next; grown as the heaps grow in number.
  mal_heap** ids;
  uint32_t id_mask;
  uint32_t heaps;          // created heaps alive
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
// The heap of a group id (0: the general heap), or null. O(1): the last
// one found is kept, the others are in the index by id.
inline mal_heap* mal_find_heap(uint32_t group) {
  if (group == 0) return &mal_general_heap;
  if (mal_g.cache && mal_g.cache->group == group) return mal_g.cache;
  for (mal_heap* h = mal_g.ids[group & mal_g.id_mask]; h; h = h->id_next)
    if (h->group == group) return mal_g.cache = h;
  return nullptr;
}
// The heap that flags 1, 2, 4 and 8 choose; null (after a report for a
// missing heap flag) when there is none. `caller` names the entry point.
mal_heap* mal_choose_heap(uint32_t flags, uint32_t group, mal_heap* heap, const char* caller);
// The heap of a mal_strsave request and the text's size with its NUL in *n;
// null after a report for a missing heap or text.
mal_heap* mal_strsave_heap(const char* text, uint32_t flags, uint32_t group, size_t* n);
// Checks that `p` is a freeable block in use and returns its header; a bad
// free (which does not return) otherwise.
mal_block* mal_check_block(const void* p, const char* src, int line);
inline void mal_push_used(mal_heap* h, mal_block* b) {
  b->group = h->group;
  b->state = MAL_USED;
  b->prev = nullptr;
  b->next = h->used;
  if (h->used) h->used->prev = b;
  h->used = b;
}
inline void mal_unlink_used(mal_heap* h, mal_block* b) {
  if (b->next) b->next->prev = b->prev;
  if (b->prev)
    b->prev->next = b->next;
  else
    h->used = b->next;
}
extern char mal_empty_string[1];

inline size_t mal_round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }
// A size rounded to the alignment plus `extra`; sizes that do not fit a
// signed 32-bit count are fatal.
[[noreturn]] void mal_negative_size();
inline size_t mal_checked_round(size_t n, size_t extra) {
  size_t r = mal_round_up(n, MAL_ALIGN) + extra;
  if (r > INT32_MAX) mal_negative_size();
  return r;
}
// The region list (mal_region.cpp). Each operation costs the logarithm of
// the number of regions.
// Gives [p, p+size) to the regions, merged with those it touches.
void mal_region_insert(void* p, size_t size);
// The same for the tail [from, to) of a reservation, which is zero.
void mal_region_insert_fresh(char* from, char* to);
// Takes `amount` bytes (at most its size) from the front of r; what is left
// stays a region. True when the bytes taken are zero (fresh from the
// system; the header is cleared).
bool mal_region_take_front(mal_region* r, size_t amount);
// The region that begins at p, or null.
mal_region* mal_region_at(const void* p);
// The region lowest in memory of at least `size` bytes, or null.
mal_region* mal_region_first_fit(size_t size);

// Bump allocation of `need` bytes (a multiple of the alignment): grows the
// current chunk or starts a new one when the room is short.
void mal_bump_slow(mal_heap* h, size_t need);
inline char* mal_bump(mal_heap* h, size_t need) {
  if (h->room < need) mal_bump_slow(h, need);
  char* p = h->bump;
  h->bump += need;
  h->room -= need;
  return p;
}

// Keeps the zero tail true before the bump pointer moves down over bytes
// that blocks have had.
inline void mal_clean_settle(mal_heap* h) {
  if (h->clean && h->clean < h->bump) h->clean = h->bump;
}
// Zero-fills the `size` bytes at p, just cut by mal_bump at the former bump
// pointer: only the bytes below the zero tail.
inline void mal_zero_bumped(const mal_heap* h, char* p, size_t size) {
  const char* c = h->clean;
  if (!c || c >= p + size)
    std::memset(p, 0, size);
  else if (c > p)
    std::memset(p, 0, static_cast<size_t>(c - p));
}

// Freeable blocks (mal_free.cpp): a block of `size` user bytes, by best fit
// or from the bump area.
void* mal_freeable(mal_heap* h, size_t size, bool zero);
// Puts a block given back on the free list, merged with the former head
// when the two touch.
void mal_put_free(mal_heap* h, mal_block* b);
// Cuts the tail beyond `need` bytes off b as a free block, when it is
// worth keeping.
void mal_split_tail(mal_heap* h, mal_block* b, size_t need);
// Puts [p, end) on the free list when it can hold more than a header and 16
// bytes (its start is first raised to the alignment).
void mal_keep_rest(mal_heap* h, char* p, char* end);
// Merges the free blocks of a heap into runs in address order and gives the
// run below the bump pointer back to the bump area. Cost: the newly freed
// blocks and their neighbours, plus moving the array of the others.
void mal_compact(mal_heap* h);
// Forgets every free block of a heap (reset and destroy); frees its side
// memory when `release` is set.
void mal_free_list_clear(mal_heap* h, bool release);
// The block that the best-fit rule chooses for `need` bytes (header
// included), or null, and whether it is a near-exact fit taken at once: by
// a scan of the free list, and by the size index. Neither changes anything.
mal_block* mal_fit_linear(const mal_heap* h, size_t need, bool* exact);
mal_block* mal_fit_index(const mal_heap* h, size_t need, bool* exact);
// Size class of a free block of at least MAL_INDEX_MIN bytes.
int mal_class_of(size_t size);

// Reports a bad free to the m_help file, dumps everything and ends the
// process with exit code 1.
[[noreturn]] void mal_bad_free(const char* src, int line, const void* p, long id);
// Writes a fatal entry to the central log and ends the process with code 1.
[[noreturn]] void mal_fatal(const char* src, int line, const char* text);

// Path of the m_help file: $ZRE/log/m_help.log, or m_help.log in the
// temporary directory when ZRE is unset. Returns `buf`.
const char* mal_help_path(char* buf, size_t n);
