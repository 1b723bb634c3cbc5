// The fixture of the process built-in tests: real processes of assembled
// objects in a temporary installation, and a caller that runs a built-in
// as one of them with arguments made here.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "builtins/tests/bi_wire.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_bucket.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_teardown.h"
#include "logic/mir/mir/tests/test_link_fixture.h"

namespace vmtest {
namespace {

const char* k_idle =
    ".object names\n"
    ".var total long extern\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";


// A scheduler that stops the interpreter after counting_passes passes.
inline int counting_passes;
inline int counting_schedule() {
  int rc = schedule();
  return rc ? rc : --counting_passes <= 0;
}
// Runs the interpreter for that many passes of counting_schedule (which the
// test has wired as the scheduler).
inline void run_passes(int passes) {
  counting_passes = passes;
  cpu.ticks = 0;
  if (counting_schedule()) return;
  cpu_run();
}

// Arguments built here; the result is read from the first entry.
struct caller {
  std::deque<symbol> syms;
  std::deque<std::vector<char>> data;
  symbol_stack_entry stack[16]{};
  symbol* lng(int32_t v) {
    syms.emplace_back();
    syms.back().flags = SYMF_LONG;
    syms.back().value.l = v;
    return &syms.back();
  }
  symbol* dbl(double v) {
    syms.emplace_back();
    syms.back().flags = SYMF_DOUBLE;
    syms.back().value.d = v;
    return &syms.back();
  }
  symbol* str(const std::string& text, int32_t size = 64) {
    data.emplace_back(size_t(size) + 1, '\0');
    memcpy(data.back().data(), text.data(), std::min(text.size(), size_t(size)));
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_STRING;
    s->value.s = data.back().data();
    s->dims.data = s->value.s;
    s->size = size;
    s->ndims = 1;
    return s;
  }
  symbol* longs(int32_t n) {
    data.emplace_back(size_t(n) * 4 + 8, '\0');
    static thread_local int32_t pairs[2];
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = SYMF_LONG | SYMF_ARRAY;
    s->value.p = data.back().data();
    data.emplace_back(16, '\0');
    int32_t* pr = reinterpret_cast<int32_t*>(data.back().data());
    pr[0] = 1;
    pr[1] = n;
    s->dims.pairs = pr + 2;
    s->ndims = 1;
    s->size = n;
    (void)pairs;
    return s;
  }
  // Calls name as process p; true when the call completed (no repeat asked).
  bool call(process_record* p, const char* name, const std::vector<symbol*>& args) {
    switch_to_process(p);
    symbol_stack_entry* saved = cpu.sym_top;
    int n = 0;
    for (symbol* s : args) stack[n++] = symbol_stack_entry{s, nullptr, {}};
    cpu.sym_top = stack;
    cpu.builtin = builtin_find(name);
    EXPECT_NE(cpu.builtin, nullptr) << name;
    cpu.ticks = 1000;
    cpu.builtin->fn(n);
    cpu.sym_top = saved;
    bool again = cpu.flags & CPU_ENTRY;
    cpu.flags &= ~uint32_t(CPU_ENTRY);
    switch_to_process(initial_process);
    return !again;
  }
  symbol* result() { return stack[0].sym; }
  int32_t lresult() { return result()->value.l; }
  std::string sresult() {
    symbol* r = result();
    return std::string(r->value.s, strnlen(r->value.s, size_t(r->size)));
  }
};

class ProcBuiltinTest : public VmTest {
 protected:
  static void SetUpTestSuite() {
    VmTest::SetUpTestSuite();
    make("oprcidle", k_idle);
    builtin_hash_init();
    bi_test_register();
  }
  void SetUp() override {
    VmTest::SetUp();
    wire({}, nullptr);  // the real process fatal error
    switch_to_process(initial_process);
    init_schedule();
    hmq_free_masks();
    unsetenv("HMQ_MASK_FILE");
  }
  void TearDown() override {
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
    hmq_free_masks();
    VmTest::TearDown();
  }
  // A variable of process p by name, or null.
  static symbol* variable_of(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    return s;
  }
  static process_record* start(process_record* parent = nullptr) {
    process_record* p = nullptr;
    if (!parent)
      p = create_process("oprcidle", 1);
    else
      as(parent, [&] { p = create_process("oprcidle", 1); });
    EXPECT_NE(p, nullptr) << joined(fatals) << joined(messages);
    return p;
  }
  caller c;
};

}  // namespace
}  // namespace vmtest
