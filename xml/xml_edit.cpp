// Moves, copies, setters, getters and data elements over the node store.
#include "xml/xml_edit.h"

#include <cstring>


namespace {

// Answers false for null, so callers can pass the result of a failed node lookup straight in.
// Otherwise bit 8 of the kind decides.
bool has_children_kind(const XmlNode* n) { return n && (n->kind & 8); }

// Copies `text` into buf with at most size - 1 bytes and a NUL.
void bounded_copy(char* buf, size_t size, const char* text) {
  // With no room even for the NUL the buffer is left untouched; this also keeps size - 1 below
  // from wrapping around.
  if (!size) return;
  size_t n = text ? std::strlen(text) : 0;
  // With size 4 and text "hello", n drops from 5 to 3 and the buffer ends up as "hel" plus the
  // NUL.
  if (n > size - 1) n = size - 1;
  // A null text has n == 0, so memcpy is not reached with a null source and the result is an empty
  // string.
  if (n) std::memcpy(buf, text, n);
  buf[n] = '\0';
}

// True when `t` is one of first..last or lies below one of them. The range
// is a run of siblings, so only the ancestor of `t` (or `t` itself) in the
// range's chain can be one of them: climb to it, then look along the range.
// Cost: the depth of `t` plus the length of the range.
bool inside_range(const XmlNode* t, const XmlNode* first, const XmlNode* last) {
  // Null for a top-level range; the climb below then stops at the root above `t`, which is
  // compared with the range like any other sibling.
  const XmlNode* parent = first->parent;
  const XmlNode* up = t;
  while (up && up->parent != parent) up = up->parent;
  // The climb ran off the top, so `t` is not below the range's parent. This is also the result
  // when `t` is that parent itself, which is why a range may be moved to another place under its
  // own parent.
  if (!up) return false;
  for (const XmlNode* n = first; n; n = n->next) {
    if (n == up) return true;
    // Siblings after `last` are not part of the range, so they remain valid targets.
    if (n == last) break;
  }
  return false;
}

// Links a lone chain first..last (no outer neighbours) at its place.
void attach(int mode, XmlNode* first, XmlNode* last, XmlNode* t) {
  // Modes 1 to 3 place the chain beside T and so share its parent, 5 and 6 place it under T, and 4
  // leaves the parent null. The caller must have checked the pair of mode and T with mode_allows,
  // because T is dereferenced here without a test.
  XmlNode* parent = nullptr;
  if (mode >= 1 && mode <= 3) parent = t->parent;
  if (mode == 5 || mode == 6) parent = t;
  // The parent is set on each node of the chain, not just its ends, since later climbs may start
  // from any of them.
  for (XmlNode* n = first;; n = n->next) {
    n->parent = parent;
    if (n == last) break;
  }
  // The two future neighbours are read from T's current links. In a move, detach must therefore
  // have run first: with A B C and B moved before C, detach joins A and C, and only then does
  // T->prev give A rather than B.
  XmlNode* before = nullptr;
  XmlNode* after = nullptr;
  switch (mode) {
    case 1: before = t->prev, after = t; break;
    case 2: before = t, after = t->next; break;
    case 3:
      // The end of T's chain: its parent knows it; a top-level chain is
      // walked.
      if (parent) {
        before = parent->last_child;
      } else {
        before = t;
        while (before->next) before = before->next;
      }
      break;
    case 5: after = t->first_child; break;
    case 6: before = t->last_child; break;
    default: return;  // 4: stays a chain of its own
  }
  // The outer links are joined on both sides. Where a neighbour is missing, the chain has become
  // the start or end of the parent's children, so first_child or last_child is updated instead.
  // Under an empty parent both are.
  first->prev = before;
  last->next = after;
  if (before)
    before->next = first;
  else if (parent)
    parent->first_child = first;
  if (after)
    after->prev = last;
  else if (parent)
    parent->last_child = last;
}

// Cuts first..last out as a lone chain, the form attach expects. The links inside the chain stay
// as they are. The neighbours and the parent's end pointers are repaired first, while the outer
// links are still at hand.
void detach(XmlNode* first, XmlNode* last) {
  XmlNode* before = first->prev;
  XmlNode* after = last->next;
  XmlNode* parent = first->parent;
  if (before) before->next = after;
  if (after) after->prev = before;
  if (parent) {
    if (!before) parent->first_child = after;
    if (!after) parent->last_child = before;
  }
  first->prev = nullptr;
  last->next = nullptr;
  // This loop relies on last->next having just been cleared; otherwise it would run on and strip
  // the parent from siblings that stay behind.
  for (XmlNode* n = first; n; n = n->next) n->parent = nullptr;
}

// Modes 1 to 3 need a target to stand beside, 4 must have none, and 5 and 6 need one whose kind
// can hold children. Other modes are refused, so attach sees only 1 to 6.
bool mode_allows(int mode, const XmlNode* t) {
  switch (mode) {
    case 1: case 2: case 3: return t != nullptr;
    case 4: return t == nullptr;
    case 5: case 6: return has_children_kind(t);
    default: return false;
  }
}

// Copies one node with its attributes but not its children. It is hung under `parent` only once
// complete, so on failure the half-built copy can be deleted alone and the tree above it is
// unchanged.
XmlNode* copy_cell(const XmlNode* src, XmlNode* parent, xml_store* to) {
  const char* text = src->text;
  XmlNode* c = xml_make_node(to, nullptr, src->kind, text, text ? std::strlen(text) : 0);
  if (!c) return nullptr;
  // The source's names are distinct: append without a search.
  XmlAttribute* last = nullptr;
  for (const XmlAttribute* a = src->attributes; a; a = a->next) {
    if (!(last = xml_attribute_append(to, c, last, a->name, a->value))) {
      xml_delete_range(to, c, c);
      return nullptr;
    }
  }
  if (parent) xml_append_child(parent, c);
  return c;
}

}  // namespace

