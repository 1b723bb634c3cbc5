// qss.sort of 100,000 records of 64 bytes on three keys (a big-endian long,
// a text of 8 bytes, a big-endian short descending), against std::sort of
// the same records with the same order written in C++.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/tests/bi_wire.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"

namespace {

// Times two in-place sorts over the same pseudo-random records. input() builds the records once
// from a fixed seed, and both benchmarks copy them back into their own vector before each pass
// while the clock is stopped, so a pass never starts from sorted data. The qss.sort side hands its
// arguments over in hand-built symbols on the processor's symbol stack.
constexpr int32_t RECORDS = 100000;
constexpr int32_t SIZE = 64;
using record = std::array<uint8_t, SIZE>;

const std::vector<record>& input() {
  static std::vector<record> recs = [] {
    std::mt19937 rng(7);
    std::vector<record> v(RECORDS);
    for (record& r : v) {
      for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
      // With r[2] below 4 and r[3] random, the long lies in 0 to 1023, so about 98 of the 100,000
      // records share each value.
      r[0] = r[1] = 0;  // few distinct longs, so the later keys decide often
      r[2] = static_cast<uint8_t>(rng() % 4);
      for (int i = 4; i < 12; i++) r[static_cast<size_t>(i)] = static_cast<uint8_t>('a' + rng() % 3);
    }
    return v;
  }();
  return recs;
}

int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}
// The cast to int16_t restores the sign: bytes FF FE give -2, not 65534.
int32_t be16(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }

void BM_qss_sort(benchmark::State& state) {
  bi_test_register();
  std::vector<record> data(input());
  // The string array of records and its key rows.
  int32_t pairs[4] = {SIZE, RECORDS, 1, SIZE};
  symbol array{};
  array.flags = SYMF_STRING | SYMF_ARRAY | SYMF_FIXED;
  array.value.p = data.data();
  // The pointer goes one past the last bound, so the bounds lie below it.
  array.dims.pairs = pairs + 4;
  array.ndims = 2;
  array.size = SIZE;
  array.name = "recs";
  // Three rows of four, one per key. The first number is the 1-based start: 1, 5 and 13 match
  // offsets 0, 4 and 12 in BM_std_sort.
  int32_t spec_data[12] = {1, 0, 3, 0, 5, 0, 6, 8, 13, 1, 2, 0};
  int32_t spec_pairs[4] = {4, 3, 1, 4};
  symbol spec{};
  spec.flags = SYMF_LONG | SYMF_ARRAY;
  spec.value.p = spec_data;
  spec.dims.pairs = spec_pairs + 4;
  spec.ndims = 2;
  spec.size = 12;
  spec.name = "keys";
  builtin_fn sort = builtin_find("qss.sort")->fn;
  symbol_stack_entry entries[2]{};
  for (auto _ : state) {
    state.PauseTiming();
    // Both vectors have the same size, so the copy reuses the buffer and array.value.p stays
    // valid.
    data = input();
    // Set again for each pass, because entries[0] also receives the result.
    entries[0].sym = &array;
    entries[1].sym = &spec;
    cpu.sym_top = entries;
    state.ResumeTiming();
    sort(2);
    benchmark::DoNotOptimize(entries[0].inline_sym.value.l);
  }
  if (entries[0].inline_sym.value.l != 0) state.SkipWithError("qss.sort failed");
}
BENCHMARK(BM_qss_sort)->Unit(benchmark::kMillisecond);

void BM_std_sort(benchmark::State& state) {
  std::vector<record> data;
  for (auto _ : state) {
    state.PauseTiming();
    data = input();
    state.ResumeTiming();
    std::sort(data.begin(), data.end(), [](const record& a, const record& b) {
      int32_t x = be32(a.data()), y = be32(b.data());
      if (x != y) return x < y;
      int c = memcmp(a.data() + 4, b.data() + 4, 8);
      if (c != 0) return c < 0;
      return be16(a.data() + 12) > be16(b.data() + 12);
    });
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_std_sort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
