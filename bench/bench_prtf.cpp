// The printf engine on the symbol-stack entries of a 4GL call with ten
// directives, against snprintf of the same format over C values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "builtins/bi_fmt.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

const char* const FORMAT = "%d|%5d|%-8s|%x|%08x|%.2f|%e|%g|%s|%+d";

char g_name[16] = "customer";
char g_city[16] = "Rotterdam";

// The format's entry and its ten arguments, as a 4GL call leaves them.
struct call_entries {
  symbol_stack_entry e[11]{};
  call_entries() {
    auto lng = [](symbol_stack_entry& x, int32_t v) {
      x.sym = &x.inline_sym;
      x.inline_sym.flags = SYMF_LONG;
      x.inline_sym.value.l = v;
    };
    auto dbl = [](symbol_stack_entry& x, double v) {
      x.sym = &x.inline_sym;
      x.inline_sym.flags = SYMF_DOUBLE;
      x.inline_sym.value.d = v;
    };
    auto str = [](symbol_stack_entry& x, char* s) {
      x.sym = &x.inline_sym;
      x.inline_sym.flags = SYMF_STRING;
      x.inline_sym.value.s = s;
      x.inline_sym.size = static_cast<int32_t>(strlen(s));
      x.inline_sym.name = "";
    };
    lng(e[1], 42);
    lng(e[2], -7);
    str(e[3], g_name);
    lng(e[4], 0xBEEF);
    lng(e[5], 255);
    dbl(e[6], 1234.5678);
    dbl(e[7], 0.000123);
    dbl(e[8], 98765.4321);
    str(e[9], g_city);
    lng(e[10], 17);
  }
};

void BM_mir_prtf(benchmark::State& state) {
  call_entries c;
  char out[256];
  for (auto _ : state) {
    int32_t n = mir_prtf(c.e, 10, out, sizeof out, FORMAT);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_mir_prtf);

void BM_snprintf(benchmark::State& state) {
  char out[256];
  for (auto _ : state) {
    int n = snprintf(out, sizeof out, FORMAT, 42, -7, g_name, 0xBEEF, 255, 1234.5678, 0.000123, 98765.4321, g_city, 17);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_snprintf);

}  // namespace

BENCHMARK_MAIN();
