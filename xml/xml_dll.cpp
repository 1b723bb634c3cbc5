// XML-described library calls: xmlexecutedllmethod checks a constructor
// request, loads the library, converts the parameter elements into
// arguments above its own and starts the method as a library call; the
// return callback writes the return value and the out parameters back as
// a tuple document next to the request. xmldllsignature describes every
// function of a library in the same vocabulary.
//
// Library names come from the document: only plain names (letters, digits,
// '_', '.', '-', not beginning with '.') are looked up, along F_OBJ.
// Temporary arrays and subtree copies made for arguments are released by
// the callback on every path, and by the built-in when the call cannot
// start.
#include "xml/xml_dll.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "builtins/bi_args.h"
#include "builtins/bi_dll.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_read.h"
#include "xml/xml_symbol.h"
#include "xml/xml_value.h"
#include "xml/xml_write.h"

namespace {

// Runs a library function named by an XML request, turns its results back into XML, and can
// describe a library's functions as XML. For a call, bi_xmlexecutedllmethod resolves the function,
// and convert fills one argument cell for each parameter element; when the function ends, returned
// finds the request again by its node id and writes the answers. In between, g_calls keeps the
// temporaries, keyed by process and frame. Answers must be written before the temporaries are
// released, because array arguments live in them. The signature part stands apart: callbacks
// collect functions into a list, from which a tree is built.
constexpr size_t MESSAGE = 2048;
constexpr size_t WHY = 512;  // a conversion's own message
// The most that one string argument may take on the string stack, its terminator not counted.
constexpr int32_t STRING_ROOM = 32768;
// Bounds both the number of elements and the number of bytes of a temporary array.
constexpr int64_t ARRAY_LIMIT = 5253125;

xml_store* store() { return proces_header ? proces_header->xml : nullptr; }

// An empty name is refused as well, and the test of the first character already stops a name such
// as "..".
bool plain_name(const char* n) {
  if (!n[0] || n[0] == '.') return false;
  for (const char* c = n; *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
          *c == '.' || *c == '-'))
      return false;
  return true;
}

void lower(char* s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// The result is a pair of bits, 1 for in and 2 for out, so inout is 3 and callers test the out bit
// with & 2. A missing or unknown scope gives 0 and is thus not written back.
int scope_of(const XmlNode* n) {
  const char* v = xml_attribute_find(n, "scope");
  if (!v) return 0;
  if (std::strcmp(v, "in") == 0) return 1;
  if (std::strcmp(v, "out") == 0) return 2;
  if (std::strcmp(v, "inout") == 0) return 3;
  return 0;
}

// As convert and answer use the result, 0 is a single value, 1 an array and 2 a subtree passed as
// XML; both refuse other kinds.
int array_kind(const XmlNode* n) { return xml_is_array(xml_node_id(n), nullptr); }

// The character data of an element into buf (cut at size - 1); false when
// it has none.
bool data_of(const XmlNode* n, char* buf, size_t size) {
  // The buffer is made an empty string before the null test, so callers may read it even when the
  // result is false.
  size_t at = 0;
  buf[0] = '\0';
  if (!n) return false;
  xml_collect_data(n, buf, size, &at);
  return buf[0] != '\0';
}

// The element nodes of a chain: the first element from n on.
const XmlNode* element_from(const XmlNode* n) {
  while (n && !(n->kind & 8)) n = n->next;
  return n;
}

// The names are copies, but node and first_param point into the request's tree. That is why
// returned fills a new request instead of keeping this one across the call.
struct request {
  XmlNode* node;
  char dll[128];
  char method[128];
  // These three describe the method's return value, taken from the attributes of the method
  // element.
  int scope, type, array;
  const XmlNode* first_param;
};

// The element <constructor><tag> of the request and its character data
// (at most 127 bytes, lower-cased) into out; null with the message.
XmlNode* request_text(XmlNode* n, const char* tag, char* out, char* msg) {
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "<constructor><%s>", tag);
  XmlNode* e = xml_match_cell(n, pattern);
  if (!e) {
    std::snprintf(msg, MESSAGE, "tag %s not found", pattern);
    return nullptr;
  }
  if (!data_of(e, out, 128)) {
    std::snprintf(msg, MESSAGE, "tag <%s> has no data", tag);
    return nullptr;
  }
  lower(out);
  return e;
}

