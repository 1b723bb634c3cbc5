// Calls and returns: frames, reference parameters copied back, results on
// the string stack, built-ins that wait, frame overflow, and the release-60
// function entry.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/tests/test_cpu_call_builtins.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

using cpu_test::g_builtin_log;

TEST(CpuCall, ReferenceStringIsChangedByTheCallee) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 8 fixed\n.var r long\n.var q string 8\n"
                         ".function main\n.locals s r\n"
                         "PUSH s\ncall.p f 1\nX_INCR r\n.bytes 122\n.end\n"
                         ".function f\n.params &q\nPUSH q\nPUSHS \"abc\"\nMOVE\nRET\n.end\n"))
      << m.errors;
  m.run(100);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  EXPECT_EQ(m.text("s").substr(0, 3), "abc");
  EXPECT_EQ(m.var("r")->value.l, 1);  // back in main after the call
  EXPECT_EQ(m.depth(), 0);
  EXPECT_EQ(cpu.adr_top, &m.frames[0]);
}

TEST(CpuCall, ReturnedLocalStringIsCopiedOntoTheStringStack) {
  machine m;
  ASSERT_TRUE(m.assemble(".var t string 8\n"
                         ".function main\n"
                         "call g\n.bytes 122\n.end\n"
                         ".function g string\n.locals t\n"
                         "PUSH t\nPUSHS \"hey\"\nMOVE\nPUSH t\nRET\n.end\n"))
      << m.errors;
  m.run(100);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  ASSERT_EQ(m.depth(), 1);
  symbol* r = m.top();
  EXPECT_TRUE(r >= &m.stack[0].inline_sym);
  EXPECT_NE(r->value.s, m.var("t")->value.s);
  EXPECT_GE(r->value.s, cpu.str_base);
  EXPECT_LT(r->value.s, cpu.str_base + STRING_STACK_SIZE);
  EXPECT_EQ(std::string(r->value.s, static_cast<size_t>(r->size)), "hey");
  EXPECT_EQ(cpu.str_top, r->value.s + 4);
}

// Three arguments for two parameters: the third is ignored, and the result
// replaces all three.
TEST(CpuCall, ExtraArgumentsAreRemovedByTheReturn) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long\n.var b long\n.var x long\n.var y long\n"
                         ".function main\n.locals a b\n"
                         "PUSHINT 7\nPUSHINT 5\nPUSHINT 3\nPUSHINT 1\ncall f 3\n.bytes 122\n.end\n"
                         ".function f long\n.params x y\nTXY_SUB x y\nRET\n.end\n"))
      << m.errors;
  m.run(100);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  ASSERT_EQ(m.depth(), 2);  // the 7 below and the result
  EXPECT_EQ(m.stack[1].sym->value.l, 7);
  EXPECT_EQ(m.top()->value.l, 2);
}

// Binding and return in both interpreters: a long then a string (the long
// bound on the short way, the string after it on the long one), a
// function's own parameters as its swapped arguments (bound in order), and
// a long by reference (copied back by the return).
TEST(CpuCall, MixedSwappedAndReferenceParametersInBothLoops) {
  for (bool debug : {false, true}) {
    machine m;
    ASSERT_TRUE(m.assemble(".var a long\n.var b long\n.var s string 8\n"
                           ".var x long\n.var y long\n.var z long\n.var q string 8\n"
                           ".function main\n.locals a b s\n"
                           "PUSH s\nPUSHS \"ab\"\nMOVE\n"
                           "PUSH b\nPUSH a\nPUSH s\ncall k 2\nMOVE\n"
                           "PUSH b\nPUSH y\nPUSH x\ncall w 2\nMOVE\n"
                           "PUSH a\nPUSHBYTE 4\ncall r 2\nPOP\n.bytes 122\n.end\n"
                           ".function k long\n.params x q\nTXY_ADD x x\nRET\n.end\n"
                           ".function w long\n.params x y\nTXY_SUB x y\nRET\n.end\n"
                           ".function r long\n.params &z y\nX_INCR z\nTXY_ADD z y\nRET\n.end\n"))
        << m.errors;
    m.var("a")->value.l = 6;
    m.var("x")->value.l = 10;
    m.var("y")->value.l = 3;
    m.budgets = 1;
    cpu.ticks = 100;
    if (debug) cpu_debug_run();
    else cpu_run();
    EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
    EXPECT_EQ(m.text("q").substr(0, 2), "ab") << debug;
    EXPECT_EQ(m.var("b")->value.l, 0) << debug;  // k gave 12, then w 3 - 3
    EXPECT_EQ(m.var("x")->value.l, 3) << debug;
    EXPECT_EQ(m.var("y")->value.l, 4) << debug;
    EXPECT_EQ(m.var("z")->value.l, 7) << debug;
    EXPECT_EQ(m.var("a")->value.l, 7) << debug;  // z copied back
    EXPECT_EQ(m.depth(), 0) << debug;
    EXPECT_EQ(cpu.adr_top, &m.frames[0]) << debug;
  }
}

