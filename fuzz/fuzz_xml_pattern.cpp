// XML path patterns. Input: a pattern, then a TAB and a document; the
// pattern is compiled and, when the document reads, matched in find-first
// and collect mode from its root. The compiled pool must stay in bounds,
// and the first match of a search must be the first one it collects.
#include <cstdlib>
#include <cstring>
#include <string>

#include "charsets/tss_locale.h"
#include "xml/xml_edit.h"
#include "xml/xml_find.h"
#include "xml/xml_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int once = (TSSdefault_locale(), 0);
  (void)once;
  if (size > 20000) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const void* tab = std::memchr(text, '\t', size);
  size_t cut = tab ? size_t(static_cast<const char*>(tab) - text) : size;
  std::string pattern(text, cut);
  pattern.resize(std::strlen(pattern.c_str()));
  xml_pattern p;
  bool ok = xml_pattern_compile(pattern.c_str(), &p);
  if (p.used > XML_PATTERN_POOL || p.nsteps > XML_PATTERN_STEPS || p.nconditions > XML_PATTERN_CONDITIONS) abort();
  if (ok != (p.first != nullptr)) abort();
  // Several search steps make collecting exponential in the tree by
  // design: keep the searches small enough for the fuzzer's time limit.
  int searches = 0;
  for (const xml_step* st = p.first; st; st = st->next) searches += (st->code & 128) != 0;
  if (cut + 1 >= size || searches > 3 || size - cut > 4096) return 0;
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  XmlNode* root = xml_parse_string(text + cut + 1, size - cut - 1, msg, s, nullptr);
  if (root) {
    int32_t id = xml_node_id(root);
    int32_t first = xml_find_first_match(id, 0, pattern.c_str(), s);
    int32_t list = xml_find_match(id, 0, pattern.c_str(), s);
    if (!list) abort();
    int32_t e0 = xml_get_first_child(list, s);
    char got[16] = "";
    if (e0 && xml_get_data(e0, got, sizeof got, s) != 0) abort();
    if ((first != 0) != (e0 != 0) || (first && std::atol(got) != first)) abort();
  }
  xml_store_destroy(s);
  return 0;
}
