// XML SQL result documents: the layout tree of a request, the binding of
// result columns to it, the tuples written per fetched row, the metadata
// element, and the request's error document.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/tz/tz.h"
#include "xml/xml_edit.h"
#include "xml/xml_sql.h"
#include "xml/xml_value.h"

// Builds the XML result of a request. Layout elements become a tree of entries, xmlsql_bind_layout
// ties the columns to entries, and xsNewTuple gives the entries their elements for a row.
// xmlsql_put_column calls xsNewTuple when the first value of a row arrives, then writes the text
// below the entry's element. The functions that write share xs_req, which holds the store, the
// dataset, the error element and the current output, so xs_request_begin has to run first. After
// an error xs_req.failed is set, and xmlsql_put_column writes no further values.
xs_request xs_req;

// The whole state is replaced, so an error or a failed flag of an earlier request can't leak into
// this one. A null store is accepted: errors then set the failed flag but leave no text.
void xs_request_begin(xml_store* store, XmlNode* dataset) {
  xs_req = xs_request{};
  xs_req.store = store;
  xs_req.dataset = dataset;
}

// ---- the error document ----

void xmlsql_error_text(const char* text) {
  // Set before the store is tested, so callers see the failure even when there is no document to
  // put the text in.
  xs_req.failed = true;
  if (!xs_req.store) return;
  if (!text || !*text) text = "Undocumented error (can be a result of other errors)";
  // The error element is made at the first message and has no parent yet; later messages add an
  // elem to the same element. xmlsql_execute links it into the document at the end.
  if (!xs_req.error) {
    xs_req.error = xml_make_node(xs_req.store, nullptr, XML_ELEMENT, "error", 5);
    if (!xs_req.error) return;
    xml_attribute_set(xs_req.store, xs_req.error, "TYPE", "Enumeration");
  }
  xml_new_data_element("elem", text, xml_node_id(xs_req.error), xs_req.store);
}

void xmlsql_error(const char* fmt, ...) {
  // A longer message is cut at 4095 characters, as vsnprintf keeps the last byte for the
  // terminator.
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  xmlsql_error_text(buf);
}

// ---- the layout tree ----

namespace {

// Searches depth first: an entry, then its children, then its next sibling, so the first match in
// document order wins. `kind` is a mask and one shared bit is enough. Constructor entries don't
// match by name, but their children are searched.
XSLayout* find_in(XSLayout* e, const std::string& name, uint32_t kind) {
  for (; e; e = e->next.get()) {
    if ((e->flags & kind) && !(e->flags & XS_CONSTRUCTOR) && e->name == name) return e;
    if (XSLayout* f = find_in(e->child.get(), name, kind)) return f;
  }
  return nullptr;
}

// Appends an entry to a sibling list.
XSLayout* append(std::unique_ptr<XSLayout>* list, std::unique_ptr<XSLayout> e) {
  while (*list) list = &(*list)->next;
  *list = std::move(e);
  // The loop stopped at the empty slot that now owns the entry. The returned pointer stays good
  // while the tree lives, because moving a unique_ptr doesn't move the object.
  return list->get();
}

// Holds what stays the same during the recursion of read. `roots` is the whole tree, searched for
// names already present, while the `list` argument of read is the place where new entries go.
// `mode` carries the XS_PLAIN and XS_ASSOC bits of the enclosing entry and is 0 for a top cursor.
struct builder {
  std::unique_ptr<XSLayout>* roots;
  uint32_t mode;
  bool top_cursor;
  bool* nested;