// A long by reference is copied in and back on every call, the first
// (which loads the function's symbols) and those after it, which take the
// short ways in and out; a function without one returns the short way
// too. Both loops agree.
TEST(CpuCall, ReferenceParameterCopiedBackOnEveryCall) {
  for (bool debug : {false, true}) {
    machine m;
    ASSERT_TRUE(m.assemble(".var a long\n.var n long\n.var r long\n.var z long\n.var y long\n.var v long\n"
                           ".function main\n.locals a n r\n"
                           "loop: PUSH r\nPUSH a\nPUSHBYTE 10\ncall inc 2\nMOVE\n"
                           "PUSH r\nPUSH a\ncall val 1\nMOVE\n"
                           "X_INCR n\nPUSH n\nPUSHBYTE 3\nbr.cblt @loop\n.bytes 122\n.end\n"
                           ".function inc long\n.params &z y\nPUSH z\nTXY_ADD z y\nMOVE\nPUSH z\nRET\n.end\n"
                           ".function val long\n.params v\nX_INCR v\nPUSH v\nRET\n.end\n"))
        << m.errors;
    m.var("a")->value.l = 1;
    m.budgets = 1;
    cpu.ticks = 1000;
    if (debug) cpu_debug_run();
    else cpu_run();
    EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
    EXPECT_EQ(m.var("n")->value.l, 3) << debug;
    EXPECT_EQ(m.var("a")->value.l, 31) << debug;  // 1 + 10 three times: z went back each time
    EXPECT_EQ(m.var("r")->value.l, 32) << debug;  // val's copy, one more, left a alone
    EXPECT_EQ(m.depth(), 0) << debug;
  }
}

TEST(CpuCall, PlainCallOfAFunctionWithoutValueIsAnError) {
  struct row {
    const char* call;
    bool error;
  } rows[] = {{"call.p v", false}, {"call v", true}};
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n.function main\n.locals n\n") + r.call +
                           "\nX_INCR n\n.bytes 122\n.end\n.function v void\nRET\n.end\n"))
        << m.errors;
    m.run(100);
    if (r.error) {
      ASSERT_EQ(m.fatals.size(), 1u) << r.call;
      EXPECT_EQ(m.fatals[0], "No return value");
    } else {
      EXPECT_TRUE(m.fatals.empty()) << r.call << ": " << m.fatals[0];
      EXPECT_EQ(m.var("n")->value.l, 1);
      EXPECT_EQ(m.depth(), 0);
    }
  }
}

// A process's symbol stack is named as it grows: a new one names its first
// entries only (an idle process touches no more of it), and pushes name the
// rest before they fill it, whatever pushes them: a plain push, a built-in
// call's result, CAT_N's new string, the runs of pushes. The stack still
// ends where it ends, with the same report.
TEST(CpuCall, TheSymbolStackIsNamedAsItGrows) {
  const char* loops[] = {
      "loop: PUSHBYTE 1\nbr.bra @loop\n",
      "loop: JSR_0 waiter\nbr.bra @loop\n",
      "loop: PUSHS \"a\"\nCAT_N 0 new pop\nbr.bra @loop\n",
      "loop: PUSH n\nPUSH n\nPOP\nPOP\nPUSH n\nbr.bra @loop\n",
  };
  for (const char* code : loops) {
    SCOPED_TRACE(code);
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".builtin waiter\n.var n long\n") + code)) << m.errors;
    g_builtin_log = cpu_test::builtin_log{};
    g_builtin_log.waits = 0;
    cpu.externals = cpu_test::g_call_externals;
    cpu_stack_start(m.proc.get());
    ASSERT_NE(m.proc->sym_named, nullptr);
    EXPECT_LT(m.proc->sym_named - cpu.sym_base, 64);
    EXPECT_EQ(cpu.sym_base[200].inline_sym.name, nullptr) << "not touched yet";
    m.run(60000);
    ASSERT_EQ(m.fatals.size(), 1u);
    EXPECT_NE(m.fatals[0].find("Symbol stack overflow"), std::string::npos) << m.fatals[0];
    EXPECT_EQ(m.depth(), SYMBOL_STACK_ENTRIES - 1);
    for (int i = 1; i < SYMBOL_STACK_ENTRIES; i++) ASSERT_NE(cpu.sym_base[i].inline_sym.name, nullptr) << i;
    EXPECT_EQ(m.proc->sym_named, nullptr) << "the whole stack is named";
  }
}