// The request check; false with the message.
bool check_request(XmlNode* n, request* r, char* msg) {
  *r = request{};
  r->node = n;
  // The match has to be the node itself: an id of some other element that merely contains a
  // constructor is refused.
  if (!n || xml_match_cell(n, "<constructor>") != n) {
    std::snprintf(msg, MESSAGE, "tag <constructor> not found");
    return false;
  }
  const char* lang = xml_attribute_find(n, "language");
  if (!lang || std::strlen(lang) > 127 || std::strcmp(lang, "VeskDLL") != 0) {
    std::snprintf(msg, MESSAGE, "attribute language has wrong value (not VeskDLL)");
    return false;
  }
  if (!request_text(n, "dll", r->dll, msg)) return false;
  XmlNode* method = request_text(n, "method", r->method, msg);
  if (!method) return false;
  r->scope = scope_of(method);
  r->type = xml_data_type(method);
  r->array = array_kind(method);
  if (r->type == 0) {
    std::snprintf(msg, MESSAGE, "wrong dt attribute in <method>");
    return false;
  }
  // Null when the method takes no parameters. Nodes other than elements ahead of the first
  // parameter are skipped.
  r->first_param = element_from(xml_match_cell(n, "<constructor><parameters>fChild"));
  return true;
}

// The error document next to the request, with one message.
void report(XmlNode* req, const char* text) {
  xml_store* s = store();
  if (!s || !req) return;
  int32_t err = xml_new_element("error", 0, s);
  if (!err) return;
  xml_set_attribute(err, "TYPE", "Enumeration", s);
  xml_new_data_element("elem", *text ? text : "Undocumented error (can be a result of other errors)", err, s);
  // If the error element cannot be linked behind the request, it would stay in the store with
  // nothing pointing to it, so it is deleted.
  if (!xml_link(XML_LINK_ADD, err, err, xml_node_id(req), s)) xml_delete_node(err, err, s);
}

// Dimensions of an array element: from "dims" (at most 3 numbers; for a
// string array the last is the length) or from its structure. The count
// of dimensions, -1 when none can be found; *length the string length.
int dims_of(const XmlNode* e, bool strings, int32_t* sizes, int32_t* length) {
  *length = 0;
  if (const char* d = xml_attribute_find(e, "dims")) {
    // There are four slots so that a fourth number is noticed and refused: "1,2,3,4" gives n = 4
    // and returns -1 instead of dropping the last one.
    int32_t v[4];
    int n = 0;
    for (const char* p = d; *p && n < 4;) {
      v[n++] = xml_atol(p);
      const char* comma = std::strchr(p, ',');
      if (!comma) break;
      p = comma + 1;
    }
    if (n > 3) return -1;
    // "3,4,20" means sizes 3 and 4 with strings of length 20. A single number would leave a string
    // array without a dimension, so it fails.
    if (strings) {
      if (n < 2) return -1;
      *length = v[--n];
    }
    for (int i = 0; i < n; i++) {
      if (v[i] <= 0) return -1;
      sizes[i] = v[i];
    }
    return n;
  }
  // Along the first children: each level's size is 1 plus the largest
  // index among the last elements of that level.
  std::vector<const XmlNode*> level{e}, next;
  int n = 0;
  // The first node of a level alone decides whether there is another level below, and the walk
  // stops after three.
  while (n < 3 && level[0]->first_child && (level[0]->first_child->kind & 8)) {
    int32_t largest = -1;
    next.clear();
    for (const XmlNode* p : level) {
      if (!(p->kind & 8) || !p->last_child) continue;
      const XmlNode* last = p->last_child;
      while (last && !(last->kind & 8)) last = last->prev;
      // The last element of a parent is taken to carry its highest index; indexes of earlier
      // elements are not compared.
      if (last && xml_element_index(last) > largest) largest = xml_element_index(last);
      for (const XmlNode* c = p->first_child; c; c = c->next)
        if (c->kind & 8) next.push_back(c);
    }
    if (largest < 0 || next.empty()) break;
    sizes[n++] = largest + 1;
    level.swap(next);
  }
  if (n == 0) return -1;
  // At this point level holds the cells, and the longest text among them gives the string length.
  // Cells that are all empty still get length 1, since a length of 0 would make an array of no
  // bytes.
  if (strings) {
    for (const XmlNode* p : level) {
      char text[XML_VALUE_TEXT];
      data_of(p, text, sizeof text);
      int32_t l = int32_t(std::strlen(text));
      if (l > *length) *length = l;
    }
    if (*length == 0) *length = 1;
  }
  return n;
}

// One call between the built-in and its callback: what the arguments hold
// that must be given back.
struct call_record {
  process_record* proc;
  // The frame the call will occupy. Together with proc it identifies the record, as g_calls is
  // shared by all processes.
  adres_frame* frame;
  // How many argument cells belong to the built-in itself; the method's arguments start right
  // behind them.
  int argc;
  std::vector<void*> arrays;    // freeable blocks of temporary array variables
  std::vector<int32_t> copies;  // subtree copies handed to long and double parameters
};
// Searched from the back, so the newest record for a process and frame is found first.
std::vector<call_record> g_calls;

// Empties both lists, so a second run does nothing. Cells whose symbol lies in one of the blocks
// must not be read afterwards. Without a store the copies are left alone.
void release_temps(call_record& c, xml_store* s) {
  for (void* a : c.arrays) mal_free(a);
  c.arrays.clear();
  for (int32_t id : c.copies) {
    // Only a copy still standing alone: the method may have linked it
    // into a tree, or the answer may have moved it.
    XmlNode* n = s ? xml_node(id, s) : nullptr;
    if (n && !n->parent && !n->prev && !n->next) xml_delete_node(id, id, s);
  }
  c.copies.clear();
}

