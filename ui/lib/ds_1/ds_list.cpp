// The intrusive hash table and list.
#include "ui/lib/ds_1/ds_list.h"

#include <cstring>

#include "general/lib/al_1/mal.h"

// Chains caller-owned elements into hash buckets or a doubly linked list by writing pointers into
// the elements themselves at the offsets kept in the header. The hash and list creators each come
// in a heap and a pool form that share one builder, and the header remembers which it was, so that
// destroy knows whether to free. Removal and iteration find an element's chain again from its key,
// so a key must stay unchanged while its element is in a table. Removal does not check membership:
// the element must be linked in the very container that is passed.
void noop_callback(void*) {}

namespace {

// Links and keys are read and written bytewise: the element's own member
// may be of any pointer type.
void* get_link(const void* e, int32_t off) {
  void* p;
  std::memcpy(&p, static_cast<const char*>(e) + off, sizeof p);
  return p;
}
void set_link(void* e, int32_t off, void* p) { std::memcpy(static_cast<char*>(e) + off, &p, sizeof p); }
int32_t get_key(const void* e, int32_t off) {
  int32_t k;
  std::memcpy(&k, static_cast<const char*>(e) + off, sizeof k);
  return k;
}

// With the no-op mapped to null, destroy and delete need only a null test and make no empty call
// per element.
ds_release_fn stored(ds_release_fn f) { return f == noop_callback ? nullptr : f; }

// Both branches ask for zeroed memory, and the creators rely on it: chain heads, counts, the last
// hit and the list's head, tail and current are never set explicitly.
void* alloc(size_t n, bool pooled, uint32_t pool) {
  if (pooled) return mal_alloc(static_cast<int32_t>(n), MAL_GROUP | MAL_ZERO, pool, nullptr);
  return mal_alloc(static_cast<int32_t>(n), MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
}

DsLhashTable* hash_create(int32_t buckets, int32_t key, int32_t next, int32_t prev, ds_release_fn rel, bool pooled,
                          uint32_t pool) {
  if (buckets < 1) buckets = 1;
  auto* t = static_cast<DsLhashTable*>(alloc(sizeof(DsLhashTable), pooled, pool));
  if (!t) return nullptr;
  t->bucket = static_cast<void**>(alloc(sizeof(void*) * static_cast<size_t>(buckets), pooled, pool));
  if (!t->bucket) {
    // A pooled header is not freed here; it stays with its pool.
    if (!pooled) mal_free(t);
    return nullptr;
  }
  t->buckets = buckets;
  t->release = stored(rel);
  t->key_offset = key;
  t->next_offset = next;
  t->prev_offset = prev;
  t->pooled = pooled;
  return t;
}

// The unsigned conversion keeps negative keys in range: key -1 with 10 buckets is 4294967295 % 10
// = chain 5, where a signed remainder would give index -1.
int32_t chain_of(const DsLhashTable* t, int32_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(key) % static_cast<uint32_t>(t->buckets));
}

// A start equal to the bucket count is allowed and gives null; DsHashNext passes it after the last
// chain.
void* first_from(const DsLhashTable* t, int32_t bucket) {
  for (int32_t b = bucket; b < t->buckets; b++)
    if (t->bucket[b]) return t->bucket[b];
  return nullptr;
}

DsLlist* list_create(int32_t next, int32_t prev, ds_release_fn rel, bool pooled, uint32_t pool) {
  auto* l = static_cast<DsLlist*>(alloc(sizeof(DsLlist), pooled, pool));
  if (!l) return nullptr;
  l->release = stored(rel);
  l->next_offset = next;
  l->prev_offset = prev;
  l->pooled = pooled;
  return l;
}

}  // namespace

DsLhashTable* DsHashCreate(int32_t buckets, int32_t key_offset, int32_t next_offset, int32_t prev_offset,
                           ds_release_fn release) {
  return hash_create(buckets, key_offset, next_offset, prev_offset, release, false, 0);
}

DsLhashTable* DsHashCreatePool(int32_t buckets, int32_t key_offset, int32_t next_offset, int32_t prev_offset,
                               uint32_t pool) {
  return hash_create(buckets, key_offset, next_offset, prev_offset, nullptr, true, pool);
}

void DsHashInsert(DsLhashTable* t, void* e) {
  int32_t b = chain_of(t, get_key(e, t->key_offset));
  void* head = t->bucket[b];
  set_link(e, t->prev_offset, nullptr);
  set_link(e, t->next_offset, head);
  if (head) set_link(head, t->prev_offset, e);
  t->bucket[b] = e;
  t->count++;
}

void* DsHashLookup(DsLhashTable* t, int32_t key) {
  // The key is compared again because removal may have moved the cache to a neighbour that shares
  // the chain but not the key.
  if (t->last_hit && get_key(t->last_hit, t->key_offset) == key) return t->last_hit;
  for (void* e = t->bucket[chain_of(t, key)]; e; e = get_link(e, t->next_offset))
    if (get_key(e, t->key_offset) == key) return t->last_hit = e;
  return nullptr;
}