TEST(CpuCall, WaitingBuiltinIsCalledAgainWithTheSameArguments) {
  machine m;
  ASSERT_TRUE(m.assemble(".builtin waiter\n.var a long\n.var r long\n"
                         ".function main\n.locals a r\n"
                         "PUSH r\nPUSHINT 5\nPUSH a\nJSR waiter 2\nMOVE\n.bytes 122\n.end\n"))
      << m.errors;
  g_builtin_log = cpu_test::builtin_log{};
  cpu.externals = cpu_test::g_call_externals;
  m.var("a")->value.l = 30;
  m.run(100, 2);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  ASSERT_EQ(g_builtin_log.calls, 2);
  EXPECT_EQ(g_builtin_log.args[0], (std::vector<int32_t>{5, 30}));
  EXPECT_EQ(g_builtin_log.args[1], g_builtin_log.args[0]);
  // The first budget ended with ip on the call's opcode (after PUSH r,
  // PUSHINT 5, PUSH a: 7 + 3 + 3 + 3 bytes).
  ASSERT_GE(m.tail_ips.size(), 2u);
  EXPECT_EQ(m.code[m.tail_ips[0]], OP_JSR);
  EXPECT_EQ(m.var("r")->value.l, 35);
  EXPECT_EQ(m.depth(), 0);
  EXPECT_EQ(cpu.builtin, nullptr);
}

TEST(CpuCall, DiscardedBuiltinResultReleasesTheStatementStrings) {
  machine m;
  ASSERT_TRUE(m.assemble(".builtin waiter\n.function main\nPUSHINT 5\nJSR_P waiter 1\n.bytes 122\n.end\n"))
      << m.errors;
  g_builtin_log = cpu_test::builtin_log{};
  g_builtin_log.waits = 0;
  cpu.externals = cpu_test::g_call_externals;
  cpu.str_top = cpu.str_base + 40;  // temporaries of the statement
  m.run(100);
  EXPECT_EQ(g_builtin_log.calls, 1);
  EXPECT_EQ(m.depth(), 0);
  EXPECT_EQ(cpu.str_top, cpu.str_base);
}

// A chain of distinct functions f1 -> f2 -> ... -> fN, each called from
// the one before it.
std::string call_chain(int n) {
  std::string t = ".var n long\n.function main\n.locals n\ncall.p f1\nX_INCR n\n.bytes 122\n.end\n";
  for (int i = 1; i <= n; i++) {
    t += ".function f" + std::to_string(i) + " void\n";
    if (i < n) t += "call.p f" + std::to_string(i + 1) + "\n";
    t += "RET\n.end\n";
  }
  return t;
}

TEST(CpuCall, NinetyEightNestedCallsWorkAndTheNextOverflows) {
  {
    machine m;
    ASSERT_TRUE(m.assemble(call_chain(98))) << m.errors;
    m.run(10000);
    EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
    EXPECT_EQ(m.var("n")->value.l, 1);
    EXPECT_EQ(cpu.adr_top, &m.frames[0]);
  }
  {
    machine m;
    ASSERT_TRUE(m.assemble(call_chain(99))) << m.errors;
    m.run(10000);
    ASSERT_GE(m.fatals.size(), 1u);
    EXPECT_EQ(m.fatals[0], "adres_stack overflow entries > 99\n");
  }
}

