// Planner time against the nesting of correlated EXISTS sub-queries: a
// query of depth n has n + 1 blocks, each sub-query comparing its table
// with the block around it ("WHERE a1.code = a0.code AND EXISTS (...)").
// One iteration plans a freshly parsed query: the plan matrix, the table
// order and the database views (the parse itself is not timed). The time
// of a planner linear in the depth doubles with the depth; bench output
// gives the growth factor per doubling as "per_doubling" (the ratio of a
// depth's time to that of half the depth, from the times of this run; with
// --benchmark_repetitions, of the medians).
// The dictionary is the test kit's customers, all of them on one driver.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "bench/bench_dict.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/qp/qc_parse.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_planner.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/mal.h"

namespace {

// The kit's customers, every table on "tesk".
struct installation : bench_dict_tree {
  installation() : bench_dict_tree("plan", {"dqa.pd", "dqacus100"}, "*:*:tesk\n") {
    tabledef_forget();
    compnr_reset();
  }
};

std::string nested_exists(int depth) {
  std::string t = "SELECT a0.code FROM qacus100 a0 WHERE a0.name <> 'x'";
  for (int i = 1; i <= depth; i++) {
    std::string a = "a" + std::to_string(i), outer = "a" + std::to_string(i - 1);
    t += " AND EXISTS (SELECT " + a + ".code FROM qacus100 " + a + " WHERE " + a + ".code = " + outer + ".code";
  }
  return t + std::string(size_t(depth), ')');
}

std::map<int, double>& seconds_by_depth() {
  static std::map<int, double> m;
  return m;
}

void BM_plan_nested_exists(benchmark::State& state) {
  static installation inst;
  int depth = int(state.range(0));
  const std::string text = nested_exists(depth);
  qp_err_state err;
  qp_err_set_current(&err);
  qp_error_scope errors([](int32_t, const char*) {});
  for (auto _ : state) {
    state.PauseTiming();
    qc_query q{};
    q.heap = mal_heap_create(0, 4096);
    q.text = text.c_str();
    std::string buf = text;
    err.err_count = 0;
    if (qc_parse_text(buf.data(), &q) != 0 || err.err_count) {
      state.SkipWithError("parse failed");
      mal_heap_destroy(q.heap);
      break;
    }
    state.ResumeTiming();
    int32_t r = qp_build_matrix(&q);
    if (r == 0) r = qp_order_tables(&q);
    if (r == 0) r = qp_build_views(&q, 100);
    state.PauseTiming();
    qp_free_plan_sets(&q);
    qc_release_sets(&q);
    mal_heap_destroy(q.heap);
    if (r != 0) {
      state.SkipWithError("planning failed");
      break;
    }
    state.ResumeTiming();
  }
  qp_err_set_current(nullptr);
  state.counters["tables"] = depth + 1;
  state.counters["text_bytes"] = double(text.size());
}

// The counters of a finished run: its time per iteration, and the growth
// from the depth half as deep.
class doubling_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> out = runs;
    for (Run& r : out) {
      if (r.error_occurred || r.iterations == 0) continue;
      // with repetitions, the medians compare
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      int depth = int(r.counters["tables"].value) - 1;
      double s = r.GetAdjustedRealTime();
      seconds_by_depth()[depth] = s;
      auto half = seconds_by_depth().find(depth / 2);
      if (depth % 2 == 0 && half != seconds_by_depth().end() && half->second > 0)
        r.counters["per_doubling"] = s / half->second;
    }
    ConsoleReporter::ReportRuns(out);
  }
};

BENCHMARK(BM_plan_nested_exists)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  doubling_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