void DsHashRemove(DsLhashTable* t, void* e) {
  void* next = get_link(e, t->next_offset);
  void* prev = get_link(e, t->prev_offset);
  // No previous link means the element heads its chain, so the bucket itself must be redirected.
  if (prev)
    set_link(prev, t->next_offset, next);
  else
    t->bucket[chain_of(t, get_key(e, t->key_offset))] = next;
  if (next) set_link(next, t->prev_offset, prev);
  set_link(e, t->next_offset, nullptr);
  set_link(e, t->prev_offset, nullptr);
  // Leaving the cache on the removed element would let a later look-up read memory its owner may
  // have freed.
  if (t->last_hit == e) t->last_hit = next;
  t->count--;
}

void* DsHashFirst(DsLhashTable* t) { return first_from(t, 0); }

void* DsHashNext(DsLhashTable* t, void* e) {
  if (void* next = get_link(e, t->next_offset)) return next;
  return first_from(t, chain_of(t, get_key(e, t->key_offset)) + 1);
}

void DsHashForEach(DsLhashTable* t, void (*fn)(void* element, void* arg), void* arg) {
  for (void* e = DsHashFirst(t); e;) {
    // Only the given element may go during the call; if fn removed this saved successor, the walk
    // would continue from an unlinked element.
    void* next = DsHashNext(t, e);
    fn(e, arg);
    e = next;
  }
}

// Walks the whole table and leaves the last hit alone. A length of 0 matches the first element,
// and a negative one would become a huge size.
void* DsHashFindBytes(DsLhashTable* t, const void* bytes, int32_t offset, int32_t length) {
  for (void* e = DsHashFirst(t); e; e = DsHashNext(t, e))
    if (std::memcmp(static_cast<const char*>(e) + offset, bytes, static_cast<size_t>(length)) == 0) return e;
  return nullptr;
}

void DsHashDestroy(DsLhashTable* t) {
  if (!t) return;
  for (void* e = DsHashFirst(t); e;) {
    void* next = DsHashNext(t, e);
    // Unlinking comes before the release because it still reads and writes the element, which the
    // release function may free.
    DsHashRemove(t, e);
    if (t->release) t->release(e);
    e = next;
  }
  if (t->pooled) return;
  mal_free(t->bucket);
  mal_free(t);
}

DsLlist* DsListCreate(int32_t next_offset, int32_t prev_offset, ds_release_fn release) {
  return list_create(next_offset, prev_offset, release, false, 0);
}

DsLlist* DsListCreatePool(int32_t next_offset, int32_t prev_offset, uint32_t pool) {
  return list_create(next_offset, prev_offset, nullptr, true, pool);
}

void DsListPrepend(DsLlist* l, void* e) {
  set_link(e, l->prev_offset, nullptr);
  set_link(e, l->next_offset, l->head);
  if (l->head)
    set_link(l->head, l->prev_offset, e);
  else
    l->tail = e;
  l->head = e;
  l->current = e;
  l->count++;
}

void DsListAppend(DsLlist* l, void* e) {
  set_link(e, l->next_offset, nullptr);
  set_link(e, l->prev_offset, l->tail);
  if (l->tail)
    set_link(l->tail, l->next_offset, e);
  else
    l->head = e;
  l->tail = e;
  l->current = e;
  l->count++;
}

void DsListRemove(DsLlist* l, void* e) {
  void* next = get_link(e, l->next_offset);
  void* prev = get_link(e, l->prev_offset);
  if (prev)
    set_link(prev, l->next_offset, next);
  else
    l->head = next;
  if (next)
    set_link(next, l->prev_offset, prev);
  else
    l->tail = prev;
  set_link(e, l->next_offset, nullptr);
  set_link(e, l->prev_offset, nullptr);
  // Unlike the hash table's last hit, the current element does not move on to a neighbour.
  if (l->current == e) l->current = nullptr;
  l->count--;
}

void DsListDelete(DsLlist* l, void* e) {
  DsListRemove(l, e);
  if (l->release) l->release(e);
}

void* DsListFind(DsLlist* l, const void* bytes, int32_t offset, int32_t length) {
  for (void* e = l->head; e; e = get_link(e, l->next_offset))
    if (std::memcmp(static_cast<const char*>(e) + offset, bytes, static_cast<size_t>(length)) == 0) return e;
  return nullptr;
}

// Each deletion moves the head to the next element, so the loop ends with an empty list; a pooled
// header is then left to its pool.
void DsListDestroy(DsLlist* l) {
  if (!l) return;
  while (l->head) DsListDelete(l, l->head);
  if (!l->pooled) mal_free(l);
}
