// XML SQL requests: reading a constructor element, normalising its query,
// binding its parameters, the host callbacks of a request (swapped in for
// its duration by a guard), and xmlexecutesql's run of one request.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_event.h"
#include "logic/mir/mir/mr_logon.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"
#include "xml/xml_value.h"

namespace {

// Only direct children are searched, and the first element with exactly this name wins. A null `n`
// gives null, so calls can be chained on a lookup that failed.
XmlNode* child_named(XmlNode* n, const char* name) {
  for (XmlNode* c = n ? n->first_child : nullptr; c; c = c->next)
    if ((c->kind & XML_ELEMENT) && c->text && std::strcmp(c->text, name) == 0) return c;
  return nullptr;
}

// The search starts at `n` itself and goes on along its siblings, so callers pass a first child.
// Text nodes, such as white space between tags, are skipped.
XmlNode* first_element(XmlNode* n) {
  for (; n; n = n->next)
    if ((n->kind & XML_ELEMENT) && n->text && *n->text) return n;
  return nullptr;
}

int32_t int_attribute(const XmlNode* n, const char* name, int32_t fallback) {
  const char* v = n ? xml_attribute_find(n, name) : nullptr;
  return v ? xml_atol(v) : fallback;
}

// Reads query, layout, metadata and parameters of one constructor.
bool read_constructor(XmlNode* el, XSConstructor* c) {
  c->element = el;
  if (const char* id = xml_attribute_find(el, "id")) c->id = id;
  XmlNode* q = child_named(el, "query");
  if (!q) {
    xmlsql_error("query-tag not specified");
    return false;
  }
  // One byte more than the longest query, so that a text of XS_QUERY_MAX bytes still fits with its
  // terminator.
  std::string text(XS_QUERY_MAX + 1, '\0');
  size_t at = 0;
  size_t full = xml_collect_data(q, text.data(), text.size(), &at);
  if (full > XS_QUERY_MAX) {
    // A cut query would run a different statement (a cut WHERE clause
    // widens it): refuse it.
    xmlsql_error("Query text too long, max. %d", int(XS_QUERY_MAX));
    return false;
  }
  // `full` is at most 4095 here, so this only shrinks the 4096-byte buffer to the text collected.
  text.resize(full);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    xmlsql_error("Data of query-tag not available");
    return false;
  }
  c->text = xs_normalize(text);
  if (XmlNode* l = child_named(el, "layout")) {
    // A `layout` tag without an element leaves `layout` null and `layout_from_query` false, which
    // differs from a missing tag: only the latter sets the flag.
    c->layout = first_element(l->first_child);
  } else {
    c->layout_from_query = true;
  }
  c->metadata = child_named(el, "metadata") != nullptr;
  c->parameters = child_named(el, "parameters");
  // A `parameters` child takes precedence. At most one of the two pointers is set, and
  // xs_read_request relies on that when it chooses the parameters in use.
  if (!c->parameters) c->parameterlist = child_named(el, "parameterlist");
  return true;
}

// The nested constructors below the constructor's children, depth first.
bool read_nested(XSRequest* r) {
  std::vector<XmlNode*> stack;
  // Children are pushed last to first, so the first one is popped first and the constructors are
  // chained in document order. An explicit stack keeps deep trees from using up the call stack.
  for (XmlNode* c = r->top.element->last_child; c; c = c->prev) stack.push_back(c);
  XSConstructor* tail = &r->top;
  while (!stack.empty()) {
    XmlNode* n = stack.back();
    stack.pop_back();
    if (!(n->kind & XML_ELEMENT)) continue;
    if (n->text && std::strcmp(n->text, "constructor") == 0) {
      auto c = std::make_unique<XSConstructor>();
      // On failure the constructors read so far stay in the chain owned by `r->top`; only the one
      // that failed is dropped here.
      if (!read_constructor(n, c.get())) return false;
      tail->next = std::move(c);
      tail = tail->next.get();
    }
    // The children of a constructor are pushed too, so constructors at any depth end up in one
    // flat chain that doesn't record their depth.
    for (XmlNode* k = n->last_child; k; k = k->prev) stack.push_back(k);
  }
  return true;
}

}  // namespace

std::string xs_normalize(const std::string& text) {
  std::string out = text;
  bool quoted = false;
  // The scan runs from the end and flips `quoted` at each double quote. With paired quotes the
  // direction makes no difference; with an odd number, the text before the first quote is the part
  // left unchanged.
  for (size_t i = out.size(); i-- > 0;) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (std::isspace(c)) {
      out[i] = ' ';
    } else {
      out[i] = static_cast<char>(std::tolower(c));
    }
  }
  return out;
}

