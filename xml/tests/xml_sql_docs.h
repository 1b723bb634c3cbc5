// What the XML SQL request tests read back from a request's document: the
// cursor element and its attributes, the tuples after the request, the
// messages of its error document.
#pragma once

#include <cstring>
#include <string>

#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_store.h"

namespace xml_sql_docs {

inline const char* attr(XmlNode* n, const char* name) {
  const char* v = xml_attribute_find(n, name);
  return v ? v : "-";
}
inline XmlNode* cursor_of(XmlNode* req) {
  for (XmlNode* c = req->first_child; c; c = c->next)
    if (std::strcmp(c->text, "cursor") == 0) return c;
  return nullptr;
}
inline int tuples(XmlNode* req) {
  int n = 0;
  for (XmlNode* c = req->parent->first_child; c; c = c->next) n += std::strcmp(c->text, "tuple") == 0;
  return n;
}
// The messages of the error element after the request, "|"-separated.
inline std::string error_of(XmlNode* req) {
  XmlNode* e = req->next;
  if (!e || std::strcmp(e->text, "error") != 0) return "";
  std::string out;
  for (XmlNode* el = e->first_child; el; el = el->next) {
    if (!out.empty()) out += "|";
    out += el->first_child ? el->first_child->text : "";
  }
  return out;
}
// Drops everything after the request, so that the next page is counted alone.
inline void clear_tuples(XmlNode* req) {
  XmlNode* n = req->parent->first_child;
  while (n) {
    XmlNode* next = n->next;
    if (n != req) xml_delete_range(xml_node_store(n), n, n);
    n = next;
  }
}

}  // namespace xml_sql_docs