// Release-60 entries, written as raw bytes: SUB_LINK n m, parameters.
TEST(CpuCall, ReleaseSixtyEntryBindsAndCopiesBack) {
  machine m;
  // f(&s, x): s := "xy"; x := x + 1; the caller's s changes, its x does not.
  ASSERT_TRUE(m.assemble(".var s string 4 fixed\n.var a long\n.var q string 4\n.var x long\n"
                         ".function main\n.locals s a\n"
                         "PUSH s\nPUSH a\ncall.p @f 2\n.bytes 122\n.end\n"
                         "f:\n.bytes 117 2 0 0x80 2 0 3\n"
                         "PUSH q\nPUSHS \"xy\"\nMOVE\nX_INCR x\nRET\n"))
      << m.errors;
  m.var("a")->value.l = 4;
  m.run(100);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  EXPECT_EQ(m.text("s").substr(0, 2), "xy");
  EXPECT_EQ(m.var("x")->value.l, 5);
  EXPECT_EQ(m.var("a")->value.l, 4);
  EXPECT_EQ(m.depth(), 0);
}

// Too few arguments: the error, no binding from above the arguments, and
// the return copies back only the parameters that had an argument.
TEST(CpuCall, ReleaseSixtyTooFewArgumentsStopsBinding) {
  machine m;
  ASSERT_TRUE(m.assemble(".var a long\n.var x long\n.var y long\n.var z long\n"
                         ".function main\n.locals a z\n"
                         "PUSH a\ncall.p @f 1\n.bytes 122\n.end\n"
                         "f:\n.bytes 117 2 0 0x80 1 0x80 2\n"
                         "RET\n"))
      << m.errors;
  m.var("a")->value.l = 9;
  m.var("x")->value.l = 1;
  m.var("y")->value.l = 2;
  m.var("z")->value.l = 77;
  m.stack[2].sym = m.var("z");  // what lies above the pushed argument
  m.run(100, 2);  // the fatal error ends the first budget
  ASSERT_GE(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Argc problem in SUB_LINK\n");
  EXPECT_EQ(m.var("x")->value.l, 1);  // not bound
  EXPECT_EQ(m.var("a")->value.l, 1);  // copied back: x by reference
  EXPECT_EQ(m.var("z")->value.l, 77);  // y is not copied past the arguments
}

TEST(CpuCall, ReleaseSixtyRecursionIsRefused) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\n.function main\n.locals n\n"
                         "PUSH n\ncall.p @f 1\n.bytes 122\n.end\n"
                         "f:\n.bytes 117 1 0 0 0\n"
                         "PUSH n\ncall.p @f 1\nRET\n"))
      << m.errors;
  m.run(100);
  ASSERT_GE(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Recursion not yet implemented\n");
}

TEST(CpuCall, BaseSetsTheDataAddressOfABasedVariable) {
  machine m;
  ASSERT_TRUE(m.assemble(".var v long\n.var p long\n.function main\n.locals v p\nPUSH v\nPUSH p\nBASE\n.bytes 122\n.end\n"))
      << m.errors;
  int32_t cell = 0;
  m.var("p")->value.p = &cell;
  m.run(100);
  EXPECT_EQ(m.var("v")->value.p, &cell);
  EXPECT_EQ(m.depth(), 0);
}

}  // namespace

namespace {

// A substring passed by reference: the zero bytes in front of it become
// blanks again on return, unless the string is fixed.
TEST(CpuCall, SubstringArgumentGetsItsLeadingZerosBlankedOnReturn) {
  const char* decls[] = {".var t string 8\n", ".var t string 8 fixed\n"};
  for (int fixed = 0; fixed < 2; fixed++) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(decls[fixed]) + ".var q string 8\n.var n long\n"
                           ".function main\n.locals t n\n"
                           "PUSHINT 3\nPOFF t\ncall.p f 1\nX_INCR n\n.bytes 122\n.end\n"
                           ".function f\n.params &q\nRET\n.end\n"))
        << m.errors;
    memcpy(m.var("t")->value.s, "\0\0cdefgh", 8);
    m.run(100);
    EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
    EXPECT_EQ(m.var("n")->value.l, 1);
    std::string want = fixed ? std::string("\0\0cdefgh", 8) : std::string("  cdefgh");
    EXPECT_EQ(m.text("t"), want) << (fixed ? "fixed" : "plain");
  }
}