  // Reads the elements from `n` on into `list`; false after an error.
  bool read(XmlNode* n, std::unique_ptr<XSLayout>* list, int level) {
    // Levels count from 0, so elements may stand on levels 0 to XS_LAYOUT_DEPTH - 1. Going one
    // level further is fine as long as no element is there, which lets the deepest leaves pass.
    if (level >= XS_LAYOUT_DEPTH && has_element(n)) {
      // The walks over a layout follow its depth; a tree built by a program
      // can be deeper than any document the reader accepts.
      xmlsql_error("Layout nested deeper than %d levels", XS_LAYOUT_DEPTH);
      return false;
    }
    for (; n; n = n->next) {
      if (!(n->kind & XML_ELEMENT) || !n->text || !*n->text) continue;
      uint32_t flags = XS_TABLE;
      // XS_TOP makes xsNewTuple wrap the entry in tuple and old. The first level gets it unless
      // the enclosing entry is plain; rows then go in without the wrapping.
      if (!(mode & XS_PLAIN) && level == 0) flags |= XS_TOP;
      std::string href;
      const char* type = xml_attribute_find(n, "type");
      if (type && std::strcmp(type, "constructor") == 0) {
        const char* h = xml_attribute_find(n, "href");
        if (!h) {
          xmlsql_error("Missing href attribute in constructor-tag");
          return false;
        }
        // Only a reference within the request is accepted. "#c1" is stored as "c1", the form that
        // find_constructor compares with the constructor's id.
        if (h[0] != '#') {
          xmlsql_error("href attribute (%s) not correct", h);
          return false;
        }
        // Replaces the flags instead of adding to them, so a constructor entry has neither
        // XS_TABLE nor XS_TOP.
        flags = XS_CONSTRUCTOR;
        href = h + 1;
        *nested = true;
      } else if (type && std::strcmp(type, "alias") == 0) {
        flags = XS_ALIAS;
      }
      const char* rel = xml_attribute_find(n, "relation");
      bool assoc = (mode & XS_ASSOC) || (rel && std::strcmp(rel, "association") == 0);
      XSLayout* entry = nullptr;
      if (assoc) {
        // A top cursor has no outer row to hold the link, so its first level can't be an
        // association; the first level of a nested cursor can.
        if (top_cursor && level == 0) {
          xmlsql_error("Association relation not allowed in top-level");
          return false;
        }
        if (flags & XS_CONSTRUCTOR) {
          entry = new_entry(list, n->text, XS_CONSTRUCTOR | XS_ASSOC, href);
        } else if ((entry = find_in(roots->get(), n->text, flags & (XS_TABLE | XS_ALIAS)))) {
          // A name already in the tree is turned into an association in place, not entered twice.
          // XS_TOP may stay set, as xsNewTuple tests XS_ASSOC first.
          entry->flags = (entry->flags & ~XS_PLAIN) | XS_ASSOC;
        } else {
          entry = new_entry(list, n->text, flags | XS_ASSOC, href);
        }
        if (top_cursor && n->first_child && has_element(n->first_child)) {
          xmlsql_error("Child tags are not permitted for association relation");
          return false;
        }
      } else if (!(flags & XS_CONSTRUCTOR) && (entry = find_in(roots->get(), n->text, flags & (XS_TABLE | XS_ALIAS)))) {
        // reused: its children join its own list
      } else {
        entry = new_entry(list, n->text, (flags & XS_CONSTRUCTOR) ? flags : flags | XS_PLAIN, href);
      }
      if (!read(n->first_child, &entry->child, level + 1)) return false;
    }
    return true;
  }

  // Uses the same test as the loop in read, so text between tags and nameless nodes don't count as
  // child tags or as a further level.
  static bool has_element(const XmlNode* n) {
    for (; n; n = n->next)
      if ((n->kind & XML_ELEMENT) && n->text && *n->text) return true;
    return false;
  }

  XSLayout* new_entry(std::unique_ptr<XSLayout>* list, const char* name, uint32_t flags, const std::string& href) {
    auto e = std::make_unique<XSLayout>();
    e->name = name;
    e->flags = flags;
    e->href = href;
    return append(list, std::move(e));
  }
};

}  // namespace

XSLayout* xs_find_entry(XSLayout* roots, const std::string& name, uint32_t kind) { return find_in(roots, name, kind); }

// A null `enclosing` means the layout of a top cursor. `nested` tells the caller whether a
// constructor was met, and may be null. The result is null after an error, and a list without
// named elements counts as an error too.
std::unique_ptr<XSLayout> xmlsql_build_layout(XmlNode* first, const XSLayout* enclosing, bool* nested) {
  std::unique_ptr<XSLayout> roots;
  bool dummy = false;
  if (!nested) nested = &dummy;
  *nested = false;
  builder b{&roots, enclosing ? (enclosing->flags & (XS_PLAIN | XS_ASSOC)) : 0u, enclosing == nullptr, nested};
  if (!b.read(first, &roots, 0)) return nullptr;  // the tree is freed with `roots`
  if (!roots) xmlsql_error("Internal memory problems");
  return roots;
}

// ---- binding the columns ----

