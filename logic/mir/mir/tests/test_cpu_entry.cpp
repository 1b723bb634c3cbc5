// Function entry: the frame, the argument count and recursion checks, and
// the binding of arguments by value and by reference.
#include <gtest/gtest.h>

#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

// Exercises what happens when control enters a function: a small program is assembled, argument
// symbols are put on the symbol stack by hand, and execution starts directly at the entry of f
// instead of going through a call in main. The tests then inspect the frame, the bound parameters
// and the recorded fatal messages. The helper and the tests work through the global cpu, so each
// test creates its machine and assembles the program before touching the stack.
const char* k_program =
    ".var a long\n.var s string 6\n.var d double\n.var p long\n.var q string 6\n"
    ".function main\n.locals a s d\nNOP\n.end\n"
    ".function f\n.params p &q\nX_INCR p\n.bytes 122\n.end\n";

// Calls f with the given pushes as its arguments (argc of them).
void call_f(machine& m, std::initializer_list<const char*> args) {
  // The pointer moves before the store, so the top ends on the last argument: two arguments leave
  // it at stack[2], one at stack[1].
  for (const char* a : args) {
    ++cpu.sym_top;
    cpu.sym_top->sym = m.var(a);
  }
  m.frames[1].argc = static_cast<uint8_t>(args.size());
  cpu.adr_top = &m.frames[1];
  cpu.ip = m.entry("f");
  // An offset from the base lets the tests tell a saved string top from an untouched one.
  cpu.str_top = cpu.str_base + 16;
  m.run(20);
}

TEST(CpuEntry, BindsByValueAndByReference) {
  machine m;
  ASSERT_TRUE(m.assemble(k_program)) << m.errors;
  m.var("a")->value.l = 41;
  // Set on the caller's symbol only, so finding it on q shows that binding by reference carries
  // the flag over.
  m.var("s")->flags |= SYMF_FIXED;
  call_f(m, {"a", "s"});
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  // 41 is copied into p and X_INCR raises that copy to 42.
  EXPECT_EQ(m.var("p")->value.l, 42);
  EXPECT_EQ(m.var("a")->value.l, 41);  // a copy
  symbol* q = m.var("q");
  EXPECT_EQ(q->value.s, m.var("s")->value.s);  // the caller's storage
  EXPECT_TRUE(q->flags & SYMF_FIXED);
  EXPECT_EQ(m.frames[1].saved_symbol_top, &m.stack[2]);
  EXPECT_EQ(m.frames[1].saved_string_top, cpu.str_base + 16);
  EXPECT_EQ(m.fsyms[static_cast<size_t>(m.b.find_function("f"))].activations, 1);
}

TEST(CpuEntry, TooFewArgumentsStillWriteTheFrame) {
  machine m;
  ASSERT_TRUE(m.assemble(k_program)) << m.errors;
  call_f(m, {"a"});
  ASSERT_GE(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Illegal number of args (1) for function f expected 2.\n");
  // The frame is filled in even though the argument count was rejected.
  EXPECT_EQ(m.frames[1].saved_symbol_top, &m.stack[1]);
  EXPECT_EQ(m.frames[1].saved_string_top, cpu.str_base + 16);
}

TEST(CpuEntry, RecursionIsRefusedWithoutBinding) {
  machine m;
  ASSERT_TRUE(m.assemble(k_program)) << m.errors;
  // Makes f look already active, so this entry counts as the second and the message reports
  // refcount=2.
  m.fsyms[static_cast<size_t>(m.b.find_function("f"))].activations = 1;
  m.var("a")->value.l = 7;
  call_f(m, {"a", "s"});
  ASSERT_EQ(m.fatals.size(), 2u);
  EXPECT_EQ(m.fatals[0], "Function 'f'; Recursion not possible refcount=2.\n");
  EXPECT_EQ(m.fatals[1], "Recursion not yet implemented\n");
  // Neither the 7 from a nor the increment in the body reached p.
  EXPECT_EQ(m.var("p")->value.l, 0);
}

TEST(CpuEntry, ArgumentOfAnotherTypeIsReported) {
  machine m;
  ASSERT_TRUE(m.assemble(k_program)) << m.errors;
  call_f(m, {"d", "s"});
  ASSERT_GE(m.fatals.size(), 1u);
  std::string df = symbol_flag_names(SYMF_DOUBLE);
  std::string lf = symbol_flag_names(SYMF_LONG);
  EXPECT_EQ(m.fatals[0], "Arg error f(p): (" + df + ", expected: " + lf + ")\n");
  EXPECT_EQ(m.var("q")->value.s, m.var("s")->value.s);  // the next parameter is still bound
}

TEST(CpuEntry, ValueParameterGetsAConvertedCopy) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long\n.var t string 3\n.var p long\n.var q string 6 fixed\n"
                         ".function main\n.locals a t\nNOP\n.end\n"
                         ".function f\n.params p q\n.bytes 122\n.end\n"))
      << m.errors;
  // Fills all three characters without a terminator; the copy in the six-character q is padded
  // with three blanks.
  memcpy(m.var("t")->value.s, "xyz", 3);
  for (const char* a : {"a", "t"}) {
    ++cpu.sym_top;
    cpu.sym_top->sym = m.var(a);
  }
  m.frames[1].argc = 2;
  cpu.adr_top = &m.frames[1];
  cpu.ip = m.entry("f");
  m.run(10);
  EXPECT_TRUE(m.fatals.empty());
  EXPECT_NE(m.var("q")->value.s, m.var("t")->value.s);
  EXPECT_EQ(m.text("q"), "xyz   ");
}

TEST(CpuEntry, FlowTraceAndProfiler) {
  // Static, so the captureless lambdas below can reach it; it is cleared for each row.
  static std::vector<std::string> seen;
  struct row {
    uint32_t dbg;
    uint32_t cpu_flags;
    std::vector<std::string> want;
  } rows[] = {
      {0, 0, {}},
      {DBG_dbgflow, 0, {"1 Flow: -->> "}},
      {DBG_dbgflow | DBG_dbgsym | DBG_dbgobj, 0, {"0 Build Stack", "1 Flow: -->> "}},
      {0, CPUF_PROFILE, {"enter 1"}},
  };
  for (const row& r : rows) {
    seen.clear();
    machine m;
    ASSERT_TRUE(m.assemble(k_program)) << m.errors;
    static const mr_dbg_hooks dbg = {
        .trace_flow = [](int kind, int, const char* label, const void*) { seen.push_back(std::to_string(kind) + " " + label); }};
    static const mr_prof_hooks prof = {.times_enter = [](uint32_t f) { seen.push_back("enter " + std::to_string(f)); }};
    mr_hooks h{};
    h.dbg = &dbg;
    h.prof = &prof;
    machine::hooks(h);
    // dbg_flags is global and outlives the machine, so the old value is put back before the next
    // row.
    uint32_t saved = dbg_flags;
    dbg_flags = r.dbg;
    cpu.flags |= r.cpu_flags;
    call_f(m, {"a", "s"});
    dbg_flags = saved;
    EXPECT_EQ(seen, r.want) << r.dbg;
  }
}

}  // namespace
