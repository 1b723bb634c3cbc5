// Object load time: reading an object from its bytes as the loader does
// (header, sums, sections, function table), and the same followed by the
// verifier's pass over its code, for the sample program and for a large
// generated one. The ratio of the two is the verifier's share of a load.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_verify.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

namespace {

const char k_path[] = "/zre/objs/ospsmp/osmpmain";

std::vector<uint8_t> assemble(const std::string& text, const std::string& path = k_path) {
  obj_builder b;
  asm_parse_text(&b, text);
  return b.build(path);
}

std::string sample_text() {
  std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/samples/progs/ospsmpmain.s");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<uint8_t>& sample() {
  static std::vector<uint8_t> f = assemble(sample_text());
  return f;
}

// 200 functions of loops, calls and string work: about 30 KB of code.
const std::vector<uint8_t>& large() {
  static std::vector<uint8_t> f = [] {
    std::string t = ".var i long extern\n.var s string 40 extern\n.var k long\n.function main\n.externs i s\n";
    for (int n = 0; n < 200; n++) t += "PUSHINT " + std::to_string(n) + "\ncall f" + std::to_string(n) + " 1\nPOP\n";
    t += "JSR_0P abort\n.end\n";
    for (int n = 0; n < 200; n++) {
      t += ".function f" + std::to_string(n) + " long\n.params k\n.externs i s\n";
      t += "l" + std::to_string(n) + ": X_INCR i\nPUSH s\nPUSHS \"text\"\nMOVE\nPUSH i\nPUSH k\nbr.cblt @l" +
           std::to_string(n) + "\nPUSHS \" \"\nPUSH s\nPUSH i\nJSR concat$ 3\nPOP\nPUSH i\nRET\n.end\n";
    }
    return assemble(t);
  }();
  return f;
}

bool any_domain(const char*, int32_t* length, int32_t* type) { return *length = 20, *type = 1, true; }

void wire() {
  static const mr_dict_hooks dict = {.find_domain = any_domain};
  mr_hooks h{};
  h.dict = &dict;
  vmwire::wire(h, [](const char*) {});
}

void load(benchmark::State& state, const std::vector<uint8_t>& f, bool verify) {
  wire();
  for (auto _ : state) {
    object_record r;
    r.name = "osmpmain";
    int rc = object_read_buffer(&r, f.data(), f.size(), k_path, true, nullptr, nullptr, false);
    if (rc == 0 && verify && !object_verify_reason(&r).empty()) rc = -1;
    if (rc != 0) state.SkipWithError("the object does not load");
    benchmark::DoNotOptimize(r.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}

// The whole load from a file, as object_load does it (open, read, check,
// verify, enter the cache), and the release that frees it again.
void BM_SampleLoadFile(benchmark::State& state) {
  wire();
  std::string dir = std::filesystem::temp_directory_path() / "tlx_objload_XXXXXX";
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::string path = dir + "/osmpmain";
  std::vector<uint8_t> f = assemble(sample_text(), path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  objects_hash_init();
  for (auto _ : state) {
    int err = 0;
    object_record* r = object_load(path.c_str(), &err, true, nullptr, nullptr, false);
    if (!r) {
      state.SkipWithError("the object does not load");
      break;
    }
    r->use_count = 1;
    object_release(r);
  }
  std::filesystem::remove_all(dir);
}

void BM_SampleRead(benchmark::State& s) { load(s, sample(), false); }
void BM_SampleReadVerify(benchmark::State& s) { load(s, sample(), true); }
void BM_LargeRead(benchmark::State& s) { load(s, large(), false); }
void BM_LargeReadVerify(benchmark::State& s) { load(s, large(), true); }
BENCHMARK(BM_SampleLoadFile);
BENCHMARK(BM_SampleRead);
BENCHMARK(BM_SampleReadVerify);
BENCHMARK(BM_LargeRead);
BENCHMARK(BM_LargeReadVerify);

}  // namespace

BENCHMARK_MAIN();