// Copies first..last with everything below into `to` and returns the head of a lone top-level
// chain, or null. The walk is iterative, so deep trees do not use up the call stack.
XmlNode* xml_copy_chain(XmlNode* first, XmlNode* last, xml_store* to) {
  XmlNode* head = nullptr;
  XmlNode* tail = nullptr;
  for (XmlNode* top = first; top; top = top->next) {
    XmlNode* root = copy_cell(top, nullptr, to);
    if (!root) goto fail;
    if (tail) {
      tail->next = root;
      root->prev = tail;
    } else {
      head = root;
    }
    // Set before the descent, so that a failure further down deletes this unfinished tree along
    // with the finished ones.
    tail = root;
    // Walk the source below `top`; `c` is the copy of `n`.
    {
      const XmlNode* n = top;
      XmlNode* c = root;
      while (n) {
        if (n->first_child) {
          n = n->first_child;
          c = copy_cell(n, c, to);
          if (!c) goto fail;
          continue;
        }
        // Source and copy climb in step, which keeps `c` the copy of `n`. Stopping at `top` keeps
        // the walk from wandering into top's own siblings, which the outer loop handles.
        while (n != top && !n->next) {
          n = n->parent;
          c = c->parent;
        }
        if (n == top) break;
        n = n->next;
        // `n` is now the next sibling, so its copy goes under the parent of the previous copy.
        // That parent exists because `n` is below `top` here.
        c = copy_cell(n, c->parent, to);
        if (!c) goto fail;
      }
    }
    if (top == last) break;
  }
  return head;
fail:
  if (head) xml_delete_range(to, head, tail);
  return nullptr;
}

// Moves a range within one store and returns the id of its first node, or 0 on refusal. All checks
// come before detach, so a refused move changes nothing.
int32_t xml_link(int mode, int32_t first_id, int32_t last_id, int32_t target, const xml_store* s) {
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  XmlNode* t = nullptr;
  // A target of 0 means no target, which only mode 4 accepts; a nonzero id that cannot be resolved
  // is an error.
  if (target && !(t = xml_node(target, s))) return 0;
  if (!xml_range(first_id, last_id, s, &first, &last)) return 0;
  if (!mode_allows(mode, t)) return 0;
  // Hanging a range beside or below one of its own nodes would tie the tree into a loop.
  if (t && inside_range(t, first, last)) return 0;
  detach(first, last);
  attach(mode, first, last, t);
  return xml_node_id(first);
}

// Unlike a move, this needs no inside_range test: the copy is finished before it is attached, so a
// node may even be copied into itself. The target is looked up in `to`, the range in `from`.
int32_t xml_copy_link(int mode, int32_t first_id, int32_t last_id, int32_t target, const xml_store* from,
                      xml_store* to) {
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  XmlNode* t = nullptr;
  if (target && !(t = xml_node(target, to))) return 0;
  if (!xml_range(first_id, last_id, from, &first, &last)) return 0;
  if (!mode_allows(mode, t)) return 0;
  XmlNode* head = xml_copy_chain(first, last, to);
  if (!head) return 0;
  XmlNode* tail = head;
  while (tail->next) tail = tail->next;
  attach(mode, head, tail, t);
  return xml_node_id(head);
}

