// The heap allocator: heaps of bump chunks over a process-wide region list of
// system memory (freeable blocks are in mal_free.cpp), plus the public entry
// points, which either use it or the malloc mapping (TOLVEX_MAL_MALLOC).
#include "general/lib/al_1/mal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal_int.h"

constinit mal_static_chunk mal_static_chunks[2] = {
    {{nullptr, sizeof(mal_static_chunk)}, {}},
    {{nullptr, sizeof(mal_static_chunk)}, {}},
};
constinit mal_heap mal_general_heap = {
    0, MAL_STATIC_AREA, mal_static_chunks[1].data, nullptr, nullptr, &mal_static_chunks[1].hdr,
    MAL_BUILTIN_CHUNK, nullptr, nullptr, 0, 0};
constinit mal_heap mal_static_heap = {
    0, MAL_STATIC_AREA, mal_static_chunks[0].data, nullptr, &mal_general_heap, &mal_static_chunks[0].hdr,
    MAL_BUILTIN_CHUNK, nullptr, nullptr, 0, 0};
static constinit mal_heap* ids_first[64] = {};
constinit mal_state mal_g = {nullptr, 0, 2 * sizeof(mal_static_chunk), 2 * sizeof(mal_static_chunk),
                             0, nullptr, nullptr, MAL_SPARE_HEAPS, false, 0, nullptr, ids_first, 63, 0};
constinit char mal_empty_string[1] = {0};
static constinit mal_heap spare_heaps[MAL_SPARE_HEAPS] = {};

static inline size_t round_up(size_t n, size_t to) { return mal_round_up(n, to); }
static inline char* end_of(mal_chunk* c) { return reinterpret_cast<char*>(c) + c->size; }
static inline bool is_static_chunk(const mal_chunk* c) {
  return c == &mal_static_chunks[0].hdr || c == &mal_static_chunks[1].hdr;
}

void mal_negative_size() { mal_fatal(LOG_HERE, "Negative memory allocation"); }

// ---- Heap look-up -------------------------------------------------------

[[gnu::noinline, gnu::cold]] static mal_heap* no_heap_chosen(uint32_t flags, const char* caller) {
  Log_mesg(LOG_HERE, caller, LOG_FILE, "no heap chosen (flags 0x%x)", flags);
  return nullptr;
}
static inline mal_heap* choose_heap(uint32_t flags, uint32_t group, mal_heap* heap, const char* caller) {
  if (flags & MAL_STATIC) return &mal_static_heap;
  if (flags & MAL_GENERAL) return &mal_general_heap;
  if (flags & MAL_GROUP) return mal_find_heap(group);
  if (flags & MAL_HEAP) return heap;
  return no_heap_chosen(flags, caller);
}
mal_heap* mal_choose_heap(uint32_t flags, uint32_t group, mal_heap* heap, const char* caller) {
  return choose_heap(flags, group, heap, caller);
}

// ---- Memory from the system -------------------------------------------

// Memory from the system: at least `size` bytes in whole granules. The
// caller gets all of it when little is left over; otherwise the tail goes to
// the region list. The amount handed over is stored in *got.
static void* own_sbrk(size_t size, size_t* got) {
  if (size == 0) mal_fatal(LOG_HERE, "mal_own_sbrk called with parameter '0'");
  static size_t granule;
  if (!granule) {
    long page = sysconf(_SC_PAGESIZE);
    granule = page > static_cast<long>(MAL_GRANULE) ? static_cast<size_t>(page) : MAL_GRANULE;
  }
  size_t area = round_up(size, granule);
  void* p = mmap(nullptr, area, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) mal_fatal(LOG_HERE, "Can't reserve & commit virtual memory");
  mal_g.current += area;
  if (mal_g.current > mal_g.total) mal_g.total = mal_g.current;
  if (area - size < MAL_CHUNK_HDR + 1) {
    *got = area;
  } else {
    mal_region_insert_fresh(static_cast<char*>(p) + size, static_cast<char*>(p) + area);
    *got = size;
  }
  return p;
}

// ---- Bump allocation ----------------------------------------------------

