// The protocol library's two intrusive containers: a chained hash table
// keyed by a 32-bit number (DsLhashTable) and a doubly linked list
// (DsLlist). The links and the key live inside the elements at byte
// offsets the creator gives (offsetof of a standard-layout struct), so an
// element can sit in several containers at once and nothing is allocated
// per insertion.
//
// Invariants: an element is in chain (uint32_t)key % buckets; in a chain
// and in a list the first element has no previous link and the last no
// next link; the counts equal the linked elements. The hash table's
// last-hit cache is an element of the table or null.
//
// Memory: headers and bucket arrays come from the general heap, or (the
// pool variants) from a 4GL process's pool (a mal group), for containers
// that die with the pool; those have no release function and are only
// unlinked by destroy. The release function, when there is one, is called
// for every element that destroy or delete drops; noop_callback given as
// the release function is stored as none.
#pragma once

#include <cstdint>

using ds_release_fn = void (*)(void* element);
void noop_callback(void* element);

struct DsLhashTable {
  int32_t buckets;
  void** bucket;     // the head of each chain
  void* last_hit;    // the element found by the last look-up, or null
  ds_release_fn release;
  int32_t count;
  int32_t key_offset;
  int32_t next_offset;
  int32_t prev_offset;
  bool pooled;       // header and buckets belong to a pool
};

struct DsLlist {
  void* head;
  void* tail;
  void* current;     // the element inserted last; null once it is removed
  ds_release_fn release;
  int32_t count;
  int32_t next_offset;
  int32_t prev_offset;
  bool pooled;
};

// ---- hash table ----
// A table with `buckets` chains (at least 1).
DsLhashTable* DsHashCreate(int32_t buckets, int32_t key_offset, int32_t next_offset, int32_t prev_offset,
                           ds_release_fn release);
DsLhashTable* DsHashCreatePool(int32_t buckets, int32_t key_offset, int32_t next_offset, int32_t prev_offset,
                               uint32_t pool);
// Clears the element's links and puts it at the head of its chain; keys need
// not be unique (a look-up finds the one inserted last).
void DsHashInsert(DsLhashTable* t, void* element);
// The first element of the key's chain with the key (the cached last hit
// first), which becomes the last hit; null when absent.
void* DsHashLookup(DsLhashTable* t, int32_t key);
// Unlinks the element; a cached last hit moves to its successor in the chain.
void DsHashRemove(DsLhashTable* t, void* element);
// Bucket order, then chain order; null at the end.
void* DsHashFirst(DsLhashTable* t);
void* DsHashNext(DsLhashTable* t, void* element);
// Calls fn for every element; the successor is taken first, so fn may
// remove the element it is given.
void DsHashForEach(DsLhashTable* t, void (*fn)(void* element, void* arg), void* arg);
// The first element, in bucket order, whose bytes at offset equal bytes.
void* DsHashFindBytes(DsLhashTable* t, const void* bytes, int32_t offset, int32_t length);
// Removes every element (releasing each when there is a release function)
// and frees the table.
void DsHashDestroy(DsLhashTable* t);

// ---- list ----
DsLlist* DsListCreate(int32_t next_offset, int32_t prev_offset, ds_release_fn release);
DsLlist* DsListCreatePool(int32_t next_offset, int32_t prev_offset, uint32_t pool);
// Links the element at the head or the tail; it becomes the current element.
void DsListPrepend(DsLlist* l, void* element);
void DsListAppend(DsLlist* l, void* element);
// Unlinks the element and clears its links; the current element is cleared
// when it was this one.
void DsListRemove(DsLlist* l, void* element);
// Removes the element and releases it.
void DsListDelete(DsLlist* l, void* element);
// The first element from the head whose bytes at offset equal bytes.
void* DsListFind(DsLlist* l, const void* bytes, int32_t offset, int32_t length);
// From the head, removes and releases every element; frees the list.
void DsListDestroy(DsLlist* l);
