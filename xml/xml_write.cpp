// The XML writer: an iterative walk over the range, so that trees of any
// depth are written without recursion.
#include "xml/xml_write.h"

#include <cstring>
#include <string>

#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// In stream mode the callback may get less than this at a time: with 32760 bytes held, a 10-byte
// piece first sends out the 32760 and then starts the empty buffer.
constexpr int32_t STREAM_BUFFER = 32768;

// State of one run, shared by the functions below. The error flag is sticky: once it is set, put()
// drops further output, so callers may issue several writes and test it afterwards.
struct out {
  char* start;
  int32_t size;
  int32_t used;
  int error;
  xml_write_fn write;  // null: a fixed buffer
  void* user;
  int32_t total;
  bool pretty;
  xml_converter conv;
  std::string conv_area;  // grows as a text needs; never cut
};

// A count other than the one asked for is a failure. After an error raised elsewhere, such as a
// refused name, the bytes already collected still go out at the end, though the result is -3.
void hand_over(out* o) {
  if (!o->write || o->used == 0) return;
  int32_t n = o->write(o->user, o->start, o->used);
  if (n != o->used)
    o->error = -1;
  else
    o->total += n;
  o->used = 0;
}

void put(out* o, const char* p, size_t n) {
  if (o->error) return;
  while (n > 0) {
    int32_t room = o->size - o->used;
    // A fixed buffer takes a piece whole or not at all: with 2 bytes left, a 3-byte piece sets the
    // error and copies nothing. A stream cuts a piece longer than its buffer into slices.
    if (int64_t(n) > room) {
      if (!o->write) {
        o->error = -1;
        return;
      }
      hand_over(o);
      if (o->error) return;
      room = o->size;
    }
    size_t k = n < size_t(room) ? n : size_t(room);
    std::memcpy(o->start + o->used, p, k);
    o->used += int32_t(k);
    p += k;
    n -= k;
  }
}

void put(out* o, const char* s) { put(o, s, std::strlen(s)); }

void line_break(out* o, int level) {
  if (!o->pretty) return;
  put(o, "\n", 1);
  static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  // At most 16 tabs go out per pass, so level 20 takes two passes, 16 and then 4.
  for (int i = level; i > 0; i -= 16) put(o, tabs, size_t(i < 16 ? i : 16));
}

// The converted text; null (with the error flag) when the converter fails.
// The area grows until the whole result fits.
const char* convert(out* o, const char* text, size_t* len) {
  size_t n = std::strlen(text);
  if (!o->conv) {
    *len = n;
    return text;
  }
  // First guess of three bytes per input byte plus slack: 10 bytes ask for 46. The limits here and
  // before the doubling keep the sizes within int32_t for the converter.
  size_t want = n * 3 + 16;
  if (want > 0x7FFFFFF0u) {
    o->error = -1;
    return nullptr;
  }
  for (;;) {
    if (o->conv_area.size() < want) o->conv_area.resize(want);
    int32_t r = o->conv(o->conv_area.data(), text, int32_t(n), int32_t(o->conv_area.size()));
    if (r < 0) {
      o->error = -1;
      return nullptr;
    }
    // A result that reaches the end of the area may have been cut.
    if (size_t(r) + 8 < o->conv_area.size()) {
      *len = size_t(r);
      // Points into conv_area, so it holds only until the next conversion; put() copies the bytes
      // out before that.
      return o->conv_area.data();
    }
    if (want > 0x3FFFFFF0u) {
      o->error = -1;
      return nullptr;
    }
    // With a 46-byte area, a result of 38 bytes fails the margin of 8, and the text is converted
    // again from its start into 92 bytes.
    want *= 2;
  }
}

