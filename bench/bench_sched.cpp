// Scheduler cost: one scheduling pass that switches processes (pick plus the
// register-block swap), and interpreter throughput with 1 to 1000
// runnable processes of an assembled loop sharing the processor.
// Throughput at 1000 processes against 1 is the measure of a pick whose
// cost must not grow with the run queue.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_loop.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_teardown.h"

namespace {

std::string g_root;
int g_passes_left;

int bench_schedule() {
  int rc = schedule();
  return rc || --g_passes_left <= 0;
}

bool setup_once() {
  if (!g_root.empty()) return true;
  char tmpl[] = "/tmp/tolvex-bsched-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  setenv("ZRE", g_root.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(g_root); });
  return bench_loop_install(g_root);
}

// n runnable processes of the loop, the initial process current.
bool start(int n) {
  switch_to_process(initial_process);
  unlink_all_processes();
  init_schedule();
  for (int i = 0; i < n; i++)
    if (!create_process("obsloop", 1)) return false;
  return true;
}

// One pass that picks and switches, with n runnable processes.
void BM_SwitchPass(benchmark::State& state) {
  if (!setup_once() || !start(int(state.range(0)))) return state.SkipWithError("set-up failed");
  cpu.ticks = 0;
  schedule();
  for (auto _ : state) {
    cpu.ticks = 0;
    benchmark::DoNotOptimize(schedule());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Throughput(benchmark::State& state) {
  int n = int(state.range(0));
  if (!setup_once() || !start(n)) return state.SkipWithError("set-up failed");
  vmwire::seams.scheduler = bench_schedule;
  vmwire::install();
  int64_t instructions = 0;
  const int passes = 2000;
  for (auto _ : state) {
    g_passes_left = passes;
    cpu.ticks = 0;
    schedule();
    cpu_run();
    instructions += int64_t(passes) * 1024;
  }
  state.counters["instr/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
  vmwire::seams.scheduler = nullptr;
  vmwire::install();
}

}  // namespace

BENCHMARK(BM_SwitchPass)->Arg(2)->Arg(100)->Arg(1000);
BENCHMARK(BM_Throughput)->Arg(1)->Arg(2)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