bool xmlsql_bind_layout(xmlsql_column* columns, std::unique_ptr<XSLayout>* root) {
  for (xmlsql_column* c = columns; c; c = c->next) {
    std::string name;
    uint32_t kind;
    if (c->kind == XS_COL_TABLE) {
      // The offset is where the column part starts, and the character before it is the separator.
      // With "abc.def" and offset 4, substr(0, 3) gives the table "abc", and xmlsql_put_column
      // later takes "def" from position 4. Offset 0 means the whole name is the table.
      name = c->name.substr(0, c->offset ? c->offset - 1 : c->name.size());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      kind = XS_TABLE;
    } else if (c->kind == XS_COL_VALUE) {
      name = c->name;
      // A value column has no table, so it binds to an alias entry of its own name and its text
      // goes straight into that entry's element.
      kind = XS_ALIAS;
    } else {
      continue;
    }
    XSLayout* e = find_in(root->get(), name, kind);
    if (!e) {
      auto n = std::make_unique<XSLayout>();
      n->name = name;
      n->flags = kind | XS_PLAIN;
      if (*root) {
        // A table or alias that the layout doesn't mention is put below the first root, inside
        // that root's tuple. Later columns of the same name find it through find_in, so it is
        // added once.
        e = append(&(*root)->child, std::move(n));
      } else {
        // Without any layout the first bound column supplies the root, which needs XS_TOP to get
        // its tuple.
        n->flags |= XS_TOP;
        e = append(root, std::move(n));
      }
    }
    if (!e) {
      xmlsql_error("Internal memory problems");
      return false;
    }
    c->entry = e;
  }
  return true;
}

// Frees the list in a loop, not by recursion. `own` holds the node until the end of the pass, so
// c->next is read before the node goes.
void xs_free_columns(xmlsql_column* c) {
  while (c) {
    std::unique_ptr<xmlsql_column> own(c);
    c = c->next;
  }
}

// ---- the tuples ----

namespace {

XmlNode* new_element(const char* name, XmlNode* parent) {
  XmlNode* e = xml_make_node(xs_req.store, parent, XML_ELEMENT, name, std::strlen(name));
  if (!e) xmlsql_error("xmlNewElement(%s) failed", name);
  return e;
}

// tuple (with "id" when given), old and the entry's element under `parent`.
XmlNode* NewTuple(const char* name, const char* id, XmlNode* parent) {
  XmlNode* t = xml_make_node(xs_req.store, parent, XML_ELEMENT, "tuple", 5);
  XmlNode* inner = nullptr;
  // Returns the innermost element, where the values go, not the tuple itself.
  if (t && (!id || xml_attribute_set(xs_req.store, t, "id", id) == 0)) {
    XmlNode* old = xml_make_node(xs_req.store, t, XML_ELEMENT, "old", 3);
    if (old) inner = xml_make_node(xs_req.store, old, XML_ELEMENT, name, std::strlen(name));
  }
  // A tuple that was only partly made is deleted with its contents, so no half tuple stays in the
  // dataset.
  if (!inner) {
    if (t) xml_delete_range(xs_req.store, t, t);
    xmlsql_error("NewTuple(%s) failed", name);
  }
  return inner;
}

}  // namespace

// Sets `element` in the entries for one row, parents before children, since a child is made inside
// its parent's element. The pointers hold for this row and are replaced at the next one.
bool xsNewTuple(XSLayout* entries, XmlNode* parent) {
  for (XSLayout* e = entries; e; e = e->next.get()) {
    if (e->flags & XS_CONSTRUCTOR) {
      // A constructor has no element of its own: the rows of its nested cursor are written
      // directly into the parent.
      e->element = parent;
    } else if (e->flags & XS_ASSOC) {
      char id[16];
      // One number ties the link to its tuple. If the counter stood at 4, the link gets href "#5"
      // and the tuple gets id "5".
      std::snprintf(id, sizeof id, "%d", ++xs_req.href_counter);
      XmlNode* link = new_element(e->name.c_str(), parent);
      if (!link) return false;
      char href[20];
      std::snprintf(href, sizeof href, "#%s", id);
      xml_attribute_set(xs_req.store, link, "href", href);
      // The tuple goes beside the row's tuple, under the parent of the current output; only the
      // link stands at the entry's place.
      e->element = NewTuple(e->name.c_str(), id, xs_req.out ? xs_req.out->parent : parent);
    } else if (e->flags & XS_TOP) {
      e->element = NewTuple(e->name.c_str(), nullptr, parent);
    } else {
      e->element = new_element(e->name.c_str(), parent);
    }
    if (!e->element) return false;
    if (!xsNewTuple(e->child.get(), e->element)) return false;
  }
  return true;
}