// Null text writes nothing and is no error. Escapes are looked for after conversion, and the
// stretches between them are copied whole: "a<b" goes out as "a", "&lt;", "b".
void put_converted(out* o, const char* text, bool escape) {
  if (o->error || !text) return;
  size_t n = 0;
  const char* p = convert(o, text, &n);
  if (!p) return;
  if (!escape) return put(o, p, n);
  size_t run = 0;
  for (size_t i = 0; i < n; i++) {
    const char* e = nullptr;
    switch (p[i]) {
      case '&': e = "&amp;"; break;
      case '<': e = "&lt;"; break;
      case '>': e = "&gt;"; break;
      case '"': e = "&quot;"; break;
      case '\'': e = "&apos;"; break;
      // Goes on with the for loop, leaving the byte in the current run.
      default: continue;
    }
    put(o, p + run, i - run);
    put(o, e);
    run = i + 1;
  }
  put(o, p + run, n - run);
}

// Names are written raw: one that could close or open markup is refused.
bool safe_name(const char* name) {
  if (!name || !*name) return false;
  for (const char* c = name; *c; c++)
    if (std::strchr(" \t\r\n<>&\"'=/", *c)) return false;
  return true;
}

void put_name(out* o, const char* name) {
  if (!safe_name(name)) {
    o->error = -1;
    return;
  }
  put_converted(o, name, false);
}

void open_element(out* o, const XmlNode* n, int level) {
  line_break(o, level);
  put(o, "<", 1);
  put_name(o, n->text);
  for (const XmlAttribute* a = n->attributes; a; a = a->next) {
    if (o->pretty)
      line_break(o, level + 1);
    else
      put(o, " ", 1);
    put_name(o, a->name);
    put(o, "=\"", 2);
    put_converted(o, a->value, true);
    put(o, "\"", 1);
  }
  if (n->first_child) {
    put(o, ">", 1);
  } else {
    // Pretty layout puts each attribute on its own line, so the end of an empty element goes back
    // to the element's own level.
    if (o->pretty && n->attributes) line_break(o, level);
    put(o, "/>", 2);
  }
}

void close_element(out* o, const XmlNode* n, int level) {
  // Needs a node with children, which write_tree ensures. After a text no break is added, since it
  // would become part of the element's content.
  if (o->pretty && n->last_child->kind != XML_TEXT) line_break(o, level);
  put(o, "</", 2);
  put_name(o, n->text);
  put(o, ">", 1);
}

void open_doctype(out* o, const XmlNode* n, int level) {
  line_break(o, level);
  put(o, "<!DOCTYPE ");
  put_name(o, n->text);
  // Without NAMEURL no identifier is written, even when NAMEPUBLICID is present.
  const char* url = xml_attribute_find(n, "NAMEURL");
  if (url) {
    const char* pub = xml_attribute_find(n, "NAMEPUBLICID");
    if (std::strchr(url, '"') || (pub && std::strchr(pub, '"'))) {
      o->error = -1;
      return;
    }
    if (pub) {
      put(o, " PUBLIC \"");
      put(o, pub);
      put(o, "\" \"");
    } else {
      put(o, " SYSTEM \"");
    }
    put(o, url);
    put(o, "\"");
  }
  if (n->first_child)
    put(o, " [", 2);
  else
    put(o, ">", 1);
}

void close_doctype(out* o, int level) {
  line_break(o, level);
  put(o, "]>", 2);
}

// A leaf, or the opening part of a node with children.
void open_node(out* o, const XmlNode* n, int level, bool inside_element, bool in_doctype) {
  if (in_doctype) line_break(o, level);
  switch (n->kind) {
    case XML_ELEMENT: return open_element(o, n, level);
    case XML_DOCTYPE: return open_doctype(o, n, level);
    case XML_TEXT: return put_converted(o, n->text, inside_element);
    case XML_PI:
      // "?>" within the text would end the instruction early.
      if (n->text && std::strstr(n->text, "?>")) {
        o->error = -1;
        return;
      }
      line_break(o, level);
      put(o, "<?", 2);
      put_converted(o, n->text, false);
      put(o, " ?>", 3);
      return;
    default: return;
  }
}

