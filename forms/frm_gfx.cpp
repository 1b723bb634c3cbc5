// Display objects of any class from 4GL: (attribute, value) pairs in the
// built-in's own arguments or gathered in per-process argument lists, the
// generic object and sub-object requests, the class catalogue, the current
// event's attributes and the server's program id.
#include "forms/frm_gfx.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "forms/frm_model.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_symbol.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_list.h"

namespace {

// copy_text cuts a longer text to this length without reporting it.
constexpr int32_t kMaxString = 8191;  // bytes of one string attribute
// Size of the fixed array in string_copies. Once it is full, copy_text returns null and further
// string attributes are left out of the request.
constexpr int kMaxStrings = 10;       // string attributes copied per request
constexpr int32_t kInline = 32;       // bytes an entry holds in itself

// Blocks and arrays take a count argument behind their value.
constexpr bool counted_type(int32_t type) { return type == DS_T_DATA || type == DS_T_LONGS || type == DS_T_POINTS; }

// One (attribute, value) pair of a list, linked into the list's table through next and prev. It
// takes three forms: a copy (by_ref 0, length is its bytes), a variable reference (by_ref 1,
// length -1) and an element reference (by_ref 1, length 4, elem set). Code that reads v must tell
// these apart first, since the union holds a different member in each.
struct gfx_arg_entry {
  int32_t attr;
  uint32_t flags;   // the value's symbol flags (POINTER cleared when copied)
  int32_t length;   // bytes, the NUL included; -1 for a variable reference
  uint32_t ndims;
  uint32_t by_ref;
  // An element reference: the array and the element's index, resolved at
  // each send and fill (the array's storage may move); -1 otherwise.
  int32_t elem;
  union {
    int32_t lval;
    char bytes[kInline];
    char* block;
    symbol* sym;  // variable or (element reference) array
  } v;
  void* next;
  void* prev;
};

// A list known to 4GL by its id. The entries table is keyed by attribute number, so a list holds
// at most one value per attribute.
struct gfx_arglist {
  int32_t id;
  DsLhashTable* entries;
  void* next;
  void* prev;
};

// The process's table of lists, created on first use only when create is true. Lookups pass false
// and so can get null when the process never made a list.
DsLhashTable* list_table(process_record* p, bool create) {
  frm_block* b = frm_block_make(p);
  if (!b->gfx_hash && create)
    b->gfx_hash = DsHashCreatePool(11, offsetof(gfx_arglist, id), offsetof(gfx_arglist, next),
                                   offsetof(gfx_arglist, prev), p->pool);
  return b->gfx_hash;
}

gfx_arglist* find_list(int32_t id) {
  DsLhashTable* t = list_table(proces_header, false);
  return t ? static_cast<gfx_arglist*>(DsHashLookup(t, id)) : nullptr;
}

int32_t pid() { return static_cast<int32_t>(proces_header->pid); }

bool is_number(const symbol* s) { return s && !(s->flags & SYMF_ARRAY) && (s->flags & (SYMF_LONG | SYMF_DOUBLE)); }
bool is_string(const symbol* s) { return s && !(s->flags & SYMF_ARRAY) && (s->flags & SYMF_STRING); }
// The low three bits of the flags are the element type, so (flags & 7) == SYMF_LONG accepts long
// arrays and refuses double ones. The storage must exist too, because callers copy straight to or
// from value.p.
bool is_long_array(const symbol* s, int ndims) {
  return s && (s->flags & SYMF_ARRAY) && (s->flags & 7) == SYMF_LONG && s->ndims == ndims && s->value.p;
}

// Must use the same limit as entry_room. A 31-character text with its NUL is 32 bytes and sits in
// v.bytes; a 32-character one needs 33 and sits in v.block. Not for references, where v holds a
// symbol.
char* entry_data(gfx_arg_entry* e) { return e->length > kInline ? e->v.block : e->v.bytes; }

// The address of a referenced element, or null when the array no longer
// holds it.
int32_t* element_address(const gfx_arg_entry* e) {
  // Checked at each use because the index was taken when the reference was added; by now the array
  // may have no storage or fewer elements.
  const symbol* a = e->v.sym;
  if (!a || !(a->flags & SYMF_ARRAY) || !a->value.lp || e->elem < 0 || e->elem >= a->size) return nullptr;
  return a->value.lp + e->elem;
}

// Sets a block of `length` bytes for an entry by value (inline up to 32).
char* entry_room(gfx_arg_entry* e, int32_t length) {
  // The old length tells whether v holds a block, so the block has to be freed before length
  // changes.
  if (e->length > kInline && e->v.block) mal_free(e->v.block);
  e->length = length;
  if (length <= kInline) return e->v.bytes;
  e->v.block = static_cast<char*>(proc_malloc_freeable(length));
  // A failed allocation shows as length 0. Callers compare e->length with the length they asked
  // for before copying anything.
  if (!e->v.block) e->length = 0;
  return e->length ? e->v.block : e->v.bytes;
}

void free_entry_value(gfx_arg_entry* e) {
  // Only a copy longer than kInline owns memory. In a reference v.sym belongs to the symbol table
  // and must not be freed.
  if (!e->by_ref && e->length > kInline && e->v.block) mal_free(e->v.block);
  e->v.block = nullptr;
}

// ---- sending ----

struct string_copies {
  // Keeps the texts of one request alive until its DsSendMessage, so callers declare it in the
  // scope that sends. The array has a fixed size so that pointers handed out earlier stay valid
  // while more texts are added; a growing vector could move short strings.
  std::string text[kMaxStrings];
  int count = 0;
};

// The current text of a string variable: pointer (NUL-terminated copy kept in
// out) or null.
const char* copy_text(const symbol* s, string_copies& sc) {
  if (sc.count >= kMaxStrings) return nullptr;
  const char* text = nullptr;
  int32_t len = 0;
  // A variable whose text can't be read counts as empty: the attribute is still sent, with "".
  if (get_aval(s, &text, &len, 0) != 0 || !text) len = 0;
  len = cpu_text_len(text, len);
  if (len > kMaxString) len = kMaxString;
  std::string& t = sc.text[sc.count++];
  t.assign(text ? text : "", static_cast<size_t>(len));
  return t.c_str();
}

// Sends one list entry. The attribute's type picks the form of the DsSetAttribute call, and an
// entry whose flags don't fit a string, block or array attribute is passed over silently.
void send_entry(gfx_arg_entry* e, string_copies& sc) {
  int32_t type = ds_attribute_type(e->attr);
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG: {
      int32_t v;
      if (!e->by_ref) {
        v = e->v.lval;
      } else if (e->length >= 0) {
        // Element reference: the value is read from the array now, so changes made since
        // add.ref.arg are sent. If the element is gone, nothing is sent.
        int32_t* at = element_address(e);
        if (!at) return;
        v = *at;
      } else {
        v = type == DS_T_INT ? get_ival(e->v.sym) : get_lval_arg(e->v.sym);
      }
      DsSetAttribute(ds_rt, e->attr, v);
      return;
    }
    case DS_T_STRING:
    case DS_T_DATA: {
      if (!(e->flags & SYMF_STRING)) return;
      // A referenced variable gives its present value: text goes through copy_text and counts
      // towards the request's string copies, while a block is passed directly from the variable's
      // storage. Copied entries use their own bytes and don't count.
      if (e->by_ref) {
        if (type == DS_T_STRING) {
          const char* t = copy_text(e->v.sym, sc);
          if (t) DsSetAttribute(ds_rt, e->attr, t);
        } else {
          void* at;
          int32_t len;
          if (symbol_value_span(e->v.sym, &at, &len) == 0) DsSetAttribute(ds_rt, e->attr, at, len);
        }
      } else if (type == DS_T_STRING) {
        DsSetAttribute(ds_rt, e->attr, entry_data(e));
      } else {
        DsSetAttribute(ds_rt, e->attr, entry_data(e), e->length);
      }
      return;
    }
    case DS_T_SHORTS:
    case DS_T_LONGS:
    case DS_T_POINTS: {
      if (!(e->flags & SYMF_ARRAY)) return;
      const void* at = e->by_ref ? nullptr : entry_data(e);
      int32_t len = e->length;
      if (e->by_ref) {
        void* a;
        if (symbol_value_span(e->v.sym, &a, &len) != 0) return;
        at = a;
      }
      // The length goes out in values, not bytes, and for points it counts longs: three points are
      // 24 bytes and give 6. A copied array carries one extra byte, the NUL from add_arg, which
      // the division drops: 25 / 4 is still 6.
      DsSetAttribute(ds_rt, e->attr, at, type == DS_T_SHORTS ? len / 2 : len / 4);
      return;
    }
    case DS_T_UNUSED: return;
    default: process_fatal_error("Unknown data type : %d\n", e->attr);
  }
}

