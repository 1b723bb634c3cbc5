// The XML reader. Input: a document, read once in memory and once through
// the chunked path in pieces of a size taken from the input; both must agree
// on success and on the tree, and a failed read must leave no node.
#include <cstdlib>
#include <cstring>
#include <string>

#include "charsets/tss_locale.h"
#include "xml/xml_read.h"

namespace {

struct feed {
  const char* data;
  size_t size;
  size_t at;
  int32_t piece;
};

int32_t feed_read(void* user, char* buf, int32_t size) {
  auto* f = static_cast<feed*>(user);
  size_t n = f->size - f->at;
  if (n > size_t(f->piece)) n = size_t(f->piece);
  if (n > size_t(size)) n = size_t(size);
  std::memcpy(buf, f->data + f->at, n);
  f->at += n;
  return int32_t(n);
}

void dump(const XmlNode* n, std::string* out) {
  // Iterative walk: fuzzed documents may nest up to the reader's limit.
  while (n) {
    *out += char('0' + n->kind % 10);
    if (n->text) *out += n->text;
    for (const XmlAttribute* a = n->attributes; a; a = a->next) *out += std::string("@") + a->name + "=" + a->value;
    if (n->first_child) {
      *out += "(";
      n = n->first_child;
      continue;
    }
    while (n && !n->next && n->parent) {
      *out += ")";
      n = n->parent;
    }
    if (!n || !n->next) break;
    n = n->next;
    *out += ",";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int once = (TSSdefault_locale(), 0);
  (void)once;
  if (size > (size_t(4) << 20)) return 0;
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  const char* text = reinterpret_cast<const char*>(data);
  XmlNode* a = xml_parse_string(text, size, msg, s, xml_utf8_to_local);
  std::string da, db;
  if (a) dump(a, &da);
  if (!a && s->live != 0) abort();
  feed f{text, size, 0, int32_t(1 + (size ? data[0] % 64 : 0))};
  XmlNode* b = xml_parse_stream(feed_read, &f, msg, s, xml_utf8_to_local);
  if (b) dump(b, &db);
  if ((a != nullptr) != (b != nullptr) || da != db) abort();
  xml_store_destroy(s);
  return 0;
}
