// The XML node store: node cells, attributes and interned texts of one
// process (or of the XML SQL service), and the run-time-wide id table through
// which 4GL programs name nodes.
//
// Ownership: a store owns a private heap (mal group) that holds its cells,
// texts and attributes; destroying the store frees the whole forest at once.
// The id table is shared by all stores and lives for the run time.
//
// Node ids: positive, a multiple of 4 and at least 2^25. Bits 2-24 hold the
// slot of the cell in the id table, bits 25-30 its generation (1..63). A
// cell keeps its slot for its whole life; each release bumps the slot's
// generation, so an old id is refused after the cell is reused (until the
// generation wraps, 63 releases later). Destroying a store releases every
// slot of its blocks. Both directions (id to cell, cell to id) cost O(1).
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

struct xml_store;

struct XmlAttribute {
  XmlAttribute* next;
  char* name;
  char* value;
};

struct XmlNode {
  XmlNode* next;
  XmlNode* prev;
  XmlNode* first_child;
  XmlNode* last_child;
  XmlNode* parent;
  const char* text;  // interned in the store's string table
  XmlAttribute* attributes;
  uint16_t kind;
  uint16_t mark;
  uint32_t slot;  // the cell's slot in the id table, fixed for the cell's life
};

// The store record. Texts of up to XML_SMALL_TEXT bytes live in small cells
// of the free list; longer ones get a freeable block each.
constexpr uint32_t XML_SMALL_TEXT = 47;
constexpr uint32_t XML_STRING_HEADS = 1024;

struct XmlString {
  XmlString* next;
  int32_t refs;
  uint32_t hash;
  uint32_t length;
  char text[1];  // length + 1 bytes
};

// One block of node cells, linked in the store's list of blocks.
struct xml_block {
  xml_block* next;
  uint32_t count;
  XmlNode* cells;
};

struct xml_store {
  uint32_t heap;  // mal group; 0 until the first node
  // The string table: buckets of cells sorted by hash, length and bytes.
  // It starts with XML_STRING_HEADS buckets and grows fourfold once it
  // holds twice as many texts as buckets, so look-ups stay short in large
  // documents. Lives in the heap; null until the first text.
  XmlString** strings;
  uint32_t string_mask;   // buckets - 1
  uint32_t string_count;  // texts in the table
  XmlString* string_free;
  XmlNode* node_free_head;
  XmlNode* node_free_tail;
  uint32_t node_block_count;
  uint32_t string_block_count;
  xml_block* blocks;  // every block of cells, for the release of their slots
  uint32_t live;      // cells in use
  uint32_t pool;      // the mal group the record came from
};

// ---- the store ----
// A new empty store whose record comes from mal group `pool` (0: general).
// Never null unless the allocator fails.
xml_store* xml_store_create(uint32_t pool);
// Destroys the heap and the record and refuses every id of the store from
// now on; null is ignored. Cost: one pass over the store's blocks.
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
// The capacity of the id table in cells (the limit of all stores together);
// tests lower it. Values above XML_MAX_SLOTS - 1 are cut. Returns the old one.
uint32_t xml_set_node_limit(uint32_t limit);
uint32_t xml_node_limit();
// The text of the last refusal of a creating operation ("Too many XML nodes
// (max. %d)" or "Out of memory"), empty when none.
const char* xml_last_error();

// ---- strings ----
const char* xml_intern(const char* text, xml_store* s);
const char* xml_intern_n(const char* text, size_t length, xml_store* s);
void xml_release(const char* text, xml_store* s);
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