// An unknown list is a process error here, whereas request_pairs and store_pairs pass over one
// without a word.
void send_list(int32_t id, string_copies& sc) {
  gfx_arglist* l = find_list(id);
  if (!l) {
    process_fatal_error("List of arguments in process %d not found", pid());
    return;
  }
  for (void* e = DsHashFirst(l->entries); e; e = DsHashNext(l->entries, e))
    send_entry(static_cast<gfx_arg_entry*>(e), sc);
}

// The count argument of a block or array pair: the given value cut to
// [0, limit], a negative or too large one replaced by limit.
int32_t pair_count(int argc, int at, int32_t limit) {
  if (at >= argc) return -1;
  int32_t n = get_ival(arg(at));
  return n < 0 || n > limit ? limit : n;
}

// The pairs whose values stand at first, first + 2 ... (ids before them).
void send_pairs(int first, int argc, string_copies& sc) {
  // i stands on a value and its attribute number is at i - 1. With first 2 and argc 6, a block
  // takes arguments 1 to 3 (number, value, count) and the next pair 4 and 5. request_pairs and
  // store_pairs must step the same way, or a reply would land in the wrong variables. A last
  // number without a value is ignored.
  int i = first;
  while (i < argc) {
    int32_t id = get_ival(arg(i - 1));
    symbol* v = arg(i);
    int32_t type = id == 0 ? DS_T_NONE : ds_attribute_type(id);
    // Number 0 marks an unused pair, and window names are sent only when the option is on. The
    // step still depends on the type, so that a count argument isn't read as the next attribute
    // number.
    if (id == 0 || (id == DsNwindowName && !mr_opt.window_names)) {
      i += counted_type(type) ? 3 : 2;
      continue;
    }
    switch (type) {
      case DS_T_INT:
      case DS_T_LONG:
        // A value of the wrong kind is skipped, not reported; the pairs behind it are still sent.
        if (is_number(v)) DsSetAttribute(ds_rt, id, type == DS_T_INT ? get_ival(v) : get_lval_arg(v));
        i += 2;
        break;
      case DS_T_STRING:
        if (is_string(v)) {
          const char* t = copy_text(v, sc);
          if (t) DsSetAttribute(ds_rt, id, t);
        }
        i += 2;
        break;
      case DS_T_DATA: {
        // A block needs its count argument. Without it the pair is incomplete and also the last
        // one, so the walk ends.
        if (i + 1 >= argc) return;
        if (is_string(v)) {
          // A block is bytes (a GIF holds zeros): the count is bounded by
          // the string's storage, not by its first zero byte.
          void* at = nullptr;
          int32_t len = 0;
          if (symbol_value_span(v, &at, &len) != 0 || !at) len = 0;
          int32_t n = pair_count(argc, i + 1, len);
          DsSetAttribute(ds_rt, id, at ? at : "", n);
        }
        i += 3;
        break;
      }
      case DS_T_LONGS:
      case DS_T_POINTS: {
        if (i + 1 >= argc) return;
        int nd = type == DS_T_LONGS ? 1 : 2;
        if (is_long_array(v, nd)) {
          int32_t sizes[8] = {};
          get_array_dims(v, sizes);
          // The count is given in rows and bounded by the first dimension, but the call wants
          // longs. For points in a 5 by 2 array, a count of 3 sends 3 * 2 = 6 longs, and a count
          // of 9 or -1 becomes 5 and sends 10.
          int32_t n = pair_count(argc, i + 1, sizes[0]);
          DsSetAttribute(ds_rt, id, v->value.lp, type == DS_T_LONGS ? n : n * sizes[1]);
        }
        i += 3;
        break;
      }
      case DS_T_ARGLIST:
        // The list's entries are sent as if they stood here as pairs. They share sc, so their
        // referenced strings use up the same limited copies.
        send_list(get_ival(v), sc);
        i += 2;
        break;
      // How many arguments an unknown type takes can't be told, so the walk stops instead of
      // guessing where the next pair begins.
      default: process_fatal_error("Unknown attribute type %d in process %d", id, pid()); return;
    }
  }
}