// A temporary array variable shaped by the element: one freeable block
// holding the symbol, its dimension pairs, its name and its data.
symbol* temp_array(const XmlNode* e, const symbol* param, int nd, const int32_t* sizes, int32_t length,
                   call_record* rec) {
  bool strings = param->flags & SYMF_STRING;
  // A multibyte string array reserves a multibyte character's width per
  // character.
  bool multibyte = strings && (param->flags & SYMF_TSS_STRING);
  int32_t factor = multibyte ? obj_st.tss_factor : 1;
  // A long takes 4 bytes and a double 8; a string of length 10 with a width factor of 4 takes 40.
  int64_t elsize = strings ? int64_t(length) * factor : (param->flags & SYMF_LONG) ? 4 : 8;
  int64_t count = 1;
  for (int i = 0; i < nd; i++) {
    count *= sizes[i];
    // Tested after each multiplication, so count is at most ARRAY_LIMIT before the next one and
    // the product cannot overflow 64 bits.
    if (count > ARRAY_LIMIT) return nullptr;
  }
  int64_t bytes = count * elsize;
  if (bytes <= 0 || bytes > ARRAY_LIMIT) return nullptr;
  size_t name_len = std::strlen(e->text);
  size_t pairs = sizeof(int32_t) * 2 * size_t(nd + 1);
  // The head is rounded up to a multiple of 16, which keeps the data behind it aligned for
  // doubles: 100 bytes become 112. A string array needs one dimension pair more for its length,
  // hence nd + 1 pairs.
  size_t head = (sizeof(symbol) + pairs + name_len + 1 + 15) & ~size_t(15);
  auto* block = static_cast<char*>(proc_malloc_freeable(int32_t(head + size_t(bytes))));
  if (!block) return nullptr;
  auto* s = reinterpret_cast<symbol*>(block);
  *s = symbol{};
  // The value kind comes from the function's parameter, not from the XML type, so the method finds
  // the representation it was built for.
  s->flags = SYMF_ARRAY | (param->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING | SYMF_TSS_STRING)) |
             (strings ? uint32_t(SYMF_FIXED) : 0u);
  uint32_t counts[XML_MAX_DIMS + 1];
  for (int i = 0; i < nd; i++) counts[i] = uint32_t(sizes[i]);
  int total = nd;
  // The string length is passed on as one more dimension, behind the real ones.
  if (strings) counts[total++] = uint32_t(length);
  auto* area = reinterpret_cast<int32_t*>(block + sizeof(symbol));
  if (!symbol_dims_from_counts(s, counts, total, &area, factor)) {
    mal_free(block);
    return nullptr;
  }
  char* name = block + sizeof(symbol) + pairs;
  std::memcpy(name, e->text, name_len + 1);
  s->name = name;
  char* data = block + head;
  // Cells that the request does not mention therefore read as blank strings.
  if (strings) std::memset(data, ' ', size_t(bytes));
  s->value.p = data;
  s->data_end = data + bytes;
  // From here on the record owns the block, and release_temps frees it even if a later parameter
  // fails. Until this line, failures must free it themselves.
  rec->arrays.push_back(block);
  return s;
}

// One byte is held back for the terminator: with 100 bytes left on the stack the room is 99. A
// full stack gives 0.
int32_t string_room() {
  int64_t left = int64_t(cpu.str_base + STRING_STACK_SIZE - cpu.str_top) - 1;
  return int32_t(left < STRING_ROOM ? (left > 0 ? left : 0) : STRING_ROOM);
}

// The text must already stand at the top of the string stack, because the cell just points to it.
// Raising the top past the terminator keeps the next argument from overwriting it.
void string_cell(symbol* c, char* at, int32_t size) {
  c->flags = SYMF_STRING;
  c->value.s = at;
  c->dims.data = at;
  c->size = size;
  c->data_end = at + size;
  c->ndims = 1;
  string_stack_raise(at + size + 1);
}

