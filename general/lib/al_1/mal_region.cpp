// The region list: free system memory that no heap owns, in address order
// with touching regions merged. Beside the list (which m_help walks) the
// regions form a search tree by address whose nodes know the largest region
// below them, so that insertion with its merges, the region behind a chunk
// and the first fit all cost the logarithm of the number of regions, not
// the number: a run time with thousands of process heaps leaves thousands
// of regions too small for a process chunk.
#include <cstring>

#include "general/lib/al_1/mal_int.h"

// The fresh span: [fresh_from, fresh_to) is memory from the system that no
// chunk has had, zero but for the header of the region that starts at
// fresh_from. It is the tail of the latest reservation; a chunk cut from
// the front of that region starts zero.
static constinit char* fresh_from = nullptr;
static constinit char* fresh_to = nullptr;

static inline char* start_of(const mal_region* r) { return reinterpret_cast<char*>(const_cast<mal_region*>(r)); }
static inline char* end_of(const mal_region* r) { return start_of(r) + r->hdr.size; }
static inline mal_region* as_region(mal_chunk* c) { return reinterpret_cast<mal_region*>(c); }

// ---- the tree (a treap by address; priorities from the address) ----------

static inline uint64_t priority(const mal_region* r) {
  uint64_t x = reinterpret_cast<uintptr_t>(r) >> 4;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

static inline size_t max_of(const mal_region* r) { return r ? r->max : 0; }
static inline void pull(mal_region* r) {
  size_t m = r->hdr.size, l = max_of(r->left), g = max_of(r->right);
  r->max = m > l ? (m > g ? m : g) : (l > g ? l : g);
}

// Joins two trees, every region of a below every region of b.
static mal_region* join(mal_region* a, mal_region* b) {
  if (!a) return b;
  if (!b) return a;
  if (priority(a) > priority(b)) {
    a->right = join(a->right, b);
    pull(a);
    return a;
  }
  b->left = join(a, b->left);
  pull(b);
  return b;
}

// Splits t into the regions below `at` (*lo) and the others (*hi).
static void split(mal_region* t, const char* at, mal_region** lo, mal_region** hi) {
  if (!t) {
    *lo = *hi = nullptr;
    return;
  }
  if (start_of(t) < at) {
    split(t->right, at, &t->right, hi);
    pull(t);
    *lo = t;
  } else {
    split(t->left, at, lo, &t->left);
    pull(t);
    *hi = t;
  }
}

static void tree_insert(mal_region* n) {
  n->left = n->right = nullptr;
  n->max = n->hdr.size;
  mal_region *lo, *hi;
  split(mal_g.region_tree, start_of(n), &lo, &hi);
  mal_g.region_tree = join(join(lo, n), hi);
}

// Takes n out of t; the largest sizes on the way down are made again.
static mal_region* tree_remove(mal_region* t, mal_region* n) {
  if (t == n) return join(n->left, n->right);
  if (start_of(n) < start_of(t))
    t->left = tree_remove(t->left, n);
  else
    t->right = tree_remove(t->right, n);
  pull(t);
  return t;
}

// n's size changed: the largest sizes on the way down to it are made again.
static void tree_resized(mal_region* t, mal_region* n) {
  if (t != n) tree_resized(start_of(n) < start_of(t) ? t->left : t->right, n);
  pull(t);
}

// The region that begins highest below p, or null.
static mal_region* below(const char* p) {
  mal_region* best = nullptr;
  for (mal_region* t = mal_g.region_tree; t;) {
    if (start_of(t) < p) {
      best = t;
      t = t->right;
    } else {
      t = t->left;
    }
  }
  return best;
}

// ---- the list -------------------------------------------------------------

static void list_insert_after(mal_region* prev, mal_region* r) {
  mal_region* next = prev ? as_region(prev->hdr.next) : as_region(mal_g.regions);
  r->prev = prev;
  r->hdr.next = next ? &next->hdr : nullptr;
  if (next) next->prev = r;
  if (prev)
    prev->hdr.next = &r->hdr;
  else
    mal_g.regions = &r->hdr;
}

static void list_remove(mal_region* r) {
  mal_region* next = as_region(r->hdr.next);
  if (next) next->prev = r->prev;
  if (r->prev)
    r->prev->hdr.next = r->hdr.next;
  else
    mal_g.regions = r->hdr.next;
}

// ---- operations -----------------------------------------------------------

void mal_region_insert(void* p, size_t size) {
  mal_g.free += size;
  char* start = static_cast<char*>(p);
  mal_region* prev = below(start);
  mal_region* next = prev ? as_region(prev->hdr.next) : as_region(mal_g.regions);
  mal_region* r;
  bool grown;
  if (prev && end_of(prev) == start) {
    prev->hdr.size += size;
    r = prev;
    grown = true;
  } else {
    r = static_cast<mal_region*>(p);
    r->hdr.size = size;
    list_insert_after(prev, r);
    tree_insert(r);
    grown = false;
  }
  if (next && end_of(r) == start_of(next)) {
    // The header of the fresh region would stay behind inside this one.
    if (start_of(next) == fresh_from) fresh_from = fresh_to = nullptr;
    r->hdr.size += next->hdr.size;
    list_remove(next);
    mal_g.region_tree = tree_remove(mal_g.region_tree, next);
    grown = true;
  }
  if (grown) tree_resized(mal_g.region_tree, r);
}

void mal_region_insert_fresh(char* from, char* to) {
  fresh_from = from;
  fresh_to = to;
  mal_region_insert(from, static_cast<size_t>(to - from));
}

bool mal_region_take_front(mal_region* r, size_t amount) {
  char* start = start_of(r);
  bool fresh = start == fresh_from && start + amount <= fresh_to;
  if (fresh) fresh_from = start + amount;
  mal_region* prev = r->prev;
  size_t size = r->hdr.size;
  list_remove(r);
  mal_g.region_tree = tree_remove(mal_g.region_tree, r);
  if (amount < size) {
    auto* rest = reinterpret_cast<mal_region*>(start + amount);
    rest->hdr.size = size - amount;
    list_insert_after(prev, rest);
    tree_insert(rest);
  }
  mal_g.free -= amount;
  // Fresh bytes are zero but for this header, which the caller gets.
  if (fresh) std::memset(start, 0, sizeof(mal_region));
  return fresh;
}

mal_region* mal_region_at(const void* p) {
  for (mal_region* t = mal_g.region_tree; t;) {
    if (start_of(t) == p) return t;
    t = static_cast<const char*>(p) < start_of(t) ? t->left : t->right;
  }
  return nullptr;
}

mal_region* mal_region_first_fit(size_t size) {
  mal_region* t = mal_g.region_tree;
  if (max_of(t) < size) return nullptr;
  for (;;) {
    if (max_of(t->left) >= size)
      t = t->left;
    else if (t->hdr.size >= size)
      return t;
    else
      t = t->right;
  }
}