// ---- requesting and storing ----

const int32_t kNoValues[1] = {0};

// Names an attribute in a get request by setting it with an empty value. The value must still have
// the form of the attribute's type: a number, a text, or a pointer with a length.
void request_attribute(int32_t id) {
  switch (ds_attribute_type(id)) {
    case DS_T_INT:
    case DS_T_LONG: DsSetAttribute(ds_rt, id, 0); break;
    case DS_T_STRING: DsSetAttribute(ds_rt, id, ""); break;
    case DS_T_DATA: DsSetAttribute(ds_rt, id, "", 0); break;
    case DS_T_LONGS:
    case DS_T_POINTS: DsSetAttribute(ds_rt, id, kNoValues, 0); break;
    default: DsError(ds_rt, __FILE__, __LINE__, "gfx_request_attribute", "Internal error\n");
  }
}

// Names the wanted attributes without reading the variables that will receive them. For a list,
// the attributes of its entries are named; store_pairs later puts the reply into the same places.
void request_pairs(int first, int argc) {
  for (int i = first; i < argc;) {
    int32_t id = get_ival(arg(i - 1));
    int32_t type = id == 0 ? DS_T_NONE : ds_attribute_type(id);
    if (type == DS_T_ARGLIST) {
      if (gfx_arglist* l = find_list(get_ival(arg(i)))) {
        for (void* e = DsHashFirst(l->entries); e; e = DsHashNext(l->entries, e))
          request_attribute(static_cast<gfx_arg_entry*>(e)->attr);
      }
    } else if (id != 0 && !(id == DsNwindowName && !mr_opt.window_names)) {
      request_attribute(id);
    }
    i += counted_type(type) ? 3 : 2;
  }
}

// Where an attribute comes from: the process's last reply, or the
// attributes of its current event.
int fetch(int source, int32_t id, ds_value* v) {
  *v = ds_value{};
  // The value was cleared above, so a caller such as reply_number sees no leftovers when the
  // attribute is missing.
  return source == 0 ? DsGetReplyAttribute(pid(), id, v) : DsGetProcEventAttribute(pid(), id, v);
}

// Both codes are negative so that r >= 0 means stored, even with 0 bytes or values. They stay
// distinct because callers treat a missing attribute differently from an unfit variable.
constexpr int32_t kAbsent = -1;
constexpr int32_t kWrongTarget = -2;

// Stores an attribute into a variable: 1 for a number or a string, the
// bytes of a block, the values (points for DS_T_POINTS) of an array; kAbsent or
// kWrongTarget when nothing was stored. Arrays copy at most their element
// count.
int32_t store_symbol(symbol* t, int32_t id, int source) {
  // In each case the variable is checked before the presence of the attribute, so an unfit
  // variable gives kWrongTarget even when the attribute is missing too. bi_get_event_attribute
  // builds its result on this order.
  int32_t type = ds_attribute_type(id);
  ds_value v;
  bool present = fetch(source, id, &v) != 0;
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG:
      if (!is_number(t)) return kWrongTarget;
      if (!present) return kAbsent;
      if (type == DS_T_INT)
        put_ival(t, v.number);
      else
        put_lval(t, v.number);
      return 1;
    case DS_T_STRING:
      if (!is_string(t)) return kWrongTarget;
      if (!present) return kAbsent;
      put_sval(t, static_cast<const char*>(v.ptr), v.length);
      return 1;
    case DS_T_DATA: {
      if (!is_string(t)) return kWrongTarget;
      if (!present) return kAbsent;
      void* at;
      int32_t room;
      if (symbol_value_span(t, &at, &room) != 0) return kWrongTarget;
      // The block is cut to the string's storage: 500 bytes into 100 copy 100 and return 100.
      // Bytes behind a shorter block keep their old contents.
      int32_t n = v.length < room ? v.length : room;
      if (n > 0) std::memcpy(at, v.ptr, static_cast<size_t>(n));
      return n;
    }
    case DS_T_LONGS:
    case DS_T_POINTS: {
      if (!is_long_array(t, type == DS_T_LONGS ? 1 : 2)) return kWrongTarget;
      if (!present) return kAbsent;
      // v.length and t->size both count longs, also for points. A reply of 10 longs into a 4 by 2
      // array copies 8 longs (32 bytes) and returns 4 points.
      int32_t n = v.length < t->size ? v.length : t->size;
      if (n > 0) std::memcpy(t->value.lp, v.ptr, static_cast<size_t>(n) * 4);
      return type == DS_T_POINTS ? n / 2 : n;
    }
    default: DsError(ds_rt, __FILE__, __LINE__, "gfx_get_object", "Internal error\n"); return kAbsent;
  }
}

