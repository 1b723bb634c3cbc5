// Evaluations per second of a compiled run-time expression against a C++
// function that computes the same condition over the same variables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "expr/expr.h"

namespace {

struct bench_vars {
  int32_t a = 3;
  int32_t b = 7;
  const char* s = "xxabc";
} vars;

// Variable look-up as a process's callback does it: by name, strings copied
// into the work area.
void bench_get(expr_value* result, expr_value* name) {
  const char* n = name->text;
  if (n[0] == 'a' && n[1] == 0) {
    result->kind = EXPR_LONG;
    result->number = vars.a;
  } else if (n[0] == 'b' && n[1] == 0) {
    result->kind = EXPR_LONG;
    result->number = vars.b;
  } else if (n[0] == 's' && n[1] == 0) {
    result->kind = EXPR_STRING;
    result->text = expr_work_put(vars.s, std::strlen(vars.s));
  }
}

void* bench_alloc(size_t size) { return std::calloc(1, size); }

const char* const TEXT = "a * 2 + b > 10 and s in \"x*\"";

void BM_expr_eval(benchmark::State& state) {
  expr_vars_scope scope(nullptr, bench_get);
  expr_handle h = expr_compile(TEXT, bench_alloc);
  int32_t sum = 0;
  for (auto _ : state) {
    vars.a = static_cast<int32_t>(state.iterations() & 7);
    sum += expr_eval_long(h, 0, {});
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  std::free(reinterpret_cast<void*>(h));
}
BENCHMARK(BM_expr_eval);

// The same condition written in C++: the leftmost match of x* starts at 1.
// Its few instructions take from 1.5 to 2.4 ns by where the link puts them,
// so it starts a cache line of its own: the yardstick is its fast placement
// in every build, not whatever the rest of the binary leaves it.
__attribute__((noinline, aligned(64))) int32_t native(const bench_vars& v) {
  size_t run = 0;
  while (v.s[run] == 'x') ++run;
  int32_t in = static_cast<int32_t>(1 + 65536 * run);
  return (v.a * 2 + v.b > 10) && in != 0;
}

void BM_native(benchmark::State& state) {
  int32_t sum = 0;
  for (auto _ : state) {
    vars.a = static_cast<int32_t>(state.iterations() & 7);
    benchmark::DoNotOptimize(vars);
    sum += native(vars);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_native);

void BM_expr_compile(benchmark::State& state) {
  for (auto _ : state) {
    expr_handle h = expr_compile(TEXT, bench_alloc);
    benchmark::DoNotOptimize(h);
    std::free(reinterpret_cast<void*>(h));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_expr_compile);

}  // namespace

BENCHMARK_MAIN();
