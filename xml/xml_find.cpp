// Name searches, enumerations and the range comparison.
#include "xml/xml_find.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "xml/xml_edit.h"

namespace {

bool named(const XmlNode* n, const char* name) { return (n->kind & 8) && n->text && std::strcmp(n->text, name) == 0; }

// Next node of a depth-first walk below `top` (top's siblings excluded).
XmlNode* next_in_tree(XmlNode* n, const XmlNode* top) {
  if ((n->kind & 8) && n->first_child) return n->first_child;
  while (n != top && !n->next) n = n->parent;
  return n == top ? nullptr : n->next;
}

bool same_attributes(const XmlNode* a, const XmlNode* b) {
  const XmlAttribute* x = a->attributes;
  const XmlAttribute* y = b->attributes;
  for (; x && y; x = x->next, y = y->next)
    if (std::strcmp(x->name, y->name) != 0 || std::strcmp(x->value, y->value) != 0) return false;
  return !x && !y;
}

bool same_text(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

XmlNode* xml_find_element(XmlNode* top, const char* name) {
  for (XmlNode* n = top; n; n = next_in_tree(n, top))
    if (named(n, name)) return n;
  return nullptr;
}

int32_t xml_find_first(int32_t first_id, int32_t last_id, const char* name, const xml_store* s) {
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  if (!name || !xml_range(first_id, last_id, s, &first, &last)) return 0;
  for (XmlNode* n = first; n; n = n->next) {
    if (XmlNode* f = xml_find_element(n, name)) return xml_node_id(f);
    if (n == last) break;
  }
  return 0;
}

int32_t xml_find_nodes(int32_t node, const char* name, int32_t maximum, int32_t* count, xml_store* s) {
  if (count) *count = 0;
  XmlNode* top = node ? xml_node(node, s) : nullptr;
  if (!top || !name) return 0;
  int32_t found = 0, list = 0;
  for (XmlNode* n = top; n && (maximum <= 0 || found < maximum); n = next_in_tree(n, top)) {
    if (!named(n, name)) continue;
    if (!list) {
      list = xml_new_element("Enumeration", 0, s);
      if (!list || xml_set_attribute(list, "TYPE", "InMemory XmlNodes", s) != 0) break;
    }
    char e[24], id[16];
    std::snprintf(e, sizeof e, "e%d", found);
    std::snprintf(id, sizeof id, "%d", xml_node_id(n));
    if (!xml_new_data_element(e, id, list, s)) {
      xml_delete_node(list, list, s);
      return 0;
    }
    found++;
  }
  if (!found) {
    if (list) xml_delete_node(list, list, s);
    return 0;
  }
  if (count) *count = found;
  return list;
}

int xml_compare_ranges(int32_t first1, int32_t last1, int32_t first2, int32_t last2, int depth, int flags,
                       const xml_store* s) {
  XmlNode *a0, *a1, *b0, *b1;
  if (!xml_range(first1, last1, s, &a0, &a1) || !xml_range(first2, last2, s, &b0, &b1)) return -1;
  if (depth < 1) depth = 99999;
  // Pending pairs of chains: the order of the work does not change the
  // answer, only how soon a difference is met.
  struct chains {
    XmlNode *a, *a_end, *b, *b_end;
    int depth;
  };
  std::vector<chains> work{{a0, a1, b0, b1, depth}};
  while (!work.empty()) {
    chains c = work.back();
    work.pop_back();
    XmlNode* x = c.a;
    XmlNode* y = c.b;
    for (;;) {
      if (!x || !y) {
        if (x != y) return 1;
        break;
      }
      if (x->kind != y->kind) return 1;
      if (x->kind & 16) {
        if (!(flags & 1) && !same_text(x->text, y->text)) return 1;
      } else {
        if (!same_text(x->text, y->text)) return 1;
        if (!(flags & 2) && !same_attributes(x, y)) return 1;
        if (c.depth >= 2) {
          if (!x->first_child != !y->first_child) return 1;
          if (x->first_child) work.push_back({x->first_child, x->last_child, y->first_child, y->last_child, c.depth - 1});
        }
      }
      bool end_x = x == c.a_end, end_y = y == c.b_end;
      if (end_x || end_y) {
        if (end_x != end_y) return 1;
        break;
      }
      x = x->next;
      y = y->next;
    }
  }
  return 0;
}
