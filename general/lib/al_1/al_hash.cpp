// Intrusive hash tables with key-sorted chains.
#include "general/lib/al_1/al_hash.h"

#include <atomic>
#include <cstring>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"

namespace {

// A table's stamps: the count of tables made before it in the high half,
// its changes in the low half (a table at the address of a freed one starts
// where no stamp of the freed one was).
std::atomic<uint64_t> g_tables_made{0};
inline void changed(hash_table* t) { t->stamp++; }

// Gives a reference to the link field inside the record, so that a chain slot may be a bucket or a
// record's link and both are changed alike.
inline void*& link_of(const hash_table* t, const void* r) {
  return *reinterpret_cast<void**>(const_cast<char*>(static_cast<const char*>(r)) + t->link_offset);
}

// Copied out with memcpy, so the field needs no alignment. A null key counts as the empty text.
inline const char* ptr_key(const hash_table* t, const void* r) {
  const char* k;
  std::memcpy(&k, static_cast<const char*>(r) + t->key_offset, sizeof k);
  return k ? k : "";
}

inline const char* key_of(const hash_table* t, const void* r) {
  if (t->flags & HASH_KEY_PTR) return ptr_key(t, r);
  if (t->flags & HASH_KEY_INLINE) return static_cast<const char*>(r) + t->key_offset;
  const char* k = t->key_fn(r);
  return k ? k : "";
}

hash_table* create(const void* tmpl, const void* link, const void* key, hash_key_fn fn, uint32_t n, uint32_t flags,
                   hash_alloc_fn alloc) {
  // The caller's bucket count is ignored for this flag.
  if (flags & HASH_FIRST_BYTE) n = 128;
  auto* base = static_cast<const char*>(tmpl);
  auto* l = static_cast<const char*>(link);
  auto* k = static_cast<const char*>(key);
  // Keeps the block size below within int32_t.
  const size_t limit = (INT32_MAX - sizeof(hash_table)) / sizeof(void*);
  // The offsets are unsigned distances from tmpl, so the link and the key must not lie in front of
  // it.
  if (n == 0 || n > limit || l < base || (k && k < base) || (flags & HASH_ALLOC && !alloc)) {
    Log_mesg(LOG_HERE, "hash_create", LOG_FILE, "bad table shape (buckets %u, flags 0x%x)", n, flags);
    return nullptr;
  }
  auto size = static_cast<int32_t>(sizeof(hash_table) + size_t{n} * sizeof(void*));
  void* mem = flags & HASH_ALLOC ? alloc(size) : mal_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
  if (!mem) return nullptr;
  // A caller's allocator may hand out used memory, and every bucket must start null.
  std::memset(mem, 0, static_cast<size_t>(size));
  auto* t = static_cast<hash_table*>(mem);
  t->flags = flags & ~HASH_ALLOC;
  t->link_offset = static_cast<uint32_t>(l - base);
  t->bucket_count = n;
  t->key_offset = k ? static_cast<uint32_t>(k - base) : 0;
  t->key_fn = fn;
  // The buckets lie right behind the header in the same block, so one free releases both.
  t->buckets = reinterpret_cast<void**>(t + 1);
  // HASH_ALLOC is taken out of the flags and remembered here; hash_destroy then leaves the block
  // to its owner.
  t->foreign = flags & HASH_ALLOC;
  // The first table starts at 1 << 32 and stands at 0x100000003 after three changes; the second
  // starts at 2 << 32.
  t->stamp = (g_tables_made.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
  return t;
}

inline uint32_t bucket_of(const hash_table* t, const char* key) { return hash_text_bucket(key, t->bucket_count, t->flags); }

// Walks the chain of `key` to the first record whose key is not smaller.
// Returns that record's slot; *cmp holds the comparison with it.
template <typename KeyOf>
void** seek(const hash_table* t, const char* key, KeyOf key_fn, int* cmp) {
  // Returning the slot lets a caller insert in front of the record or unlink it without a back
  // pointer. In a chain b, d, f the key d stops at d with *cmp 0, and e stops at f with *cmp
  // negative; an empty chain or its end leaves *cmp positive, so neither counts as a match.
  void** slot = &t->buckets[bucket_of(t, key)];
  *cmp = 1;
  while (*slot && (*cmp = std::strcmp(key, key_fn(t, *slot))) > 0) slot = &link_of(t, *slot);
  return slot;
}

// Visits every record, bucket by bucket; the link is read before the visit.
template <typename F>
void each(const hash_table* t, F f) {
  for (uint32_t i = 0; i < t->bucket_count; i++) {
    for (void* r = t->buckets[i]; r;) {
      void* next = link_of(t, r);
      f(r);
      r = next;
    }
  }
}

}  // namespace

hash_table* hash_create(const void* tmpl, const void* link, const void* key, uint32_t n, uint32_t flags,
                        hash_alloc_fn alloc) {
  // A key field without HASH_KEY_PTR holds the text itself.
  if (!(flags & HASH_KEY_PTR)) flags = (flags & ~HASH_KEY_FN) | HASH_KEY_INLINE;
  return create(tmpl, link, key, nullptr, n, flags, alloc);
}

hash_table* hash_create(const void* tmpl, const void* link, hash_key_fn key, uint32_t n, uint32_t flags,
                        hash_alloc_fn alloc) {
  if (!key) {
    Log_mesg(LOG_HERE, "hash_create", LOG_FILE, "no key callback");
    return nullptr;
  }
  return create(tmpl, link, nullptr, key, n, (flags & ~(HASH_KEY_PTR | HASH_KEY_INLINE)) | HASH_KEY_FN, alloc);
}

uint32_t hash_bucket(const hash_table* t, const char* key) { return bucket_of(t, key); }

// A record goes in front of those with an equal key, so hash_find gives the newest and
// hash_find_next the older ones. Its key must not change while it is in the table, as both its
// bucket and its place depend on it.
void hash_insert(hash_table* t, void* record) {
  int cmp;
  void** slot = seek(t, key_of(t, record), key_of, &cmp);
  link_of(t, record) = *slot;
  *slot = record;
  changed(t);
}

// Compares addresses, so among equal keys just this record goes. If it is not in the chain of its
// present key, nothing changes, the stamp included.
void hash_remove(hash_table* t, void* record) {
  for (void** slot = &t->buckets[bucket_of(t, key_of(t, record))]; *slot; slot = &link_of(t, *slot)) {
    if (*slot == record) {
      *slot = link_of(t, record);
      link_of(t, record) = nullptr;
      changed(t);
      return;
    }
  }
}

void* hash_find(const hash_table* t, const char* key) {
  int cmp;
  void** slot = seek(t, key, key_of, &cmp);
  return cmp == 0 ? *slot : nullptr;
}

// Reads the key field as a pointer without looking at the flags, so it fits only tables made with
// HASH_KEY_PTR.
void* hash_find_ptrkey(const hash_table* t, const char* key) {
  int cmp;
  void** slot = seek(t, key, ptr_key, &cmp);
  return cmp == 0 ? *slot : nullptr;
}

void* hash_find_next(const hash_table* t, const void* record) {
  void* next = link_of(t, record);
  // Sorted chains keep equal keys side by side, so looking at one neighbour is enough.
  return next && std::strcmp(key_of(t, next), key_of(t, record)) == 0 ? next : nullptr;
}

// *bucket is the caller's cursor: a null record starts the walk and resets it. The record passed
// in must still be linked, because its link leads on.
void* hash_next(const hash_table* t, const void* record, uint32_t* bucket) {
  if (record) {
    if (void* next = link_of(t, record)) return next;
    ++*bucket;
  } else {
    *bucket = 0;
  }
  for (; *bucket < t->bucket_count; ++*bucket)
    if (t->buckets[*bucket]) return t->buckets[*bucket];
  return nullptr;
}

// The callback may remove or free the record it is given, but not the one after it, which has
// already been read.
void hash_walk(const hash_table* t, hash_record_fn fn) {
  if (fn) each(t, fn);
}

uint64_t hash_stamp(const hash_table* t) { return t->stamp; }

void hash_destroy(hash_table* t) {
  if (t && !t->foreign) mal_free(t);
}

void hash_destroy_records(hash_table* t, hash_record_fn fn) {
  if (!t) return;
  // fn sees each record before it is freed, and the records must come from mal_alloc.
  each(t, [fn](void* r) {
    if (fn) fn(r);
    mal_free(r);
  });
  hash_destroy(t);
}
