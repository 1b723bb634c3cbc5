// Name searches, enumeration documents and range comparison over node
// trees. All walks are iterative. Ids are checked against the store.
#pragma once

#include <cstdint>

#include "xml/xml_store.h"

// The first element (or document type) named `name` in the subtree of the
// cell, the cell included, depth first; null when none.
XmlNode* xml_find_element(XmlNode* n, const char* name);
// The same over a range and the subtrees of its nodes; an id or 0.
int32_t xml_find_first(int32_t first, int32_t last, const char* name, const xml_store* s);
// An element Enumeration (TYPE "InMemory XmlNodes") with data elements e0,
// e1, ... holding the ids of the elements named `name` in the node's
// subtree (at most `maximum`, 0 for no limit); 0 and count 0 when none.
int32_t xml_find_nodes(int32_t node, const char* name, int32_t maximum, int32_t* count, xml_store* s);
// 0 equal, 1 different, -1 a bad id or no range. depth < 1: no limit.
// Flags: 1 ignore texts, 2 ignore attributes, 64 chain before children.
int xml_compare_ranges(int32_t first1, int32_t last1, int32_t first2, int32_t last2, int depth, int flags,
                       const xml_store* s);

// ---- path patterns ----
// A pattern compiled into fixed arrays: at most 64 steps, 64 attribute
// conditions and 2048 bytes of names and values. A name that does not fit
// the pool is kept as none (a tag name then matches any name).
enum : uint8_t {
  XML_STEP_RIGHT = 2,
  XML_STEP_LEFT = 3,
  XML_STEP_FCHILD = 4,
  XML_STEP_LCHILD = 5,
  XML_STEP_PARENT = 6,
  XML_STEP_TEST = 65,
  XML_STEP_DEPTH = 199,  // "?"
  XML_STEP_LEVEL = 200,  // "-"
  XML_STEP_UP = 201,     // "^"
};
constexpr int XML_PATTERN_STEPS = 64;
constexpr int XML_PATTERN_CONDITIONS = 64;
constexpr int XML_PATTERN_POOL = 2048;

struct xml_condition {
  xml_condition* next;
  const char* name;   // null: some attribute has the value
  const char* value;  // null: the attribute must exist
};

struct xml_step {
  uint8_t code;
  const char* name;  // tag name of the test, null for any
  xml_condition* conditions;
  xml_step* next;
};

struct xml_pattern {
  xml_step steps[XML_PATTERN_STEPS];
  xml_condition conditions[XML_PATTERN_CONDITIONS];
  char pool[XML_PATTERN_POOL];
  int nsteps, nconditions, used;
  xml_step* first;  // null: the pattern matches nothing
};

// Compiles `text` into `p`; false (and p->first null) for a pattern that
// yields no step, a malformed node test, or too many steps or conditions.
// Allocates nothing; cost linear in the text.
bool xml_pattern_compile(const char* text, xml_pattern* p);
// True when the cell passes the node test of `step`.
bool xml_pattern_test(const xml_step* step, const XmlNode* n);

// The first node the pattern reaches from the node alone, or from a range.
int32_t xml_match_path(int32_t node, const char* pattern, const xml_store* s);
int32_t xml_find_first_match(int32_t first, int32_t last, const char* pattern, const xml_store* s);
// The cell form of a find-first search from the node alone (the library
// calls read their request documents with it); null when none.
XmlNode* xml_match_cell(XmlNode* node, const char* pattern);
// An Enumeration (TYPE "InMemory XmlNodes") listing every node the pattern
// reaches from the range, once per path, in the order found; without
// children for a bad or empty pattern; 0 for a bad range or when it cannot
// be made.
// Collecting can cost time polynomial or exponential in the tree's size
// with several search steps; it uses no recursion.
int32_t xml_find_match(int32_t first, int32_t last, const char* pattern, xml_store* s);
// An Enumeration (TYPE "Enumeration") with a group e<level> per sibling
// chain holding elements named `name`, each an Enumeration (TYPE
// "InMemory XmlNodeId") of data elements e0, e1, ... with their ids; chains
// are visited from the node's chain down, depth first. At most `maximum`
// ids in all (0 for no limit); 0 and count 0 when none.
int32_t xml_find_sibling_sets(int32_t node, const char* name, int32_t maximum, int32_t* count, xml_store* s);
