// Hint records and the small lists of the query engine. Everything here
// comes from the query's heap and dies with it; these operations only
// record, the grammar does the checking.
#pragma once

#include <cstdint>

struct mal_heap;

// A list whose new items go to the front: iteration yields the most recent
// entry first.
struct qp_list_item {
  qp_list_item* next;
  void* entry;
};
struct qp_list {
  qp_list_item* first;
  qp_list_item* pos;  // iterator position
  bool started;
  uint32_t heap;      // heap group of the query
};

// 0, or -1 when memory is short.
int32_t qp_list_create(qp_list** out, uint32_t heap);
int32_t qp_list_push(qp_list* l, void* entry);
// Rewinds the iterator: the first entry or null.
void* qp_list_first(qp_list* l);
// The entry after the last one returned, or null.
void* qp_list_next(qp_list* l);

enum : uint32_t {
  QP_HINT_INDEX = 0,       // USE INDEX
  QP_HINT_BUFFER = 1,      // BUFFER n ROWS
  QP_HINT_ARRAY_FETCH = 2, // [NO] ARRAY FETCHING
  QP_HINT_ARRAY_SIZE = 3,  // ARRAY SIZE n
  QP_HINT_ROW_MODE = 4,    // FIRST ROWS / ALL ROWS
  QP_HINT_STRING = 5,      // a string hint
  QP_HINT_ORDERED = 6,     // ORDERED
  QP_HINT_NO_HINTS = 7,    // NO HINTS
};

struct qp_index_hint {
  void* table;          // the query's table record
  uint8_t index[4];
  uint8_t count;
  uint8_t direction;    // 0 none, 1 ASC, 2 DESC
};

struct qp_hints {
  uint32_t mask;        // bit n: hint n given
  qp_list* index_hints;
  uint32_t buffer_rows;
  uint32_t array_size;
  uint8_t array_fetch;  // 1 ARRAY FETCHING, 0 NO ARRAY FETCHING
  uint8_t row_mode;     // 1 FIRST ROWS, 2 ALL ROWS
  char* string;
};

// An empty record (mask 0), or null.
qp_hints* qp_hints_create(uint32_t heap);
int32_t qp_hint_isset(const qp_hints* h, uint32_t bit);
void qp_hint_set(qp_hints* h, uint32_t bit);
void qp_hint_set_buffer_rows(qp_hints* h, uint32_t rows);
void qp_hint_set_array_fetch(qp_hints* h, uint8_t on);
void qp_hint_set_array_size(qp_hints* h, uint32_t size);
void qp_hint_set_row_mode(qp_hints* h, uint8_t mode);
// Copies the text into the heap; -1 when that fails.
int32_t qp_hint_set_string(qp_hints* h, const char* text, uint32_t heap);
void qp_hint_set_ordered(qp_hints* h);
void qp_hint_set_no_hints(qp_hints* h);
// Adds an index hint (at most 4 numbers are kept); the first one sets bit 0
// and makes the list. 0, or -1 when memory is short.
int32_t qp_hint_add_index(qp_hints* h, void* table, const uint8_t* index, uint8_t count, uint8_t direction,
                          uint32_t heap);