// ---- values ----

namespace {

uint32_t be32(const uint8_t* p) { return al_get_be32(p); }

// Puts the bytes together from the last to the first, so the result doesn't depend on the
// machine's byte order. Six zero bytes followed by F0 3F give 3FF0000000000000, which is 1.0.
double le_double(const uint8_t* p) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; i--) u = u << 8 | p[i];
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

float le_float(const uint8_t* p) {
  // The casts come before the shifts, as a byte of 80 or more shifted by 24 would overflow an int.
  // The bytes 00 00 80 3F give 1.0.
  uint32_t u = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// The text of one value; false when it writes nothing. -1 for an illegal
// type (reported by the caller).
int value_text(int type, const uint8_t* p, int32_t size, const xmlsql_fetch_info* info, std::string* out) {
  char buf[400];
  int digits = info && info->digits ? info->digits : 6;
  switch (type) {
    case 0: return 0;
    case 1: case 11:
      // Zero counts as empty for the number types here, so such a column gets no element in the
      // row.
      if (size < 1 || p[0] == 0) return 0;
      std::snprintf(buf, sizeof buf, "%d", int(p[0]));
      break;
    case 2: {
      if (size < 2) return 0;
      // Whole numbers come high byte first, unlike the floating types below. FF FE is read as
      // 65534 and becomes -2 through the cast.
      int16_t v = int16_t(uint16_t(p[0] << 8 | p[1]));
      if (v == 0) return 0;
      std::snprintf(buf, sizeof buf, "%d", int(v));
      break;
    }
    case 3: case 9: case 10: case 12: {
      if (size < 4) return 0;
      int32_t v = int32_t(be32(p));
      if (v == 0) return 0;
      std::snprintf(buf, sizeof buf, "%d", v);
      break;
    }
    case 4: {
      if (size < 4) return 0;
      double v = le_float(p);
      if (v == 0) return 0;
      // The rounding takes at most 6 digits while al_dtoa still gets the full number: with digits
      // 8, 6 is passed here and 8 below.
      v = al_round6(v, digits > 6 ? 6 : digits, 0);  // the engine gives no rounding mode
      if (al_dtoa(v, buf, sizeof buf, digits) < 0) return 0;
      break;
    }
    case 5: {
      if (size < 8) return 0;
      double v = le_double(p);
      if (v == 0) return 0;
      if (al_dtoa(v, buf, sizeof buf, digits) < 0) return 0;
      break;
    }
    case 6: case 14: {
      // Trailing blanks and null bytes are cut, so "AB" padded to 4 bytes gives 2 and a blank
      // field writes nothing. The text goes to `out` without passing through `buf`, so it may be
      // longer than 400 bytes.
      int32_t n = size;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) n--;
      if (n == 0) return 0;
      out->assign(reinterpret_cast<const char*>(p), size_t(n));
      return 1;
    }
    case 7: {
      if (size < 4) return 0;
      int32_t v = int32_t(be32(p));
      if (v == 0 || !xml_format_time_value(15, v, buf, sizeof buf)) return 0;
      break;
    }
    case 8: {
      if (size < 4) return 0;
      int32_t v = int32_t(be32(p));
      if (v == 0 || !xml_format_time_value(13, v, buf, sizeof buf)) return 0;
      break;
    }
    default: return -1;
  }
  out->assign(buf);
  return 1;
}

// With a null name the text goes directly into `parent`; otherwise it gets an element of that
// name.
bool add_data(XmlNode* parent, const char* name, const std::string& text) {
  XmlNode* e = name ? new_element(name, parent) : parent;
  if (!e) return false;
  if (!xml_make_node(xs_req.store, e, XML_TEXT, text.data(), text.size())) {
    xmlsql_error("xmlNewData(%s) failed", name ? name : parent->text);
    return false;
  }
  return true;
}

}  // namespace