// Converts one parameter element into the argument cell c; false with the
// conversion's own message.
bool convert(const XmlNode* e, symbol* param, bool byref, symbol* c, call_record* rec, char* why) {
  int type = xml_data_type(e);
  int kind = array_kind(e);
  int scope = scope_of(e);
  int base = int(param->flags & 7);
  bool param_array = param->flags & SYMF_ARRAY;
  xml_store* s = store();
  if (kind == 0) {
    // A value to be written back needs a by-reference parameter. The reverse is accepted: an
    // in-only element may go to a by-reference parameter, and the change is then not reported.
    if ((scope & 2) && !byref) {
      std::snprintf(why, WHY, "scope mismatch callByRef is %s", "false");
      return false;
    }
    if (param_array) {
      std::snprintf(why, WHY, "Number of dimensions doesn't match 4Gl %d Xml %d",
                    param->ndims - ((param->flags & SYMF_STRING) ? 1 : 0), 0);
      return false;
    }
    // Stays 0 when the parameter is of none of the three kinds, which ends in the same error as a
    // value that could not be read.
    int32_t stored = 0;
    if (base == XML_KIND_LONG) {
      c->flags = SYMF_LONG;
      stored = xml_read_values(e, 0, nullptr, type, &c->value.l, 4, 1, XML_KIND_LONG);
    } else if (base == XML_KIND_DOUBLE) {
      c->flags = SYMF_DOUBLE;
      stored = xml_read_values(e, 0, nullptr, type, &c->value.d, 8, 1, XML_KIND_DOUBLE);
    } else if (base == XML_KIND_STRING) {
      char* at = cpu.str_top;
      int32_t room = string_room();
      int32_t field = 0;
      int32_t sizes[4], length = 0;
      if (byref && type == 1 && xml_attribute_find(e, "dims") && dims_of(e, false, sizes, &length) == 1)
        field = sizes[0];
      // A by-reference string with a single number in dims gets a field of that size: dims 20
      // reserves 20 bytes, zeroed first, so the method can store a longer text than the one that
      // came in. A field larger than the room falls through to the branch that takes the text's
      // own length.
      if (field > 0 && field <= room) {
        std::memset(at, 0, size_t(field) + 1);
        stored = xml_read_values(e, 0, nullptr, type, at, field, 1, XML_KIND_STRING);
        if (stored > 0) string_cell(c, at, field);
      } else if (room > 0) {
        stored = xml_read_values(e, 0, nullptr, type, at, room, 1, XML_KIND_STRING);
        if (stored > 0) {
          // The value may fill the room completely without a zero byte, so the search is bounded.
          // Writing at[n] still fits because string_room held back one byte.
          int32_t n = int32_t(strnlen(at, size_t(room)));
          at[n] = '\0';
          string_cell(c, at, n);
        }
      }
    }
    if (stored <= 0) {
      std::snprintf(why, WHY, "internal error nothing copied");
      return false;
    }
    return true;
  }
  if (kind == 1) {
    if (!e->first_child) {
      std::snprintf(why, WHY, "problems with calculating dimensions");
      return false;
    }
    bool strings = base == XML_KIND_STRING;
    int32_t sizes[4], length = 0;
    int nd = dims_of(e, strings, sizes, &length);
    // The last dimension of a string array is its length and is not compared: a string parameter
    // with three dimensions wants two from the XML. A parameter that is no array wants 0 and is
    // refused through nd < 1 or the mismatch.
    int want = param_array ? param->ndims - (strings ? 1 : 0) : 0;
    if (nd != want || nd < 1) {
      std::snprintf(why, WHY, "Number of dimensions doesn't match 4Gl %d Xml %d", want, nd);
      return false;
    }
    if (!e->text || !e->text[0] || std::strlen(e->text) > 127) {
      std::snprintf(why, WHY, "internal error");
      return false;
    }
    // Just the number of dimensions has to agree with the parameter; the sizes are those found in
    // the XML.
    symbol* a = temp_array(e, param, nd, sizes, length, rec);
    if (!a) {
      std::snprintf(why, WHY, "problems with memory allocation");
      return false;
    }
    xml_shape shape;
    xml_symbol_shape(a, &shape);
    int k = strings ? XML_KIND_STRING | XML_BLANKS : base;
    if (xml_read_values(e->first_child, nd, sizes, type, shape.data, shape.elsize, shape.count, k) < 0) {
      std::snprintf(why, WHY, "problems with assinging info to memory");
      return false;
    }
    *c = *a;  // the cell's symbol is replaced by the caller
    return true;
  }
  if (kind == 2) {
    if (base == XML_KIND_STRING) {
      if ((scope & 2) && !byref) {
        std::snprintf(why, WHY, "scope mismatch callByRef is %s", "false");
        return false;
      }
      char* at = cpu.str_top;
      int32_t room = string_room();
      // For a string parameter the subtree is serialised straight onto the string stack, so it has
      // to fit the room left there.
      int32_t n = xml_write_buffer(at, room, const_cast<XmlNode*>(e), const_cast<XmlNode*>(e), false,
                                   xml_writer_converter());
      if (n < 0) {
        std::snprintf(why, WHY, "too large for internal buffer, use long argument");
        return false;
      }
      at[n] = '\0';
      string_cell(c, at, n);
      return true;
    }
    if (byref) {
      std::snprintf(why, WHY, "callByRef not allowed for CtElements to LONG arguments");
      return false;
    }
    int32_t id = xml_node_id(e);
    // The method gets the id of a copy, so that what it does with the subtree leaves the request
    // as it was. The copy is recorded at once, in case a later parameter fails.
    int32_t copy = xml_copy_link(XML_LINK_UNLINK, id, id, 0, s, s);
    if (!copy) {
      std::snprintf(why, WHY, "internal error");
      return false;
    }
    rec->copies.push_back(copy);
    // A double holds a 32-bit id exactly, so nothing is lost on the way.
    if (base == XML_KIND_DOUBLE) {
      c->flags = SYMF_DOUBLE;
      c->value.d = copy;
    } else {
      c->flags = SYMF_LONG;
      c->value.l = copy;
    }
    return true;
  }
  std::snprintf(why, WHY, "not supported Ct types");
  return false;
}