void store_entry(gfx_arg_entry* e, int source) {
  // A variable reference is filled like a plain argument. Below, a copy is overwritten inside the
  // entry itself, so the next request with this list sends the received value.
  if (e->by_ref && e->length < 0) {
    store_symbol(e->v.sym, e->attr, source);
    return;
  }
  int32_t type = ds_attribute_type(e->attr);
  ds_value v;
  if (!fetch(source, e->attr, &v)) return;
  switch (type) {
    case DS_T_INT:
    case DS_T_LONG:
      if (e->by_ref) {
        if (int32_t* at = element_address(e)) *at = v.number;
      } else {
        e->v.lval = v.number;
      }
      return;
    case DS_T_STRING: {
      // A copied text keeps the room it was added with: an entry made from "abc" has length 4 and
      // takes at most three characters of a reply. Blocks and arrays are resized instead.
      if (!(e->flags & SYMF_STRING) || e->length < 1) return;
      const char* text = static_cast<const char*>(v.ptr);
      int32_t n = text ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(e->length - 1))) : 0;
      char* d = entry_data(e);
      std::memcpy(d, text, static_cast<size_t>(n));
      d[n] = '\0';
      return;
    }
    case DS_T_DATA: {
      if (!(e->flags & SYMF_STRING)) return;
      char* d = entry_room(e, v.length);
      // When entry_room got no memory the entry's length is 0 and differs from v.length, so
      // nothing is copied.
      if (e->length == v.length && v.length > 0) std::memcpy(d, v.ptr, static_cast<size_t>(v.length));
      return;
    }
    case DS_T_LONGS:
    case DS_T_POINTS: {
      if (!(e->flags & SYMF_ARRAY)) return;
      char* d = entry_room(e, v.length * 4);
      if (e->length == v.length * 4 && v.length > 0) std::memcpy(d, v.ptr, static_cast<size_t>(v.length) * 4);
      return;
    }
    default: DsError(ds_rt, __FILE__, __LINE__, "gfx_get_object", "Internal error\n");
  }
}

// Walks the arguments as request_pairs did and fills them from the last reply (source 0) or the
// current event (source 1).
void store_pairs(int first, int argc, int source) {
  for (int i = first; i < argc;) {
    int32_t id = get_ival(arg(i - 1));
    int32_t type = id == 0 ? DS_T_NONE : ds_attribute_type(id);
    if (type == DS_T_ARGLIST) {
      if (gfx_arglist* l = find_list(get_ival(arg(i)))) {
        for (void* e = DsHashFirst(l->entries); e; e = DsHashNext(l->entries, e))
          store_entry(static_cast<gfx_arg_entry*>(e), source);
      }
      i += 2;
      continue;
    }
    if (id != 0 && !(id == DsNwindowName && !mr_opt.window_names) && type >= DS_T_INT && type <= DS_T_POINTS) {
      int32_t r = store_symbol(arg(i), id, source);
      // The count argument tells the outcome: the number stored, or -1 for a variable of the wrong
      // kind. A missing attribute leaves it as it was.
      if (counted_type(type) && i + 1 < argc && r != kAbsent)
        gfx_put_long(arg(i + 1), r < 0 ? -1 : r);
    }
    i += counted_type(type) ? 3 : 2;
  }
}

// ---- the object built-ins ----

struct object_request {
  // Everything the send callback needs, passed through gfx_wait as a void pointer. The pairs
  // themselves aren't copied: first and argc index the built-in's arguments, so the request is
  // valid only while that built-in runs.
  int32_t type;
  int32_t object;
  int32_t parent;  // -1: none sent
  // Index of the first value, one behind its attribute number; equal to argc when there are no
  // pairs.
  int first;
  int argc;
  bool values;     // query: the pairs with their values
};

void send_object_request(void* a) {
  auto* r = static_cast<object_request*>(a);
  DsStartRequest(ds_rt, r->type, pid(), r->object);
  // The parent goes in front of the pairs and marks the request as one for a sub-object.
  if (r->parent >= 0) DsSetAttribute(ds_rt, DsNparent, r->parent);
  if (r->values) {
    string_copies sc;
    send_pairs(r->first, r->argc, sc);
    // Sent inside this block, while the texts in sc still exist.
    DsSendMessage(ds_rt);
  } else {
    request_pairs(r->first, r->argc);
    DsSendMessage(ds_rt);
  }
}

// Sends a request without an answer.
void send_now(object_request r) {
  // Without a link the request is dropped silently; the callers return 0 in either case.
  if (!ds_link_up()) return;
  send_object_request(&r);
}

