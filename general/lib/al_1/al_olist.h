// Ordered list: a small doubly linked list kept sorted by a compare
// function, with one cursor and three callbacks. Equal items keep their
// insertion order. Header and nodes are freeable blocks of the general heap;
// the items belong to the list and go to its free function.
#pragma once

#include <cstdint>

using olist_cmp_fn = bool (*)(const void* a, const void* b);  // true: a before b
using olist_match_fn = bool (*)(const void* key, const void* item);
using olist_free_fn = void (*)(void* item);

struct olist_node {
  void* item;
  olist_node* prev;
  olist_node* next;
};

struct olist {
  uint32_t count;
  olist_cmp_fn compare;
  olist_match_fn match;
  olist_free_fn free_item;  // or null
  olist_node* first;
  olist_node* last;
  olist_node* cur;
};

// Null when the allocator fails.
olist* olist_create(olist_cmp_fn compare, olist_match_fn match, olist_free_fn free_item);
// Frees every item (free function), node and the header.
void olist_destroy(olist* l);
// Inserts in order after every item it does not compare before; the cursor
// moves to the new node. 0, or -1 when no node can be had. O(n).
int olist_insert(olist* l, void* item);
// Moves the cursor to the first node whose item matches, or to null.
void* olist_find(olist* l, const void* key);
void* olist_first(olist* l);
void* olist_next(olist* l);
bool olist_has_current(const olist* l);
void* olist_current(const olist* l);
// Unlinks the cursor's node and links it again at its place by compare; the
// cursor stays on it. Nothing happens with a single node.
void olist_reinsert_current(olist* l);
// Unlinks the cursor's node, frees its item and the node; the cursor moves
// to the following node.
void olist_remove_current(olist* l);
// As olist_remove_current, but hands the item back instead of freeing it.
void* olist_unlink_current(olist* l);