// Makes room for `need` bytes: grows the current chunk or starts a new one.
void mal_bump_slow(mal_heap* h, size_t need) {
  mal_chunk* cur = h->bump ? h->chunks : nullptr;
  // Grow the current chunk into a region that starts right behind it.
  if (cur) {
    mal_region* r = mal_region_at(end_of(cur));
    if (r && r->hdr.size + h->room >= need) {
      size_t amount = ((need - h->room) / 1024 + 1) * 1024;
      if (r->hdr.size < amount + 1024) amount = r->hdr.size;
      char* ext = reinterpret_cast<char*>(r);
      if (mal_region_take_front(r, amount)) {
        if (!h->clean) h->clean = ext;
      } else {
        h->clean = nullptr;
      }
      cur->size += amount;
      h->room += amount;
      return;
    }
  }
  size_t cs = h->chunk_size;
  if (need + MAL_CHUNK_HDR > cs) cs = ((need + MAL_CHUNK_HDR) / 1024 + 1) * 1024;
  mal_chunk* c = nullptr;
  bool fresh = false;  // the new chunk is zero behind its header
  if (mal_region* r = mal_region_first_fit(cs)) {
    if (r->hdr.size - cs < 1024) cs = r->hdr.size;
    fresh = mal_region_take_front(r, cs);
    c = &r->hdr;
  }
  if (!c) {
    size_t got;
    char* p = static_cast<char*>(own_sbrk(cs, &got));
    if (cur && p == end_of(cur)) {
      if (!h->clean) h->clean = p;
      cur->size += got;
      h->room += got;
      return;
    }
    c = reinterpret_cast<mal_chunk*>(p);
    cs = got;
    fresh = true;
  }
  if (cur) mal_keep_rest(h, h->bump, h->bump + h->room);
  c->size = cs;
  c->next = h->chunks;
  h->chunks = c;
  h->bump = reinterpret_cast<char*>(c) + MAL_CHUNK_HDR;
  h->room = cs - MAL_CHUNK_HDR;
  h->clean = fresh ? h->bump : nullptr;
}

// Gives a block that ends at the bump pointer back to the bump area, and the
// current chunk to the region list when that leaves it empty (the static
// first chunks excepted). False when the block does not end there.
static bool give_back(mal_heap* h, mal_block* b) {
  if (!h->bump || reinterpret_cast<char*>(b) + b->size != h->bump) return false;
  mal_clean_settle(h);
  b->state = 0;
  h->bump = reinterpret_cast<char*>(b);
  h->room += b->size;
  h->bump_settled = false;
  mal_chunk* c = h->chunks;
  if (h->bump == reinterpret_cast<char*>(c) + MAL_CHUNK_HDR && !is_static_chunk(c)) {
    h->chunks = c->next;
    h->bump = nullptr;
    h->room = 0;
    h->clean = nullptr;
    mal_region_insert(c, c->size);
  }
  return true;
}

// The header of a freeable block in use, and its heap in *hp.
static inline mal_block* check_block(const void* p, const char* src, int line, mal_heap** hp) {
  if (reinterpret_cast<uintptr_t>(p) % MAL_ALIGN) mal_bad_free(src, line, p, 0);
  auto* b = reinterpret_cast<mal_block*>(const_cast<char*>(static_cast<const char*>(p))) - 1;
  mal_heap* h = mal_find_heap(b->group);
  if (b->state != MAL_USED || !h) mal_bad_free(src, line, p, b->group);
  if ((b->next && b->next->prev != b) || (b->prev ? b->prev->next != b : h->used != b))
    mal_bad_free(src, line, p, b->group);
  *hp = h;
  return b;
}
mal_block* mal_check_block(const void* p, const char* src, int line) {
  mal_heap* h;
  return check_block(p, src, line, &h);
}

void mal_r_free(void* p) {
  if (!p) return;
  mal_heap* h;
  mal_block* b = check_block(p, LOG_HERE, &h);
  mal_unlink_used(h, b);
  if (!give_back(h, b)) mal_put_free(h, b);
}

// ---- Entry points of the heap allocator ---------------------------------

// A non-freeable request of a chosen heap. Kept out of mal_r_alloc, so that
// the entry point saves no registers and ends in a jump to either path.
[[gnu::noinline]] static void* bump_request(mal_heap* h, int32_t size, uint32_t flags) {
  if (size <= 0) return nullptr;
  char* p = mal_bump(h, mal_checked_round(static_cast<size_t>(size), 0));
  if (flags & MAL_ZERO) mal_zero_bumped(h, p, static_cast<size_t>(size));
  return p;
}

void* mal_r_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap) {
  mal_heap* h = choose_heap(flags, group, heap, "mal_alloc");
  if (!h) return nullptr;
  if (!(flags & MAL_FREEABLE)) return bump_request(h, size, flags);
  if (size < 0) return nullptr;
  // Freeable blocks of the static heap would outlive nothing: the general
  // heap serves them, so that mal_free finds them by their group id.
  if (h == &mal_static_heap) h = &mal_general_heap;
  return mal_freeable(h, static_cast<size_t>(size), flags & MAL_ZERO);
}