// Writes one value back under parent; false when it cannot be written.
bool answer(XmlNode* parent, const XmlNode* p, const char* name, int type, int kind, const symbol* v) {
  xml_store* s = store();
  xml_shape shape;
  if (!v || !xml_symbol_shape(v, &shape)) return false;
  if (kind == 0) {
    if (shape.ndims > 0) return false;
    return xml_write_values(parent, 0, nullptr, type, shape.data, shape.elsize, 1, name, shape.kind, 6, s);
  }
  if (kind == 1) {
    // The sizes are taken from the request's element, which is why an array needs p and why a
    // method's array result is not written by returned.
    if (!p || shape.ndims < 1) return false;
    int32_t sizes[4], length = 0;
    int nd = dims_of(p, shape.kind == XML_KIND_STRING, sizes, &length);
    if (nd < 1) return false;
    int32_t count = shape.count;
    if (shape.kind == XML_KIND_STRING) {
      // The cells are counted from the request's sizes, 3 by 4 giving 12, and a product beyond
      // what the variable holds is refused.
      count = 1;
      for (int i = 0; i < nd; i++) count *= sizes[i];
      if (count > shape.count) return false;
    }
    return xml_write_values(parent, nd, sizes, type, shape.data, shape.elsize, count, name, shape.kind, 6, s);
  }
  if (kind == 2) {
    XmlNode* n = nullptr;
    if (shape.kind == XML_KIND_STRING) {
      char text[1023];
      // At most 1022 bytes are taken, which leaves one for the terminator that the value itself
      // may lack. The text then ends at its first zero byte or before its trailing blanks.
      int32_t len = shape.elsize < 1022 ? shape.elsize : 1022;
      std::memcpy(text, shape.data, size_t(len));
      text[len] = '\0';
      len = int32_t(std::strlen(text));
      while (len > 0 && text[len - 1] == ' ') len--;
      char msg[XML_MESSAGE];
      n = xml_parse_string(text, size_t(len), msg, s, xml_utf8_to_local);
    } else {
      // A numeric value is read as a node id; one that names no node in the store makes the answer
      // fail.
      int32_t id = shape.kind == XML_KIND_LONG ? *reinterpret_cast<const int32_t*>(shape.data)
                                               : xml_dtol(*reinterpret_cast<const double*>(shape.data));
      n = xml_node(id, s);
    }
    if (!n) return false;
    XmlNode* holder = parent;
    // A return value has no parameter element, so its node is placed in a new element with the
    // method's name. The node of an out parameter goes directly under parent.
    if (!p) {
      holder = xml_make_node(s, parent, XML_ELEMENT, name, std::strlen(name));
      if (!holder) return false;
    }
    // The node itself is moved into the answer, not duplicated. Having a parent now, it is passed
    // over when release_temps deletes the copies that stand alone.
    return xml_link(XML_LINK_APPEND_CHILD, xml_node_id(n), 0, xml_node_id(holder), s) != 0;
  }
  return false;
}

call_record* find_call(adres_frame* f) {
  for (size_t i = g_calls.size(); i-- > 0;)
    if (g_calls[i].proc == proces_header && g_calls[i].frame == f) return &g_calls[i];
  return nullptr;
}

void forget_call(adres_frame* f) {
  for (size_t i = g_calls.size(); i-- > 0;)
    if (g_calls[i].proc == proces_header && g_calls[i].frame == f) {
      g_calls.erase(g_calls.begin() + ptrdiff_t(i));
      return;
    }
}

void set_result(symbol_stack_entry* cell, int32_t v) {
  cell->inline_sym = symbol{};
  cell->inline_sym.flags = SYMF_LONG;
  cell->inline_sym.value.l = v;
  cell->inline_sym.name = "";
  // The cell may have pointed at a variable elsewhere; it now refers to its own inline symbol, so
  // storing the result changes no variable.
  cell->sym = &cell->inline_sym;
}

