// Freeable blocks: each heap's free list with its size index, the best fit,
// compaction, free and realloc. The rules are those of a scan of the free
// list; the index only finds the same block sooner (see mal_int.h).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal_int.h"

static_assert(MAL_ALIGN == 16, "free block sizes are multiples of 16: one size per linear class");

namespace {

// Forced inline: helpers that run a few times in every request or every
// compaction, where a call costs about as much as the body.
#define MAL_HOT inline __attribute__((always_inline))

inline char* end_of(const mal_block* b) { return reinterpret_cast<char*>(const_cast<mal_block*>(b)) + b->size; }
inline mal_class_links* links(mal_block* b) { return reinterpret_cast<mal_class_links*>(b + 1); }
inline mal_block* class_next(const mal_block* b) {
  return reinterpret_cast<const mal_class_links*>(b + 1)->next;
}
inline bool is_new(const mal_block* b) { return b->seq & MAL_SEQ_NEW; }
inline bool indexed(const mal_block* b) { return b->size >= MAL_INDEX_MIN; }
// p, or `alt` when p is null, chosen without a jump: whether a free block
// has a neighbour is anybody's guess, and a jump on it is often mispredicted.
template <class T>
inline T* or_else(T* p, T* alt) {
  return p ? p : alt;  // a conditional move
}
inline void note_free_put(mal_heap* h) {
  if (h->free_count != UINT16_MAX) h->free_count++;
}

// ---- Size index ---------------------------------------------------------

inline void class_mark(mal_heap* h, int c) { h->classes_used[c >> 6] |= uint64_t{1} << (c & 63); }
// Clears the bit of class c when `empty`, without a jump on it.
inline void class_unmark_if(mal_heap* h, int c, bool empty) {
  h->classes_used[c >> 6] &= ~(uint64_t{empty} << (c & 63));
}

// The first class from `c` on that holds a block, or -1.
int class_used_from(const mal_heap* h, int c) {
  for (int w = c >> 6; w < MAL_CLASS_WORDS; ++w) {
    uint64_t bits = h->classes_used[w];
    if (w == c >> 6) bits &= ~uint64_t{0} << (c & 63);
    if (bits) return w * 64 + std::countr_zero(bits);
  }
  return -1;
}

// Puts b at the head of its class; b comes before every block of it on the
// free list.
inline void class_push(mal_heap* h, mal_block* b) {
  int c = mal_class_of(b->size);
  mal_block* head = h->classes[c];
  links(b)->next = head;
  links(b)->prev = nullptr;
  links(or_else(head, h->sink))->prev = b;
  class_mark(h, c);
  h->classes[c] = b;
}

// Takes b out of its class; its size must still be the one it was filed by.
// Takes the head b of class c out of it.
MAL_HOT void class_unlink_head(mal_heap* h, mal_block* b, int c) {
  mal_block* n = links(b)->next;
  links(or_else(n, h->sink))->prev = nullptr;
  h->classes[c] = n;
  class_unmark_if(h, c, n == nullptr);
}
inline void class_unlink(mal_heap* h, mal_block* b) {
  mal_block* p = links(b)->prev;
  if (!p) return class_unlink_head(h, b, mal_class_of(b->size));
  mal_block* n = links(b)->next;
  links(or_else(n, h->sink))->prev = p;
  links(p)->next = n;
}

inline void index_add(mal_heap* h, mal_block* b) {
  if (indexed(b))
    class_push(h, b);
  else
    h->tiny++;
}
inline void index_remove(mal_heap* h, mal_block* b) {
  if (indexed(b))
    class_unlink(h, b);
  else
    h->tiny--;
}

// ---- Set of the compacted part -------------------------------------------

inline uintptr_t addr_of(const void* b) { return reinterpret_cast<uintptr_t>(b); }
inline uintptr_t gran_key(uintptr_t a) { return a >> MAL_GRAN_SHIFT; }
inline size_t gran_bit(uintptr_t a) { return (a >> 4) & (MAL_GRAN_WORDS * 64 - 1); }

// The first granule whose key is at least `key`. Look-ups come in runs on
// one granule: the last hit is tried first.
inline size_t gran_find(const mal_side* sd, uintptr_t key) {
  if (sd->hint < sd->ng && sd->g[sd->hint].key == key) return sd->hint;
  size_t lo = 0, n = sd->ng;
  while (n > 0) {
    size_t half = n / 2;
    if (sd->g[lo + half].key < key) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  if (lo < sd->ng && sd->g[lo].key == key) sd->hint = lo;
  return lo;
}

// Adds b; the caller has reserved room for its granule.
MAL_HOT void set_add(mal_side* sd, const mal_block* b) {
  uintptr_t a = addr_of(b), key = gran_key(a);
  size_t i = gran_find(sd, key);
  if (i == sd->ng || sd->g[i].key != key) {
    std::memmove(sd->g + i + 1, sd->g + i, (sd->ng - i) * sizeof(mal_gran));
    std::memset(&sd->g[i], 0, sizeof(mal_gran));
    sd->g[i].key = key;
    sd->ng++;
  }
  size_t bit = gran_bit(a);
  sd->g[i].bits[bit >> 6] |= uint64_t{1} << (bit & 63);
  sd->g[i].words |= uint64_t{1} << (bit >> 6);
  sd->g[i].count++;
  sd->n++;
}

// Takes b out; a block that is not in the set marks the set broken.
MAL_HOT void set_remove(mal_side* sd, const mal_block* b) {
  uintptr_t a = addr_of(b), key = gran_key(a);
  size_t i = gran_find(sd, key);
  size_t bit = gran_bit(a);
  uint64_t m = uint64_t{1} << (bit & 63);
  if (i == sd->ng || sd->g[i].key != key || !(sd->g[i].bits[bit >> 6] & m)) {
    sd->broken = true;
    return;
  }
  sd->g[i].bits[bit >> 6] &= ~m;
  sd->g[i].words &= ~(uint64_t{sd->g[i].bits[bit >> 6] == 0} << (bit >> 6));
  sd->n--;
  if (--sd->g[i].count == 0) {
    std::memmove(sd->g + i, sd->g + i + 1, (sd->ng - i - 1) * sizeof(mal_gran));
    sd->ng--;
  }
}

// The highest block of the set below address a, or null: a bit below a's in
// its word, else the highest word below that holds one, else the highest
// bit of the granule below (never empty).
MAL_HOT mal_block* set_below(const mal_side* sd, uintptr_t a) {
  uintptr_t key = gran_key(a);
  size_t i = gran_find(sd, key);
  const mal_gran* g;
  size_t w;
  if (i < sd->ng && sd->g[i].key == key) {
    g = &sd->g[i];
    size_t bit = gran_bit(a);
    w = bit >> 6;
    uint64_t bits = g->bits[w] & ((uint64_t{1} << (bit & 63)) - 1);
    if (bits) return reinterpret_cast<mal_block*>((key << MAL_GRAN_SHIFT) | ((w * 64 + 63 - std::countl_zero(bits)) << 4));
    uint64_t lower = g->words & ((uint64_t{1} << w) - 1);
    if (lower) {
      w = 63 - static_cast<size_t>(std::countl_zero(lower));
      return reinterpret_cast<mal_block*>((key << MAL_GRAN_SHIFT) |
                                          ((w * 64 + 63 - std::countl_zero(g->bits[w])) << 4));
    }
  }
  if (i == 0) return nullptr;
  g = &sd->g[i - 1];
  w = 63 - static_cast<size_t>(std::countl_zero(g->words));
  return reinterpret_cast<mal_block*>((g->key << MAL_GRAN_SHIFT) | ((w * 64 + 63 - std::countl_zero(g->bits[w])) << 4));
}

inline void set_clear(mal_side* sd) {
  sd->ng = sd->n = 0;
  sd->broken = false;
}

// ---- Free list ----------------------------------------------------------


// Gives the blocks freed since the last compaction fresh order words when the
// counter runs out (once in 2^31 frees), keeping their order.
void renumber(mal_heap* h) {
  uint32_t count = 0;
  for (mal_block* b = h->free; b && is_new(b); b = b->next) count++;
  uint32_t seq = MAL_SEQ_NEW + count;
  h->seq = seq;
  for (mal_block* b = h->free; b && is_new(b); b = b->next) b->seq = seq--;
}

inline uint32_t next_seq(mal_heap* h) {
  if (h->seq == UINT32_MAX) renumber(h);
  return h->seq = (h->seq | MAL_SEQ_NEW) + 1;
}

// Puts b at the head of the free list.
void push_free(mal_heap* h, mal_block* b) {
  b->state = MAL_FREED;
  b->seq = next_seq(h);
  b->prev = nullptr;
  b->next = h->free;
  or_else(h->free, h->sink)->prev = b;
  h->free = b;
  h->free_bytes += b->size;
  h->fresh++;
  index_add(h, b);
}

// Takes b off the free list and out of the index.
// Takes b off the free list only.
MAL_HOT void list_unlink(mal_heap* h, mal_block* b) {
  or_else(b->next, h->sink)->prev = b->prev;
  mal_block** from = b->prev ? &b->prev->next : &h->free;
  *from = b->next;
  h->free_bytes -= b->size;
  h->fresh -= is_new(b);
}
void unlink_free(mal_heap* h, mal_block* b) {
  list_unlink(h, b);
  index_remove(h, b);
}

// Outside compaction a block of the compacted part also leaves its set.
MAL_HOT void side_forget(mal_heap* h, const mal_block* b) {
  if (!is_new(b) && h->side) set_remove(h->side, b);
}
void take_free(mal_heap* h, mal_block* b) {
  unlink_free(h, b);
  side_forget(h, b);
}

// The head of the free list grows by `more` bytes: it is filed anew, and
// counts as freed since the last compaction (as the head, it is first on
// the list either way).
void grow_head(mal_heap* h, mal_block* b, size_t more) {
  index_remove(h, b);
  if (!is_new(b)) {
    if (h->side) set_remove(h->side, b);
    b->seq = next_seq(h);
    h->fresh++;
  }
  b->size = static_cast<uint32_t>(b->size + more);
  h->free_bytes += more;
  index_add(h, b);
}

// A free block with the tail of b beyond `need` bytes, when that tail is
// worth keeping.
void split_tail(mal_heap* h, mal_block* b, size_t need) {
  if (b->size - need <= MAL_SPLIT_MIN) return;
  auto* tail = reinterpret_cast<mal_block*>(reinterpret_cast<char*>(b) + need);
  tail->group = h->group;
  tail->size = static_cast<uint32_t>(b->size - need);
  push_free(h, tail);
  note_free_put(h);
  b->size = static_cast<uint32_t>(need);
}

// ---- Fit ----------------------------------------------------------------

// The first of two blocks in free-list order: newer freed ones first by
// their order words, then the compacted part (order word 0) by address; a
// null block comes last. Which of the two is null is anybody's guess, so
// the choice is made by selects and flags rather than by jumps.
inline mal_block* first_of(mal_block* a, mal_block* b) {
  static const mal_block none{};
  auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  uintptr_t has_a = -static_cast<uintptr_t>(pa != 0), has_b = -static_cast<uintptr_t>(pb != 0);
  auto nothing = reinterpret_cast<uintptr_t>(&none);
  uint32_t sa = reinterpret_cast<const mal_block*>((pa & has_a) | (nothing & ~has_a))->seq;
  uint32_t sb = reinterpret_cast<const mal_block*>((pb & has_b) | (nothing & ~has_b))->seq;
  pa |= ~has_a;  // null: the highest address
  pb |= ~has_b;
  uintptr_t take_b = -static_cast<uintptr_t>((sb > sa) | ((sb == sa) & (pb < pa)));
  return reinterpret_cast<mal_block*>((reinterpret_cast<uintptr_t>(b) & take_b) |
                                      (reinterpret_cast<uintptr_t>(a) & ~take_b));
}

// The first block of class c in list order with a size in [lo, hi]. A class
// below 1024 bytes holds one size, so its head answers.
mal_block* class_first_in(const mal_heap* h, int c, size_t lo, size_t hi) {
  mal_block* b = h->classes[c];
  if (c < MAL_LINEAR_CLASSES) return b && b->size >= lo && b->size <= hi ? b : nullptr;
  for (; b; b = class_next(b))
    if (b->size >= lo && b->size <= hi) return b;
  return nullptr;
}

// The smallest block of class c with at least `lo` bytes, the first in list
// order among equal sizes.
mal_block* class_best(const mal_heap* h, int c, size_t lo) {
  mal_block* b = h->classes[c];
  if (c < MAL_LINEAR_CLASSES) return b && b->size >= lo ? b : nullptr;
  mal_block* best = nullptr;
  for (; b; b = class_next(b))
    if (b->size >= lo && (!best || b->size < best->size)) best = b;
  return best;
}

// mal_fit_index for requests below 1024 bytes, where each of the two
// near-exact sizes has a class of its own and every class holds one size.
inline mal_block* fit_small(const mal_heap* h, size_t need, bool* exact) {
  size_t lo = need < MAL_INDEX_MIN ? MAL_INDEX_MIN : need;
  if (lo + MAL_EXACT_SLACK >= MAL_LINEAR_END) return mal_fit_index(h, need, exact);
  auto c = static_cast<int>((lo - MAL_INDEX_MIN) / 16);
  bool two = need >= MAL_INDEX_MIN;  // need + 16 has a class of its own
  mal_block* a = h->classes[c];
  mal_block* b = two ? h->classes[c + 1] : nullptr;
  if (a || b) {
    *exact = true;
    return first_of(a, b);
  }
  *exact = false;
  int u = class_used_from(h, c + 1 + two);
  if (u < 0) return nullptr;
  return u < MAL_LINEAR_CLASSES ? h->classes[u] : class_best(h, u, lo);
}

inline mal_block* fit(const mal_heap* h, size_t need, bool* exact) {
  if (mal_g.linear || (h->tiny && need < MAL_INDEX_MIN)) return mal_fit_linear(h, need, exact);
  return fit_small(h, need, exact);
}

// Sorts a few distinct block pointers by address. Up to 24 each one goes
// to its rank, counted without a jump on the comparisons (those of an
// insertion sort are mispredicted half the time).
//
// Up to 8 (the usual count between two compactions) they go through a
// fixed network of 19 compare-exchanges, padded with the highest address:
// no jump at all, and fewer steps than counting ranks.
inline void exchange(uintptr_t& a, uintptr_t& b) {
  uintptr_t lo = a < b ? a : b, hi = a < b ? b : a;
  a = lo;
  b = hi;
}
void sort_blocks(mal_block** a, size_t n) {
  if (n <= 8) {
    uintptr_t v0, v1, v2, v3, v4, v5, v6, v7;
    uintptr_t* v[8] = {&v0, &v1, &v2, &v3, &v4, &v5, &v6, &v7};
    for (size_t i = 0; i < 8; ++i) *v[i] = i < n ? reinterpret_cast<uintptr_t>(a[i]) : UINTPTR_MAX;
    exchange(v0, v2), exchange(v1, v3), exchange(v4, v6), exchange(v5, v7);
    exchange(v0, v4), exchange(v1, v5), exchange(v2, v6), exchange(v3, v7);
    exchange(v0, v1), exchange(v2, v3), exchange(v4, v5), exchange(v6, v7);
    exchange(v2, v4), exchange(v3, v5);
    exchange(v1, v4), exchange(v3, v6);
    exchange(v1, v2), exchange(v3, v4), exchange(v5, v6);
    for (size_t i = 0; i < n; ++i) a[i] = reinterpret_cast<mal_block*>(*v[i]);
    return;
  }
  if (n > 24) {
    std::sort(a, a + n);
    return;
  }
  mal_block* v[24];
  std::copy(a, a + n, v);
  for (size_t i = 0; i < n; ++i) {
    size_t rank = 0;
    for (size_t j = 0; j < n; ++j) rank += v[j] < v[i];
    a[rank] = v[i];
  }
}

// ---- Side memory --------------------------------------------------------

void side_release(mal_heap* h) {
  if (h->side) munmap(h->side, h->side->bytes);
  h->side = nullptr;
}

// Room for `entries` new blocks and `grans` granules in the side memory,
// keeping the set. False when the system refuses the memory.
bool side_reserve(mal_heap* h, size_t entries, size_t grans) {
  mal_side* old = h->side;
  if (old && old->cap >= entries && old->gcap >= grans) return true;
  size_t want = std::max<size_t>({entries, old ? old->cap : 0, 64});
  if (old && old->cap < entries) want = std::max(want, 2 * old->cap);
  size_t gwant = std::max<size_t>({grans, old ? old->gcap : 0, 8});
  if (old && old->gcap < grans) gwant = std::max(gwant, 2 * old->gcap);
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t head = mal_round_up(sizeof(mal_side), alignof(mal_gran));
  size_t bytes = mal_round_up(head + gwant * sizeof(mal_gran) + 2 * want * sizeof(mal_block*), page);
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  auto* s = static_cast<mal_side*>(m);
  s->gcap = gwant;
  s->g = reinterpret_cast<mal_gran*>(static_cast<char*>(m) + head);
  s->cap = (bytes - head - gwant * sizeof(mal_gran)) / (2 * sizeof(mal_block*));
  auto** arr = reinterpret_cast<mal_block**>(s->g + gwant);
  s->p = arr;
  s->mem = arr + s->cap;
  s->bytes = bytes;
  s->ng = old ? old->ng : 0;
  s->n = old ? old->n : 0;
  s->broken = old ? old->broken : false;
  if (old) {
    std::memcpy(s->g, old->g, old->ng * sizeof(mal_gran));
    munmap(old, old->bytes);
  }
  h->side = s;
  return true;
}

// ---- Compaction ---------------------------------------------------------

// Sorts a free list by address, highest first (merge sort on `next`).
mal_block* sort_desc(mal_block* l, size_t n) {
  if (n < 2) {
    if (l) l->next = nullptr;
    return l;
  }
  mal_block* mid = l;
  for (size_t i = 1; i < n / 2; i++) mid = mid->next;
  mal_block* r = mid->next;
  mid->next = nullptr;
  l = sort_desc(l, n / 2);
  r = sort_desc(r, n - n / 2);
  mal_block head{};
  mal_block* t = &head;
  while (l && r) {
    mal_block** pick = l > r ? &l : &r;
    t->next = *pick;
    t = *pick;
    *pick = (*pick)->next;
  }
  t->next = l ? l : r;
  return head.next;
}

inline bool touches(const mal_block* a, const mal_block* b) {
  return end_of(a) == reinterpret_cast<const char*>(b) && size_t{a->size} + b->size <= MAL_BLOCK_MAX;
}

// Files every block of the free list anew: all of it is the compacted part.
void index_rebuild(mal_heap* h) {
  std::memset(h->classes, 0, sizeof h->classes);
  std::memset(h->classes_used, 0, sizeof h->classes_used);
  h->tiny = 0;
  h->free_bytes = 0;
  h->seq = 0;
  h->fresh = 0;
  mal_block* last = nullptr;
  if (h->side) set_clear(h->side);
  for (mal_block* b = h->free; b; b = b->next) {
    b->seq = 0;
    h->free_bytes += b->size;
    if (h->side) set_add(h->side, b);
    last = b;
  }
  for (mal_block* b = last; b; b = b->prev) index_add(h, b);
}

// Compaction of the whole free list: sorted by address and walked from the
// top. Up to 2048 blocks are sorted in an array on the stack, longer lists
// in place, so this never allocates while the list is being rebuilt.
void compact_full(mal_heap* h) {
  size_t n = 0;
  for (mal_block* b = h->free; b; b = b->next) n++;
  mal_block* b = nullptr;
  if (n == 0) {
  } else if (n <= 2048) {
    mal_block* arr[2048];
    size_t i = 0;
    for (mal_block* x = h->free; x; x = x->next) arr[i++] = x;
    std::sort(arr, arr + n, std::greater<>());
    for (i = 0; i + 1 < n; i++) arr[i]->next = arr[i + 1];
    arr[n - 1]->next = nullptr;
    b = arr[0];
  } else {
    b = sort_desc(h->free, n);
  }
  mal_block* list = nullptr;
  mal_block* run = nullptr;
  while (b) {
    mal_block* next = b->next;
    if (h->bump && end_of(b) == h->bump) {
      b->state = 0;
      h->bump = reinterpret_cast<char*>(b);
      h->room += b->size;
    } else if (run && touches(b, run)) {
      b->size += run->size;
      run = b;
    } else {
      if (run) {
        run->next = list;
        list = run;
      }
      run = b;
    }
    b = next;
  }
  if (run) {
    run->next = list;
    list = run;
  }
  mal_block* prev = nullptr;
  for (mal_block* x = list; x; prev = x, x = x->next) x->prev = prev;
  h->free = list;
  index_rebuild(h);
}

// The first index of s[0..n) whose block lies at or above b (at_or_above),
// or above it. Branch-free: the arrays are small and the searches random.
template <bool at_or_above>
inline size_t find_index(mal_block* const* s, size_t n, const mal_block* b) {
  if (n == 0) return 0;
  mal_block* const* base = s;
  while (n > 1) {
    size_t half = n / 2;
    base = (at_or_above ? base[half] < b : base[half] <= b) ? base + half : base;
    n -= half;
  }
  return static_cast<size_t>(base - s) + (at_or_above ? *base < b : *base <= b);
}

// Compaction that visits only the blocks freed since the last one (np of
// them at the head of the free list) and their neighbours by address: the
// compacted part is ascending, no two of its blocks touch, and its set
// gives each new block's place. The result is that of compact_full.
void compact_new(mal_heap* h, size_t np) {
  mal_side* sd = h->side;
  // The new blocks leave the list and the index.
  mal_block** P = sd->p;
  mal_block* x = h->free;
  for (size_t k = 0; k < np; ++k, x = x->next) {
    P[k] = x;
    index_remove(h, x);
  }
  h->free = x;
  if (x) x->prev = nullptr;
  sort_blocks(P, np);

  // The run below the bump pointer goes back to the bump area, block by
  // block from the top. When no block of the compacted part can end at the
  // bump pointer (it has not moved down since the last compaction), only a
  // new block can start the run.
  auto* top = reinterpret_cast<const mal_block*>(h->bump);
  size_t pt = h->bump ? find_index<true>(P, np, top) : 0;
  if (h->bump && (!h->bump_settled || (pt > 0 && end_of(P[pt - 1]) == h->bump))) {
    size_t pi = pt;
    size_t p_top = pi;
    for (;;) {
      mal_block* a = set_below(sd, addr_of(h->bump));
      mal_block* b = pi ? P[pi - 1] : nullptr;
      mal_block* c = a > b ? a : b;
      if (!c || end_of(c) != h->bump) break;
      if (c == a) {
        unlink_free(h, c);
        set_remove(sd, c);
      } else {
        --pi;
        h->free_bytes -= c->size;
      }
      c->state = 0;
      h->bump = reinterpret_cast<char*>(c);
      h->room += c->size;
    }
    std::memmove(P + pi, P + p_top, (np - p_top) * sizeof *P);
    np -= p_top - pi;
  }

  // Ascending: each new block merges into the block below it when the two
  // touch, or goes into the list after it; then the block it ended in
  // absorbs the next one when those touch. Runs merge into their lowest
  // block.
  mal_block** M = sd->mem;  // blocks to file anew, ascending
  size_t m = 0;
  // Each new block's neighbour below: found by walking the compacted part
  // along with the ascending new blocks when that part is short, else in
  // its address set.
  bool walk = sd->n <= 4 * np + 16;
  mal_block* cursor_blk = nullptr;  // the walk: the last block below the previous new block
  for (size_t k = 0; k < np; ++k) {
    mal_block* y = P[k];
    mal_block* below;
    if (walk) {
      for (mal_block* c = cursor_blk ? cursor_blk->next : h->free; c && c < y; c = c->next) cursor_blk = c;
      below = cursor_blk;
    } else {
      below = set_below(sd, addr_of(y));
    }
    mal_block* cur;
    if (below && touches(below, y)) {
      if (!m || M[m - 1] != below) {
        index_remove(h, below);
        M[m++] = below;
      }
      below->size += y->size;
      cur = below;
    } else {
      mal_block* after = below ? below->next : h->free;
      y->prev = below;
      y->next = after;
      if (after) after->prev = y;
      if (below)
        below->next = y;
      else
        h->free = y;
      set_add(sd, y);
      M[m++] = y;
      cur = y;
    }
    mal_block* s = cur->next;
    if (s && touches(cur, s)) {
      index_remove(h, s);
      set_remove(sd, s);
      cur->size += s->size;
      cur->next = s->next;
      if (s->next) s->next->prev = cur;
    }
    cursor_blk = cur;
  }

  // File the new and grown blocks, each at its address in its class (whose
  // blocks are all of the compacted part now, ascending).
  // The last block filed in each class by this compaction: the blocks come
  // ascending, so each class is walked once. Only the classes marked in
  // `touched` hold a cursor.
  mal_block* cursor[MAL_CLASSES];
  uint64_t touched[MAL_CLASS_WORDS] = {};
  for (size_t q = 0; q < m; ++q) {
    mal_block* y = M[q];
    y->seq = 0;
    if (!indexed(y)) {
      h->tiny++;
      continue;
    }
    int c = mal_class_of(y->size);
    uint64_t bit = uint64_t{1} << (c & 63);
    mal_block* before = touched[c >> 6] & bit ? cursor[c] : nullptr;
    mal_block* after = before ? links(before)->next : h->classes[c];
    while (after && after < y) {
      before = after;
      after = links(after)->next;
    }
    links(y)->next = after;
    links(y)->prev = before;
    if (after) links(after)->prev = y;
    if (before)
      links(before)->next = y;
    else
      h->classes[c] = y;
    class_mark(h, c);
    cursor[c] = y;
    touched[c >> 6] |= bit;
  }
  h->seq = 0;
  h->fresh = 0;
}

}  // namespace

int mal_class_of(size_t size) {
  if (size < MAL_LINEAR_END) return static_cast<int>((size - MAL_INDEX_MIN) / 16);
  int k = static_cast<int>(std::bit_width(size)) - 1;
  return MAL_LINEAR_CLASSES + (k - 10) * 4 + static_cast<int>(size >> (k - 2) & 3);
}

mal_block* mal_fit_linear(const mal_heap* h, size_t need, bool* exact) {
  mal_block* best = nullptr;
  *exact = false;
  for (mal_block* b = h->free; b; b = b->next) {
    if (b->size < need) continue;
    if (b->size <= need + MAL_EXACT_SLACK) {
      *exact = true;
      return b;
    }
    if (!best || b->size < best->size) best = b;
  }
  return best;
}

// Blocks below MAL_INDEX_MIN are not in the index: the caller scans the list
// when it holds some and `need` is that small.
mal_block* mal_fit_index(const mal_heap* h, size_t need, bool* exact) {
  size_t lo = std::max(need, MAL_INDEX_MIN), hi = need + MAL_EXACT_SLACK;
  *exact = false;
  if (hi < lo) return nullptr;
  int c1 = mal_class_of(lo), c2 = mal_class_of(hi);
  mal_block* a = h->classes[c1] ? class_first_in(h, c1, lo, hi) : nullptr;
  mal_block* b = c2 != c1 && h->classes[c2] ? class_first_in(h, c2, lo, hi) : nullptr;
  if (a || b) {
    *exact = true;
    return first_of(a, b);
  }
  // No near-exact fit: the smallest block above. Every class above c1 holds
  // only larger blocks.
  mal_block* best = h->classes[c1] ? class_best(h, c1, lo) : nullptr;
  if (!best) {
    int c = class_used_from(h, c1 + 1);
    if (c >= 0) best = class_best(h, c, lo);
  }
  return best;
}

void mal_compact(mal_heap* h) {
  if (h->free_count == 0) return;
  h->free_count = 0;
  mal_clean_settle(h);  // the bump pointer may move down
  size_t np = h->fresh;
  bool incremental = h->side != nullptr && !h->side->broken && !mal_g.linear;
  // Each granule in use holds a block, and each new block adds at most one.
  size_t total = 0;
  if (incremental) {
    total = np + h->side->n;
  } else {
    for (mal_block* b = h->free; b; b = b->next) total++;
  }
  if (!side_reserve(h, np, total)) {
    // Without its side memory a heap compacts by sorting its whole list.
    side_release(h);
    incremental = false;
  }
  if (incremental) {
    compact_new(h, np);
  } else {
    compact_full(h);
    mal_g.whole_sorts++;
  }
  h->free_count = 0;
  h->bump_settled = true;
}

void mal_free_list_clear(mal_heap* h, bool release) {
  h->free = nullptr;
  std::memset(h->classes, 0, sizeof h->classes);
  std::memset(h->classes_used, 0, sizeof h->classes_used);
  h->tiny = 0;
  h->free_bytes = 0;
  h->seq = 0;
  h->fresh = 0;
  if (release) {
    side_release(h);
  } else if (h->side) {
    set_clear(h->side);
  }
}

bool mal_side_has(const mal_side* sd, const mal_block* b) {
  uintptr_t a = addr_of(b);
  size_t i = gran_find(sd, gran_key(a));
  if (i == sd->ng || sd->g[i].key != gran_key(a)) return false;
  size_t bit = gran_bit(a);
  return sd->g[i].bits[bit >> 6] >> (bit & 63) & 1;
}

void mal_keep_rest(mal_heap* h, char* p, char* end) {
  p = reinterpret_cast<char*>(mal_round_up(reinterpret_cast<uintptr_t>(p), MAL_ALIGN));
  while (p < end && static_cast<size_t>(end - p) > MAL_SPLIT_MIN) {
    auto* b = reinterpret_cast<mal_block*>(p);
    size_t size = std::min(static_cast<size_t>(end - p), MAL_BLOCK_MAX);
    b->group = h->group;
    b->size = static_cast<uint32_t>(size);
    push_free(h, b);
    p += size;
  }
}

namespace {

// The rest of mal_freeable: every request that no near-exact fit at the
// head of a class serves.
[[gnu::noinline]] void* freeable_slow(mal_heap* h, size_t need, bool zero) {
  bool exact;
  mal_block* best = fit(h, need, &exact);
  if (!exact && h->free_count > 5 && h->free_bytes > h->chunk_size + need) {
    mal_compact(h);
    best = fit(h, need, &exact);
  }
  mal_block* b;
  if (best) {
    take_free(h, best);
    split_tail(h, best, need);
    b = best;
  } else {
    b = reinterpret_cast<mal_block*>(mal_bump(h, need));
    b->size = static_cast<uint32_t>(need);
    if (zero) mal_zero_bumped(h, reinterpret_cast<char*>(b + 1), need - MAL_BLOCK_HDR);
    zero = false;
  }
  if (zero) std::memset(b + 1, 0, b->size - MAL_BLOCK_HDR);
  mal_push_used(h, b);
  return b + 1;
}

// The merge of mal_put_free, when b and the former head n touch.
[[gnu::noinline]] void merge_with_head(mal_heap* h, mal_block* b, mal_block* n) {
  if (touches(b, n)) {
    size_t more = n->size;
    take_free(h, n);
    grow_head(h, b, more);
  } else if (touches(n, b)) {
    size_t more = b->size;
    take_free(h, b);
    grow_head(h, n, more);
  }
}

}  // namespace

// The common request is served without a call: a near-exact fit of a size
// below 1024 bytes is the head of one of two classes of one size each, is
// never split, and leaves compaction alone.
void* mal_freeable(mal_heap* h, size_t size, bool zero) {
  size_t need = mal_checked_round(size, MAL_BLOCK_HDR);
  if (need >= MAL_INDEX_MIN && need + MAL_EXACT_SLACK < MAL_LINEAR_END && !mal_g.linear) {
    auto c = static_cast<int>((need - MAL_INDEX_MIN) / 16);
    mal_block* a = h->classes[c];
    mal_block* d = h->classes[c + 1];
    if (a || d) {
      mal_block* b = first_of(a, d);
      list_unlink(h, b);
      class_unlink_head(h, b, c + (b != a));
      side_forget(h, b);
      if (zero) std::memset(b + 1, 0, b->size - MAL_BLOCK_HDR);
      mal_push_used(h, b);
      return b + 1;
    }
  }
  return freeable_slow(h, need, zero);
}

void mal_put_free(mal_heap* h, mal_block* b) {
  push_free(h, b);
  note_free_put(h);
  // The block merges with the former head of the list only.
  mal_block* n = b->next;
  if (n && (end_of(b) == reinterpret_cast<char*>(n) || end_of(n) == reinterpret_cast<char*>(b)))
    merge_with_head(h, b, n);
}

void mal_split_tail(mal_heap* h, mal_block* b, size_t need) { split_tail(h, b, need); }