XmlNode* xs_layout_from_query(const std::string& text) {
  // Expects text from xs_normalize, where FROM is in lower case and line breaks are blanks. For
  // "select * from  ab, cd", `f` is 8, `b` moves from 14 to 15 past the extra blank, `e` is 17 at
  // the comma, and the name is "ab".
  size_t f = text.find(" from ");
  if (f == std::string::npos) {
    xmlsql_error("Can't locate ' from ' in query '%s'", text.c_str());
    return nullptr;
  }
  size_t b = f + 6;
  while (b < text.size() && text[b] == ' ') b++;
  size_t e = text.find_first_of(" ,", b);
  std::string name = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
  // The new element has no parent; it is made in the current store and the caller decides where it
  // goes. A query that ends right after " from " gives an empty name and thus the error below.
  XmlNode* n = name.empty() ? nullptr : xml_make_node(xmlsql_store(), nullptr, XML_ELEMENT, name.data(), name.size());
  if (!n) xmlsql_error("Can't locate ' from ' in query '%s'", text.c_str());
  return n;
}

int xs_read_request(XmlNode* el, XSRequest* r) {
  if (!el || !(el->kind & XML_ELEMENT) || !el->text || std::strcmp(el->text, "constructor") != 0) return -1;
  r->dataset = el->parent;
  if (!r->dataset) {
    xmlsql_error("Can't locate dataset-tag");
    return -1;
  }
  xs_req.dataset = r->dataset;
  const char* lang = xml_attribute_find(el, "language");
  if (!lang || std::strcmp(lang, "VeskSQL") != 0) {
    xmlsql_error("Language VeskSQL not specified");
    return -1;
  }
  if (!el->first_child) {
    xmlsql_error("constructor-tag is empty");
    return -1;
  }
  if (!read_constructor(el, &r->top)) return -1;
  // Nested constructors are read only when the top one has a `layout` tag; with a layout taken
  // from the query they are ignored.
  if (!r->top.layout_from_query && !read_nested(r)) return -1;
  r->cursor = child_named(el, "cursor");
  if (r->cursor) {
    r->cursor_id = std::max(0, int_attribute(r->cursor, "id", 0));
    r->position = std::max(0, int_attribute(r->cursor, "position", 0));
    r->num_rows = int_attribute(r->cursor, "numRows", XS_DEFAULT_ROWS);
    // Zero and negative row counts fall back to the default of 5000, whereas a negative id,
    // position or parameter index becomes 0.
    if (r->num_rows < 1) r->num_rows = XS_DEFAULT_ROWS;
    r->parameter_index = std::max(0, int_attribute(r->cursor, "parameterIndex", 0));
  }
  if (r->top.parameterlist) {
    XmlNode* p = nullptr;
    int32_t i = 0;
    for (XmlNode* c = r->top.parameterlist->first_child; c; c = c->next) {
      if (!(c->kind & XML_ELEMENT) || !c->text || std::strcmp(c->text, "parameters") != 0) continue;
      // Only `parameters` elements are counted, from 0: parameterIndex 1 takes the second one.
      // Without a `cursor` element the index is still 0 and the first is taken; an empty list is
      // an error.
      if (i++ == r->parameter_index) {
        p = c;
        break;
      }
    }
    if (!p) {
      xmlsql_error("ParameterIndex out of parameterList");
      return -1;
    }
    r->params = p;
  } else {
    // May be null; xs_execute_cursor then binds nothing.
    r->params = r->top.parameters;
  }
  return 0;
}

// ---- parameters ----