void returned(adres_frame* f, symbol* result) {
  xml_store* s = store();
  call_record* rec = find_call(f);
  int argc = rec ? rec->argc : 1;
  symbol_stack_entry* cells = f->lib_args;
  // Failure is assumed until the tuple is complete, so each way out of the block below keeps -3.
  int32_t rc = -3;
  char msg[MESSAGE];
  request r;
  // mode carries the request's node id, as given to bi_dll_start_call. It is looked up and checked
  // again because the method has run since and may have changed the store.
  XmlNode* req = s ? xml_node(f->mode, s) : nullptr;
  XmlNode* tuple = nullptr;
  if (req && check_request(req, &r, msg)) {
    // The tuple is built without a parent and linked behind the request at the end, so an answer
    // that breaks off halfway does not show up in the document.
    tuple = xml_make_node(s, nullptr, XML_ELEMENT, "tuple", 5);
    XmlNode* old = tuple ? xml_make_node(s, tuple, XML_ELEMENT, "old", 3) : nullptr;
    XmlNode* m = old ? xml_make_node(s, old, XML_ELEMENT, r.method, std::strlen(r.method)) : nullptr;
    bool error = !m;
    // A return value that cannot be written is passed over, in contrast to an out parameter, whose
    // failure discards the tuple.
    if (m && (r.scope & 2) && result && r.array != 1) answer(m, nullptr, r.method, r.type, r.array, result);
    int i = 0;
    // i also counts the parameters that are skipped, since it is the offset of the argument's
    // cell: with argc 1 the third parameter is in cells[3].
    for (const XmlNode* p = r.first_param; p && !error; p = element_from(p->next), i++) {
      if (!(scope_of(p) & 2)) continue;
      if (!answer(m, p, p->text, xml_data_type(p), array_kind(p), cells[argc + i].sym)) error = true;
    }
    if (!error) rc = 0;
  }
  if (rec) release_temps(*rec, s);
  if (tuple) {
    if (rc == 0 && !xml_link(XML_LINK_ADD, xml_node_id(tuple), xml_node_id(tuple), xml_node_id(req), s)) rc = -3;
    if (rc != 0) xml_delete_range(s, tuple, tuple);
  }
  forget_call(f);
  // The result takes over the cell of the built-in's first argument.
  set_result(&cells[0], rc);
}

// The result is 0 after a completed call, -1 if the library cannot be loaded, -2 if the function
// cannot be called as requested, and -3 for a bad request, argument or answer. Outside the case of
// an unknown node and a failed start, a refusal here also leaves an error element behind the
// request.
int bi_xmlexecutedllmethod(int argc) {
  if (!need_args(argc, 1, "xmlexecutedllmethod")) return 0;
  int32_t node = get_lval_arg(arg(0));
  xml_store* s = store();
  XmlNode* req = node && s ? xml_node(node, s) : nullptr;
  if (!req) return bi_lresult(-3);
  char msg[MESSAGE];
  request r;
  if (!check_request(req, &r, msg)) {
    report(req, msg);
    return bi_lresult(-3);
  }
  object_link* l = plain_name(r.dll) ? object_get(r.dll, false) : nullptr;
  if (!l) {
    std::snprintf(msg, MESSAGE, "can't load dll '%s'", r.dll);
    report(req, msg);
    return bi_lresult(-1);
  }
  bi_dll_attach(l, false);
  const function_record* fr = object_find_function(l->object, r.method);
  uint32_t nfuncs = l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS];
  // The symbol number is checked against the section count before it is used as an index into
  // functions.
  if (!fr || fr->fsym >= nfuncs) {
    std::snprintf(msg, MESSAGE, "methodName '%s' unknown in dll '%s'", r.method, r.dll);
    report(req, msg);
    return bi_lresult(-2);
  }
  function_symbol* f = &l->functions[fr->fsym];
  const uint8_t* words = nullptr;
  uint32_t nparams = 0;
  // The first opcode tells where the two-byte parameter words lie: in a block of the object, with
  // the count in byte 0 and the words from byte 5, or in the code itself, with the count in byte 1
  // and the words from byte 3.
  if (f->code && f->code[0] == OP_SUB_TEXT) {
    uint32_t count;
    const uint8_t* b = object_param_block(l->object, uint32_t(f->code - l->code_base), &count);
    if (b) {
      nparams = b[0];
      words = b + 5;
    }
  } else if (f->code && f->code[0] == OP_SUB_LINK) {
    nparams = f->code[1];
    words = f->code + 3;
  }
  if (!f->code || !words) {
    std::snprintf(msg, MESSAGE, "internal error in '%s'.'%s'", r.dll, r.method);
    report(req, msg);
    return bi_lresult(-2);
  }
  int given = 0;
  for (const XmlNode* p = r.first_param; p; p = element_from(p->next)) given++;
  // The counts must agree exactly, because the loop below steps through elements and parameter
  // words with the same index.
  if (uint32_t(given) != nparams) {
    std::snprintf(msg, MESSAGE, "Illegal number of args (%d) for '%s'.'%s' expected %u", given, r.dll, r.method,
                  nparams);
    report(req, msg);
    return bi_lresult(-2);
  }
  // The parameters' variables must be symbols before their kinds are read.
  load_function_symbols(l, fr->fsym);
  adres_frame* frame = cpu.adr_top + 1;
  for (size_t i = g_calls.size(); i-- > 0;)  // calls of this process that never returned
    if (g_calls[i].proc == proces_header && g_calls[i].frame >= frame) g_calls.erase(g_calls.begin() + ptrdiff_t(i));
  call_record rec{proces_header, frame, argc, {}, {}};
  char* str_top = cpu.str_top;
  // The arguments are prepared above the present stack top, which is not moved here. After a
  // failure these cells can simply be abandoned.
  symbol_stack_entry* cells = cpu.sym_top + argc;
  symbol_stack_entry* limit = cpu.sym_base + SYMBOL_STACK_ENTRIES - 1;
  int i = 0;
  for (const XmlNode* p = r.first_param; p; p = element_from(p->next), i++) {
    // The top bit marks a by-reference parameter and the other 15 are the index of its variable:
    // 0x8003 is variable 3 by reference.
    uint16_t w = al_get_be16(words + 2 * i);
    void* entry = l->variables[w & 0x7fff];
    symbol* param = link_entry_is_record(l, entry) ? nullptr : static_cast<symbol*>(entry);
    char why[WHY] = "internal error";
    symbol_stack_entry* c = cells + i;
    bool ok = c < limit && param;
    if (ok) {
      *c = symbol_stack_entry{};
      c->inline_sym.name = "";
      c->sym = &c->inline_sym;
      ok = convert(p, param, w & 0x8000, &c->inline_sym, &rec, why);
      // A temporary array is the argument itself, so the method's changes
      // through a reference reach it.
      if (ok && (c->inline_sym.flags & SYMF_ARRAY)) c->sym = static_cast<symbol*>(static_cast<void*>(rec.arrays.back()));
    }
    if (!ok) {
      char name[256];
      std::snprintf(name, sizeof name, "%s", p->text ? p->text : "");
      char full[MESSAGE];
      std::snprintf(full, sizeof full, "error with argument '%s' in '%s'.'%s': %s", name, r.dll, r.method, why);
      // String arguments converted so far have raised the string stack; resetting the top gives
      // that space back.
      cpu.str_top = str_top;
      release_temps(rec, s);
      report(req, full);
      return bi_lresult(-3);
    }
  }
  // The record must be in the list before the start, because returned looks it up there. After the
  // move rec is no longer to be used.
  g_calls.push_back(std::move(rec));
  ret_lval(0);
  int32_t started = bi_dll_start_call(l, f, returned, argc, given, node, "xmlexecutedllmethod");
  // A call that did not start does not reach returned, so the record just pushed is cleaned up
  // here. Code -2 is passed on and other failures become -3.
  if (started != 0) {
    release_temps(g_calls.back(), s);
    g_calls.pop_back();
    cpu.str_top = str_top;
    ret_lval(started == -2 ? -2 : -3);
  }
  return 0;
}