void xmlsql_put_column(xmlsql_column* col, const uint8_t* data, int type, int32_t size,
                       const xmlsql_fetch_info* info) {
  // Rows passed over on the way to the start position are still fetched, but leave no trace in the
  // document.
  if (xs_req.skipping || xs_req.failed || !col) return;
  if (col->kind == XS_COL_COMPNR || col->kind == XS_COL_WHOLE_TABLE) return;
  if (type == 13 || type > 14 || type < 0) {
    xmlsql_error("Illegal type %d in xmlExecuteSql for name '%s'", type, col->name.c_str());
    return;
  }
  // The tuple is made at the first column that gets this far, even if its value turns out empty.
  // The flag is cleared first, so the other columns of the row share the same elements.
  if (xs_req.out && xs_req.out->new_row) {
    xs_req.out->new_row = false;
    if (!xsNewTuple(xs_req.out->roots, xs_req.out->parent)) {
      if (!xs_req.failed) xmlsql_error("Memory problems in xsNewTuple");
      return;
    }
  }
  if (!col->entry || !col->entry->element) return;
  XmlNode* where = col->entry->element;
  const char* part = col->kind == XS_COL_TABLE ? col->name.c_str() + col->offset : nullptr;
  int32_t count = info && info->elements > 1 ? info->elements : 1;
  std::string text;
  if (count == 1) {
    if (value_text(type, data, size, info, &text) > 0) add_data(where, part, text);
    return;
  }
  // The elements lie side by side: 12 bytes with 3 elements give a stride of 4, and element 2
  // starts at byte 8.
  int32_t stride = size / count;
  XmlNode* array = nullptr;
  for (int32_t i = 0; i < count; i++) {
    if (value_text(type, data + size_t(i) * size_t(stride), stride, info, &text) <= 0) continue;
    // The enclosing element is made at the first element that has text, so an array of zeros
    // leaves nothing behind.
    if (!array && !(array = part ? new_element(part, where) : where)) return;
    char name[16];
    // The name keeps the position in the array: the values 5, 0, 7 give e0 and e2, which shows the
    // reader the gap.
    std::snprintf(name, sizeof name, "e%d", i);
    if (!add_data(array, name, text)) return;
  }
}

// ---- metadata ----

namespace {

bool groups(XSLayout* e, XmlNode* parent, int level, xmlsql_column* columns);

// The element elements of a table entry, in the query's column order.
bool column_elements(XSLayout* e, XmlNode* group, xmlsql_column* columns) {
  if (!columns) return true;
  // Goes to the end of the list before adding anything, so the elements come out in the reverse of
  // list order: a list c3, c2, c1 gives c1, c2, c3.
  if (!column_elements(e, group, columns->next)) return false;
  xmlsql_column* c = columns;
  if (c->entry != e || c->kind != XS_COL_TABLE) return true;
  XmlNode* el = new_element("element", group);
  if (!el) return false;
  xml_attribute_set(xs_req.store, el, "name", c->name.c_str() + c->offset);
  const char* type = xml_column_type_name(c->type);
  xml_attribute_set(xs_req.store, el, "type", type ? type : "null");
  // Just the two types that value_text copies as text carry a length.
  if (c->type == 6 || c->type == 14) {
    char len[16];
    std::snprintf(len, sizeof len, "%d", c->length);
    xml_attribute_set(xs_req.store, el, "length", len);
  }
  return true;
}

// Mirrors the layout as group elements, and from level 1 on a group may occur any number of times.
// A nested cursor brings its own column list, since its entries are bound to the columns of its
// own query. A constructor without a nested cursor adds nothing, so the nested cursors have to be
// made before.
bool groups(XSLayout* e, XmlNode* parent, int level, xmlsql_column* columns) {
  for (; e; e = e->next.get()) {
    if (e->flags & XS_CONSTRUCTOR) {
      // The nested cursor's groups stand at the entry's place.
      if (e->nested && !groups(e->nested->layout.get(), parent, level + 1, e->nested->query->columns)) return false;
      continue;
    }
    XmlNode* g = new_element("group", parent);
    if (!g) return false;
    xml_attribute_set(xs_req.store, g, "name", e->name.c_str());
    if (level > 0) xml_attribute_set(xs_req.store, g, "occurs", "ZeroOrMore");
    if (e->flags & XS_ASSOC) xml_attribute_set(xs_req.store, g, "relation", "association");
    if (!column_elements(e, g, columns)) return false;
    if (!groups(e->child.get(), g, level + 1, columns)) return false;
  }
  return true;
}

}  // namespace

// Writes into xs_req.dataset, which must be set by then. xmlsql_execute calls this ahead of the
// first fetch, so the metadata precedes the rows.
bool xsAddMetaDataForCursor(XSLayout* roots, xmlsql_column* columns) {
  XmlNode* m = new_element("metadata", xs_req.dataset);
  if (!m || !groups(roots, m, 0, columns)) {
    if (!xs_req.failed) xmlsql_error("Error in xsAddMetaDataForCursor");
    return false;
  }
  return true;
}
