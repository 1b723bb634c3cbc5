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