// ---- the signature ----

struct sig_arg {
  std::string name, domain;
  uint32_t flags, ndims;
  uint32_t first_size;  // a string's length comes first
};
struct sig_function {
  std::string name, domain;
  // fsym is the function's position in the symbol section, by which by_reference finds its
  // parameters again.
  uint32_t flags, fsym;
  std::vector<sig_arg> args;
};
// Set just while object_read runs, as the callbacks reach the list through it. It is a deque
// because sig_function_cb hands out a pointer to its newest entry, and push_back on a deque leaves
// earlier entries in place, unlike on a vector.
std::deque<sig_function>* g_sig;

void* sig_function_cb(object_descriptor*, const char* name, const char* domain, uint32_t flags, uint32_t, uint32_t,
                      uint32_t fsym, uint32_t) {
  g_sig->push_back({name ? name : "", domain ? domain : "", flags, fsym, {}});
  return &g_sig->back();
}

void* sig_argument_cb(object_descriptor*, void* function, void*, const char* name, const char* domain,
                      uint32_t flags, const uint8_t*, uint32_t, uint32_t ndims, const uint32_t* dims) {
  auto* f = static_cast<sig_function*>(function);
  f->args.push_back({name ? name : "", domain ? domain : "", flags, ndims, ndims ? dims[0] : 0});
  return &f->args.back();
}

// The type name of a domain's column type, else by the value kind; null
// for none.
const char* sig_type(const std::string& domain, uint32_t flags) {
  int32_t length = 0, type = 0;
  // A known domain wins over the value kind, so a long whose domain is in the dictionary gets the
  // name of its column type and not "i4".
  if (!domain.empty() && mr_dict_find_domain(domain.c_str(), &length, &type)) return xml_column_type_name(type);
  if (flags & SYMF_LONG) return "i4";
  if (flags & SYMF_DOUBLE) return "r8";
  if (flags & SYMF_STRING) return "string";
  return nullptr;
}