namespace {

// The dictionary column of a "dd" attribute (at most 18 characters).
dd_column* dd_of(const XmlNode* p) {
  const char* dd = xml_attribute_find(p, "dd");
  if (!dd) return nullptr;
  std::string name(dd, strnlen(dd, 18));
  return dd_find_column(name.c_str());
}

// The extreme value of a data type for setTo; false for a string kind.
bool extreme(int code, bool max, int32_t* l, double* d, bool* is_double) {
  *is_double = false;
  // Integer kinds are returned through `l`; codes 10, 11 and 18 go through `d` with `is_double`
  // set. Codes not listed, among them the text codes 0 and 1, return false, and the caller builds
  // a fill text instead.
  switch (code) {
    case 2: *l = max ? 127 : -128; return true;
    case 3: *l = max ? 255 : 0; return true;
    case 4: *l = max ? 32767 : -32768; return true;
    case 5: *l = max ? 65535 : 0; return true;
    case 6: case 8: *l = max ? INT32_MAX : INT32_MIN; return true;
    // -1 has all 32 bits set, which is the largest value when the same four bytes are read as
    // unsigned.
    case 7: case 9: case 12: *l = max ? -1 : 0; return true;
    case 13: case 14: case 16: case 17: *l = max ? INT32_MAX : 0; return true;
    case 15: *l = max ? 3652059 : 1; return true;
    case 10: *is_double = true; *d = max ? 9.999999999999e31 : -9.999999999999e31; return true;
    case 11: case 18: *is_double = true; *d = max ? 9.999999999999e75 : -9.999999999999e75; return true;
    default: return false;
  }
}

// A string value adjusted to a column's domain ("l", "m", "r").
std::string adjust(std::string v, const dd_column* col) {
  if (!col || col->type == DD_COMBINED || !col->domain) return v;
  char a = col->domain->adjust;
  size_t size = col->size;
  if (a == 'l') {
    size_t b = v.find_first_not_of(' ');
    // A value made up of blanks alone becomes empty.
    v.erase(0, b == std::string::npos ? v.size() : b);
  } else if ((a == 'm' || a == 'r') && v.size() < size) {
    // Blanks are added in front only. For size 10 and "abc" the room is 7: "m" puts 3 blanks
    // before the text, "r" puts 7.
    size_t room = size - v.size();
    v.insert(0, a == 'm' ? room / 2 : room, ' ');
  }
  return v;
}

const char* text_of(const XmlNode* el) {
  return el && el->first_child && (el->first_child->kind & XML_TEXT) ? el->first_child->text : nullptr;
}

// A nested constructor's parameter value from outside: with "dd" the
// column's element in the current tuple of the enclosing cursors, nearest
// first; without, the same-named parameter of the outermost cursor.
const char* outside_value(const XSCursor* parent, const XmlNode* p) {
  if (!parent) return nullptr;
  if (const char* dd = xml_attribute_find(p, "dd")) {
    std::string full(dd, strnlen(dd, 18));
    size_t dot = full.find('.');
    // The table part is at most 8 characters. Without a dot in the first nine positions the name
    // is split at a fixed place: the table is characters 0 to 7, and the column starts at 9.
    if (dot == std::string::npos || dot > 8) dot = 8;
    std::string table = full.substr(0, std::min(dot, full.size()));
    while (!table.empty() && table.back() == ' ') table.pop_back();
    std::string column = full.size() > dot + 1 ? full.substr(dot + 1) : std::string();
    for (const XSCursor* c = parent; c; c = c->parent) {
      XSLayout* e = xs_find_entry(c->layout.get(), table, XS_TABLE);
      if (e && e->element) {
        // An element that is missing or has no text doesn't end the search; the next enclosing
        // cursor is tried.
        if (const char* v = text_of(child_named(e->element, column.c_str()))) return v;
      }
    }
    return nullptr;
  }
  // Cursors between this one and the outermost are passed over. The name is compared as written in
  // the element, including case and any leading colon.
  const XSCursor* top = parent;
  while (top->parent) top = top->parent;
  return top->params ? text_of(child_named(top->params, p->text)) : nullptr;
}

// `size` bytes of the highest or lowest database character: whole
// internal four-byte characters for a multibyte column.
std::string extreme_text(size_t size, bool max, bool multibyte) {
  uint32_t wc = multibyte ? (max ? TSSdb_mb_max() : TSSdb_mb_min()) : (max ? TSSdb_sb_max() : TSSdb_sb_min());
  std::string unit;
  // A character above 0xFF is written as four bytes, highest first; a smaller one is a single
  // byte. Only whole characters are added, so size 10 with a four-byte unit gives 8 bytes.
  if (wc > 0xFF) {
    unit = {char(wc >> 24), char(wc >> 16), char(wc >> 8), char(wc)};
  } else {
    unit.assign(1, char(wc));
  }
  std::string out;
  while (out.size() + unit.size() <= size) out += unit;
  return out;
}

int bind_parameter(SqlId* id, XmlNode* p, const XSCursor* parent) {
  std::string name = p->text;
  // ":Item" is bound as "item", in line with the query text, which xs_normalize has lowered.
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  int code = xml_data_type(p);
  const char* value = outside_value(parent, p);
  // A value from an enclosing cursor wins over the one written in the element itself. `setTo`
  // counts only when both are missing.
  if (!value) value = p->first_child && p->first_child->text ? p->first_child->text : nullptr;
  const char* set_to = xml_attribute_find(p, "setTo");
  dd_column* col = dd_of(p);
  const xs_query_ops& ops = xs_ops();
  if (!value && set_to) {
    // Any `setTo` other than "min" asks for the maximum.
    bool max = std::strcmp(set_to, "min") != 0;
    int32_t l = 0;
    double d = 0;
    bool is_double = false;
    if (extreme(code, max, &l, &d, &is_double)) {
      return is_double ? ops.bind(id, name.c_str(), 5, 8, &d) : ops.bind(id, name.c_str(), 3, 4, &l);
    }
    std::string fill = extreme_text(col ? col->size : 128, max, col && col->type == DD_MBSTRING);
    // For a string the address of the pointer is passed, while numbers pass the address of the
    // value itself. The same holds for the text binding below.
    const char* s = fill.c_str();
    return ops.bind(id, name.c_str(), 6, int32_t(fill.size()), &s);
  }
  if (code == 0 || code == 1) {
    // Text is cut to 2047 bytes before it is adjusted to the domain. A parameter without a value
    // is still bound: as empty text here, as 0 in the numeric branches below.
    std::string v = value ? std::string(value, strnlen(value, 2047)) : std::string();
    v = adjust(v, col);
    const char* s = v.c_str();
    return ops.bind(id, name.c_str(), 6, int32_t(v.size()), &s);
  }
  if (code == 10 || code == 11 || code == 18) {
    double d = value ? xml_atof(value) : 0.0;
    return ops.bind(id, name.c_str(), 5, 8, &d);
  }
  int32_t l = 0;
  if (value) {
    if (code >= 13 && code <= 17) {
      l = code == 15 ? xml_date_value(value) : code == 16 || code == 17 ? xml_time_value(value) : xml_datetime_value(value);
    } else {
      l = xml_atol(value);
    }
  }
  return ops.bind(id, name.c_str(), 3, 4, &l);
}

}  // namespace

