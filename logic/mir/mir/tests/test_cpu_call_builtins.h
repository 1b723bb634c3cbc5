// Helpers for call tests and benchmarks: a built-in that sums its long
// arguments into the first entry after asking to wait `waits` times (it
// records what it saw), and the stop at the end of a main function.
#pragma once

#include <vector>

#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

namespace cpu_test {

struct builtin_log {
  int calls = 0;
  int waits = 1;  // calls that ask to wait before the one that works
  std::vector<std::vector<int32_t>> args;
};
inline builtin_log g_builtin_log;

inline int waiting_sum(int argc) {
  builtin_log& l = g_builtin_log;
  l.calls++;
  std::vector<int32_t> seen;
  int32_t sum = 0;
  for (int i = 0; i < argc; i++) {
    const symbol* s = cpu.sym_top[i].sym;
    seen.push_back(s->value.l);
    sum += s->value.l;
  }
  l.args.push_back(seen);
  if (l.waits > 0) {
    l.waits--;
    cpu.flags |= CPU_ENTRY;
    cpu_give_up();
    return 0;
  }
  cpu.sym_top->inline_sym.flags = SYMF_LONG;
  cpu.sym_top->inline_sym.value.l = sum;
  cpu.sym_top->sym = &cpu.sym_top->inline_sym;
  return 0;
}

inline builtin_fn g_call_externals[] = {waiting_sum};

// Later budgets must not run on past the end byte of main, written raw
// as the first byte 122 that no instruction covers.
inline void stop_at_main_end(machine& m) {
  std::vector<bool> covered(m.code_size, false);
  for (auto [off, len] : m.b.instruction_spans)
    for (uint32_t i = off; i < off + len && i < m.code_size; i++) covered[i] = true;
  for (uint32_t i = 0; i < m.code_size; i++)
    if (!covered[i] && m.code[i] == OP_LAST) {
      m.stop_ip = m.code + i + 1;
      return;
    }
}

}  // namespace cpu_test
