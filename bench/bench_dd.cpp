// The data dictionary: cached look-ups of columns and domains per second,
// and the first load of a table of 200 columns (file resolution, reading,
// sorting and linking), over files written into a temporary installation.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

namespace {

// Times dictionary look-ups over a generated tree: a package file of domains and a table file
// whose columns refer to those domains. The installation writes both, points ZRE at them and hands
// the dictionary a heap of its own. The three benchmarks share one installation through inst() and
// call fresh() to empty the dictionary. The two cached ones then load once before the loop, while
// the load one empties it in every iteration with the clock stopped.
constexpr int k_columns = 200;
constexpr int k_domains = 20;
const char* const k_types[] = {"l", "s", "i", "d", "t"};

std::string attr(const std::string& tag, const std::string& value) {
  // The tag field is padded to six characters, so "N" gives ":N" and four blanks before the value.
  // A tag may have at most five characters, or resize would cut it.
  std::string l = ":" + tag;
  l.resize(6, ' ');
  return l + value + "\n";
}

struct installation {
  std::string root;
  uint32_t heap = 0;
  std::vector<std::string> columns, domains;

  installation() {
    char tmpl[] = "/tmp/tolvex-bench-dd-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    root = tmpl;
    mkdir((root + "/lib").c_str(), 0700);
    mkdir((root + "/dict").c_str(), 0700);
    mkdir((root + "/dict/dbb.pd").c_str(), 0700);
    mkdir((root + "/dict/dbbwid").c_str(), 0700);
    std::ofstream(root + "/lib/fd" + std::string(al_version_string()) + ".tst") << "d:${ZRE}/dict\n";
    std::string pd;
    for (int d = 0; d < k_domains; d++) {
      std::string name = "dom" + std::to_string(d);
      // Types repeat every five domains, so each type serves four of the 20. Only "s" gets a CL
      // line: dom1, dom6, dom11 and dom16.
      pd += "D\n" + attr("N", name) + attr("T", k_types[d % 5]) + (d % 5 == 1 ? attr("CL", "12") : "");
      // The file holds the bare name, while look-ups use it with "bb" in front: dom3 is found as
      // bbdom3.
      domains.push_back("bb" + name);
    }
    std::ofstream(root + "/dict/dbb.pd/dbb.pd") << pd;
    std::string table;
    for (int c = 0; c < k_columns; c++) {
      char name[24];
      std::snprintf(name, sizeof name, "bbwid100.col%03d", c);
      // Columns 20 apart share a domain, such as col003 and col023, so ten columns refer to each
      // one.
      table += "F\n" + attr("N", name) + attr("DO", domains[size_t(c % k_domains)]);
      if (c % 10 == 0) table += attr("DEF", "1");
      columns.push_back(name);
    }
    table += "I\n" + attr("I", "1") + attr("KEYF", "bbwid100.col000  bbwid100.col001  ");
    std::ofstream(root + "/dict/dbbwid/dbbwid100") << table;
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    // Must equal the suffix of the lib/fd file written above, and is set after the reset so that
    // it stands.
    std::strcpy(al_settings.pacc, "tst");
    log_set_mask(0);
    heap = mal_heap_create(0, 0x10000);
    dd_use_heap(heap);
  }
  ~installation() { std::system(("rm -rf '" + root + "'").c_str()); }

  void fresh() {
    // The entries are forgotten before the heap they were given is reset, so no entry is left
    // pointing into released memory.
    dd_forget_all();
    mal_heap_reset(heap);
    path_reset_tables();
    init_local_dd();
  }
};

installation& inst() {
  static installation i;
  return i;
}

void BM_dd_find_column_cached(benchmark::State& state) {
  installation& in = inst();
  in.fresh();
  if (!dd_read_table("bbwid100")) state.SkipWithError("table not loaded");
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dd_find_column(in.columns[k].c_str()));
    if (++k == in.columns.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_dd_find_column_cached);

void BM_dd_find_domain_cached(benchmark::State& state) {
  installation& in = inst();
  in.fresh();
  if (!dd_find_domain(in.domains[0].c_str())) state.SkipWithError("package not loaded");
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dd_find_domain(in.domains[k].c_str()));
    if (++k == in.domains.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_dd_find_domain_cached);

void BM_dd_first_load_200_columns(benchmark::State& state) {
  installation& in = inst();
  for (auto _ : state) {
    state.PauseTiming();
    in.fresh();
    state.ResumeTiming();
    dd_table* t = dd_read_table("bbwid100");
    // The check expects 203 columns, three more than the F entries written to the file.
    if (!t || t->ncols != k_columns + 3) state.SkipWithError("table not loaded");
    benchmark::DoNotOptimize(t);
  }
  // An item is one load of the whole table, not one column.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_dd_first_load_200_columns);

}  // namespace

BENCHMARK_MAIN();