int xml_set_name(int32_t node, const char* name, xml_store* s) {
  XmlNode* n = xml_node(node, s);
  if (!has_children_kind(n) || !name) return -1;
  // The new string is obtained before the old one is released, so a failure leaves the name intact
  // and `name` may even point at the current text.
  const char* t = xml_intern(name, s);
  if (!t) return -1;
  xml_release(n->text, s);
  n->text = t;
  return 0;
}

int xml_set_data(int32_t node, const char* text, xml_store* s) {
  XmlNode* n = xml_node(node, s);
  if (!n || !(n->kind & 16) || !text) return -1;
  const char* t = xml_intern(text, s);
  if (!t) return -1;
  xml_release(n->text, s);
  n->text = t;
  return 0;
}

int xml_set_attribute(int32_t node, const char* name, const char* value, xml_store* s) {
  return xml_attribute_set(s, xml_node(node, s), name, value);
}

// Deleting an attribute that is not there still returns 0; -1 is kept for an unsuitable node or a
// null name.
int xml_delete_attribute(int32_t node, const char* name, xml_store* s) {
  XmlNode* n = xml_node(node, s);
  if (!has_children_kind(n) || !name) return -1;
  XmlAttribute* before = nullptr;
  for (XmlAttribute* a = n->attributes; a; before = a, a = a->next) {
    if (std::strcmp(a->name, name) == 0) {
      (before ? before->next : n->attributes) = a->next;
      xml_attribute_free(s, a);
      break;
    }
  }
  return 0;
}

int xml_get_name(int32_t node, char* buf, size_t size, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!has_children_kind(n)) return -1;
  bounded_copy(buf, size, n->text);
  return 0;
}

// Appends the text of `top`, or of the data nodes below it in document order, at out[*at] and
// advances *at. The return value is the full length even when the output is cut or `out` is null,
// so one walk serves both copying and measuring. With a buffer, *at must be below `size` on entry,
// as the NUL is written there.
size_t xml_collect_data(const XmlNode* top, char* out, size_t size, size_t* at) {
  size_t total = 0;
  auto add = [&](const char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    total += n;
    if (!out || !size) return;
    // One byte is held back for the NUL. With size 8 and *at 5 there is room for 2 more bytes; at
    // 7 there is none, and later text only adds to the total.
    size_t room = *at < size - 1 ? size - 1 - *at : 0;
    size_t k = n < room ? n : room;
    std::memcpy(out + *at, text, k);
    *at += k;
  };
  if (top->kind & 16) {
    add(top->text);
  } else {
    const XmlNode* n = top->first_child;
    while (n) {
      if (n->kind & 16) add(n->text);
      if ((n->kind & 8) && n->first_child) {
        n = n->first_child;
        continue;
      }
      while (n != top && !n->next) n = n->parent;
      if (n == top) break;
      n = n->next;
    }
  }
  if (out && size) out[*at] = '\0';
  return total;
}

int xml_get_data(int32_t node, char* buf, size_t size, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!n || !size) return -1;
  size_t at = 0;
  xml_collect_data(n, buf, size, &at);
  return 0;
}

int32_t xml_get_data_length(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!n) return -1;
  size_t at = 0;
  size_t len = xml_collect_data(n, nullptr, 0, &at);
  // The length leaves out the NUL and is capped at the largest int32_t, so it cannot turn negative
  // and look like the error value.
  return len > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(len);
}

int xml_get_type(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!n) return -1;
  switch (n->kind) {
    case XML_TEXT: return 1;
    case XML_ELEMENT: return 2;
    case XML_DOCTYPE: return 3;
    case XML_PI: return 4;
    default: return -1;
  }
}

int xml_get_attribute(int32_t node, const char* name, char* buf, size_t size, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!has_children_kind(n) || !name) return -1;
  const char* v = xml_attribute_find(n, name);
  if (!v) return -1;
  bounded_copy(buf, size, v);
  return 0;
}

int xml_get_attribute_name(int32_t node, int position, char* buf, size_t size, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  if (!has_children_kind(n)) return -1;
  // Positions count from 1, and anything lower is taken as 1. Position 3 takes two steps along the
  // list; running past its end returns -1.
  if (position < 1) position = 1;
  const XmlAttribute* a = n->attributes;
  for (int i = 1; a && i < position; i++) a = a->next;
  if (!a) return -1;
  bounded_copy(buf, size, a->name);
  return 0;
}