void xs_query_error(SqlId* id) {
  int32_t errnum = 0;
  std::string message;
  // Without a query, or when it can't supply its own error, only the kdm part is reported.
  if (!id || xs_ops().get_error(id, &errnum, &message) != 0) {
    xmlsql_error("kdm %d:%s", kdm_errno, kdm_error_text(kdm_errno));
    return;
  }
  xmlsql_error("kdm %d:%s; sql %d; \"%s\"", kdm_errno, kdm_error_text(kdm_errno), errnum, message.c_str());
}

int xs_execute_cursor(XSCursor* c, XmlNode* params) {
  XSQuery* q = c->query;
  // xmlsql_map_column adds its records to this list, so it must point to this query's columns
  // before the engine runs.
  xs_req.columns = &q->columns;
  xs_req.executed = q->executed;
  // The parameters are replaced only for this run, because parameter_type looks up the types of
  // host variables in them. They are put back below after success and failure alike.
  XmlNode* saved = xs_req.parameters;
  if (params) xs_req.parameters = params;
  int rc = 0;
  for (XmlNode* p = params ? params->first_child : nullptr; p && rc == 0; p = p->next) {
    if (!(p->kind & XML_ELEMENT) || !p->text || !*p->text) continue;
    if (bind_parameter(q->id, p, c->parent) != 0) {
      xmlsql_error("Error: in setting parameters");
      rc = -1;
    }
  }
  if (rc == 0 && xs_ops().exec(q->id, c->company) != 0) {
    xs_query_error(q->id);
    rc = -1;
  }
  // Set only after a successful run: from then on xmlsql_map_column looks names up in the list
  // instead of making new records.
  if (rc == 0) q->executed = true;
  xs_req.parameters = saved;
  // Nested cursors read these through outside_value when they bind their own parameters.
  c->params = params;
  c->position = 0;
  return rc;
}

// ---- the host callbacks of a request ----

namespace {

xmlsql_column* new_column(const char* name, uint8_t kind, uint8_t type) {
  auto* c = new xmlsql_column;
  c->name = name;
  c->kind = kind;
  c->type = type;
  if (kind == XS_COL_TABLE) {
    const char* dot = std::strchr(name, '.');
    // The offset of the column name behind the table name: for "ab.cd" the dot is at 2 and the
    // offset is 3. It is 0 when there is no dot.
    c->offset = dot ? uint8_t(dot - name + 1) : 0;
  }
  if (xs_req.columns) {
    c->next = *xs_req.columns;
    *xs_req.columns = c;
  }
  return c;
}

uint8_t parameter_type(const char* name) {
  // A name without a parameter element counts as data type 0 and gets the default type 6.
  XmlNode* p = xs_req.parameters ? xml_find_element(xs_req.parameters, name) : nullptr;
  switch (p ? xml_data_type(p) : 0) {
    case 2: case 3: return 1;
    case 4: case 5: return 2;
    case 6: case 7: case 8: case 9: case 12: return 3;
    case 10: return 4;
    case 11: case 18: return 5;
    case 15: return 7;
    case 13: case 14: case 16: case 17: return 8;
    default: return 6;
  }
}

void* refuse(const char* name, int kind) {
  // Callers first report the specific reason, then return this null as their failure result.
  xmlsql_error("Undefined symbol %s (type %d) used in query", name, kind);
  return nullptr;
}

}  // namespace

