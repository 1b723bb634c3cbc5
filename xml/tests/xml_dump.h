// A readable form of a forest for the tests: elements as
// name[attr=value](children), texts and instructions quoted.
#pragma once

#include <string>

#include "xml/xml_store.h"

inline std::string xml_dump(const XmlNode* n) {
  std::string out;
  for (; n; n = n->next) {
    if (!out.empty()) out += ",";
    if (n->kind & 16) {
      out += (n->kind == XML_PI ? "?" : "'") + std::string(n->text ? n->text : "") + (n->kind == XML_PI ? "" : "'");
      continue;
    }
    out += n->text;
    for (const XmlAttribute* a = n->attributes; a; a = a->next) out += std::string("[") + a->name + "=" + a->value + "]";
    if (n->first_child) out += "(" + xml_dump(n->first_child) + ")";
  }
  return out;
}