// The line instruction: the debugger's hook sees the line and the name,
// and a repeat request brings ip back to the instruction.
int g_line_calls = 0;
std::string g_line_name;
int line_hook(int32_t line, const char* name, int32_t len) {
  g_line_calls++;
  g_line_name = std::to_string(line) + ":" + std::string(name, size_t(len));
  if (g_line_calls == 1) {
    cpu.flags |= CPU_ENTRY;
    cpu_give_up();
  }
  return 1;
}

TEST(CpuCall, LineCallsTheDebuggerAndCanBeRepeated) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\n.function main\n.locals n\nLINE 42 \"main\"\nX_INCR n\n.bytes 122\n.end\n"))
      << m.errors;
  static const mr_dbg_hooks dbg = {.debug_line = line_hook};
  mr_hooks h{};
  h.dbg = &dbg;
  machine::hooks(h);
  int saved = mr_opt.ds_present;
  mr_opt.ds_present = 1;
  g_line_calls = 0;
  m.run(100, 2);
  mr_opt.ds_present = saved;
  EXPECT_EQ(g_line_calls, 2);
  EXPECT_EQ(g_line_name, "42:main");
  EXPECT_EQ(cpu.line, 42);
  ASSERT_GE(m.tail_ips.size(), 1u);
  EXPECT_EQ(m.code[m.tail_ips[0]], OP_LINE);  // the first pass ended on the line again
  EXPECT_EQ(m.var("n")->value.l, 1);
}

// With the debugger switched off (disable_debugger, -nodebug) a LINE under
// a display server does not call the hook at all: it costs what it costs
// without one.
TEST(CpuCall, LineSkipsTheHookWhileTheDebuggerIsOff) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\n.function main\n.locals n\nLINE 7 \"main\"\nX_INCR n\n.bytes 122\n.end\n"))
      << m.errors;
  static const mr_dbg_hooks dbg = {.debug_line = line_hook};
  mr_hooks h{};
  h.dbg = &dbg;
  machine::hooks(h);
  int saved = mr_opt.ds_present, saved_off = mr_res.disable_debugger;
  mr_opt.ds_present = 1;
  mr_res.disable_debugger = 1;
  g_line_calls = 0;
  m.run(100, 2);
  mr_opt.ds_present = saved;
  mr_res.disable_debugger = saved_off;
  EXPECT_EQ(g_line_calls, 0);
  EXPECT_EQ(cpu.line, 7);
  EXPECT_EQ(m.var("n")->value.l, 1);
}

}  // namespace

namespace {

// A return into a frame of another object makes the caller's object
// current again: its tables and the process's code base.
TEST(CpuCall, ReturnRestoresTheCallersObject) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\n.function main\n.locals n\ncall.p f\nX_INCR n\n.bytes 122\n.end\n"
                         ".function f void\nRET\n.end\n"))
      << m.errors;
  builtin_fn caller_externals[1] = {cpu_test::waiting_sum};
  object_link caller{}, callee{};
  for (object_link* l : {&caller, &callee}) {
    l->variables = cpu.variables;
    l->functions = cpu.functions;
    l->pool_start = cpu.pool_start;
    l->pool_end = cpu.pool_end;
    l->doubles = cpu.doubles;
  }
  caller.code_base = m.code;
  caller.externals = caller_externals;
  callee.code_base = m.code + 1;
  m.frames[0].link = &caller;
  cpu.link = &callee;  // as the cross-object link leaves it
  m.proc->code_base = callee.code_base;
  m.run(100);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  EXPECT_EQ(m.frames[1].link, &callee);
  EXPECT_EQ(cpu.link, &caller);
  EXPECT_EQ(cpu.externals, caller_externals);
  EXPECT_EQ(m.proc->code_base, m.code);
  EXPECT_EQ(m.var("n")->value.l, 1);
}

}  // namespace

namespace {

// Main's function symbol has no code: a call through it is refused.
TEST(CpuCall, CallThroughASymbolWithoutCodeIsAFatalError) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\n.function main\n.locals n\nS_JSR_0P main\nX_INCR n\n.bytes 122\n.end\n"))
      << m.errors;
  m.fsyms[0].code = nullptr;
  m.run(100, 2);
  ASSERT_GE(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Function 'main' has no code in 'cputest'");
  EXPECT_EQ(cpu.adr_top, &m.frames[0]);
  EXPECT_EQ(m.var("n")->value.l, 1);  // went on after the call, not into its operand
}

}  // namespace