void* mal_r_realloc(void* p, int32_t size) {
  if (!p) return mal_r_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
  if (size < 0) return nullptr;
  mal_heap* h;
  mal_block* b = check_block(p, LOG_HERE, &h);
  size_t need = mal_checked_round(static_cast<size_t>(size), MAL_BLOCK_HDR);
  if (b->size >= need) {
    mal_split_tail(h, b, need);
    return p;
  }
  void* q = mal_freeable(h, static_cast<size_t>(size), true);
  std::memcpy(q, p, b->size - MAL_BLOCK_HDR);
  mal_r_free(p);
  return q;
}

mal_heap* mal_strsave_heap(const char* text, uint32_t flags, uint32_t group, size_t* n) {
  mal_heap* h = choose_heap(flags & (MAL_STATIC | MAL_GENERAL | MAL_GROUP), group, nullptr, "mal_strsave");
  if (!h) return nullptr;
  if (!text) {
    Log_mesg(LOG_HERE, "mal_strsave", LOG_FILE, "null text");
    return nullptr;
  }
  *n = std::strlen(text) + 1;
  if (*n > INT32_MAX) mal_fatal(LOG_HERE, "Negative memory allocation");
  return h;
}

char* mal_r_strsave(const char* text, uint32_t flags, uint32_t group) {
  size_t n;
  mal_heap* h = mal_strsave_heap(text, flags, group, &n);
  if (!h) return nullptr;
  char* p;
  if (flags & MAL_FREEABLE) {
    p = static_cast<char*>(mal_r_alloc(static_cast<int32_t>(n), MAL_HEAP | MAL_FREEABLE, 0, h));
  } else if (n == 1) {
    return mal_empty_string;
  } else if (n >= MAL_STR_LIMIT) {
    // Too long for the 16-bit string room: a bump block of its own.
    p = mal_bump(h, mal_checked_round(n, 0));
  } else {
    if (n > h->str_room) {
      size_t area = (n / 256 + 1) * 256;
      char* a = mal_bump(h, area);
      if (h->str && a == h->str + h->str_room && h->str_room + area <= UINT16_MAX) {
        h->str_room = static_cast<uint16_t>(h->str_room + area);
      } else {
        if (h->str) mal_keep_rest(h, h->str, h->str + h->str_room);
        h->str = a;
        h->str_room = static_cast<uint16_t>(area);
      }
    }
    p = h->str;
    h->str += n;
    h->str_room = static_cast<uint16_t>(h->str_room - n);
  }
  std::memcpy(p, text, n);
  return p;
}

// ---- The index of heaps by group id --------------------------------------

// Four times the buckets once there are more than two heaps a bucket; the
// table is memory of its own, as no heap may hold it.
static void ids_grow() {
  uint32_t n = (mal_g.id_mask + 1) * 4;
  size_t bytes = size_t(n) * sizeof(mal_heap*);
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return;  // the chains grow longer instead
  mal_heap** old = mal_g.ids;
  size_t old_bytes = size_t(mal_g.id_mask + 1) * sizeof(mal_heap*);
  mal_g.ids = static_cast<mal_heap**>(m);
  mal_g.id_mask = n - 1;
  for (mal_heap* h = mal_general_heap.next; h; h = h->next) {
    mal_heap** b = &mal_g.ids[h->group & mal_g.id_mask];
    h->id_next = *b;
    *b = h;
  }
  if (old != ids_first) munmap(old, old_bytes);
}

static void ids_add(mal_heap* h) {
  mal_heap** b = &mal_g.ids[h->group & mal_g.id_mask];
  h->id_next = *b;
  *b = h;
  if (++mal_g.heaps > 2 * (mal_g.id_mask + 1)) ids_grow();
}

static void ids_remove(mal_heap* h) {
  for (mal_heap** at = &mal_g.ids[h->group & mal_g.id_mask]; *at; at = &(*at)->id_next)
    if (*at == h) {
      *at = h->id_next;
      mal_g.heaps--;
      return;
    }
}

// 0 means 4096; other sizes go up to a multiple of 1024.
static uint32_t chunk_rule(uint32_t size) {
  if (size == 0) return MAL_DEFAULT_CHUNK;
  uint64_t r = (uint64_t{size} + 1023) / 1024 * 1024;
  return r > 0xFFFFFC00u ? 0xFFFFFC00u : static_cast<uint32_t>(r);
}

