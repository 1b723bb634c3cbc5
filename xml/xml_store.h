// The XML node store: node cells, attributes and interned texts of one
// process (or of the XML SQL service), and the run-time-wide cell arena
// through which 4GL programs name nodes.
//
// Cells: every cell of every store lives in one arena of the run time, an
// address range reserved once (XML_MAX_SLOTS cells) and never unmapped. A
// cell's slot is its index in the arena; links between cells (xml_ref) are
// slots, so a cell takes 40 bytes. The arena is cut into pages of
// XML_PAGE_CELLS cells; a page belongs to one store at a time (or to none)
// and goes back, its memory returned to the system, when the store is
// destroyed. Page 0 is never used, so slot 0 is "no node".
//
// Ownership: a store owns its pages and a private heap (mal group) that
// holds its texts, attributes and bookkeeping; destroying the store frees
// the whole forest at once. Names and texts of nodes and the names of
// attributes are interned, with reference counts (but for lone texts,
// which no other node shares: see xml_lone_text). Texts and attributes of
// up to XML_SMALL_BLOCK bytes come from the store's own size classes (free
// lists of 8-byte steps carved from large heap chunks); larger ones are
// freeable heap blocks.
//
// Node ids: positive, a multiple of 4 and at least 2^25. Bits 2-24 hold the
// slot, bits 25-30 the slot's generation (1..63). Each release of a cell
// and each first use of a slot bumps its generation, so an old id is
// refused after the cell is reused (until the generation wraps, 63 uses
// later); the ids of a destroyed store are refused because its pages have
// no owner. Both directions (id to cell, cell to id) cost O(1).
//
// Free cells: the rest of the store's newest block (handed out in slot
// order), then released cells in the order of their release.
#pragma once

#include <cstddef>
#include <cstdint>

// Kind bits: 8 may have children and attributes, 16 carries character data.
enum : uint16_t {
  XML_ELEMENT = 8,
  XML_DOCTYPE = 9,
  XML_TEXT = 16,
  XML_PI = 18,
};
constexpr uint16_t XML_MARK = 50100;
constexpr int32_t XML_ID_MIN = 1 << 25;
constexpr uint32_t XML_SLOT_BITS = 23;
constexpr uint32_t XML_MAX_SLOTS = 1u << XML_SLOT_BITS;
constexpr uint32_t XML_PAGE_CELLS = 512;  // 20 KB of cells, whole pages of the system
constexpr uint32_t XML_PAGES = XML_MAX_SLOTS / XML_PAGE_CELLS;
constexpr uint32_t XML_MAX_CELLS = (XML_PAGES - 1) * XML_PAGE_CELLS;  // page 0 is never used

struct xml_store;
struct XmlNode;

// The arena (cell 0 is never used); null until the first cell is made.
extern XmlNode* xml_cells;

// A link to a cell: its slot, 0 for none. Converts to and from XmlNode*.
struct xml_ref {
  uint32_t slot;
  xml_ref() = default;
  constexpr xml_ref(std::nullptr_t) : slot(0) {}
  inline xml_ref(const XmlNode* n);
  inline operator XmlNode*() const;
  inline XmlNode* operator->() const;
};

// An attribute: the record and its value are small blocks of the store;
// the name is interned in the store's string table, as names repeat.
struct XmlAttribute {
  XmlAttribute* next;
  const char* name;
  char* value;
};

// The fields of a cell. `kind` and `mark` stand before the two pointers,
// so that the cell takes 40 bytes with every field naturally aligned.
struct XmlNode {
  xml_ref next;
  xml_ref prev;
  xml_ref first_child;
  xml_ref last_child;
  xml_ref parent;
  uint16_t kind;
  uint16_t mark;
  const char* text;  // interned in the store's string table
  XmlAttribute* attributes;
};
static_assert(sizeof(XmlNode) == 40 && alignof(XmlNode) == 8);
static_assert(XML_PAGE_CELLS * sizeof(XmlNode) % 4096 == 0);

inline xml_ref::xml_ref(const XmlNode* n) : slot(n ? uint32_t(n - xml_cells) : 0) {}
inline xml_ref::operator XmlNode*() const { return slot ? xml_cells + slot : nullptr; }
inline XmlNode* xml_ref::operator->() const { return xml_cells + slot; }

// The store record.
constexpr uint32_t XML_STRING_HEADS = 1024;
constexpr uint32_t XML_SMALL_BLOCK = 256;  // larger texts and attributes: heap blocks
constexpr uint32_t XML_SMALL_CLASSES = XML_SMALL_BLOCK / 8;

struct XmlString {
  XmlString* next;
  int32_t refs;
  uint32_t hash;
  uint32_t length;  // the top bit marks a text kept out of the table
  char text[1];     // length + 1 bytes
};
// The longest text that lives in a small block of the store.
constexpr uint32_t XML_SMALL_TEXT = XML_SMALL_BLOCK - uint32_t(offsetof(XmlString, text)) - 1;

// One block of node cells, in the store's list of blocks (newest first).
struct xml_block {
  xml_block* next;
  uint32_t count;
  XmlNode* cells;  // its first cell; the rest follow in slot order within each page
};

