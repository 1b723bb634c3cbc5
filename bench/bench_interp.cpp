// Interpreter speed: instructions per second of loop programs assembled
// with the object assembler and run by cpu_run in a one-process machine.
// The loop programs are kept as texts so that other benchmarks can reuse
// them.
#include <benchmark/benchmark.h>

#include "logic/mir/mir/tests/test_cpu_call_builtins.h"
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

// A call that binds two arguments and returns a long, in a loop:
// 12 instructions and one call per turn.
const char* k_call_loop =
    ".var i long\n.var n long\n.var r long\n.var x long\n.var y long\n"
    ".function main\n.locals i n r\n"
    "loop:  PUSH r\n"
    "       PUSH i\n"
    "       PUSH n\n"
    "       call f 2\n"
    "       MOVE\n"
    "       X_INCR i\n"
    "       PUSH i\n"
    "       PUSH n\n"
    "       br.cblt @loop\n"
    ".bytes 122\n.end\n"
    ".function f long\n.params x y\n"
    "       TXY_ADD x y\n"
    "       RET\n"
    ".end\n";

// A string built of three short pieces and assigned: 11 instructions per
// turn.
const char* k_cat_loop =
    ".var i long\n.var n long\n.var s string 64\n"
    ".function main\n.locals i n s\n"
    "loop:  PUSH s\n"
    "       PUSHS \"ab\"\n"
    "       PUSHS \"cd\"\n"
    "       CAT\n"
    "       PUSHS \"ef\"\n"
    "       CAT\n"
    "       MOVE\n"
    "       X_INCR i\n"
    "       PUSH i\n"
    "       PUSH n\n"
    "       br.cblt @loop\n"
    ".bytes 122\n.end\n";

void run_loop(benchmark::State& state, const char* program, int per_turn, bool calls = false) {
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
    cpu_test::stop_at_main_end(m);     // or that of main, when the program has functions
    m.run(1024, 1 << 30);
    instructions += int64_t(turns) * per_turn;
    benchmark::DoNotOptimize(m.var("i")->value.l);
  }
  state.counters["instr/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
  if (calls)
    state.counters["calls/s"] =
        benchmark::Counter(double(instructions / per_turn), benchmark::Counter::kIsRate);
}

void BM_CountLoop(benchmark::State& state) { run_loop(state, k_count_loop, 4); }
void BM_DoubleLoop(benchmark::State& state) { run_loop(state, k_double_loop, 5); }
void BM_CallLoop(benchmark::State& state) { run_loop(state, k_call_loop, 12, true); }
void BM_CatLoop(benchmark::State& state) { run_loop(state, k_cat_loop, 11); }

}  // namespace

BENCHMARK(BM_CountLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