// A get or query: 1 when the reply was a success and the variables filled.
void wait_and_store(object_request r) {
  // A result of 0 leaves both the variables and the built-in's return value untouched. A 1 means
  // success: the reply is stored first and then 1 returned. Anything else returns 0 and stores
  // nothing.
  int s = gfx_wait(send_object_request, &r);
  if (s == 0) return;
  if (s == 1) store_pairs(r.first, r.argc, 0);
  ret_lval(s == 1 ? 1 : 0);
}

int bi_create_object(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  // The id is chosen on this side, so the built-in returns it at once without waiting for a reply,
  // and it does so even when there is no link to send over.
  int32_t id = ds_next_object_id();
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateObject, pid(), id);
    DsSetAttribute(ds_rt, DsNobjectType, get_ival(arg(0)));
    DsSetAttribute(ds_rt, DsNparent, get_ival(arg(1)));
    string_copies sc;
    // Arguments 0 and 1 are the type and the parent, 2 is the first attribute number and 3 its
    // value.
    send_pairs(3, argc, sc);
    DsSendMessage(ds_rt);
  }
  ret_lval(id);
  return 0;
}

int bi_change_object(int argc) {
  if (argc >= 2) send_now({DS_ChangeObject, get_ival(arg(0)), -1, 2, argc, true});
  ret_lval(0);
  return 0;
}

int bi_get_object(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  wait_and_store({DS_GetObject, get_ival(arg(0)), -1, 2, argc, false});
  return 0;
}

int bi_query_object(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  wait_and_store({DS_QueryObject, get_ival(arg(0)), -1, 2, argc, true});
  return 0;
}

int bi_destroy_object(int argc) {
  // first equals argc, so send_pairs finds nothing to do and the request carries only the object's
  // id.
  if (argc >= 1) send_now({DS_DestroyObject, get_ival(arg(0)), -1, argc, argc, true});
  ret_lval(0);
  return 0;
}

// CreateSubObject: parent, then the class, then the pairs.
int32_t create_sub(int32_t id, int32_t parent, int32_t cls, int first, int argc) {
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateSubObject, pid(), id);
    DsSetAttribute(ds_rt, DsNparent, parent);
    DsSetAttribute(ds_rt, DsNobjectType, cls);
    string_copies sc;
    send_pairs(first, argc, sc);
    DsSendMessage(ds_rt);
  }
  return id;
}

int bi_create_sub_object(int argc) {
  // The arguments are parent, class, then pairs. The form by id has the sub-object's id between
  // parent and class, which moves the first value from 3 to 4.
  ret_lval(argc < 2 ? 0 : create_sub(ds_next_object_id(), get_ival(arg(0)), get_ival(arg(1)), 3, argc));
  return 0;
}

int bi_create_sub_object_by_id(int argc) {
  ret_lval(argc < 3 ? 0 : create_sub(get_ival(arg(1)), get_ival(arg(0)), get_ival(arg(2)), 4, argc));
  return 0;
}

int bi_change_sub_object(int argc) {
  // The parent is the first argument and the sub-object the second, but object_request takes the
  // object first; hence the swapped order here and in the other sub-object calls.
  if (argc >= 2) send_now({DS_ChangeSubObject, get_ival(arg(1)), get_ival(arg(0)), 3, argc, true});
  ret_lval(0);
  return 0;
}

int bi_get_sub_object(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  wait_and_store({DS_GetSubObject, get_ival(arg(1)), get_ival(arg(0)), 3, argc, false});
  return 0;
}

int bi_query_sub_object(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  wait_and_store({DS_QuerySubObject, get_ival(arg(1)), get_ival(arg(0)), 3, argc, true});
  return 0;
}

int bi_destroy_sub_object(int argc) {
  if (argc >= 2) send_now({DS_DestroySubObject, get_ival(arg(1)), get_ival(arg(0)), 3, argc, true});
  ret_lval(0);
  return 0;
}

int bi_inherit_object(int argc) {
  if (argc >= 2 && ds_link_up()) ds_link_object(pid(), get_ival(arg(0)), get_ival(arg(1)));
  ret_lval(0);
  return 0;
}

// ---- argument lists ----

int bi_create_arglist(int) {
  process_record* p = proces_header;
  DsLhashTable* t = list_table(p, true);
  auto* l = static_cast<gfx_arglist*>(proc_malloc_freeable(sizeof(gfx_arglist)));
  if (!t || !l) {
    ret_lval(0);
    return 0;
  }
  // Counting up before use keeps ids apart within the process; 0 is returned for failure.
  l->id = static_cast<int32_t>(++frm_block_make(p)->gfx_counter);
  l->entries = DsHashCreatePool(23, offsetof(gfx_arg_entry, attr), offsetof(gfx_arg_entry, next),
                                offsetof(gfx_arg_entry, prev), p->pool);
  DsHashInsert(t, l);
  ret_lval(l->id);
  return 0;
}

// The array holding an element temporary (its name's symbol, when the
// element's storage lies in that array) and the element's index.
symbol* element_owner(const symbol* temp, int32_t* index) {
  // The name alone doesn't prove ownership, since find_symbol may return another array of that
  // name. The element's address must therefore also lie inside this array's storage.
  symbol* a = temp->name ? find_symbol(temp->name) : nullptr;
  if (!a || !(a->flags & SYMF_ARRAY) || (a->flags & 7) != (temp->flags & 7) || !a->value.p) return nullptr;
  ptrdiff_t width = (temp->flags & 7) == SYMF_DOUBLE ? 8 : 4;
  // For an array of 10 longs at address 1000, an element at 1012 has offset 12 and index 3.
  // Address 1040 would give index 10, which is outside, and 1014 isn't on an element boundary;
  // both return null.
  ptrdiff_t off = static_cast<const char*>(temp->value.p) - static_cast<const char*>(a->value.p);
  if (off < 0 || off % width != 0 || off / width >= a->size) return nullptr;
  *index = static_cast<int32_t>(off / width);
  return a;
}

