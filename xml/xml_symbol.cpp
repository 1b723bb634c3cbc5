// Element values into 4GL variables.
#include "xml/xml_symbol.h"

#include <cstring>

#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_assign.h"
#include "xml/xml_value.h"

// Describes a variable by kind, storage, element size and dimensions, and uses that shape to store
// a node's value into it. xml_node_to_symbol settles the node and the shape before it writes, then
// leaves the conversion to xml_read_values. A refused shape may be partly filled, so go by the
// returned bool.
bool xml_symbol_shape(const symbol* v, xml_shape* out) {
  *out = xml_shape{};
  void* address = nullptr;
  int32_t length = 0;
  if (!v || symbol_value_span(v, &address, &length) < 0) return false;
  int base = int(v->flags & 7);
  if (base != XML_KIND_LONG && base != XML_KIND_DOUBLE && base != XML_KIND_STRING) return false;
  out->kind = base;
  out->data = static_cast<char*>(address);
  if (!(v->flags & SYMF_ARRAY)) {
    out->elsize = base == XML_KIND_LONG ? 4 : base == XML_KIND_DOUBLE ? 8 : length;
    out->count = 1;
    return true;
  }
  int n = get_array_dims(v, out->sizes);
  if (base == XML_KIND_STRING) {
    // The last dimension of a string array is its text length: sizes {3, 10} become three elements
    // of 10 bytes. Without a dimension there is no length to take.
    if (n < 1) return false;
    out->elsize = out->sizes[--n];
  } else {
    out->elsize = base == XML_KIND_LONG ? 4 : 8;
  }
  out->ndims = n;
  int64_t count = 1;
  for (int i = 0; i < n; i++) count *= out->sizes[i];
  if (n < 1 || count <= 0 || count > INT32_MAX) return false;
  out->count = int32_t(count);
  return true;
}

int xml_node_to_symbol(symbol* v, int32_t node, int column_type, const xml_store* s) {
  if (!node) return -1;
  const XmlNode* n = xml_node(node, s);
  xml_shape shape;
  if (!n || !xml_symbol_shape(v, &shape)) return -1;
  int type = xml_column_data_type(column_type);
  int kind = shape.kind;
  if (kind == XML_KIND_STRING && (v->flags & SYMF_FIXED)) kind |= XML_BLANKS;
  int32_t stored;
  if (shape.ndims > 0) {
    if (!(n->kind & 8) || !n->first_child) return -1;
    stored = xml_read_values(n->first_child, shape.ndims, shape.sizes, type, shape.data, shape.elsize, shape.count,
                             kind);
  } else {
    stored = xml_read_values(n, 0, nullptr, type, shape.data, shape.elsize, 1, kind);
    // A scalar string ends by the fixed-string rule of its variable.
    if (stored > 0 && kind == XML_KIND_STRING)
      fill_string_tail(v, int32_t(strnlen(shape.data, size_t(shape.elsize))));
  }
  return stored > 0 ? 0 : -1;
}
