// The node store: cells in blocks with a free list, the interned string
// table, attributes, node creation and range deletion; and the run-time-wide
// id table that names cells for 4GL programs.
#include "xml/xml_store.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "general/lib/al_1/mal.h"

namespace {

// One slot of the id table. `cell` is set while the slot belongs to a block
// of some store; the id of the slot's cell carries `gen`.
struct id_slot {
  XmlNode* cell;
  xml_store* store;
  uint8_t gen;
};

struct id_table {
  std::vector<id_slot> slots;
  std::vector<uint32_t> free_slots;
  uint32_t in_use = 0;
  uint32_t limit = XML_MAX_SLOTS - 1;
};

id_table& ids() {
  static id_table t;
  return t;
}

char last_error[96];

constexpr size_t STRING_HEADER = offsetof(XmlString, text);
constexpr size_t SMALL_CELL = (STRING_HEADER + XML_SMALL_TEXT + 1 + 7) & ~size_t(7);

uint8_t next_gen(uint8_t g) { return g >= 63 ? 1 : uint8_t(g + 1); }

int32_t make_id(uint32_t slot, uint8_t gen) { return int32_t((uint32_t(gen) << 25) | (slot << 2)); }

void set_error(const char* text) { std::snprintf(last_error, sizeof last_error, "%s", text); }

// A new block of up to `want` cells, each bound to a slot of the id table;
// null when the table is full.
xml_block* new_block(xml_store* s, uint32_t want) {
  id_table& t = ids();
  uint32_t room = t.in_use < t.limit ? t.limit - t.in_use : 0;
  uint32_t n = want < room ? want : room;
  if (n == 0) {
    std::snprintf(last_error, sizeof last_error, "Too many XML nodes (max. %u)", t.limit);
    return nullptr;
  }
  try {
    size_t grow = n > t.free_slots.size() ? n - t.free_slots.size() : 0;
    t.slots.reserve(t.slots.size() + grow);
  } catch (const std::bad_alloc&) {
    set_error("Out of memory");
    return nullptr;
  }
  auto* b = static_cast<xml_block*>(mal_alloc(int32_t(sizeof(xml_block)), MAL_GROUP | MAL_ZERO, s->heap, nullptr));
  b->cells = static_cast<XmlNode*>(mal_alloc(int32_t(n * sizeof(XmlNode)), MAL_GROUP | MAL_ZERO, s->heap, nullptr));
  b->count = n;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t slot;
    if (!t.free_slots.empty()) {
      slot = t.free_slots.back();
      t.free_slots.pop_back();
    } else {
      slot = uint32_t(t.slots.size());
      t.slots.push_back({nullptr, nullptr, 0});
    }
    id_slot& e = t.slots[slot];
    e.cell = &b->cells[i];
    e.store = s;
    e.gen = next_gen(e.gen);
    b->cells[i].slot = slot;
  }
  t.in_use += n;
  b->next = s->blocks;
  s->blocks = b;
  return b;
}

XmlNode* alloc_cell(xml_store* s) {
  XmlNode* n = s->node_free_head;
  if (n) {
    s->node_free_head = n->next;
    if (!s->node_free_head) s->node_free_tail = nullptr;
    n->next = nullptr;
  } else {
    if (!s->heap) {
      s->heap = mal_heap_create(0, 0x20000);
      if (!s->heap) {
        set_error("Out of memory");
        return nullptr;
      }
      s->node_block_count = 100;
      s->string_block_count = 100;
    }
    xml_block* b = new_block(s, s->node_block_count);
    if (!b) return nullptr;
    s->node_block_count = 10000;
    for (uint32_t i = 1; i < b->count; i++) {
      XmlNode* c = &b->cells[i];
      c->next = nullptr;
      if (s->node_free_tail)
        s->node_free_tail->next = c;
      else
        s->node_free_head = c;
      s->node_free_tail = c;
    }
    n = &b->cells[0];
  }
  n->mark = XML_MARK;
  s->live++;
  return n;
}

// Zeroes a cell, retires its id and appends it to the free list.
void release_cell(xml_store* s, XmlNode* n) {
  uint32_t slot = n->slot;
  std::memset(n, 0, sizeof *n);
  n->slot = slot;
  id_slot& e = ids().slots[slot];
  e.gen = next_gen(e.gen);
  if (s->node_free_tail)
    s->node_free_tail->next = n;
  else
    s->node_free_head = n;
  s->node_free_tail = n;
  s->live--;
}

void free_attributes(XmlNode* n) {
  XmlAttribute* a = n->attributes;
  while (a) {
    XmlAttribute* next = a->next;
    mal_free(a->name);
    mal_free(a->value);
    mal_free(a);
    a = next;
  }
  n->attributes = nullptr;
}