// Adds one value to a list, as a copy or a reference, and returns 1 when it was added. The checks
// come before the entry is allocated, so a refusal leaves nothing to free.
int add_arg(int argc, bool by_ref) {
  if (argc != 3) return 0;
  int32_t id = get_ival(arg(0));
  int32_t attr = get_ival(arg(1));
  symbol* s = arg(2);
  gfx_arglist* l = find_list(id);
  if (!l) {
    process_fatal_error("List of arguments in process %d not found", pid());
    return 0;
  }
  if (ds_attribute_type(attr) == 9) {
    process_fatal_error("List of arguments as element of a list of arguments not allowed");
    return 0;
  }
  // The attribute is the table's key, so to change a value the program has to delete the old entry
  // first.
  if (DsHashLookup(l->entries, attr)) {
    process_fatal_error("Type %d already present in list of arguments %d in process %d", attr, id, pid());
    return 0;
  }
  void* at = nullptr;
  int32_t len = 0;
  if (symbol_value_span(s, &at, &len) != 0) return 0;
  auto* e = static_cast<gfx_arg_entry*>(proc_malloc_freeable(sizeof(gfx_arg_entry)));
  if (!e) return 0;
  e->attr = attr;
  e->flags = s->flags;
  e->ndims = s->flags & SYMF_ARRAY ? static_cast<uint32_t>(s->ndims) : 0;
  e->elem = -1;
  bool made = false;
  // A real variable is kept by its symbol, and sends and stores then work on its current contents.
  // The variable must outlive the entry.
  if (by_ref && !cpu_is_tempsym(s)) {
    e->by_ref = 1;
    e->length = -1;
    e->v.sym = s;
    made = true;
  } else if (by_ref && (s->flags & SYMF_POINTER) && is_number(s)) {
    int32_t index;
    // Only elements of long arrays become references, because element_address yields an int32_t
    // pointer. An element of a double array falls through and is copied.
    if (symbol* a = element_owner(s, &index); a && (s->flags & 7) == SYMF_LONG) {
      e->by_ref = 1;
      e->length = 4;
      e->elem = index;
      e->v.sym = a;
      made = true;
    }
  }
  if (!made) {
    // A copy; also for an element reference whose array cannot be named
    // (a string element among them).
    e->flags &= ~SYMF_POINTER;
    // Numbers are held as a long, doubles included, in lval. With length 4 they never own a block.
    if (is_number(s)) {
      e->length = 4;
      e->v.lval = get_lval_arg(s);
    } else {
      // The extra byte is for the NUL, so send_entry can pass a copied text on as it stands.
      // Arrays get it as well, and the divisions by their value size ignore it.
      char* d = entry_room(e, len + 1);
      if (e->length != len + 1) {
        mal_free(e);
        return 0;
      }
      if (len > 0) std::memcpy(d, at, static_cast<size_t>(len));
      d[len] = '\0';
    }
  }
  DsHashInsert(l->entries, e);
  return 1;
}

int bi_add_arg(int argc) {
  ret_lval(add_arg(argc, false));
  return 0;
}
int bi_add_ref_arg(int argc) {
  ret_lval(add_arg(argc, true));
  return 0;
}

int bi_delete_arg(int argc) {
  int r = 0;
  if (argc == 2) {
    gfx_arglist* l = find_list(get_ival(arg(0)));
    auto* e = l ? static_cast<gfx_arg_entry*>(DsHashLookup(l->entries, get_ival(arg(1)))) : nullptr;
    if (e) {
      // Removed from the table before it is freed, as the table's links are inside the entry. The
      // value goes before the entry that points to it.
      DsHashRemove(l->entries, e);
      free_entry_value(e);
      mal_free(e);
      r = 1;
    }
  }
  ret_lval(r);
  return 0;
}

// Writes one entry to the log, choosing the form by the stored value's flags; the attribute's own
// type only decides whether "(unknown)" is added.
void print_entry(gfx_arg_entry* e) {
  int32_t type = ds_attribute_type(e->attr);
  if (e->by_ref && e->length < 0) log_printf("Ref to symbol:\n");
  if (type <= 0)
    log_printf("Type: %d (unknown)\n", e->attr);
  else
    log_printf("Type: %d\n", e->attr);
  uint32_t f = e->flags;
  if (f & SYMF_ARRAY) {
    if ((f & 7) == SYMF_LONG && !e->by_ref) {
      log_printf("Long array:\n");
      const auto* v = reinterpret_cast<const int32_t*>(entry_data(e));
      // The division drops the NUL byte of a copy. Three points are 25 bytes, so n is 6 and three
      // rows of two are printed.
      int32_t n = e->length / 4;
      if (e->ndims == 2)
        for (int32_t i = 0; i + 1 < n; i += 2) log_printf("%d\t%d\n", v[i], v[i + 1]);
      else
        for (int32_t i = 0; i < n; i++) log_printf("%d\n", v[i]);
    } else if ((f & 7) == SYMF_LONG) {
      // For a referenced array only this heading is printed, not its values.
      log_printf("Long array:\n");
    }
  } else if (f & SYMF_STRING) {
    if (e->by_ref) {
      const char* text = nullptr;
      int32_t len = 0;
      get_aval(e->v.sym, &text, &len, 0);
      log_printf("String: %.*s\n", static_cast<int>(cpu_text_len(text, len)), text ? text : "");
    } else {
      log_printf("String: %s\n", entry_data(e));
    }
  } else if (f & (SYMF_LONG | SYMF_DOUBLE)) {
    bool dbl = (f & 7) == SYMF_DOUBLE;
    if (e->by_ref) {
      int32_t v = 0;
      if (e->length >= 0) {
        // An element that no longer exists prints as 0.
        if (int32_t* at = element_address(e)) v = *at;
      } else {
        v = get_lval_arg(e->v.sym);
      }
      if (dbl)
        log_printf("Ref double: %d\n", v);
      else
        log_printf("Ref long: %d\n", v);
    } else if (dbl) {
      log_printf("Double: %d\n", e->v.lval);
    } else {
      log_printf("Long: %d\n", e->v.lval);
    }
  } else {
    log_printf("Unknown type:\n");
    const char* d = entry_data(e);
    for (int32_t i = 0; i < e->length && i < kInline; i++) log_printf("%c ", d[i]);
    log_printf("\n");
  }
  log_printf("---------------\n");
}

