// The XML reader over expat, and the text converters.
#include "xml/xml_read.h"

// Debian builds expat with DTD support; the amplification limits are part
// of that interface.
#define XML_DTD 1
#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "charsets/tss_nls.h"
#include "charsets/tss_unicode.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/os/os_late.h"

namespace {

// expat's calls, bound when a document is first read: most runs read none
// and need not map the library at their start.
static_assert(XML_MAJOR_VERSION == 2, "expat 2 is libexpat.so.1");
#define EXPAT_CALLS(X)                                                                                       \
  X(ParserCreate) X(ParserFree) X(SetUserData) X(SetElementHandler) X(SetCharacterDataHandler)                 \
  X(SetProcessingInstructionHandler) X(SetExternalEntityRefHandler) X(SetParamEntityParsing)                   \
  X(SetBillionLaughsAttackProtectionMaximumAmplification) X(SetBillionLaughsAttackProtectionActivationThreshold) \
  X(Parse) X(GetBuffer) X(ParseBuffer) X(StopParser) X(GetErrorCode) X(ErrorString) X(GetCurrentLineNumber)    \
  X(GetCurrentColumnNumber) X(GetCurrentByteIndex)

struct expat_calls {
#define EXPAT_FIELD(name) decltype(&XML_##name) name;
  EXPAT_CALLS(EXPAT_FIELD)
#undef EXPAT_FIELD
};

// The calls, or null (logged once) when the library cannot be bound.
const expat_calls* bind_expat() {
#define EXPAT_NAME(name) "XML_" #name,
  static const char* const names[] = {EXPAT_CALLS(EXPAT_NAME)};
#undef EXPAT_NAME
  constexpr size_t n = sizeof names / sizeof names[0];
  static_assert(sizeof(expat_calls) == n * sizeof(void*));
  void* slots[n];
  char why[256];
  if (!os_late_bind("libexpat.so.1", nullptr, names, slots, n, why, sizeof why)) {
    Log_mesg(LOG_HERE, "xml", 0, "Cannot load the XML parser library: %s", why);
    return nullptr;
  }
  static expat_calls calls;
  size_t k = 0;
#define EXPAT_SET(name) calls.name = reinterpret_cast<decltype(calls.name)>(slots[k++]);
  EXPAT_CALLS(EXPAT_SET)
#undef EXPAT_SET
  return &calls;
}

const expat_calls* expat() {
  static const expat_calls* calls = bind_expat();
  return calls;
}

}  // namespace

int32_t xml_utf8_to_local(char* dst, const char* src, int32_t len, int32_t size) {
  return TSSutf82tssmbs_n(dst, src, size, len);
}

int32_t xml_local_to_utf8(char* dst, const char* src, int32_t len, int32_t size) {
  return TSStssmbs_n2utf8_n(dst, src, size, len, 1);
}

int32_t xml_iso_to_utf8(char* dst, const char* src, int32_t len, int32_t size) {
  int32_t pos = 0;
  for (int32_t i = 0; i < len && src[i]; i++) {
    auto b = static_cast<unsigned char>(src[i]);
    if (b == 0x9B) return -1;
    if (b < 0x80) {
      if (pos >= size) return pos;
      dst[pos++] = char(b);
    } else if (b == 0xA4) {
      if (pos + 3 > size) break;
      dst[pos++] = char(0xE2);
      dst[pos++] = char(0x82);
      dst[pos++] = char(0xAC);
    } else {
      if (pos + 2 > size) break;
      dst[pos++] = char(0xC0 | (b >> 6));
      dst[pos++] = char(0x80 | (b & 0x3F));
    }
  }
  if (pos < size) dst[pos] = '\0';
  return pos;
}

