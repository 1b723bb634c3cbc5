// The heap allocator (mal_r_*, whatever the public functions map onto)
// against glibc malloc/free: pool records, bump blocks, and freeable blocks of
// mixed sizes freed in a scattered order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "general/lib/al_1/mal_int.h"

namespace {

constexpr int kBatch = 256;

// Sizes from 16 to about 600 bytes, mostly small, from a fixed sequence.
std::vector<int32_t> mixed_sizes(size_t n) {
  std::vector<int32_t> out(n);
  uint32_t x = 12345;
  for (auto& s : out) {
    x = x * 1103515245 + 12345;
    uint32_t r = (x >> 16) & 0xff;
    s = static_cast<int32_t>(16 + (r < 200 ? r : r * 2));
  }
  return out;
}

// Slot order in which live blocks are replaced.
std::vector<uint32_t> scattered(size_t n, uint32_t slots) {
  std::vector<uint32_t> out(n);
  uint32_t x = 777;
  for (auto& s : out) {
    x = x * 1664525 + 1013904223;
    s = (x >> 8) % slots;
  }
  return out;
}

void BM_pool_mal(benchmark::State& st) {
  std::vector<char> array(16 * 56);
  mal_pool pool{array.data(), 16, 56, UINT32_MAX, 0};
  void* p[16];
  for (auto _ : st) {
    for (auto& e : p) e = mal_r_pool_alloc(&pool);
    benchmark::DoNotOptimize(p);
    for (auto& e : p) mal_r_pool_free(&pool, e);
  }
  st.SetItemsProcessed(st.iterations() * 16);
}

void BM_pool_malloc(benchmark::State& st) {
  void* p[16];
  for (auto _ : st) {
    for (auto& e : p) e = std::calloc(1, 56);
    benchmark::DoNotOptimize(p);
    for (auto& e : p) std::free(e);
  }
  st.SetItemsProcessed(st.iterations() * 16);
}

// Bump blocks die together: one heap reset per batch against one free each.
void BM_bump_mal(benchmark::State& st) {
  auto sizes = mixed_sizes(kBatch);
  uint32_t g = mal_heap_create(0, 16384);
  for (auto _ : st) {
    for (int32_t s : sizes) benchmark::DoNotOptimize(mal_r_alloc(s, MAL_GROUP, g, nullptr));
    mal_r_heap_reset(g);
  }
  mal_r_heap_destroy(g);
  st.SetItemsProcessed(st.iterations() * kBatch);
}

void BM_bump_malloc(benchmark::State& st) {
  auto sizes = mixed_sizes(kBatch);
  std::vector<void*> p(kBatch);
  for (auto _ : st) {
    for (int i = 0; i < kBatch; i++) benchmark::DoNotOptimize(p[i] = std::malloc(sizes[i]));
    for (void* q : p) std::free(q);
  }
  st.SetItemsProcessed(st.iterations() * kBatch);
}

// Freeable blocks given back in stack order, as scratch buffers are.
void BM_freeable_stack_mal(benchmark::State& st) {
  auto sizes = mixed_sizes(16);
  uint32_t g = mal_heap_create(0, 0);
  void* p[16];
  for (auto _ : st) {
    for (int i = 0; i < 16; i++) p[i] = mal_r_alloc(sizes[i], MAL_GROUP | MAL_FREEABLE, g, nullptr);
    benchmark::DoNotOptimize(p);
    for (int i = 15; i >= 0; i--) mal_r_free(p[i]);
  }
  mal_r_heap_destroy(g);
  st.SetItemsProcessed(st.iterations() * 16);
}

void BM_freeable_stack_malloc(benchmark::State& st) {
  auto sizes = mixed_sizes(16);
  void* p[16];
  for (auto _ : st) {
    for (int i = 0; i < 16; i++) p[i] = std::malloc(sizes[i]);
    benchmark::DoNotOptimize(p);
    for (int i = 15; i >= 0; i--) std::free(p[i]);
  }
  st.SetItemsProcessed(st.iterations() * 16);
}

// A working set of live freeable blocks; each step frees a scattered slot and
// fills it with a block of another size: the worst case of the best-fit scan.
void BM_freeable_mal(benchmark::State& st) {
  const auto slots = static_cast<uint32_t>(st.range(0));
  auto sizes = mixed_sizes(4096);
  auto order = scattered(4096, slots);
  uint32_t g = mal_heap_create(0, static_cast<uint32_t>(st.range(1)));
  std::vector<void*> live(slots);
  for (uint32_t i = 0; i < slots; i++) live[i] = mal_r_alloc(sizes[i], MAL_GROUP | MAL_FREEABLE, g, nullptr);
  size_t k = 0;
  for (auto _ : st) {
    uint32_t s = order[k];
    mal_r_free(live[s]);
    live[s] = mal_r_alloc(sizes[k], MAL_GROUP | MAL_FREEABLE, g, nullptr);
    benchmark::DoNotOptimize(live[s]);
    k = (k + 1) & 4095;
  }
  for (void* p : live) mal_r_free(p);
  mal_r_heap_destroy(g);
  st.SetItemsProcessed(st.iterations());
}

// The same with the scan of the free list and the whole sort in place of
// the size index (the choices are the same).
void BM_freeable_scan_mal(benchmark::State& st) {
  mal_g.linear = true;
  BM_freeable_mal(st);
  mal_g.linear = false;
}

void BM_freeable_malloc(benchmark::State& st) {
  const auto slots = static_cast<uint32_t>(st.range(0));
  auto sizes = mixed_sizes(4096);
  auto order = scattered(4096, slots);
  std::vector<void*> live(slots);
  for (uint32_t i = 0; i < slots; i++) live[i] = std::malloc(sizes[i]);
  size_t k = 0;
  for (auto _ : st) {
    uint32_t s = order[k];
    std::free(live[s]);
    live[s] = std::malloc(sizes[k]);
    benchmark::DoNotOptimize(live[s]);
    k = (k + 1) & 4095;
  }
  for (void* p : live) std::free(p);
  st.SetItemsProcessed(st.iterations());
}

}  // namespace

BENCHMARK(BM_pool_mal);
BENCHMARK(BM_pool_malloc);
BENCHMARK(BM_bump_mal);
BENCHMARK(BM_bump_malloc);
BENCHMARK(BM_freeable_stack_mal);
BENCHMARK(BM_freeable_stack_malloc);
// Live blocks, and the heap's chunk size, which sets how soon compaction runs.
BENCHMARK(BM_freeable_mal)->Args({64, 4096})->Args({64, 32768})->Args({1024, 4096})->Args({1024, 32768});
BENCHMARK(BM_freeable_scan_mal)->Args({64, 4096})->Args({64, 32768})->Args({1024, 4096})->Args({1024, 32768});
BENCHMARK(BM_freeable_malloc)->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