int bi_print_arglist(int argc) {
  if (argc != 1) {
    ret_lval(0);
    return 0;
  }
  gfx_arglist* l = find_list(get_ival(arg(0)));
  if (!l) {
    process_fatal_error("List of arguments in process %d not found", pid());
    ret_lval(0);
    return 0;
  }
  for (void* e = DsHashFirst(l->entries); e; e = DsHashNext(l->entries, e)) print_entry(static_cast<gfx_arg_entry*>(e));
  log_printf("---------------\n");
  ret_lval(1);
  return 0;
}

// Returns 1 for an unknown id too, so destroying a list twice does no harm; only a wrong argument
// count gives 0.
int bi_destroy_arglist(int argc) {
  if (argc != 1) {
    ret_lval(0);
    return 0;
  }
  if (gfx_arglist* l = find_list(get_ival(arg(0)))) {
    // The entries are gathered first because walking the table uses links stored inside them. They
    // are freed only after the table itself is gone, and the list last.
    std::vector<gfx_arg_entry*> all;
    for (void* e = DsHashFirst(l->entries); e; e = DsHashNext(l->entries, e)) all.push_back(static_cast<gfx_arg_entry*>(e));
    DsHashRemove(list_table(proces_header, false), l);
    DsHashDestroy(l->entries);
    for (gfx_arg_entry* e : all) {
      free_entry_value(e);
      mal_free(e);
    }
    mal_free(l);
  }
  ret_lval(1);
  return 0;
}

// ---- the class catalogue ----

struct catalogue_request {
  int32_t type;
  int32_t object;
  int32_t sub_class;  // -1: none
};

// Send callback of the catalogue built-ins; the class or resource asked for travels in the
// request's object field.
void send_catalogue(void* a) {
  auto* r = static_cast<catalogue_request*>(a);
  DsStartRequest(ds_rt, r->type, pid(), r->object);
  if (r->sub_class >= 0) DsSetAttribute(ds_rt, DsNsubObjectClass, r->sub_class);
  DsSendMessage(ds_rt);
}

// One reply attribute into a variable: a count or name (number or text),
// or an array limited to its size and, when given, the received count.
void store_into(symbol* t, int32_t id, int32_t limit = -1) {
  int32_t type = ds_attribute_type(id);
  // Arrays are handled here and not by store_symbol because only this path knows the limit. With
  // room for 50, a reply of 20 and a count of 12, 12 values are copied; the rest of the array
  // keeps its contents.
  if (type == DS_T_LONGS) {
    ds_value v;
    if (!is_long_array(t, 1) || !DsGetReplyAttribute(pid(), id, &v)) return;
    int32_t n = v.length < t->size ? v.length : t->size;
    if (limit >= 0 && limit < n) n = limit;
    if (n > 0) std::memcpy(t->value.lp, v.ptr, static_cast<size_t>(n) * 4);
    return;
  }
  store_symbol(t, id, 0);
}

// A missing count gives 0, and as a limit that means nothing is copied into the array belonging to
// it.
int32_t reply_number(int32_t id) {
  ds_value v;
  return DsGetReplyAttribute(pid(), id, &v) ? v.number : 0;
}