namespace {

struct reader {
  xml_store* store;
  xml_converter conv;
  XML_Parser parser;
  int top;  // entries in use
  XmlNode* stack[XML_STACK];
  XmlNode* pending;
  char text[XML_TEXT_AREA];
  int32_t used;
  char* msg;
  bool failed;  // a node could not be made: the read stops
  char area[XML_CONVERT_AREA];
  char area2[XML_CONVERT_AREA];
  // The attribute names of the element being started, once it has many.
  struct name_set {
    struct slot {
      uint64_t hash;
      XmlAttribute* a;
    };
    std::vector<slot> slots;  // open addressing, at most half full
    size_t mask = 0;
    void reset(size_t names) {
      size_t cap = 32;
      while (cap < 2 * names) cap <<= 1;
      slots.assign(cap, slot{0, nullptr});
      mask = cap - 1;
    }
    static uint64_t hash_of(const char* s, size_t n) {
      uint64_t h = 14695981039346656037ull;  // FNV-1a
      for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
      return h;
    }
    // The slot of the name: the one of its attribute, or the free one
    // where it goes.
    slot* find(const char* s, uint64_t h) {
      for (size_t i = h & mask;; i = (i + 1) & mask) {
        slot& x = slots[i];
        if (!x.a || (x.hash == h && std::strcmp(x.a->name, s) == 0)) return &x;
      }
    }
  } names;
};

// Up to this many attributes an element's list is searched for a name
// twice; beyond, the names go into a set while the element is read.
constexpr int k_attribute_scan = 16;

void set_msg(reader* r, const char* m) { std::snprintf(r->msg, XML_MESSAGE, "%s", m); }

// Converts into `out` (XML_CONVERT_AREA bytes). The result may take the
// whole text area but its NUL; a longer one is refused, never cut: the
// converter is given a few bytes more room than that, so that a result it
// had to cut (it never begins a character that does not fit) is known by
// its length. False with the message on failure.
bool convert(reader* r, const char* src, size_t len, char* out, int32_t* outlen) {
  int32_t n;
  if (!r->conv) {
    n = len < size_t(XML_TEXT_AREA) ? int32_t(len) : XML_TEXT_AREA;
    std::memcpy(out, src, size_t(n));
  } else {
    // The converter stops at its room, so a long source costs no more.
    n = r->conv(out, src, len < size_t(INT32_MAX) ? int32_t(len) : INT32_MAX, XML_CONVERT_AREA - 1);
  }
  if (n < 0 || n >= XML_TEXT_AREA) {
    set_msg(r, "Conversion to LOCAL failed");
    return false;
  }
  out[n] = '\0';
  *outlen = n;
  return true;
}

void stop(reader* r) {
  set_msg(r, xml_last_error()[0] ? xml_last_error() : "Out of memory");
  r->failed = true;
  expat()->StopParser(r->parser, XML_FALSE);
}

void flush(reader* r) {
  if (r->pending) {
    int32_t n = 0;
    if (convert(r, r->text, size_t(r->used), r->area, &n)) {
      r->pending->text = xml_intern_n(r->area, size_t(n), r->store);
      if (!r->pending->text) stop(r);
    }
    r->pending = nullptr;
  }
  r->used = 0;
  r->text[0] = '\0';
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* r = static_cast<reader*>(user);
  if (r->failed) return;
  flush(r);
  if (r->top >= XML_STACK) {
    set_msg(r, "No more stack entries available");
    return;
  }
  int32_t n = 0;
  if (!convert(r, name, std::strlen(name), r->area, &n)) return;
  XmlNode* e = xml_make_node(r->store, r->stack[r->top - 1], XML_ELEMENT, r->area, size_t(n));
  if (!e) return stop(r);
  r->stack[r->top++] = e;
  // Names that convert alike keep the later value, as xml_attribute_set
  // does; the set keeps that from costing a search of the list per
  // attribute on an element of thousands.
  XmlAttribute* last = nullptr;
  int count = 0;
  for (int i = 0; atts[i]; i += 2) {
    if (!atts[i + 1]) {
      set_msg(r, "No attribute value supplied");
      break;
    }
    int32_t a = 0, v = 0;
    if (!convert(r, atts[i], std::strlen(atts[i]), r->area, &a)) return;
    if (!convert(r, atts[i + 1], std::strlen(atts[i + 1]), r->area2, &v)) return;
    XmlAttribute* same = nullptr;
    reader::name_set::slot* place = nullptr;
    uint64_t h = 0;
    if (count < k_attribute_scan) {
      for (XmlAttribute* x = e->attributes; x && !same; x = x->next)
        if (std::strcmp(x->name, r->area) == 0) same = x;
    } else {
      if (count == k_attribute_scan) {
        size_t total = 0;
        while (atts[2 * total]) total++;
        r->names.reset(total);
        for (XmlAttribute* x = e->attributes; x; x = x->next) {
          uint64_t xh = reader::name_set::hash_of(x->name, std::strlen(x->name));
          *r->names.find(x->name, xh) = {xh, x};
        }
      }
      h = reader::name_set::hash_of(r->area, size_t(a));
      place = r->names.find(r->area, h);
      same = place->a;
    }
    if (same) {
      if (!xml_attribute_revalue(r->store, same, r->area2)) return stop(r);
      continue;
    }
    last = xml_attribute_append(r->store, e, last, r->area, r->area2);
    if (!last) return stop(r);
    if (place) *place = {h, last};
    count++;
  }
}

void XMLCALL on_end(void* user, const XML_Char*) {
  auto* r = static_cast<reader*>(user);
  if (r->failed) return;
  flush(r);
  // An element refused for depth was never pushed; its end pops nothing
  // more than the stack holds above the pseudo-root.
  if (r->top > 1) r->top--;
}

bool has_nonspace(const char* s, int len) {
  for (int i = 0; i < len; i++)
    if (!TSSisspace_byte(static_cast<unsigned char>(s[i]))) return true;
  return false;
}

void XMLCALL on_data(void* user, const XML_Char* s, int len) {
  auto* r = static_cast<reader*>(user);
  if (r->failed) return;
  if (len == 1 && s[0] == '\n') {
    flush(r);
    return;
  }
  if (!r->pending && has_nonspace(s, len)) {
    r->pending = xml_make_node(r->store, r->stack[r->top - 1], XML_TEXT, nullptr, 0);
    if (!r->pending) return stop(r);
  }
  if (len >= XML_TEXT_AREA - r->used) {
    set_msg(r, "Data node too long");
    return;
  }
  std::memcpy(r->text + r->used, s, size_t(len));
  r->used += len;
  r->text[r->used] = '\0';
}

void XMLCALL on_pi(void* user, const XML_Char* target, const XML_Char* data) {
  auto* r = static_cast<reader*>(user);
  if (r->failed) return;
  flush(r);
  // The text is formed in a text area; one that does not fit is refused
  // like a name that does not, rather than cut.
  int w = std::snprintf(r->area2, XML_TEXT_AREA, "%s %s", target, data ? data : "");
  int32_t n = 0;
  if (w < 0 || w >= XML_TEXT_AREA) {
    set_msg(r, "Conversion to LOCAL failed");
    return;
  }
  if (!convert(r, r->area2, size_t(w), r->area, &n)) return;
  if (!xml_make_node(r->store, r->stack[r->top - 1], XML_PI, r->area, size_t(n))) stop(r);
}

// External entities are never fetched: the reference fails the read.
int XMLCALL on_external(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_ERROR;
}

struct parser_owner {
  XML_Parser p;
  ~parser_owner() {
    if (p) expat()->ParserFree(p);
  }
};

void parser_message(reader* r) {
  XML_Parser p = r->parser;
  enum XML_Error code = expat()->GetErrorCode(p);
  const XML_LChar* text = expat()->ErrorString(code);
  if (text)
    std::snprintf(r->msg, XML_MESSAGE, "Line: %d;Col: %ld; %s", int(expat()->GetCurrentLineNumber(p)),
                  long(expat()->GetCurrentColumnNumber(p)), text);
  else
    std::snprintf(r->msg, XML_MESSAGE, "unknown parser error message %d", int(code));
}

// Sets up the parser and the pseudo-root; false when either cannot be made.
bool begin(reader* r, xml_store* s, xml_converter conv, char* msg, parser_owner* owner) {
  r->store = s;
  r->conv = conv;
  r->msg = msg;
  msg[0] = '\0';
  r->top = 0;
  r->pending = nullptr;
  r->used = 0;
  r->failed = false;
  if (!expat()) {
    set_msg(r, "Cannot load the XML parser library");
    return false;
  }
  r->parser = owner->p = expat()->ParserCreate(nullptr);
  if (!r->parser) {
    set_msg(r, "Out of memory");
    return false;
  }
  expat()->SetUserData(r->parser, r);
  expat()->SetElementHandler(r->parser, on_start, on_end);
  expat()->SetCharacterDataHandler(r->parser, on_data);
  expat()->SetProcessingInstructionHandler(r->parser, on_pi);
  expat()->SetExternalEntityRefHandler(r->parser, on_external);
  expat()->SetParamEntityParsing(r->parser, XML_PARAM_ENTITY_PARSING_NEVER);
  expat()->SetBillionLaughsAttackProtectionMaximumAmplification(r->parser, 100.0f);
  expat()->SetBillionLaughsAttackProtectionActivationThreshold(r->parser, 8ull << 20);
  XmlNode* root = xml_make_node(s, nullptr, XML_ELEMENT, "NULL", 4);
  if (!root) {
    set_msg(r, xml_last_error()[0] ? xml_last_error() : "Out of memory");
    return false;
  }
  r->stack[r->top++] = root;
  return true;
}

// Detaches the pseudo-root's children on success; deletes everything on
// failure.
XmlNode* finish(reader* r, bool ok) {
  XmlNode* root = r->stack[0];
  if (ok && !r->failed && !r->msg[0] && root->first_child) {
    XmlNode* first = root->first_child;
    for (XmlNode* n = first; n; n = n->next) n->parent = nullptr;
    root->first_child = root->last_child = nullptr;
    xml_delete_range(r->store, root, root);
    return first;
  }
  xml_delete_range(r->store, root, root);
  return nullptr;
}

}  // namespace

