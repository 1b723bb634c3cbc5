// The XML reader and writer on one document: parse (in memory, into a
// fresh store) and write (plain layout, into a buffer) in bytes per second
// of the document. The document is the file named by XML_BENCH_FILE, or a
// generated one of about 10 MB (bench/xml.sh makes the same one for
// xmllint).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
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

}  // namespace

BENCHMARK_MAIN();
