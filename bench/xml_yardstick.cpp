// The cold side of bench/xml.sh (a plain program, not a Google Benchmark):
// one document read from a file and parsed by one reader in a fresh
// process, and optionally written back to a file.
//   xml_yardstick ours|libxml2|expat FILE [OUT]
// ours: our reader into a node store (and our writer, plain layout);
// libxml2: xmlReadMemory into a tree (and xmlSaveFileEnc, no formatting);
// expat: expat driven directly with empty handlers (no writer). The file
// is read into memory the same way for each. Exit status 0 on success.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "charsets/tss_locale.h"
#include "xml/xml_read.h"
#include "xml/xml_write.h"

namespace {

int32_t to_file(void* user, const char* buf, int32_t size) {
  return int32_t(std::fwrite(buf, 1, size_t(size), static_cast<FILE*>(user)));
}

int ours(const std::string& d, const char* out) {
  TSSdefault_locale();
  char msg[XML_MESSAGE];
  xml_store* s = xml_store_create(0);
  XmlNode* n = xml_parse_string(d.data(), d.size(), msg, s, xml_utf8_to_local);
  if (!n) {
    std::fprintf(stderr, "xml_yardstick: %s\n", msg);
    return 1;
  }
  int rc = 0;
  if (out) {
    FILE* f = std::fopen(out, "wb");
    if (!f || xml_write_stream(to_file, f, n, n, false, xml_local_to_utf8) < 0) rc = 1;
    if (f && std::fclose(f) != 0) rc = 1;
  }
  xml_store_destroy(s);
  return rc;
}

int libxml2(const std::string& d, const char* out) {
  xmlDocPtr doc = xmlReadMemory(d.data(), int(d.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return 1;
  int rc = out && xmlSaveFileEnc(out, doc, "UTF-8") < 0 ? 1 : 0;
  xmlFreeDoc(doc);
  return rc;
}

void XMLCALL on_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL on_end(void*, const XML_Char*) {}
void XMLCALL on_text(void*, const XML_Char*, int) {}

int expat(const std::string& d) {
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  int rc = XML_Parse(p, d.data(), int(d.size()), XML_TRUE) == XML_STATUS_OK ? 0 : 1;
  XML_ParserFree(p);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: xml_yardstick ours|libxml2|expat FILE [OUT]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "xml_yardstick: cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string d = ss.str();
  const char* out = argc == 4 ? argv[3] : nullptr;
  if (std::strcmp(argv[1], "ours") == 0) return ours(d, out);
  if (std::strcmp(argv[1], "libxml2") == 0) return libxml2(d, out);
  if (std::strcmp(argv[1], "expat") == 0 && !out) return expat(d);
  std::fprintf(stderr, "xml_yardstick: unknown reader '%s'\n", argv[1]);
  return 2;
}
