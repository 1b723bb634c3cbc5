// The XML reader and writer on one document, in bytes per second of the
// document, each beside its yardstick in the same process: parse (in
// memory, into a fresh store) against libxml2's xmlReadMemory into a fresh
// tree and against expat driven directly with empty handlers; write (plain
// layout, into a buffer) against libxml2's xmlDocDumpMemory of its tree.
// The document is the file named by XML_BENCH_FILE, or a generated one of
// about 10 MB (bench/xml.sh makes the same one). Then the reader on a huge
// token and on an element of many attributes, each beside expat driven
// directly on the same document; and a copy of a tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>

#include "charsets/tss_locale.h"
#include "xml/xml_edit.h"
#include "xml/xml_read.h"
#include "xml/xml_write.h"

namespace {

const std::string& document() {
  static const std::string doc = [] {
    if (const char* f = std::getenv("XML_BENCH_FILE")) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    std::string d = "<?xml version=\"1.0\"?>\n<orders>\n";
    char line[256];
    for (int i = 0; d.size() < 10u * 1000 * 1000; i++) {
      std::snprintf(line, sizeof line,
                    "<order id=\"%d\" kind=\"a&amp;b\"><name>Customer %d</name><qty>%d</qty>"
                    "<note>line of text &lt;%d&gt;</note></order>\n",
                    i, i, i % 97, i);
      d += line;
    }
    d += "</orders>\n";
    return d;
  }();
  return doc;
}

void BM_parse(benchmark::State& state) {
  TSSdefault_locale();
  const std::string& d = document();
  char msg[XML_MESSAGE];
  for (auto _ : state) {
    xml_store* s = xml_store_create(0);
    XmlNode* n = xml_parse_string(d.data(), d.size(), msg, s, xml_utf8_to_local);
    if (!n) state.SkipWithError(msg);
    benchmark::DoNotOptimize(n);
    xml_store_destroy(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond);

void BM_write(benchmark::State& state) {
  TSSdefault_locale();
  const std::string& d = document();
  char msg[XML_MESSAGE];
  xml_store* s = xml_store_create(0);
  XmlNode* n = xml_parse_string(d.data(), d.size(), msg, s, xml_utf8_to_local);
  if (!n) {
    state.SkipWithError(msg);
    return;
  }
  std::vector<char> out(d.size() * 2 + 1024);
  int32_t written = 0;
  for (auto _ : state) {
    written = xml_write_buffer(out.data(), int32_t(out.size()), n, n, false, xml_local_to_utf8);
    if (written < 0) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
  xml_store_destroy(s);
}
BENCHMARK(BM_write)->Unit(benchmark::kMillisecond);

void BM_parse_libxml2(benchmark::State& state) {
  const std::string& d = document();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(d.data(), int(d.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("libxml2 failed");
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_parse_libxml2)->Unit(benchmark::kMillisecond);

void XMLCALL on_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL on_end(void*, const XML_Char*) {}
void XMLCALL on_text(void*, const XML_Char*, int) {}

void BM_parse_expat(benchmark::State& state) {
  const std::string& d = document();
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    if (XML_Parse(p, d.data(), int(d.size()), XML_TRUE) != XML_STATUS_OK) state.SkipWithError("expat failed");
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_parse_expat)->Unit(benchmark::kMillisecond);

void BM_write_libxml2(benchmark::State& state) {
  const std::string& d = document();
  xmlDocPtr doc = xmlReadMemory(d.data(), int(d.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) {
    state.SkipWithError("libxml2 failed");
    return;
  }
  for (auto _ : state) {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    if (!out) state.SkipWithError("libxml2 write failed");
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
  xmlFreeDoc(doc);
}
BENCHMARK(BM_write_libxml2)->Unit(benchmark::kMillisecond);

// A copy of a tree of N items (an element with an attribute and a text
// each) into the same store, deleted again.
void BM_copy(benchmark::State& state) {
  xml_store* s = xml_store_create(0);
  int32_t root = xml_new_element("root", 0, s);
  for (int64_t i = 0; i < state.range(0); i++) {
    int32_t e = xml_new_data_element("item", "a value of the item", root, s);
    xml_set_attribute(e, "state", "open", s);
  }
  for (auto _ : state) {
    int32_t c = xml_copy_link(4, root, root, 0, s, s);
    if (!c) state.SkipWithError("copy failed");
    xml_delete_node(c, c, s);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  xml_store_destroy(s);
}
BENCHMARK(BM_copy)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// ---- sizes that once took quadratic time, against expat driven directly ----

// One element with a comment of `bytes` bytes: a token the reader reads
// past, however long (an attribute value is bounded by the text area).
std::string huge_token(size_t bytes) { return "<r><!--" + std::string(bytes, 'x') + "--></r>"; }

// One element with `n` attributes.
std::string many_attributes(int n) {
  std::string d = "<r";
  char a[48];
  for (int i = 0; i < n; i++) {
    std::snprintf(a, sizeof a, " a%d=\"%d\"", i, i);
    d += a;
  }
  return d + "/>";
}

// A document read as a file is: through the stream reader, in pieces.
struct memory_source {
  const std::string* d;
  size_t at;
};
int32_t read_memory(void* user, char* buf, int32_t size) {
  auto* m = static_cast<memory_source*>(user);
  size_t n = std::min(size_t(size), m->d->size() - m->at);
  std::memcpy(buf, m->d->data() + m->at, n);
  m->at += n;
  return int32_t(n);
}

void parse_ours(benchmark::State& state, const std::string& d, bool as_file) {
  TSSdefault_locale();
  char msg[XML_MESSAGE];
  for (auto _ : state) {
    xml_store* s = xml_store_create(0);
    memory_source src{&d, 0};
    XmlNode* n = as_file ? xml_parse_stream(read_memory, &src, msg, s, xml_utf8_to_local)
                         : xml_parse_string(d.data(), d.size(), msg, s, xml_utf8_to_local);
    if (!n) state.SkipWithError(msg);
    benchmark::DoNotOptimize(n);
    xml_store_destroy(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// expat on the whole document at once, its start handler walking the
// attributes: the work any reader of these documents has to do.
void XMLCALL count_attributes(void* user, const XML_Char*, const XML_Char** atts) {
  size_t n = 0;
  for (int i = 0; atts[i]; i += 2) n += std::strlen(atts[i + 1]);
  *static_cast<size_t*>(user) += n;
}
void parse_expat(benchmark::State& state, const std::string& d) {
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    size_t seen = 0;
    XML_SetUserData(p, &seen);
    XML_SetStartElementHandler(p, count_attributes);
    if (XML_Parse(p, d.data(), int(d.size()), XML_TRUE) != XML_STATUS_OK) state.SkipWithError("expat failed");
    benchmark::DoNotOptimize(seen);
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// A huge token, in MB: through the stream reader and in memory.
void BM_huge_token_stream(benchmark::State& state) {
  std::string d = huge_token(size_t(state.range(0)) << 20);
  parse_ours(state, d, true);
}
void BM_huge_token_string(benchmark::State& state) {
  std::string d = huge_token(size_t(state.range(0)) << 20);
  parse_ours(state, d, false);
}
void BM_huge_token_expat(benchmark::State& state) { parse_expat(state, huge_token(size_t(state.range(0)) << 20)); }
BENCHMARK(BM_huge_token_stream)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_huge_token_string)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_huge_token_expat)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);

// Many attributes on one element: 10,000 and 100,000 (the time per
// attribute must not grow with their number).
void BM_many_attributes(benchmark::State& state) { parse_ours(state, many_attributes(int(state.range(0))), false); }
void BM_many_attributes_expat(benchmark::State& state) { parse_expat(state, many_attributes(int(state.range(0)))); }
BENCHMARK(BM_many_attributes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_many_attributes_expat)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