// The by-reference marks of the parameters of function symbol fsym.
std::vector<bool> by_reference(const object_record& r, uint32_t fsym) {
  std::vector<bool> out;
  uint32_t size6 = 0, code_size = 0;
  const uint8_t* sec6 = object_section(&r, OBJS_FUNCTION_SYMBOLS, &size6);
  const uint8_t* code = object_section(&r, OBJS_CODE, &code_size);
  if (!sec6 || !code) return out;
  const object_descriptor* d = r.descriptor.get();
  bool names = d->object_flags & (OBJF_NAMES | OBJF_PROFILE);
  uint32_t pos = 0;
  // The entries vary in length, so the walk starts at the first one: five fixed bytes, then a
  // zero-terminated name if the object keeps names or the function is external. Data that ends
  // early leaves the list empty.
  for (uint32_t i = 0; i < d->section_count[OBJS_FUNCTION_SYMBOLS] && pos + 5 <= size6; i++) {
    object_function_symbol_info fs;
    if (!read_function_symbol(sec6 + pos, size6 - pos, &fs)) break;
    pos += 5;
    if (names || (fs.flags & SYMF_EXTERN)) {
      const void* nul = std::memchr(sec6 + pos, 0, size6 - pos);
      if (!nul) break;
      pos = uint32_t(static_cast<const uint8_t*>(nul) - sec6) + 1;
    }
    if (i != fsym) continue;
    uint32_t count;
    // An external function has no parameter block here, so its list stays empty and the signature
    // shows its parameters as "in".
    const uint8_t* b = (fs.flags & SYMF_EXTERN) ? nullptr : object_param_block(&r, fs.code_offset, &count);
    if (b && code[fs.code_offset] == OP_SUB_TEXT)
      for (uint32_t k = 0; k < b[0]; k++) out.push_back(al_get_be16(b + 5 + 2 * k) & 0x8000);
    break;
  }
  return out;
}

int bi_xmldllsignature(int argc) {
  if (!need_args(argc, 1, "xmldllsignature")) return 0;
  xml_store* s = store();
  char name[256] = "";
  if (acc_sval(arg(0), name, 255, 1 | 2, "_get_sval") < 0) name[0] = '\0';
  if (!s || !plain_name(name)) return bi_lresult(0);
  // The library is read afresh for inspection, outside the object cache.
  std::deque<sig_function> functions;
  g_sig = &functions;
  object_record rec;
  rec.name = name;
  int rc = object_read(&rec, true, sig_function_cb, sig_argument_cb, false);
  g_sig = nullptr;
  if (rc != 0) return bi_lresult(0);
  int32_t root = xml_new_element("DllSignature", 0, s);
  // Every element is created below root, so the jump to failed removes whatever was built by
  // deleting that one node.
  if (!root || !xml_new_data_element("dllName", name, root, s)) goto failed;
  for (const sig_function& f : functions) {
    int32_t m = xml_new_element("MethodSignature", root, s);
    if (!m || !xml_new_data_element("methodName", f.name.c_str(), m, s)) goto failed;
    if (const char* t = sig_type(f.domain, f.flags))
      if (!xml_new_data_element("datatype", t, m, s)) goto failed;
    std::vector<bool> refs = by_reference(rec, f.fsym);
    for (size_t k = 0; k < f.args.size(); k++) {
      const sig_arg& a = f.args[k];
      int32_t p = xml_new_element("Parameter", m, s);
      if (!p || !xml_new_data_element("parameterName", a.name.c_str(), p, s) ||
          !xml_new_data_element("scope", k < refs.size() && refs[k] ? "inout" : "in", p, s))
        goto failed;
      if (const char* t = sig_type(a.domain, a.flags))
        if (!xml_new_data_element("datatype", t, p, s)) goto failed;
      if (a.flags & SYMF_ARRAY) {
        // The depth counts the dimensions, a string array's length apart;
        // the element size is that length, or the number's bytes.
        bool strings = a.flags & SYMF_STRING;
        // A string array with three dimensions has depth 2, as one of them is the length of its
        // strings.
        uint32_t depth = strings && a.ndims ? a.ndims - 1 : a.ndims;
        uint32_t size = strings ? a.first_size : (a.flags & SYMF_DOUBLE) ? 8 : 4;
        char num[16];
        std::snprintf(num, sizeof num, "%u", depth);
        if (depth >= 1 && !xml_new_data_element("arrayDepth", num, p, s)) goto failed;
        std::snprintf(num, sizeof num, "%u", size);
        // Sizes below 2 are left out, so an array of one-character strings has no elementSize.
        if (size >= 2 && !xml_new_data_element("elementSize", num, p, s)) goto failed;
      }
    }
  }
  return bi_lresult(root);
failed:
  if (root) xml_delete_node(root, root, s);
  return bi_lresult(0);
}

}  // namespace

const builtin_impl xml_dll_builtins[] = {
    {"xmlexecutedllmethod", bi_xmlexecutedllmethod},
    {"xmldllsignature", bi_xmldllsignature},
    {nullptr, nullptr},
};
