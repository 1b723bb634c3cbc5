// Conversion between element values and 4GL variables: the body of
// xmlnodetosymbol, and the value kind and shape of a variable that the
// library calls share.
#pragma once

#include <cstdint>

#include "logic/mir/mir/mr_symbol.h"
#include "xml/xml_store.h"

constexpr int XML_MAX_DIMS = 3;

// The shape of a variable as read values and write values see it: kind 1,
// 2 or 4 (0 for any other variable), its storage, the element size, the
// dimensions less a string array's length, and the element count.
struct xml_shape {
  int kind;
  char* data;
  int32_t elsize;
  int ndims;
  int32_t sizes[OBJ_MAX_DIMS_SYMBOL];
  int32_t count;
};
bool xml_symbol_shape(const symbol* v, xml_shape* out);

// Stores the node's value (for an array variable: its children's values)
// into the variable, converted by the data type of the dictionary column
// type. 0 when one byte or more was stored, else -1 (a node id 0, a bad
// node, an array node without children, an index outside its dimension,
// or a variable of another kind).
int xml_node_to_symbol(symbol* v, int32_t node, int column_type, const xml_store* s);