void destroy_cell(xml_store* s, XmlNode* n) {
  n->mark = 0;
  free_attributes(n);
  xml_release(n->text, s);
  release_cell(s, n);
}

// Frees a subtree without recursion: descend to a leaf, free it, and let its
// next sibling (or, at the end of a chain, its parent) be the next candidate.
void destroy_subtree(xml_store* s, XmlNode* root) {
  XmlNode* n = root;
  for (;;) {
    while (n->first_child) n = n->first_child;
    if (n == root) {
      destroy_cell(s, n);
      return;
    }
    XmlNode* p = n->parent;
    XmlNode* nx = n->next;
    p->first_child = nx;
    if (!nx) p->last_child = nullptr;
    destroy_cell(s, n);
    n = nx ? nx : p;
  }
}

uint32_t hash_of(const unsigned char* t, size_t len) {
  uint32_t h = 0;
  for (size_t i = 0; i < len; i++) h = h * 33 + t[i];
  return h;
}

// Cell order in a bucket: hash, then length, then bytes.
int compare_cell(const XmlString* c, uint32_t h, size_t len, const char* text) {
  if (c->hash != h) return c->hash < h ? -1 : 1;
  if (c->length != len) return c->length < len ? -1 : 1;
  return std::memcmp(c->text, text, len);
}

XmlString** bucket_of(xml_store* s, uint32_t h) {
  // The text hash keeps its low bits close for similar texts: mix them.
  uint32_t m = h * 0x9E3779B1u;
  return &s->strings[(m ^ (m >> 15)) & s->string_mask];
}

// Makes the first table, or one four times larger with every cell moved
// into it in bucket order. False when there is no memory.
bool grow_strings(xml_store* s) {
  uint32_t old_n = s->strings ? s->string_mask + 1 : 0;
  uint32_t n = old_n ? old_n * 4 : XML_STRING_HEADS;
  if (n > (1u << 22)) return true;  // large enough: chains just get longer
  auto* table = static_cast<XmlString**>(
      mal_alloc(int32_t(n * sizeof(XmlString*)), MAL_GROUP | MAL_FREEABLE | MAL_ZERO, s->heap, nullptr));
  if (!table) return false;
  XmlString** old = s->strings;
  s->strings = table;
  s->string_mask = n - 1;
  for (uint32_t i = 0; i < old_n; i++) {
    for (XmlString* c = old[i]; c;) {
      XmlString* next = c->next;
      XmlString** link = bucket_of(s, c->hash);
      while (*link && compare_cell(*link, c->hash, c->length, c->text) < 0) link = &(*link)->next;
      c->next = *link;
      *link = c;
      c = next;
    }
  }
  if (old) mal_free(old);
  return true;
}

XmlString* small_cell(xml_store* s) {
  if (!s->string_free) {
    uint32_t n = s->string_block_count ? s->string_block_count : 100;
    auto* block = static_cast<char*>(mal_alloc(int32_t(n * SMALL_CELL), MAL_GROUP, s->heap, nullptr));
    for (uint32_t i = 0; i < n; i++) {
      auto* c = reinterpret_cast<XmlString*>(block + i * SMALL_CELL);
      c->next = s->string_free;
      s->string_free = c;
    }
    s->string_block_count = 1000;
  }
  XmlString* c = s->string_free;
  s->string_free = c->next;
  return c;
}

}  // namespace

const char* xml_last_error() { return last_error; }

uint32_t xml_set_node_limit(uint32_t limit) {
  uint32_t old = ids().limit;
  ids().limit = limit < XML_MAX_SLOTS - 1 ? limit : XML_MAX_SLOTS - 1;
  return old;
}

uint32_t xml_node_limit() { return ids().limit; }

xml_store* xml_store_create(uint32_t pool) {
  uint32_t flags = MAL_FREEABLE | MAL_ZERO | (pool ? MAL_GROUP : MAL_GENERAL);
  auto* s = static_cast<xml_store*>(mal_alloc(int32_t(sizeof(xml_store)), flags, pool, nullptr));
  if (s) s->pool = pool;
  return s;
}

void xml_store_destroy(xml_store* s) {
  if (!s) return;
  id_table& t = ids();
  for (xml_block* b = s->blocks; b; b = b->next) {
    for (uint32_t i = 0; i < b->count; i++) {
      id_slot& e = t.slots[b->cells[i].slot];
      e.cell = nullptr;
      e.store = nullptr;
      e.gen = next_gen(e.gen);
      t.free_slots.push_back(b->cells[i].slot);
    }
    t.in_use -= b->count;
  }
  if (s->heap) mal_heap_destroy(s->heap);
  mal_free(s);
}