XmlNode* xml_parse_string(const char* text, size_t length, char* msg, xml_store* s, xml_converter conv) {
  std::vector<reader> ctx(1);
  reader* r = ctx.data();
  parser_owner owner{nullptr};
  if (!begin(r, s, conv, msg, &owner)) return r->top ? finish(r, false) : nullptr;
  bool ok = true;
  // expat takes an int length: feed a text beyond 1 GiB in pieces.
  const size_t piece = size_t(1) << 30;
  size_t at = 0;
  do {
    size_t n = length - at < piece ? length - at : piece;
    bool last = at + n == length;
    if (expat()->Parse(r->parser, text + at, int(n), last) != XML_STATUS_OK) {
      if (!r->failed) parser_message(r);
      ok = false;
      break;
    }
    at += n;
  } while (at < length);
  return finish(r, ok);
}

XmlNode* xml_parse_stream(xml_read_fn read, void* user, char* msg, xml_store* s, xml_converter conv) {
  std::vector<reader> ctx(1);
  reader* r = ctx.data();
  parser_owner owner{nullptr};
  if (!begin(r, s, conv, msg, &owner)) return r->top ? finish(r, false) : nullptr;
  // expat scans a token that a piece leaves unfinished again from its start
  // with every further piece: pieces of one size make a huge token (an
  // attribute of megabytes) cost quadratic time. So while a token is in
  // progress (no parse event in the last half piece) each piece is twice as
  // large as the one before, which keeps the whole read linear; otherwise
  // the pieces keep their size, and so does the parser's buffer. Each piece
  // is filled (a source may give less than asked).
  int32_t piece = XML_TEXT_AREA;
  const int32_t max_piece = int32_t(1) << 28;
  int64_t fed = 0;
  for (;;) {
    auto* buf = static_cast<char*>(expat()->GetBuffer(r->parser, piece));
    if (!buf) {
      set_msg(r, "Out of memory");
      return finish(r, false);
    }
    int32_t got = 0;
    bool end = false;
    while (got < piece && !end) {
      int32_t n = read(user, buf + got, piece - got);
      if (n < 0) {
        msg[0] = '\0';
        return finish(r, false);
      }
      end = n == 0;
      got += n;
    }
    if (expat()->ParseBuffer(r->parser, got, end) != XML_STATUS_OK) {
      if (!r->failed) parser_message(r);
      return finish(r, false);
    }
    if (r->msg[0]) return finish(r, false);
    if (end) return finish(r, true);
    fed += got;
    int64_t event = expat()->GetCurrentByteIndex(r->parser);
    if (fed - (event < 0 ? 0 : event) < piece / 2)
      piece = XML_TEXT_AREA;
    else if (piece < max_piece)
      piece *= 2;
  }
}

namespace {
int32_t stream_read(void* user, char* buf, int32_t size) {
  auto* st = static_cast<al_stream*>(user);
  int32_t n = sread(buf, size, st);
  return n < size && (st->flags & SF_ERR) ? -1 : n;
}
}  // namespace

int32_t xml_read(al_stream* st, char* msg, xml_store* s) {
  uint8_t* data = nullptr;
  size_t length = 0;
  XmlNode* n;
  if (smem_buffer(st, &data, &length) == 0 && data)
    n = xml_parse_string(reinterpret_cast<const char*>(data), length, msg, s, xml_utf8_to_local);
  else
    n = xml_parse_stream(stream_read, st, msg, s, xml_utf8_to_local);
  return xml_node_id(n);
}
