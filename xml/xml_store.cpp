// The node store: cells in blocks with a free list, the interned string
// table, the small blocks of texts and attributes, node creation and range
// deletion; and the run-time-wide arena whose slots name cells for 4GL
// programs.
#include "xml/xml_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/mal.h"

XmlNode* xml_cells = nullptr;

namespace {

// One page of the arena: its store (null while free), the store's next
// page (0 at the end of its list), and for a free page whether it still
// holds the cells of its last store (it is cleared when it is taken).
struct page_entry {
  xml_store* owner;
  uint32_t next;
  bool dirty;
};

// Free pages keep their memory, to be cleared when they are taken again
// (which costs less than the system's giving it afresh), up to KEEP_PAGES
// (64 MB) in all; beyond, freed runs of at least RELEASE_RUN pages give
// their memory back to the system in one call each, and shorter ones stay,
// so that the many stores of a few nodes cost no system call.
constexpr uint32_t KEEP_PAGES = (64u << 20) / (XML_PAGE_CELLS * sizeof(XmlNode));
constexpr uint32_t RELEASE_RUN = 16;

// The page table and the free list, zero until used: memory the system
// gives only as it is touched.
page_entry page_table[XML_PAGES];
uint32_t free_list[XML_PAGES];

// The rest of the arena's bookkeeping: the free list's length, the
// generation of every slot, and the cells handed to blocks. Pages from 1 to
// `high` - 1 have been used at some time.
struct arena {
  uint32_t nfree = 0;
  uint32_t high = 1;
  uint32_t owned = 0;  // pages with an owner
  uint32_t kept = 0;   // free pages that hold their old cells
  uint32_t keep_limit = KEEP_PAGES;
  uint8_t* gens = nullptr;
  uint32_t in_use = 0;  // cells of all blocks
  uint32_t limit = XML_MAX_CELLS;
};

constinit arena the_arena_record;

arena& the_arena() { return the_arena_record; }

char last_error[96];

constexpr size_t STRING_HEADER = offsetof(XmlString, text);
constexpr size_t CELL_BYTES = size_t(XML_MAX_SLOTS) * sizeof(XmlNode);
constexpr size_t PAGE_BYTES = size_t(XML_PAGE_CELLS) * sizeof(XmlNode);
constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t HUGE_FROM = size_t(16) << 20;  // 400,000 cells

uint8_t next_gen(uint8_t g) { return g >= 63 ? 1 : uint8_t(g + 1); }

int32_t make_id(uint32_t slot, uint8_t gen) { return int32_t((uint32_t(gen) << 25) | (slot << 2)); }

void set_error(const char* text) { std::snprintf(last_error, sizeof last_error, "%s", text); }

uint32_t slot_of(const XmlNode* n) { return uint32_t(n - xml_cells); }

// Reserves the cells and the generations once; the memory is taken from
// the system only as it is touched.
bool map_arena() {
  if (xml_cells) return true;
  size_t bytes = CELL_BYTES + XML_MAX_SLOTS;
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return false;
  xml_cells = static_cast<XmlNode*>(m);
  the_arena().gens = static_cast<uint8_t*>(m) + CELL_BYTES;
  // Pages are taken from the bottom up, so only a run time that holds a
  // large forest reaches beyond HUGE_FROM: there the system may back the
  // cells with huge pages, one fault per 2 MB instead of one per 4 KB, and
  // fewer misses of the address cache in walks over millions of cells.
  // Small run times keep the memory of the pages they touch. Advice only:
  // a system without huge pages ignores it.
  auto huge = reinterpret_cast<uintptr_t>(m) + HUGE_FROM;
  huge = (huge + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(m) + CELL_BYTES;
  if (huge < end) madvise(reinterpret_cast<void*>(huge), (end - huge) & ~uintptr_t(HUGE_PAGE - 1), MADV_HUGEPAGE);
  return true;
}

// A free page for `s`, put at the head of its list; 0 when none is left.
uint32_t take_page(xml_store* s) {
  arena& a = the_arena();
  uint32_t p;
  if (a.nfree)
    p = free_list[--a.nfree];
  else if (a.high < XML_PAGES)
    p = a.high++;
  else
    return 0;
  if (page_table[p].dirty) {
    std::memset(static_cast<void*>(xml_cells + size_t(p) * XML_PAGE_CELLS), 0, PAGE_BYTES);
    a.kept--;
  }
  page_table[p] = {s, s->pages, false};
  s->pages = p;
  a.owned++;
  return p;
}

// Makes a new page the store's newest, to hand out fresh cells from; false
// (with the error) when every page is taken.
bool next_page(xml_store* s) {
  uint32_t p = take_page(s);
  if (!p) {
    std::snprintf(last_error, sizeof last_error, "Too many XML nodes (max. %u)", the_arena().limit);
    return false;
  }
  s->fresh_slot = p * XML_PAGE_CELLS;
  s->page_left = XML_PAGE_CELLS;
  return true;
}

// A new block of up to `want` cells; false when the arena's limit is
// reached. Its cells are handed out from the store's newest page on.
bool new_block(xml_store* s, uint32_t want) {
  arena& a = the_arena();
  uint32_t room = a.in_use < a.limit ? a.limit - a.in_use : 0;
  uint32_t n = want < room ? want : room;
  if (n == 0 || !map_arena()) {
    if (n == 0)
      std::snprintf(last_error, sizeof last_error, "Too many XML nodes (max. %u)", a.limit);
    else
      set_error("Out of memory");
    return false;
  }
  auto* b = static_cast<xml_block*>(mal_alloc(int32_t(sizeof(xml_block)), MAL_GROUP, s->heap, nullptr));
  if (!b) {
    set_error("Out of memory");
    return false;
  }
  if (!s->page_left && !next_page(s)) return false;
  b->count = n;
  b->cells = xml_cells + s->fresh_slot;
  b->next = s->blocks;
  s->blocks = b;
  s->fresh_left = n;
  a.in_use += n;
  return true;
}

// The next fresh cell of the newest block (there is one); null when no
// page is left for it.
XmlNode* fresh_cell(xml_store* s) {
  if (!s->page_left && !next_page(s)) return nullptr;
  uint32_t slot = s->fresh_slot++;
  s->page_left--;
  s->fresh_left--;
  uint8_t& g = the_arena().gens[slot];
  g = next_gen(g);
  return xml_cells + slot;
}

bool ensure_heap(xml_store* s) {
  if (s->heap) return true;
  s->heap = mal_heap_create(0, 0x20000);
  if (!s->heap) {
    set_error("Out of memory");
    return false;
  }
  s->node_block_count = 100;
  return true;
}

XmlNode* alloc_cell(xml_store* s) {
  XmlNode* n = s->node_free_head;
  if (s->fresh_left) {
    n = fresh_cell(s);
    if (!n) return nullptr;
  } else if (n) {
    s->node_free_head = n->next;
    if (!s->node_free_head) s->node_free_tail = nullptr;
    n->next = nullptr;
  } else {
    if (!ensure_heap(s) || !new_block(s, s->node_block_count)) return nullptr;
    s->node_block_count = 10000;
    n = fresh_cell(s);
    if (!n) return nullptr;
  }
  n->mark = XML_MARK;
  s->live++;
  return n;
}

// Zeroes a cell, retires its id and appends it to the free list.
void release_cell(xml_store* s, XmlNode* n) {
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  uint8_t& g = the_arena().gens[slot_of(n)];
  g = next_gen(g);
  if (s->node_free_tail)
    s->node_free_tail->next = n;
  else
    s->node_free_head = n;
  s->node_free_tail = n;
  s->live--;
}

void free_attributes(xml_store* s, XmlNode* n) {
  XmlAttribute* a = n->attributes;
  while (a) {
    XmlAttribute* next = a->next;
    xml_attribute_free(s, a);
    a = next;
  }
  n->attributes = nullptr;
}

void destroy_cell(xml_store* s, XmlNode* n) {
  n->mark = 0;
  free_attributes(s, n);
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

size_t string_bytes(size_t len) { return STRING_HEADER + len + 1; }

constexpr uint32_t LONE = 0x80000000u;  // XmlString::length: not in the table

// A new cell of the string table (not linked) holding text[0..len), or
// null with the error.
XmlString* new_string(xml_store* s, const char* text, size_t len, uint32_t h) {
  auto* c = static_cast<XmlString*>(xml_small_alloc(s, string_bytes(len)));
  if (!c) {
    set_error("Out of memory");
    return nullptr;
  }
  c->next = nullptr;
  c->refs = 1;
  c->hash = h;
  c->length = uint32_t(len);
  std::memcpy(c->text, text, len);
  c->text[len] = '\0';
  return c;
}

}  // namespace

const char* xml_last_error() { return last_error; }

uint32_t xml_set_node_limit(uint32_t limit) {
  arena& a = the_arena();
  uint32_t old = a.limit;
  a.limit = limit < XML_MAX_CELLS ? limit : XML_MAX_CELLS;
  return old;
}

uint32_t xml_node_limit() { return the_arena().limit; }

uint32_t xml_pages_in_use() { return the_arena().owned; }

uint32_t xml_set_kept_pages(uint32_t pages) {
  uint32_t old = the_arena().keep_limit;
  the_arena().keep_limit = pages;
  return old;
}

void* xml_small_alloc(xml_store* s, size_t size) {
  if (!ensure_heap(s)) return nullptr;
  if (size > XML_SMALL_BLOCK) {
    if (size > 0x7FFFFF00u) return nullptr;
    return mal_alloc(int32_t(size), MAL_GROUP | MAL_FREEABLE, s->heap, nullptr);
  }
  size_t k = (size + 7) / 8 - 1;
  if (void* p = s->small_free[k]) {
    s->small_free[k] = *static_cast<void**>(p);
    return p;
  }
  size_t bytes = (k + 1) * 8;
  if (s->chunk_left < bytes) {
    // The rest of the old chunk (a multiple of 8) goes to its own class.
    if (s->chunk_left >= 8) xml_small_free(s, s->chunk, s->chunk_left);
    // Chunks start small, for the many stores that hold a few nodes, and
    // grow to a size that costs the heap little.
    uint32_t n = s->chunk_size ? s->chunk_size : 4096;
    auto* c = static_cast<char*>(mal_alloc(int32_t(n), MAL_GROUP, s->heap, nullptr));
    if (!c) return nullptr;
    s->chunk = c;
    s->chunk_left = n;
    s->chunk_size = n < 0x40000 ? n * 2 : n;
  }
  void* p = s->chunk;
  s->chunk += bytes;
  s->chunk_left -= uint32_t(bytes);
  return p;
}

void xml_small_free(xml_store* s, void* p, size_t size) {
  if (!p) return;
  if (size > XML_SMALL_BLOCK) return mal_free(p);
  size_t k = (size + 7) / 8 - 1;
  *static_cast<void**>(p) = s->small_free[k];
  s->small_free[k] = p;
}

xml_store* xml_store_create(uint32_t pool) {
  uint32_t flags = MAL_FREEABLE | MAL_ZERO | (pool ? MAL_GROUP : MAL_GENERAL);
  auto* s = static_cast<xml_store*>(mal_alloc(int32_t(sizeof(xml_store)), flags, pool, nullptr));
  if (s) s->pool = pool;
  return s;
}

void xml_store_destroy(xml_store* s) {
  if (!s) return;
  arena& a = the_arena();
  for (xml_block* b = s->blocks; b; b = b->next) a.in_use -= b->count;
  // Ids of the store are refused from here on: their page has no owner.
  // The pages go to the free list, the highest last, to be taken first.
  // They keep their memory up to the limit (KEEP_PAGES); below those, runs of
  // neighbours give theirs back to the system (a page taken again then
  // reads as zeros).
  uint32_t from = a.nfree;
  for (uint32_t p = s->pages; p;) {
    page_entry& e = page_table[p];
    uint32_t next = e.next;
    e = {nullptr, 0, true};
    free_list[a.nfree++] = p;
    a.owned--;
    p = next;
  }
  uint32_t* freed = free_list + from;
  std::sort(freed, free_list + a.nfree);
  for (uint32_t j = a.nfree - from; j > 0;) {
    uint32_t i = j - 1;
    while (i > 0 && freed[i - 1] + 1 == freed[i]) i--;
    // The run freed[i..j): its top pages stay while the budget lasts.
    uint32_t len = j - i;
    uint32_t keep = a.kept < a.keep_limit ? a.keep_limit - a.kept : 0;
    if (keep > len || len - keep < RELEASE_RUN) keep = len;
    void* at = xml_cells + size_t(freed[i]) * XML_PAGE_CELLS;
    if (keep < len && madvise(at, PAGE_BYTES * (len - keep), MADV_DONTNEED) == 0) {
      for (uint32_t k = i; k < j - keep; k++) page_table[freed[k]].dirty = false;
      a.kept += keep;
    } else {
      a.kept += len;
    }
    j = i;
  }
  if (s->heap) mal_heap_destroy(s->heap);
  mal_free(s);
}

XmlNode* xml_node(int32_t id, const xml_store* s) {
  if (id < XML_ID_MIN || (id & 3)) return nullptr;
  uint32_t slot = (uint32_t(id) >> 2) & (XML_MAX_SLOTS - 1);
  uint32_t page = slot / XML_PAGE_CELLS;
  const arena& a = the_arena();
  if (page == 0 || page >= a.high) return nullptr;
  const xml_store* owner = page_table[page].owner;
  if (!owner || a.gens[slot] != uint8_t(uint32_t(id) >> 25)) return nullptr;
  XmlNode* n = xml_cells + slot;
  if (n->mark != XML_MARK || (s && owner != s)) return nullptr;
  return n;
}

int xml_is_node(int32_t id) { return xml_node(id) ? 1 : 0; }

int32_t xml_node_id(const XmlNode* n) {
  if (!n) return 0;
  uint32_t slot = slot_of(n);
  return make_id(slot, the_arena().gens[slot]);
}

xml_store* xml_node_store(const XmlNode* n) {
  return n ? page_table[slot_of(n) / XML_PAGE_CELLS].owner : nullptr;
}

const char* xml_intern_n(const char* text, size_t len, xml_store* s) {
  if (!text) return nullptr;
  if (len > 0x7FFFFF00u) {
    set_error("Out of memory");
    return nullptr;
  }
  if (!ensure_heap(s)) return nullptr;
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
  XmlString* c = new_string(s, text, len, h);
  if (!c) return nullptr;
  c->next = *link;
  *link = c;
  s->string_count++;
  return c->text;
}

const char* xml_lone_text(const char* text, size_t len, xml_store* s) {
  if (!text) return nullptr;
  if (len > 0x7FFFFF00u) {
    set_error("Out of memory");
    return nullptr;
  }
  XmlString* c = new_string(s, text, len, 0);
  if (!c) return nullptr;
  c->length |= LONE;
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
  if (c->length & LONE) return xml_small_free(s, c, string_bytes(c->length & ~LONE));
  XmlString** link = bucket_of(s, c->hash);
  while (*link && *link != c) link = &(*link)->next;
  if (*link) {
    *link = c->next;
    s->string_count--;
  }
  xml_small_free(s, c, string_bytes(c->length));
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

namespace {
XmlNode* make_node(xml_store* s, XmlNode* parent, uint16_t kind, const char* text, size_t length, bool lone) {
  if (parent && !(parent->kind & 8)) return nullptr;
  XmlNode* n = alloc_cell(s);
  if (!n) return nullptr;
  n->kind = kind;
  if (text) {
    n->text = lone ? xml_lone_text(text, length, s) : xml_intern_n(text, length, s);
    if (!n->text) {
      release_cell(s, n);
      return nullptr;
    }
  }
  if (parent) xml_append_child(parent, n);
  return n;
}
}  // namespace

XmlNode* xml_make_node(xml_store* s, XmlNode* parent, uint16_t kind, const char* text, size_t length) {
  return make_node(s, parent, kind, text, length, false);
}

XmlNode* xml_make_lone_node(xml_store* s, XmlNode* parent, uint16_t kind, const char* text, size_t length) {
  return make_node(s, parent, kind, text, length, true);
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
    first = last->parent ? static_cast<XmlNode*>(last->parent->first_child) : last;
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

namespace {
// A copy of `text` in a small block of the store, or null.
char* save_text(xml_store* s, const char* text) {
  size_t n = std::strlen(text) + 1;
  auto* v = static_cast<char*>(xml_small_alloc(s, n));
  if (v) std::memcpy(v, text, n);
  return v;
}
}  // namespace

void xml_attribute_free(xml_store* s, XmlAttribute* a) {
  xml_small_free(s, a->value, std::strlen(a->value) + 1);
  xml_release(a->name, s);
  xml_small_free(s, a, sizeof *a);
}

XmlAttribute* xml_attribute_revalue(xml_store* s, XmlAttribute* a, const char* value) {
  char* v = save_text(s, value);
  if (!v) return nullptr;
  xml_small_free(s, a->value, std::strlen(a->value) + 1);
  a->value = v;
  return a;
}

XmlAttribute* xml_attribute_append(xml_store* s, XmlNode* n, XmlAttribute* last, const char* name, const char* value) {
  auto* a = static_cast<XmlAttribute*>(xml_small_alloc(s, sizeof(XmlAttribute)));
  if (!a) return nullptr;
  a->next = nullptr;
  a->name = xml_intern(name, s);
  a->value = a->name ? save_text(s, value) : nullptr;
  if (!a->value) {
    xml_release(a->name, s);
    xml_small_free(s, a, sizeof(XmlAttribute));
    return nullptr;
  }
  if (!last && !n->attributes) {
    n->attributes = a;
    return a;
  }
  XmlAttribute* at = last ? last : n->attributes;
  while (at->next) at = at->next;
  at->next = a;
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