XmlNode* xml_node(int32_t id, const xml_store* s) {
  if (id < XML_ID_MIN || (id & 3)) return nullptr;
  uint32_t slot = (uint32_t(id) >> 2) & (XML_MAX_SLOTS - 1);
  uint8_t gen = uint8_t(uint32_t(id) >> 25);
  id_table& t = ids();
  if (slot >= t.slots.size()) return nullptr;
  const id_slot& e = t.slots[slot];
  if (!e.cell || e.gen != gen || e.cell->mark != XML_MARK) return nullptr;
  if (s && e.store != s) return nullptr;
  return e.cell;
}

int xml_is_node(int32_t id) { return xml_node(id) ? 1 : 0; }

int32_t xml_node_id(const XmlNode* n) {
  if (!n) return 0;
  return make_id(n->slot, ids().slots[n->slot].gen);
}

xml_store* xml_node_store(const XmlNode* n) { return n ? ids().slots[n->slot].store : nullptr; }

const char* xml_intern_n(const char* text, size_t len, xml_store* s) {
  if (!text) return nullptr;
  if (len > 0x7FFFFF00u) {
    set_error("Out of memory");
    return nullptr;
  }
  if (!s->heap) {
    s->heap = mal_heap_create(0, 0x20000);
    if (!s->heap) return nullptr;
    s->node_block_count = 100;
    s->string_block_count = 100;
  }
  if (!s->strings || s->string_count >= 2 * (s->string_mask + 1)) {
    if (!grow_strings(s)) {
      set_error("Out of memory");
      return nullptr;
    }
  }
  uint32_t h = hash_of(reinterpret_cast<const unsigned char*>(text), len);
  XmlString** link = bucket_of(s, h);
  while (*link && compare_cell(*link, h, len, text) < 0) link = &(*link)->next;
  if (*link && compare_cell(*link, h, len, text) == 0) {
    (*link)->refs++;
    return (*link)->text;
  }
  XmlString* c;
  if (len <= XML_SMALL_TEXT)
    c = small_cell(s);
  else
    c = static_cast<XmlString*>(mal_alloc(int32_t(STRING_HEADER + len + 1), MAL_GROUP | MAL_FREEABLE, s->heap, nullptr));
  c->refs = 1;
  c->hash = h;
  c->length = uint32_t(len);
  std::memcpy(c->text, text, len);
  c->text[len] = '\0';
  c->next = *link;
  *link = c;
  s->string_count++;
  return c->text;
}

const char* xml_intern(const char* text, xml_store* s) { return text ? xml_intern_n(text, std::strlen(text), s) : nullptr; }

int32_t xml_string_refs(const char* text) {
  return reinterpret_cast<const XmlString*>(text - STRING_HEADER)->refs;
}

void xml_release(const char* text, xml_store* s) {
  if (!text) return;
  auto* c = reinterpret_cast<XmlString*>(const_cast<char*>(text) - STRING_HEADER);
  if (--c->refs > 0) return;
  XmlString** link = bucket_of(s, c->hash);
  while (*link && *link != c) link = &(*link)->next;
  if (*link) {
    *link = c->next;
    s->string_count--;
  }
  if (c->length <= XML_SMALL_TEXT) {
    c->next = s->string_free;
    s->string_free = c;
  } else {
    mal_free(c);
  }
}

bool xml_append_child(XmlNode* parent, XmlNode* n) {
  if (!(parent->kind & 8)) return false;
  n->parent = parent;
  n->next = nullptr;
  n->prev = parent->last_child;
  if (parent->last_child)
    parent->last_child->next = n;
  else
    parent->first_child = n;
  parent->last_child = n;
  return true;
}

XmlNode* xml_make_node(xml_store* s, XmlNode* parent, uint16_t kind, const char* text, size_t length) {
  if (parent && !(parent->kind & 8)) return nullptr;
  XmlNode* n = alloc_cell(s);
  if (!n) return nullptr;
  n->kind = kind;
  if (text) {
    n->text = xml_intern_n(text, length, s);
    if (!n->text) {
      release_cell(s, n);
      return nullptr;
    }
  }
  if (parent) xml_append_child(parent, n);
  return n;
}

namespace {
int32_t new_of_kind(const char* text, size_t length, int32_t parent, xml_store* s, uint16_t kind) {
  XmlNode* p = nullptr;
  if (parent) {
    p = xml_node(parent, s);
    if (!p) return 0;
  }
  return xml_node_id(xml_make_node(s, p, kind, text, text ? length : 0));
}
}  // namespace