uint32_t mal_heap_create(uint32_t group, uint32_t chunk_size) {
  if (group == 0) {
    do {
      if (++mal_g.group_counter == 0) mal_g.group_counter = 1;
    } while (mal_find_heap(mal_g.group_counter));
    group = mal_g.group_counter;
  } else if (mal_find_heap(group)) {
    return 0;
  }
  mal_heap* h;
  if (mal_g.spare) {
    h = mal_g.spare;
    mal_g.spare = h->next;
  } else if (mal_g.spare_unused > 0) {
    h = &spare_heaps[MAL_SPARE_HEAPS - mal_g.spare_unused--];
  } else {
    // Through the public entry point: under the malloc mapping the record must
    // live in memory that the leak checker scans.
    h = static_cast<mal_heap*>(mal_alloc(sizeof(mal_heap), MAL_STATIC, 0, nullptr));
  }
  *h = mal_heap{};
  h->group = group;
  h->chunk_size = chunk_rule(chunk_size);
  h->next = mal_general_heap.next;
  h->prev = &mal_general_heap;
  if (h->next) h->next->prev = h;
  mal_general_heap.next = h;
  ids_add(h);
  mal_g.cache = h;
  return group;
}

int32_t mal_set_blocksize(uint32_t group, uint32_t size) {
  mal_heap* h = mal_find_heap(group);
  if (!h) return -1;
  h->chunk_size = chunk_rule(size);
  return 0;
}

int32_t mal_r_heap_destroy(uint32_t group) {
  mal_heap* h = group ? mal_find_heap(group) : nullptr;
  if (!h) return -1;
  mal_compact(&mal_general_heap);
  h->prev->next = h->next;
  if (h->next) h->next->prev = h->prev;
  ids_remove(h);
  for (mal_chunk* c = h->chunks; c;) {
    mal_chunk* next = c->next;
    mal_region_insert(c, c->size);
    c = next;
  }
  mal_free_list_clear(h, true);
  h->group = 0;
  h->next = mal_g.spare;
  mal_g.spare = h;
  if (mal_g.cache == h) mal_g.cache = mal_general_heap.next;
  return 0;
}

int32_t mal_r_heap_reset(uint32_t group) {
  mal_heap* h = group ? mal_find_heap(group) : nullptr;
  if (!h) return -1;
  mal_chunk* c = h->chunks;
  while (c && c->next) {
    mal_chunk* next = c->next;
    mal_region_insert(c, c->size);
    c = next;
  }
  h->chunks = c;
  h->bump = c ? reinterpret_cast<char*>(c) + MAL_CHUNK_HDR : nullptr;
  h->room = c ? c->size - MAL_CHUNK_HDR : 0;
  h->clean = nullptr;
  h->str = nullptr;
  h->used = nullptr;
  mal_free_list_clear(h, false);
  h->str_room = h->free_count = 0;
  return 0;
}

int32_t mal_r_heap_used(uint32_t group) {
  mal_heap* h = mal_find_heap(group);
  if (!h) return -1;
  size_t n = 0;
  for (mal_chunk* c = h->chunks; c; c = c->next) n += c->size;
  if (h->bump) n -= h->room;
  n -= h->free_bytes;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// ---- Public entry points ------------------------------------------------

#ifdef TOLVEX_MAL_MALLOC
#define MAL_IMPL(name) mal_m_##name
#else
#define MAL_IMPL(name) mal_r_##name
#endif

void* mal_alloc(int32_t size, uint32_t flags, uint32_t group, mal_heap* heap) {
  return MAL_IMPL(alloc)(size, flags, group, heap);
}
void mal_free(void* p) { MAL_IMPL(free)(p); }
void* mal_realloc(void* p, int32_t size) { return MAL_IMPL(realloc)(p, size); }
char* mal_strsave(const char* text, uint32_t flags, uint32_t group) {
  return MAL_IMPL(strsave)(text, flags, group);
}
int32_t mal_heap_destroy(uint32_t group) { return MAL_IMPL(heap_destroy)(group); }
int32_t mal_heap_reset(uint32_t group) { return MAL_IMPL(heap_reset)(group); }
int32_t mal_heap_used(uint32_t group) { return MAL_IMPL(heap_used)(group); }
void* mal_pool_alloc(mal_pool* pool) { return MAL_IMPL(pool_alloc)(pool); }
int32_t mal_pool_free(mal_pool* pool, void* p) { return MAL_IMPL(pool_free)(pool, p); }
