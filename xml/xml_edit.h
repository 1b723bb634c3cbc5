// Editing, copying and reading node trees: the six link modes, deep copies
// into any store, setters, getters, counts and the data-element helpers.
// Every id is checked (and, with a store, must belong to it); a failure
// changes nothing. Node results are ids (0 on failure); the others 0 or -1.
// Copies and the character-data walk use no recursion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_store.h"

enum : int {
  XML_LINK_INSERT = 1,
  XML_LINK_ADD = 2,
  XML_LINK_APPEND = 3,
  XML_LINK_UNLINK = 4,
  XML_LINK_INSERT_CHILD = 5,
  XML_LINK_APPEND_CHILD = 6,
};

// Moves the range first..last by `mode` relative to `target`; the first
// node of the moved range, or 0.
int32_t xml_link(int mode, int32_t first, int32_t last, int32_t target, const xml_store* s);
// Copies the range from store `from` into store `to` by `mode`; the first
// node of the copy, or 0. The target (when given) must be of `to`.
int32_t xml_copy_link(int mode, int32_t first, int32_t last, int32_t target, const xml_store* from, xml_store* to);
// The cell form of a deep copy of one range into `to`, as a lone chain.
XmlNode* xml_copy_chain(XmlNode* first, XmlNode* last, xml_store* to);

int xml_set_name(int32_t node, const char* name, xml_store* s);
int xml_set_data(int32_t node, const char* text, xml_store* s);
int xml_set_attribute(int32_t node, const char* name, const char* value, xml_store* s);
int xml_delete_attribute(int32_t node, const char* name, xml_store* s);

// Copies cut at size - 1 bytes and end with a NUL (size > 0).
int xml_get_name(int32_t node, char* buf, size_t size, const xml_store* s);
int xml_get_data(int32_t node, char* buf, size_t size, const xml_store* s);
int32_t xml_get_data_length(int32_t node, const xml_store* s);
int xml_get_type(int32_t node, const xml_store* s);
int xml_get_attribute(int32_t node, const char* name, char* buf, size_t size, const xml_store* s);
int xml_get_attribute_name(int32_t node, int position, char* buf, size_t size, const xml_store* s);
int32_t xml_get_parent(int32_t node, const xml_store* s);
int32_t xml_get_first_child(int32_t node, const xml_store* s);
int32_t xml_get_last_child(int32_t node, const xml_store* s);
int32_t xml_get_right_sibling(int32_t node, const xml_store* s);
int32_t xml_get_left_sibling(int32_t node, const xml_store* s);
int32_t xml_count_attributes(int32_t node, const xml_store* s);
int32_t xml_count_children(int32_t node, const xml_store* s);
int32_t xml_count_siblings(int32_t node, const xml_store* s);
int32_t xml_count_right_siblings(int32_t node, const xml_store* s);
int32_t xml_count_left_siblings(int32_t node, const xml_store* s);

int32_t xml_new_data_element(const char* name, const char* text, int32_t parent, xml_store* s);
int xml_rewrite_data_element(int32_t node, const char* name, const char* text, xml_store* s);
int xml_get_data_element(int32_t node, const char* name, char* buf, size_t size, const xml_store* s);

// The character data below a cell, appended to `out` from `*at` (cut at
// size - 1, always NUL-terminated); returns the full length it would have.
size_t xml_collect_data(const XmlNode* n, char* out, size_t size, size_t* at);