int32_t xml_new_node(const char* text, int32_t parent, xml_store* s, int kind) {
  static const uint16_t kinds[] = {0, XML_TEXT, XML_ELEMENT, XML_DOCTYPE, XML_PI};
  if (kind < 1 || kind > 4) return 0;
  return new_of_kind(text, text ? std::strlen(text) : 0, parent, s, kinds[kind]);
}

int32_t xml_new_element(const char* name, int32_t parent, xml_store* s) {
  return new_of_kind(name, name ? std::strlen(name) : 0, parent, s, XML_ELEMENT);
}

int32_t xml_new_text(const char* text, int32_t parent, xml_store* s) {
  return new_of_kind(text, text ? std::strlen(text) : 0, parent, s, XML_TEXT);
}

int32_t xml_new_text_n(const char* text, size_t length, int32_t parent, xml_store* s) {
  return new_of_kind(text, length, parent, s, XML_TEXT);
}

void xml_delete_range(xml_store* s, XmlNode* first, XmlNode* last) {
  XmlNode* before = first->prev;
  XmlNode* after = last->next;
  XmlNode* parent = first->parent;
  XmlNode* n = first;
  for (;;) {
    XmlNode* next = n->next;
    bool end = n == last;
    n->next = nullptr;
    n->prev = nullptr;
    n->parent = nullptr;
    destroy_subtree(s, n);
    if (end || !next) break;
    n = next;
  }
  if (before) before->next = after;
  if (after) after->prev = before;
  if (parent) {
    if (!before) parent->first_child = after;
    if (!after) parent->last_child = before;
  }
}

bool xml_range(int32_t first_id, int32_t last_id, const xml_store* s, XmlNode** first_out, XmlNode** last_out) {
  if (!first_id && !last_id) return false;
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  if (first_id && !(first = xml_node(first_id, s))) return false;
  if (last_id && !(last = xml_node(last_id, s))) return false;
  if (!first) {
    first = last->parent ? last->parent->first_child : last;
    while (first->prev) first = first->prev;
  }
  if (!last) {
    last = first;
    while (last->next) last = last->next;
  }
  // A last that does not follow first: the range runs to the chain's end.
  XmlNode* n = first;
  while (n != last && n->next) n = n->next;
  last = n;
  *first_out = first;
  *last_out = last;
  return true;
}

int32_t xml_delete_node(int32_t first_id, int32_t last_id, xml_store* s) {
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  if (!xml_range(first_id, last_id, s, &first, &last)) return -1;
  xml_delete_range(s, first, last);
  return 0;
}

XmlAttribute* xml_attribute_revalue(xml_store* s, XmlAttribute* a, const char* value) {
  char* v = mal_strsave(value, MAL_GROUP | MAL_FREEABLE, s->heap);
  if (!v) return nullptr;
  mal_free(a->value);
  a->value = v;
  return a;
}

XmlAttribute* xml_attribute_append(xml_store* s, XmlNode* n, XmlAttribute* last, const char* name, const char* value) {
  auto* a = static_cast<XmlAttribute*>(mal_alloc(int32_t(sizeof(XmlAttribute)), MAL_GROUP | MAL_FREEABLE, s->heap, nullptr));
  if (!a) return nullptr;
  a->next = nullptr;
  a->name = mal_strsave(name, MAL_GROUP | MAL_FREEABLE, s->heap);
  a->value = mal_strsave(value, MAL_GROUP | MAL_FREEABLE, s->heap);
  if (!a->name || !a->value) {
    if (a->name) mal_free(a->name);
    if (a->value) mal_free(a->value);
    mal_free(a);
    return nullptr;
  }
  XmlAttribute** link = last ? &last->next : &n->attributes;
  while (*link) link = &(*link)->next;
  *link = a;
  return a;
}

int xml_attribute_set(xml_store* s, XmlNode* n, const char* name, const char* value) {
  if (!n || !(n->kind & 8) || !name || !value) return -1;
  XmlAttribute* last = nullptr;
  for (XmlAttribute* a = n->attributes; a; a = a->next) {
    if (std::strcmp(a->name, name) == 0) return xml_attribute_revalue(s, a, value) ? 0 : -1;
    last = a;
  }
  return xml_attribute_append(s, n, last, name, value) ? 0 : -1;
}

const char* xml_attribute_find(const XmlNode* n, const char* name) {
  for (const XmlAttribute* a = n ? n->attributes : nullptr; a; a = a->next)
    if (std::strcmp(a->name, name) == 0) return a->value;
  return nullptr;
}