struct xml_store {
  uint32_t heap;  // mal group; 0 until the first node or text
  // The string table: buckets of cells sorted by hash, length and bytes.
  // It starts with XML_STRING_HEADS buckets and grows fourfold once it
  // holds twice as many texts as buckets, so look-ups stay short in large
  // documents. Lives in the heap; null until the first text.
  XmlString** strings;
  uint32_t string_mask;   // buckets - 1
  uint32_t string_count;  // texts in the table
  XmlNode* node_free_head;  // released cells, linked through next
  XmlNode* node_free_tail;
  uint32_t node_block_count;  // cells of the next block: 100, later 10000
  uint32_t fresh_left;        // cells of the newest block not handed out yet
  uint32_t fresh_slot;        // the next of them
  uint32_t page_left;         // slots of the newest page not handed out yet
  uint32_t pages;             // the newest page; the others follow through the page table
  xml_block* blocks;  // every block of cells
  uint32_t live;      // cells in use
  uint32_t pool;      // the mal group the record came from
  // Small blocks: free lists per size class, and the chunk they are carved from.
  void* small_free[XML_SMALL_CLASSES];
  char* chunk;
  uint32_t chunk_left;
  uint32_t chunk_size;  // of the next chunk
};

// ---- the store ----
// A new empty store whose record comes from mal group `pool` (0: general).
// Never null unless the allocator fails.
xml_store* xml_store_create(uint32_t pool);
// Destroys the heap and the record, gives the store's pages back (their
// memory to the system) and refuses every id of the store from now on;
// null is ignored. Cost: one pass over the store's pages.
void xml_store_destroy(xml_store* s);

// ---- ids ----
// 1 when `id` names a live cell (of any store), else 0.
int xml_is_node(int32_t id);
// The live cell that `id` names; null for a bad id. With a store, the cell
// must belong to it as well (ids of another store are refused).
XmlNode* xml_node(int32_t id, const xml_store* s = nullptr);
// The id of a live cell (0 for null).
int32_t xml_node_id(const XmlNode* n);
// The store that a live cell belongs to.
xml_store* xml_node_store(const XmlNode* n);
// The capacity of the arena in cells (the limit of all stores together);
// tests lower it. Values above XML_MAX_CELLS are cut. Returns the old one.
uint32_t xml_set_node_limit(uint32_t limit);
uint32_t xml_node_limit();
// The text of the last refusal of a creating operation ("Too many XML nodes
// (max. %d)" or "Out of memory"), empty when none.
const char* xml_last_error();
// Pages of the arena that belong to some store (tests).
uint32_t xml_pages_in_use();
// How many free pages keep their memory (64 MB of them by default); tests
// lower it. Returns the old limit.
uint32_t xml_set_kept_pages(uint32_t pages);

// ---- small blocks ----
// Memory of `size` bytes (above 0) from the store's size classes, 8-aligned,
// not zeroed; larger than XML_SMALL_BLOCK: a freeable block of the heap.
// Null when out of memory. The free must give the same size.
void* xml_small_alloc(xml_store* s, size_t size);
void xml_small_free(xml_store* s, void* p, size_t size);

// ---- strings ----
const char* xml_intern(const char* text, xml_store* s);
const char* xml_intern_n(const char* text, size_t length, xml_store* s);
void xml_release(const char* text, xml_store* s);
// A copy of a text that stays out of the string table, for a text that no
// other would share (the names and ids of search results): it costs no
// look-up in a table that grows with the document. xml_release frees it.
const char* xml_lone_text(const char* text, size_t length, xml_store* s);
// The reference count of an interned text (tests).
int32_t xml_string_refs(const char* text);

// ---- nodes ----
// 4GL kind codes: 1 text, 2 element, 3 document type, 4 processing
// instruction. A parent (id or cell) must be an element or document type.
int32_t xml_new_node(const char* text, int32_t parent, xml_store* s, int kind);
int32_t xml_new_element(const char* name, int32_t parent, xml_store* s);
int32_t xml_new_text(const char* text, int32_t parent, xml_store* s);
int32_t xml_new_text_n(const char* text, size_t length, int32_t parent, xml_store* s);
// The cell forms, for the reader and the copies (parent may be null).
XmlNode* xml_make_node(xml_store* s, XmlNode* parent, uint16_t kind, const char* text, size_t length);
// The same with the text kept out of the string table (xml_lone_text).
XmlNode* xml_make_lone_node(xml_store* s, XmlNode* parent, uint16_t kind, const char* text, size_t length);
// Deletes the siblings first..last with all their descendants; first 0 runs
// from the first sibling of last, last 0 to the end of first's chain.
// 0 done, -1 refused (both 0, or a bad id).
int32_t xml_delete_node(int32_t first, int32_t last, xml_store* s);
// The range rules of every operation on siblings: first 0 starts at the
// first sibling of last, last 0 runs to the end of first's chain, both 0 is
// no range; when last does not follow first the range runs to the end of
// first's chain. With a store, ids of other stores are refused. False on a
// bad id or no range.
bool xml_range(int32_t first, int32_t last, const xml_store* s, XmlNode** first_out, XmlNode** last_out);
// The cell form: the range first..last (both given, same chain).
void xml_delete_range(xml_store* s, XmlNode* first, XmlNode* last);

// ---- attributes ----
// Frees an attribute record (already unlinked), its name and its value.
void xml_attribute_free(xml_store* s, XmlAttribute* a);
// Sets (replaces or appends) an attribute of an element or document type.
// 0 done, -1 refused.
int xml_attribute_set(xml_store* s, XmlNode* n, const char* name, const char* value);
const char* xml_attribute_find(const XmlNode* n, const char* name);
// The two halves of xml_attribute_set for a caller that knows the name is
// new (the reader keeps a set of an element's names): append after `last`
// (null: at the end of the list) without a search, or give an attribute a
// new value. The attribute, or null (nothing changed) when out of memory.
XmlAttribute* xml_attribute_append(xml_store* s, XmlNode* n, XmlAttribute* last, const char* name, const char* value);
XmlAttribute* xml_attribute_revalue(xml_store* s, XmlAttribute* a, const char* value);

// Append `n` (a lone top-level cell) as the last child of `parent`; false
// when the parent may not have children.
bool xml_append_child(XmlNode* parent, XmlNode* n);
