// A built-in for call tests: sums its long arguments into the first entry,
// after asking to wait `waits` times; it records what it saw.
#pragma once

#include <vector>

#include "logic/mir/mir/mr_cpu.h"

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

}  // namespace cpu_test