// `kind` goes both ways: it brings the sort of symbol, 1 to 4, and takes back the XS_COL_ kind of
// the record. The record returned is what the get and put callbacks later receive as `ext`.
void* xmlsql_map_column(const char* name, uint8_t* kind, const void* table, void* out, uint32_t) {
  (void)table;
  if (!name || !kind) return nullptr;
  // On a repeated run the records of the first run are reused, and a name that isn't among them is
  // an error.
  if (xs_req.executed && xs_req.columns) {
    for (xmlsql_column* c = *xs_req.columns; c; c = c->next)
      if (c->name == name) {
        *kind = c->kind;
        return c;
      }
    xmlsql_error("Can't map attribute '%s'", name);
    return refuse(name, *kind);
  }
  int k = *kind;
  switch (k) {
    case 1: {
      if (out) {
        xmlsql_error("FOR UPDATE on %s not allowed", name);
        return refuse(name, k);
      }
      if (dd_column* col = dd_find_column(name)) {
        const char* us = std::strchr(name, '_');
        // The text from the first underscore on must be exactly "_compnr", and the dictionary type
        // must be 2, for the column to count as a company number column.
        uint8_t ck = col->type == 2 && us && std::strcmp(us, "_compnr") == 0 ? XS_COL_COMPNR : XS_COL_TABLE;
        xmlsql_column* c = new_column(name, ck, col->type);
        c->length = col->size;
        *kind = ck;
        return c;
      }
      *kind = XS_COL_VALUE;
      // A name the dictionary doesn't know is taken as a value, typed by the parameter element of
      // that name.
      return new_column(name, XS_COL_VALUE, parameter_type(name));
    }
    case 2:
      if (dd_read_table(name)) {
        *kind = XS_COL_WHOLE_TABLE;
        return new_column(name, XS_COL_WHOLE_TABLE, 6);
      }
      xmlsql_error("Table name %s not allowed", name);
      return refuse(name, k);
    case 3:
      *kind = XS_COL_VALUE;
      return new_column(name, XS_COL_VALUE, parameter_type(name));
    case 4:
      xmlsql_error("FOR_UPDATE on %s not allowed", name);
      return refuse(name, k);
    default:
      xmlsql_error("Unexpected type %d", k);
      return refuse(name, k);
  }
}

namespace {

void error_callback(int32_t line, const char* text) { xmlsql_error("Error on line %d: \"%s\"", line, text ? text : ""); }

int32_t get_refused(void* ext, sql_value*, int32_t*, int32_t*) {
  auto* c = static_cast<xmlsql_column*>(ext);
  xmlsql_error("Get value of variable '%s' not allowed; use host variables", c ? c->name.c_str() : "");
  return -1;
}

int32_t for_update_refused() {
  xmlsql_error("For update call in query not allowed");
  return -1;
}

// The engine's put callback, with its own parameter types.
void put_column(void* ext, const void* value, int32_t type, int32_t size, const sql_put_info* info) {
  xmlsql_put_column(static_cast<xmlsql_column*>(ext), static_cast<const uint8_t*>(value), type, size, info);
}
// This initialisation makes the compiler check put_column against the engine's signature; the cast
// in the guard below would accept any function.
constexpr sql_put_extvar_fn k_put_column = put_column;

}  // namespace

xs_callback_guard::xs_callback_guard() {
  // Each call returns the callback it replaces. Guards may nest: the inner one saves the outer
  // one's callbacks and puts them back first.
  saved_[0] = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(error_callback));
  saved_[1] = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(xmlsql_map_column));
  saved_[2] = sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(get_refused));
  saved_[3] = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(k_put_column));
  saved_[4] = sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func>(for_update_refused));
}

xs_callback_guard::~xs_callback_guard() {
  // Each index must match the one used in the constructor. A further callback needs a line in both
  // places and a larger `saved_`.
  sql_init_func(SQL_FUNC_ERROR, saved_[0]);
  sql_init_func(SQL_CRT_EXTVAR, saved_[1]);
  sql_init_func(SQL_GET_EXTVAR, saved_[2]);
  sql_init_func(SQL_PUT_EXTVAR, saved_[3]);
  sql_init_func(SQL_FOR_UPDATE, saved_[4]);
}
