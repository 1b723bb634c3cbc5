// Hint records and front-pushed lists on the query's heap.
#include "db/lib/qp/qp_hint.h"

#include <cstring>

#include "general/lib/al_1/mal.h"

// Cleared memory from the query's heap group backs the lists and the hint record alike, so a new
// list is empty with its iterator unstarted and a new record has no hint given. The value setters
// mark the hint's bit in the mask and store the value beside it. A zero value alone therefore does
// not tell whether a hint was given; the bit does.
static void* heap_alloc(uint32_t heap, size_t size) {
  void* p = mal_alloc(static_cast<int32_t>(size), MAL_GROUP, heap, nullptr);
  if (p) memset(p, 0, size);
  return p;
}

int32_t qp_list_create(qp_list** out, uint32_t heap) {
  auto* l = static_cast<qp_list*>(heap_alloc(heap, sizeof(qp_list)));
  *out = l;
  if (!l) return -1;
  l->heap = heap;
  return 0;
}

int32_t qp_list_push(qp_list* l, void* entry) {
  auto* it = static_cast<qp_list_item*>(heap_alloc(l->heap, sizeof(qp_list_item)));
  if (!it) return -1;
  it->entry = entry;
  it->next = l->first;
  l->first = it;
  return 0;
}

void* qp_list_first(qp_list* l) {
  l->started = true;
  l->pos = l->first;
  return l->pos ? l->pos->entry : nullptr;
}

void* qp_list_next(qp_list* l) {
  // Without a rewind the first call acts as one. Past the end the position stays null, so further
  // calls keep returning null instead of starting over.
  if (!l->started) return qp_list_first(l);
  if (l->pos) l->pos = l->pos->next;
  return l->pos ? l->pos->entry : nullptr;
}

qp_hints* qp_hints_create(uint32_t heap) { return static_cast<qp_hints*>(heap_alloc(heap, sizeof(qp_hints))); }

// The range test comes first because shifting a 32-bit value by 32 or more is undefined. With mask
// 0x5, bit 2 gives 1 and bit 1 gives 0.
int32_t qp_hint_isset(const qp_hints* h, uint32_t bit) { return (bit < 32 && (h->mask >> bit) & 1u) ? 1 : 0; }
void qp_hint_set(qp_hints* h, uint32_t bit) {
  if (bit < 32) h->mask |= 1u << bit;
}
void qp_hint_set_buffer_rows(qp_hints* h, uint32_t rows) {
  qp_hint_set(h, QP_HINT_BUFFER);
  h->buffer_rows = rows;
}
void qp_hint_set_array_fetch(qp_hints* h, uint8_t on) {
  qp_hint_set(h, QP_HINT_ARRAY_FETCH);
  h->array_fetch = on;
}
void qp_hint_set_array_size(qp_hints* h, uint32_t size) {
  qp_hint_set(h, QP_HINT_ARRAY_SIZE);
  h->array_size = size;
}
void qp_hint_set_row_mode(qp_hints* h, uint8_t mode) {
  qp_hint_set(h, QP_HINT_ROW_MODE);
  h->row_mode = mode;
}
int32_t qp_hint_set_string(qp_hints* h, const char* text, uint32_t heap) {
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(heap_alloc(heap, n + 1));
  if (!copy) return -1;
  // The terminating zero is already in the cleared block of n + 1 bytes.
  memcpy(copy, text, n);
  // Marked only once the copy exists, so a failed allocation leaves an earlier string hint as it
  // was.
  qp_hint_set(h, QP_HINT_STRING);
  h->string = copy;
  return 0;
}
void qp_hint_set_ordered(qp_hints* h) { qp_hint_set(h, QP_HINT_ORDERED); }
void qp_hint_set_no_hints(qp_hints* h) { qp_hint_set(h, QP_HINT_NO_HINTS); }

int32_t qp_hint_add_index(qp_hints* h, void* table, const uint8_t* index, uint8_t count, uint8_t direction,
                          uint32_t heap) {
  if (!h->index_hints) {
    if (qp_list_create(&h->index_hints, heap) != 0) return -1;
    qp_hint_set(h, QP_HINT_INDEX);
  }
  auto* e = static_cast<qp_index_hint*>(heap_alloc(heap, sizeof(qp_index_hint)));
  if (!e) return -1;
  e->table = table;
  // Keeps the copy below inside the four-byte array: a count of 6 copies index[0] to index[3].
  e->count = count > 4 ? 4 : count;
  memcpy(e->index, index, e->count);
  e->direction = direction;
  return qp_list_push(h->index_hints, e);
}