int32_t xml_get_parent(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return n ? xml_node_id(n->parent) : 0;
}
int32_t xml_get_first_child(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return has_children_kind(n) ? xml_node_id(n->first_child) : 0;
}
int32_t xml_get_last_child(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return has_children_kind(n) ? xml_node_id(n->last_child) : 0;
}
int32_t xml_get_right_sibling(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return n ? xml_node_id(n->next) : 0;
}
int32_t xml_get_left_sibling(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return n ? xml_node_id(n->prev) : 0;
}

int32_t xml_count_attributes(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  int32_t k = 0;
  if (has_children_kind(n))
    for (const XmlAttribute* a = n->attributes; a; a = a->next) k++;
  return k;
}
namespace {
// Nodes of a chain from `c` on, following `next` or `prev`.
int32_t chain_length(const XmlNode* c, bool forward) {
  int32_t k = 0;
  for (; c; c = forward ? c->next : c->prev) k++;
  return k;
}
}  // namespace

int32_t xml_count_children(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return has_children_kind(n) ? chain_length(n->first_child, true) : 0;
}
int32_t xml_count_right_siblings(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return n ? chain_length(n->next, true) : 0;
}
int32_t xml_count_left_siblings(int32_t node, const xml_store* s) {
  const XmlNode* n = xml_node(node, s);
  return n ? chain_length(n->prev, false) : 0;
}
int32_t xml_count_siblings(int32_t node, const xml_store* s) {
  // The node itself is not counted: the middle one of three siblings gives 1 + 1 = 2.
  return xml_count_left_siblings(node, s) + xml_count_right_siblings(node, s);
}

int32_t xml_new_data_element(const char* name, const char* text, int32_t parent, xml_store* s) {
  int32_t e = xml_new_element(name, parent, s);
  if (!e) return 0;
  // A null text still gets an empty text node. If that node cannot be made, the new element is
  // removed again so that no half-finished one stays in the tree.
  if (!xml_new_text(text ? text : "", e, s)) {
    xml_delete_node(e, e, s);
    return 0;
  }
  return e;
}

// Replaces the content of a child element called `name` with `text`, or adds such an element when
// none matches. Returns -1 for bad arguments and -2 when a string or node could not be made.
int xml_rewrite_data_element(int32_t node, const char* name, const char* text, xml_store* s) {
  XmlNode* n = xml_node(node, s);
  if (!n || !name || !text) return -1;
  bool matched = false;
  for (XmlNode* c = n->first_child; c; c = c->next) {
    if (c->kind != XML_ELEMENT || std::strcmp(c->text, name) != 0) continue;
    matched = true;
    if (!c->first_child) return xml_make_node(s, c, XML_TEXT, text, std::strlen(text)) ? 0 : -2;
    XmlNode* kept = nullptr;
    XmlNode* k = c->first_child;
    while (k) {
      // Read ahead of time, because `k` may be deleted in this pass.
      XmlNode* next = k->next;
      // The first text child is reused with the new string; the other children, later text nodes
      // included, are deleted.
      if (!kept && k->kind == XML_TEXT) {
        const char* t = xml_intern(text, s);
        if (!t) return -2;
        xml_release(k->text, s);
        k->text = t;
        kept = k;
      } else {
        xml_delete_range(s, k, k);
      }
      k = next;
    }
    // The element had children but no text node among them, so all were deleted and a fresh text
    // node is added.
    if (!kept && !xml_make_node(s, c, XML_TEXT, text, std::strlen(text))) return -2;
  }
  if (matched) return 0;
  return xml_new_data_element(name, text, node, s) ? 0 : -2;
}

int xml_get_data_element(int32_t node, const char* name, char* buf, size_t size, const xml_store* s) {
  // Cleared up front, so the caller finds an empty string on the error returns as well.
  if (size) buf[0] = '\0';
  const XmlNode* n = xml_node(node, s);
  if (!n || !n->first_child || !name) return -1;
  bool matched = false;
  size_t at = 0;
  for (const XmlNode* c = n->first_child; c; c = c->next) {
    if (c->kind != XML_ELEMENT || std::strcmp(c->text, name) != 0) continue;
    matched = true;
    // `at` carries over between matches, so the data of several elements with this name is joined:
    // "ab" and "cd" give "abcd", cut to fit the buffer.
    xml_collect_data(c, buf, size, &at);
  }
  // A matching element without data still counts as found and gives 0 with an empty string.
  return matched ? 0 : -1;
}
