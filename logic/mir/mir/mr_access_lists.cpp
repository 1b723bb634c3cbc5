// Per-process helpers beside the accessors: pool memory, exit texts, date
// texts, domain flags, named lists and change checks of variables.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_object.h"


// Blocks from a process's own pool carry the state kept here: list entries and the saved bytes of
// watched variables. Named lists work as queues, where append links a new entry at the end and
// take unlinks a matching one, copies it out and frees it. Change checks identify a variable by
// the address and length of its value; it has to be added first, after which test compares it with
// the saved copy and swap exchanges it with the previous one. The ordinary checks and the
// debugger's watches run through the same code on two separate lists.
void* proc_malloc(int32_t size) {
  return proces_header ? mal_alloc(size, MAL_GROUP | MAL_ZERO, proces_header->pool, nullptr) : nullptr;
}
void* proc_malloc_freeable(int32_t size) {
  return proces_header ? mal_alloc(size, MAL_GROUP | MAL_ZERO | MAL_FREEABLE, proces_header->pool, nullptr) : nullptr;
}

// Gives the empty text, never null. The pointer is the process's own block and dies with
// free_exit_text.
const char* get_exit_text(const process_record* p) { return p && p->exit_text ? p->exit_text : ""; }
void free_exit_text(process_record* p) {
  if (!p || !p->exit_text) return;
  mal_free(p->exit_text);
  // Clearing the pointer makes a second call harmless and lets get_exit_text fall back to the
  // empty text.
  p->exit_text = nullptr;
}

// The longest form has 10 characters, which with the NUL gives the bound of 11. For 7 March 2024
// the codes 1, 2, 3 and any other give "24:03:07", "20240307", "2024:03:07" and "240307".
void date_format_text(int32_t day, char* buf, int code) {
  int32_t y = 0, m = 0, d = 0;
  daynum_to_date(day, &y, &m, &d);
  int32_t yy = y % 100;
  switch (code) {
    case 1: snprintf(buf, 11, "%02d:%02d:%02d", yy, m, d); break;
    case 2: snprintf(buf, 11, "%04d%02d%02d", y, m, d); break;
    case 3: snprintf(buf, 11, "%04d:%02d:%02d", y, m, d); break;
    default: snprintf(buf, 11, "%02d%02d%02d", yy, m, d); break;
  }
}

uint32_t domain_type_flags(int type) {
  switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return SYMF_LONG;
    case 4: case 5: return SYMF_DOUBLE;
    case 6: return SYMF_STRING;
    case 13: return SYMF_COMBINED;
    // This type alone depends on the current object: the multibyte flag is added unless the object
    // is single-byte.
    case 14: return obj_st.single_byte ? SYMF_STRING : SYMF_STRING | SYMF_TSS_STRING;
    default: return 0;
  }
}

// ---- named lists ----

int named_list_append(named_list* list, const void* data, const char* name, int32_t number, int32_t pool,
                      int32_t number2, int32_t length) {
  if (!list) return -1;
  if (pool < 0) {
    if (!proces_header) return -1;
    pool = static_cast<int32_t>(proces_header->pool);
  }
  // Must come before strlen, which may not see a null pointer.
  if (!data) length = 0;
  if (length < 0) length = static_cast<int32_t>(strlen(static_cast<const char*>(data)));
  size_t name_len = name ? strlen(name) + 1 : 0;
  // Summed in 64 bits so that a long text cannot wrap the size. Data "abc" with name "x" needs the
  // entry plus 3 + 1 + 2 bytes.
  int64_t total = int64_t(sizeof(named_entry)) + length + 1 + int64_t(name_len);
  if (total > INT32_MAX) return -1;
  auto* e = static_cast<named_entry*>(
      mal_alloc(static_cast<int32_t>(total), MAL_GROUP | MAL_ZERO | MAL_FREEABLE, static_cast<uint32_t>(pool), nullptr));
  if (!e) return -1;
  // Data and name lie behind the entry in the same block, so a single mal_free releases all three.
  e->data = reinterpret_cast<char*>(e + 1);
  if (length) memcpy(e->data, data, static_cast<size_t>(length));
  e->data[length] = 0;
  if (name) {
    e->name = e->data + length + 1;
    memcpy(e->name, name, name_len);
  }
  e->number = number;
  e->number2 = number2;
  e->length = length;
  if (list->last)
    list->last->next = e;
  else
    list->first = e;
  list->last = e;
  return 0;
}

int named_list_take(named_list* list, int32_t* number, char* data, int32_t size, char* name, int32_t name_size,
                    int32_t selector, int32_t* length) {
  if (!list) return -1;
  named_entry* prev = nullptr;
  named_entry* e = list->first;
  for (; e; prev = e, e = e->next) {
    // With second numbers 5, 2, 7 in the list, selector 7 takes the third entry, -4 the second (2
    // <= 4) and 0 the first.
    if (selector == 0 || (selector > 0 && e->number2 == selector) || (selector < 0 && e->number2 <= -selector)) break;
  }
  if (!e) return -1;
  if (prev)
    prev->next = e->next;
  else
    list->first = e->next;
  // When the last entry goes, last moves back to its predecessor, or to null when the list is now
  // empty; append relies on this.
  if (list->last == e) list->last = prev;
  if (number) *number = e->number;
  if (length) *length = e->length;
  if (data && size > 0) {
    // The length reported above is the stored one, even when the data is cut: 10 bytes taken into
    // a size of 4 give 3 bytes and length 10.
    int32_t n = e->length < size - 1 ? e->length : size - 1;
    memcpy(data, e->data, static_cast<size_t>(n));
    data[n] = 0;
  }
  if (name && name_size > 0) {
    const char* from = e->name ? e->name : "";
    snprintf(name, static_cast<size_t>(name_size), "%s", from);
  }
  // Freed only now, because the data and name copied above lie inside this block.
  mal_free(e);
  return 0;
}