// Runs a catalogue request; the stores run after a successful reply.
template <typename Store>
int catalogue(int argc, int want, catalogue_request r, Store store) {
  // The argument count must match exactly, because the store functions index arg() without checks
  // of their own.
  if (argc != want) {
    ret_lval(0);
    return 0;
  }
  int s = gfx_wait(send_catalogue, &r);
  if (s == 0) return 0;
  if (s == 1) store();
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

int bi_get_object_class_list(int argc) {
  return catalogue(argc, 2, {DS_GetObjectClassList, 0, -1}, [] {
    store_into(arg(0), DsNnumObjectClasses);
    // The limit is read from the reply again, not from the variable just filled, which may be of a
    // kind that couldn't take the number.
    store_into(arg(1), DsNobjectClassList, reply_number(DsNnumObjectClasses));
  });
}

int bi_get_object_class(int argc) {
  // The request is built before catalogue checks argc, so the argument may be read only when the
  // count is right. The object 0 used otherwise is never sent.
  return catalogue(argc, 9, {DS_GetObjectClass, argc == 9 ? get_ival(arg(0)) : 0, -1}, [] {
    store_into(arg(1), DsNobjectClassName);
    store_into(arg(2), DsNnumResources);
    store_into(arg(3), DsNresourceList, reply_number(DsNnumResources));
    store_into(arg(4), DsNresourceAccessList, reply_number(DsNnumResources));
    store_into(arg(5), DsNnumSubObjectClasses);
    store_into(arg(6), DsNsubObjectClassList, reply_number(DsNnumSubObjectClasses));
    store_into(arg(7), DsNnumEvents);
    store_into(arg(8), DsNeventList, reply_number(DsNnumEvents));
  });
}

int bi_get_sub_object_class(int argc) {
  bool ok = argc == 6;
  // The same guard for both ids: with a wrong argument count neither is read.
  return catalogue(argc, 6, {DS_GetSubObjectClass, ok ? get_ival(arg(0)) : 0, ok ? get_ival(arg(1)) : -1}, [] {
    store_into(arg(2), DsNsubObjectClassName);
    store_into(arg(3), DsNnumResources);
    store_into(arg(4), DsNresourceList, reply_number(DsNnumResources));
    store_into(arg(5), DsNresourceAccessList, reply_number(DsNnumResources));
  });
}

int bi_get_resource_class(int argc) {
  return catalogue(argc, 3, {DS_GetResource, argc == 3 ? get_ival(arg(0)) : 0, -1}, [] {
    store_into(arg(1), DsNresourceName);
    store_into(arg(2), DsNresourceType);
  });
}

int bi_get_event_class(int argc) {
  return catalogue(argc, 4, {DS_GetEventClass, argc == 4 ? get_ival(arg(0)) : 0, -1}, [] {
    store_into(arg(1), DsNeventName);
    store_into(arg(2), DsNeventMaskName);
    store_into(arg(3), DsNeventMask);
  });
}

// ---- the current event, the program id ----

int bi_get_event_attribute(int argc) {
  if (argc < 2) {
    ret_lval(0);
    return 0;
  }
  int32_t id = get_ival(arg(0));
  int32_t type = ds_attribute_type(id);
  // Source 1 reads the attributes of the process's current event, so no request is sent and there
  // is no waiting.
  int32_t r = store_symbol(arg(1), id, 1);
  bool counted = counted_type(type);
  if (counted && argc >= 3 && r >= 0) gfx_put_long(arg(2), r);
  // For blocks and arrays a missing attribute still returns 1, and only an unfit variable gives 0.
  // The count argument isn't written for a missing one. For other types 1 means that a value was
  // really stored.
  if (counted)
    ret_lval(r == kWrongTarget ? 0 : 1);
  else
    ret_lval(r >= 0 ? 1 : 0);
  return 0;
}

int bi_get_class_name(int) {
  // Until the link has a program id, a fixed name is returned.
  const char* name = ds_link.has_prog_id ? ds_link.prog_id.c_str() : "Vesk.Application";
  ret_sval(name, -1);
  return 0;
}

}  // namespace

// Shared by the object and catalogue built-ins. Callers rely on three outcomes: 0 means leave at
// once without setting a result, 1 means the reply can be read, anything else is a failure.
int gfx_wait(void (*send)(void* arg), void* arg) {
  int r = ds_wait_rerun(send, arg, RE_ENTRY);
  return r;
}

void gfx_put_long(symbol* s, int32_t v) {
  // Arguments that are no numeric variable are ignored, so callers can pass a count argument
  // unchecked.
  if (is_number(s)) put_lval(s, v);
}

int32_t gfx_text(const symbol* s, const char** text, int32_t max) {
  // -1 means not a string and leaves *text alone, while an unreadable or missing text gives 0 and
  // "". Callers can thus tell a wrong argument from an empty one.
  if (!is_string(s)) return -1;
  const char* t = nullptr;
  int32_t len = 0;
  if (get_aval(s, &t, &len, 1) != 0 || !t) {
    *text = "";
    return 0;
  }
  len = cpu_text_len(t, len);
  // The text is cut only through the returned length. No NUL is written at that place, so the
  // caller must use the length and not search for an end.
  if (len > max) len = max;
  *text = t;
  return len;
}

// The built-ins by their 4GL names. The null entry ends the table, so new ones go in front of it.
const builtin_impl gfx_object_builtins[] = {
    {"create.object", bi_create_object},
    {"change.object", bi_change_object},
    {"get.object", bi_get_object},
    {"query.object", bi_query_object},
    {"destroy.object", bi_destroy_object},
    {"create.sub.object", bi_create_sub_object},
    {"create.sub.object.by.id", bi_create_sub_object_by_id},
    {"change.sub.object", bi_change_sub_object},
    {"get.sub.object", bi_get_sub_object},
    {"query.sub.object", bi_query_sub_object},
    {"destroy.sub.object", bi_destroy_sub_object},
    {"inherit.object", bi_inherit_object},
    {"create.arglist", bi_create_arglist},
    {"add.arg", bi_add_arg},
    {"add.ref.arg", bi_add_ref_arg},
    {"delete.arg", bi_delete_arg},
    {"print.arglist", bi_print_arglist},
    {"destroy.arglist", bi_destroy_arglist},
    {"get.object.class.list", bi_get_object_class_list},
    {"get.object.class", bi_get_object_class},
    {"get.sub.object.class", bi_get_sub_object_class},
    {"get.resource.class", bi_get_resource_class},
    {"get.event.class", bi_get_event_class},
    {"get.event.attribute", bi_get_event_attribute},
    {"get.class.name$", bi_get_class_name},
    {nullptr, nullptr},
};
