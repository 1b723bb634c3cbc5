// Interpreter speed: instructions per second of loop programs assembled
// with the object assembler and run by cpu_run in a one-process machine.
// The loop programs are kept as texts so that other benchmarks can reuse
// them.
#include <benchmark/benchmark.h>

#include "logic/mir/mir/tests/test_cpu_harness.h"

namespace {

// Long increment, compare, branch: 4 instructions per turn.
const char* k_count_loop =
    ".var i long\n.var n long\n"
    "loop:  X_INCR i\n"
    "       PUSH i\n"
    "       PUSH n\n"
    "       br.cblt @loop\n";

// The same with a double accumulator and an in-place add.
const char* k_double_loop =
    ".var i long\n.var n long\n.var d double\n.var step double\n"
    "loop:  XXY_ADD d step\n"
    "       X_INCR i\n"
    "       PUSH i\n"
    "       PUSH n\n"
    "       br.cblt @loop\n";

void run_loop(benchmark::State& state, const char* program, int per_turn) {
  cpu_test::machine m;
  if (!m.assemble(program)) {
    state.SkipWithError(m.errors.c_str());
    return;
  }
  const int32_t turns = 1000000;
  m.var("n")->value.l = turns;
  if (symbol* step = m.var("step")) step->value.d = 0.5;
  const uint8_t* start = cpu.ip;
  int64_t instructions = 0;
  for (auto _ : state) {
    m.var("i")->value.l = 0;
    cpu.ip = start;
    cpu.sym_top = cpu.sym_base;
    m.slice = 1024;
    m.stop_ip = m.code + m.code_size;  // just past the end byte the machine adds
    m.run(1024, 1 << 30);
    instructions += int64_t(turns) * per_turn;
    benchmark::DoNotOptimize(m.var("i")->value.l);
  }
  state.counters["instr/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
}

void BM_CountLoop(benchmark::State& state) { run_loop(state, k_count_loop, 4); }
void BM_DoubleLoop(benchmark::State& state) { run_loop(state, k_double_loop, 5); }

}  // namespace

BENCHMARK(BM_CountLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