// ---- change checks ----

struct change_check {
  change_check* next;
  // Address of the watched value, not of its symbol; together with length it identifies the
  // record.
  void* key;
  int32_t length;
  // The value as of the last add or the last test that found a change.
  char* saved;
  // The value before that change; change_check_swap trades it with the current one.
  char* previous;
};

namespace {

struct change_list {
  change_check* first;
};

change_list** list_slot(process_record* p, int index) {
  // Any index other than 0 selects the debugger's watches.
  return reinterpret_cast<change_list**>(index == 0 ? &p->change_checks : &p->debug_watches);
}

// other_length tells that the address is watched with a different length, which change_check_add
// refuses with -4.
change_check* find_check(change_list* l, const void* at, int32_t len, bool* other_length) {
  *other_length = false;
  for (change_check* c = l ? l->first : nullptr; c; c = c->next) {
    if (c->key != at) continue;
    if (c->length == len) return c;
    *other_length = true;
  }
  return nullptr;
}

// The record of s: the given one, or found by its value; null otherwise.
int lookup(process_record* p, int index, const symbol* s, change_check** rec, void** at, int32_t* len) {
  if (symbol_value_span(s, at, len) != 0) return -3;
  // A record handed in skips the search, so it must belong to this very value: its own length
  // decides how many bytes are compared or moved.
  if (*rec) return 0;
  bool other;
  *rec = find_check(*list_slot(p, index), *at, *len, &other);
  return *rec ? 0 : -2;
}

}  // namespace

int change_check_add(process_record* p, int index, const symbol* s, change_check** record) {
  void* at;
  int32_t len;
  if (!p || symbol_value_span(s, &at, &len) != 0) return -3;
  change_list** slot = list_slot(p, index);
  if (!*slot) {
    *slot = static_cast<change_list*>(mal_alloc(sizeof(change_list), MAL_GROUP | MAL_ZERO, p->pool, nullptr));
    if (!*slot) return -1;
  }
  bool other;
  change_check* c = find_check(*slot, at, len, &other);
  if (!c && other) return -4;
  if (!c) {
    // One block holds the record and both copies: a value of 8 bytes needs 16 behind the record.
    c = static_cast<change_check*>(mal_alloc(static_cast<int32_t>(sizeof(change_check) + 2 * size_t(len)),
                                             MAL_GROUP | MAL_ZERO | MAL_FREEABLE, p->pool, nullptr));
    if (!c) return -1;
    c->key = at;
    c->length = len;
    c->saved = reinterpret_cast<char*>(c + 1);
    c->previous = c->saved + len;
    c->next = (*slot)->first;
    (*slot)->first = c;
  }
  // Adding a variable that is already watched resets both copies, so the next test reports no
  // change.
  memcpy(c->saved, at, static_cast<size_t>(len));
  memcpy(c->previous, at, static_cast<size_t>(len));
  if (record) *record = c;
  return 0;
}

int change_check_remove(process_record* p, int index, const symbol* s) {
  void* at;
  int32_t len;
  if (!p || symbol_value_span(s, &at, &len) != 0) return -3;
  change_list* l = *list_slot(p, index);
  if (!l) return -1;
  // Walking the links instead of the records lets the first record be removed like any other.
  for (change_check** c = &l->first; *c; c = &(*c)->next)
    if ((*c)->key == at && (*c)->length == len) {
      change_check* gone = *c;
      *c = gone->next;
      mal_free(gone);
      return 0;
    }
  return -2;
}

int change_check_test(process_record* p, int index, const symbol* s, change_check* record) {
  void* at;
  int32_t len;
  if (!p) return -2;
  int r = lookup(p, index, s, &record, &at, &len);
  if (r) return r;
  if (memcmp(record->saved, at, static_cast<size_t>(record->length)) == 0) return 0;
  // The old copy has to move before saved is overwritten. A long added as 5 and set to 7 gives 1,
  // with previous 5 and saved 7; a second test gives 0.
  memcpy(record->previous, record->saved, static_cast<size_t>(record->length));
  memcpy(record->saved, at, static_cast<size_t>(record->length));
  return 1;
}

int change_check_swap(process_record* p, int index, const symbol* s, change_check* record) {
  void* at;
  int32_t len;
  if (!p) return -2;
  int r = lookup(p, index, s, &record, &at, &len);
  if (r) return r;
  char* v = static_cast<char*>(at);
  // Only the variable and previous change places; saved stays. After the example of 5 and 7 the
  // variable is 5 again and previous is 7, and the next test reports a change because saved is
  // still 7. A second swap undoes the first.
  for (int32_t i = 0; i < record->length; i++) {
    char t = v[i];
    v[i] = record->previous[i];
    record->previous[i] = t;
  }
  return 1;
}