void close_node(out* o, const XmlNode* n, int level) {
  if (n->kind == XML_ELEMENT)
    close_element(o, n, level);
  else
    close_doctype(o, level);
}

// Decides both descent and closing: a node failing this test is never passed to close_node.
bool has_open_children(const XmlNode* n) { return (n->kind & 8) && n->first_child; }

// One top-level node of the range and its subtree, walked through the
// parent links.
void write_tree(out* o, const XmlNode* top) {
  const XmlNode* n = top;
  int level = 0;
  for (;;) {
    // The top node counts as having no parent, so a text there is written without escapes.
    const XmlNode* p = n == top ? nullptr : n->parent;
    open_node(o, n, level, p && p->kind == XML_ELEMENT, p && p->kind == XML_DOCTYPE);
    if (o->error) return;
    if (has_open_children(n)) {
      n = n->first_child;
      level++;
      continue;
    }
    // Climbs while there is no next sibling, closing each parent at the level it was opened on.
    // For a text in b in a, b closes at level 1 and a at level 0; stopping at top keeps its
    // siblings out.
    while (n != top && !n->next) {
      n = n->parent;
      level--;
      close_node(o, n, level);
      if (o->error) return;
    }
    if (n == top) return;
    n = n->next;
  }
}

int32_t write_range(out* o, XmlNode* first, XmlNode* last) {
  put(o, "<?xml version=\"1.0\"?>");
  // Reached when a fixed buffer holds fewer than the declaration's 21 bytes; in a stream the
  // declaration is only buffered here, so a failed write shows up later as -3.
  if (o->error) return -2;
  for (XmlNode* n = first; n; n = n->next) {
    write_tree(o, n);
    if (o->error || n == last) break;
  }
  if (o->pretty) put(o, "\n", 1);
  if (o->write)
    hand_over(o);
  else if (!o->error)
    o->total = o->used;
  return o->error ? -3 : o->total;
}

int32_t stream_write(void* user, const char* buf, int32_t size) {
  return swrite(buf, size, static_cast<al_stream*>(user));
}

}  // namespace

int32_t xml_write_stream(xml_write_fn write, void* user, XmlNode* first, XmlNode* last, bool pretty,
                         xml_converter conv) {
  if (!first || !last) return -1;
  std::string buffer(size_t(STREAM_BUFFER), '\0');
  out o{buffer.data(), STREAM_BUFFER, 0, 0, write, user, 0, pretty, conv, {}};
  return write_range(&o, first, last);
}

int32_t xml_write_buffer(char* buf, int32_t size, XmlNode* first, XmlNode* last, bool pretty, xml_converter conv) {
  if (!first || !last || size < 0) return -1;
  // The caller's buffer is filled directly and gets no terminating zero; the returned count marks
  // the end.
  out o{buf, size, 0, 0, nullptr, nullptr, 0, pretty, conv, {}};
  return write_range(&o, first, last);
}

xml_converter xml_writer_converter() { return TSSsingle_byte() ? xml_iso_to_utf8 : xml_local_to_utf8; }

int32_t xml_write(al_stream* st, int32_t first_id, int32_t last_id, bool pretty, const xml_store* s) {
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  if (!xml_range(first_id, last_id, s, &first, &last)) return -1;
  uint8_t* data = nullptr;
  size_t length = 0;
  if (smem_fixed(st) && smem_buffer(st, &data, &length) == 0 && data)
    return xml_write_buffer(reinterpret_cast<char*>(data), int32_t(length), first, last, pretty,
                            xml_writer_converter());
  int32_t r = xml_write_stream(stream_write, st, first, last, pretty, xml_writer_converter());
  // The flush is tried only after a successful write, and its failure turns the byte count into
  // -3.
  if (r >= 0 && sflush(st) < 0) return -3;
  return r;
}
