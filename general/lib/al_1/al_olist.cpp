// Ordered list over general-heap nodes.
#include "general/lib/al_1/al_olist.h"

#include "general/lib/al_1/mal.h"

// Keeps a doubly linked list in compare order and walks it with the one cursor stored in the
// header. Insertion and repositioning both go through link_ordered, and removal and repositioning
// through unlink_node. These two keep first, last and count in step but leave a cursor on a
// remaining node to the caller, so each caller sets it afterwards.
static void* heap_alloc(int32_t size) { return mal_alloc(size, MAL_GENERAL | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }

olist* olist_create(olist_cmp_fn compare, olist_match_fn match, olist_free_fn free_item) {
  auto* l = static_cast<olist*>(heap_alloc(sizeof(olist)));
  if (!l) return nullptr;
  *l = olist{0, compare, match, free_item, nullptr, nullptr, nullptr};
  return l;
}

void olist_destroy(olist* l) {
  if (!l) return;
  olist_node* n = l->first;
  while (n) {
    // The successor is read before the node is freed, since n->next is gone afterwards.
    olist_node* next = n->next;
    if (l->free_item) l->free_item(n->item);
    mal_free(n);
    n = next;
  }
  mal_free(l);
}

static void unlink_node(olist* l, olist_node* n) {
  if (n->prev) n->prev->next = n->next; else l->first = n->next;
  if (n->next) n->next->prev = n->prev; else l->last = n->prev;
  n->prev = n->next = nullptr;
  l->count--;
  // Only the emptied list resets the cursor here; otherwise it may still point at n until the
  // caller moves it.
  if (l->count == 0) l->cur = nullptr;
}

// Links n before the first node whose item n's item compares before.
static void link_ordered(olist* l, olist_node* n) {
  // Stopping only at a strictly later item puts equals behind their peers: with a less-than
  // compare, a new 5 in 3, 5, 7 goes before the 7.
  olist_node* at = l->first;
  while (at && !l->compare(n->item, at->item)) at = at->next;
  if (!at) {
    n->prev = l->last;
    n->next = nullptr;
    if (l->last) l->last->next = n; else l->first = n;
    l->last = n;
  } else {
    n->next = at;
    n->prev = at->prev;
    if (at->prev) at->prev->next = n; else l->first = n;
    at->prev = n;
  }
  l->count++;
}

int olist_insert(olist* l, void* item) {
  auto* n = static_cast<olist_node*>(heap_alloc(sizeof(olist_node)));
  if (!n) return -1;
  n->item = item;
  link_ordered(l, n);
  l->cur = n;
  return 0;
}

void* olist_find(olist* l, const void* key) {
  for (olist_node* n = l->first; n; n = n->next) {
    if (l->match(key, n->item)) {
      l->cur = n;
      return n->item;
    }
  }
  l->cur = nullptr;
  return nullptr;
}

void* olist_first(olist* l) {
  l->cur = l->first;
  return l->cur ? l->cur->item : nullptr;
}

void* olist_next(olist* l) {
  // A cursor that has run off the end stays null; it does not wrap to the first node.
  if (l->cur) l->cur = l->cur->next;
  return l->cur ? l->cur->item : nullptr;
}

bool olist_has_current(const olist* l) { return l->cur != nullptr; }
void* olist_current(const olist* l) { return l->cur ? l->cur->item : nullptr; }

void olist_reinsert_current(olist* l) {
  olist_node* n = l->cur;
  if (!n || l->count < 2) return;
  unlink_node(l, n);
  link_ordered(l, n);
  l->cur = n;
}

void* olist_unlink_current(olist* l) {
  olist_node* n = l->cur;
  if (!n) return nullptr;
  // Taken before unlink_node, which clears n->next. The cursor then already stands on the
  // following node, so a removing loop continues with olist_current; olist_next would skip one.
  olist_node* following = n->next;
  unlink_node(l, n);
  l->cur = following;
  void* item = n->item;
  mal_free(n);
  return item;
}

void olist_remove_current(olist* l) {
  if (!l->cur) return;
  void* item = olist_unlink_current(l);
  if (l->free_item) l->free_item(item);
}
