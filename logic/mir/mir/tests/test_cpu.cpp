// The interpreter frame: budget, slice end, leaving, recovery after a
// fault, and the instruction lengths of assembled code.
#include <gtest/gtest.h>

#include <cmath>

#include "logic/mir/mir/mr_dbgrec.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/tests/test_cpu_call_builtins.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

const char* k_nops =
    ".var n long\n"
    "NOP\nNOP\nNOP\nNOP\nNOP\nNOP\nNOP\nNOP\nNOP\nNOP\n";

TEST(CpuBudget, BudgetOfNRunsNMinusOneInstructions) {
  for (int32_t n : {1, 2, 3, 7, 10}) {
    machine m;
    ASSERT_TRUE(m.assemble(k_nops)) << m.errors;
    m.run(n);
    ASSERT_EQ(m.tail_ips.size(), 1u);
    EXPECT_EQ(m.tail_ips[0], n - 1) << "budget " << n;
    EXPECT_EQ(m.ip_offset(), n - 1);
  }
}

// One instruction of each handler family, in a straight line: branches
// are not taken or go to the next instruction, divisors are not 0.
const char* k_straight =
    ".var a long\n.var b long\n.var d double\n.var s string 8\n.var t string 8\n"
    "top:   NOP\n"
    "       PUSHBYTE 0\n"
    "       B_TBGT @top\n"
    "       PUSHBYTE 1\nPUSHBYTE 2\nB_CBGE @top\n"
    "       PUSH a\nPOP\nPUSH_B a\nPOP\nRESETBUF\n"
    "       PUSHBYTE 3\nPUSHINT 300\nADD\nPUSHLONG 70000\nSUB\nPUSHNEGB 2\nMUL\n"
    "       PUSHNEGI 2\nDIV\nPUSHNEGL 5\nMOD\nNEG\nINCR\nDECR\nTO_LONG\nPOP\n"
    "       PUSHFP_B 2.5\nPUSHFP 1.5\nADD\nPOP\n"
    "       PUSH a\nPUSHBYTE 7\nMOVE\nXY_MOVE b a\nXY_MOV_B b a\n"
    "       PUSH a\nTTX_ADD b\nTTX_SUB b\nTTX_MUL b\nTTX_DIV b\nTTX_MOD b\nPOP\n"
    "       TXY_ADD a b\nTXY_SUB a b\nTXY_MUL a b\nTXY_DIV a b\nTXY_MOD a b\n"
    "       TX_NEG a\nTX_INCR a\nTX_DECR a\n"
    "       XXY_ADD a b\nXXY_SUB a b\nXXY_MUL a b\nXXY_DIV a b\nXXY_MOD a b\n"
    "       X_NEG a\nX_INCR a\nX_DECR a\n"
    "       PUSHS_B \"ab\"\nPUSHS \"cd\"\nCAT\nTTX_CAT s\nTXY_CAT s t\nXXY_CAT s t\n"
    "       PUSHBYTE 1\nTBGT @next1\nnext1: PUSHBYTE 0\nF_TBNE @end\nPUSHBYTE 0\nTBEQ @next2\n"
    "next2: PUSHBYTE 1\nPUSHBYTE 2\nCBGT @end\nPUSHBYTE 1\nPUSHBYTE 2\nF_CBEQ @end\n"
    "       PUSHBYTE 1\nPUSHBYTE 2\nEQ21 @end\nPOP\n"
    "       BRA @next3\nnext3: F_BRA @next4\nnext4: LINE 7 \"main\"\nNOP\n"
    "end:   NOP\n";

// Runs a fresh machine on text with a first budget of n; the ip and stack
// depth at the first tail, "" when the program cannot be assembled.
std::string first_tail(const std::string& text, int32_t n, bool debug) {
  machine m;
  if (!m.assemble(text)) return "";
  cpu_test::g_builtin_log = cpu_test::builtin_log{};
  cpu.externals = cpu_test::g_call_externals;
  m.budgets = 1;
  cpu.ticks = n;
  if (debug) cpu_debug_run();
  else cpu_run();
  if (m.tail_ips.empty()) return "no tail";
  std::string r = "ip " + std::to_string(m.tail_ips[0]) + " ticks " + std::to_string(m.tail_ticks[0]) + " depth " +
                  std::to_string(m.depth());
  for (const std::string& f : m.fatals) r += " fatal " + f;
  return r;
}

// A budget of n runs exactly n - 1 instructions whatever they are, and the
// slice ends at the next one's opcode, in both loops.
TEST(CpuBudget, EveryInstructionTakesOneTick) {
  machine probe;
  ASSERT_TRUE(probe.assemble(k_straight)) << probe.errors;
  std::vector<std::pair<uint32_t, uint32_t>> spans = probe.b.instruction_spans;
  ASSERT_GT(spans.size(), 80u);
  for (size_t n = 1; n <= spans.size(); n++) {
    machine m;
    ASSERT_TRUE(m.assemble(k_straight));
    m.run(static_cast<int32_t>(n));
    ASSERT_EQ(m.tail_ips.size(), 1u) << "budget " << n;
    EXPECT_EQ(m.tail_ips[0], static_cast<int32_t>(spans[n - 1].first))
        << "budget " << n << ": stopped before " << opcode_name(m.code[spans[n - 1].first]);
    EXPECT_EQ(m.tail_ticks[0], 0) << "budget " << n;
    EXPECT_TRUE(m.fatals.empty()) << "budget " << n << ": " << m.fatals[0];
    EXPECT_EQ(first_tail(k_straight, static_cast<int32_t>(n), true),
              first_tail(k_straight, static_cast<int32_t>(n), false))
        << "budget " << n;
  }
}

// The same through 4GL calls, returns, a built-in and CAT_N (which the
// assembler does not measure), against the debug loop, which takes its tick
// before the fetch.
TEST(CpuBudget, CallsTakeTheirTicksAsInTheDebugLoop) {
  std::string text =
      ".var i long\n.var r long\n.var x long\n.var y long\n.var s string 8\n"
      ".function main\n.locals i r s\n"
      "loop: PUSH r\nPUSH i\nPUSHBYTE 2\ncall f 2\nMOVE\nCAT_N 0 new s \"x\"\nPOP\n"
      "      call.p g\nPUSH i\nJSR_P sum 1\n"
      "      X_INCR i\nPUSH i\nPUSHBYTE 3\nbr.cblt @loop\n.bytes 122\n.end\n"
      ".function f long\n.params x y\nTXY_ADD x y\nRET\n.end\n"
      ".function g void\nNOP\nRET\n.end\n";
  for (int32_t n = 1; n <= 90; n++) {
    std::string debug = first_tail(text, n, true);
    ASSERT_NE(debug, "") << "not assembled";
    EXPECT_EQ(debug.find("fatal"), std::string::npos) << debug;
    EXPECT_EQ(first_tail(text, n, false), debug) << "budget " << n;
  }
}

TEST(CpuBudget, InvalidOpcodeEndsTheSliceAndResumesAfterIt) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nNOP\n.bytes 122\nPUSHBYTE 5\n.bytes 123\nPUSHBYTE 6\n.bytes 122\n")) << m.errors;
  m.run(100, 3);
  ASSERT_EQ(m.tail_ips.size(), 3u);
  EXPECT_EQ(m.tail_ips[0], 2);  // past the 122 byte
  EXPECT_EQ(m.tail_ips[1], 5);  // PUSHBYTE 5 ran, then 123 ended the slice
  EXPECT_EQ(m.depth(), 2);
  EXPECT_EQ(m.stack[1].sym->value.l, 5);
  EXPECT_EQ(m.stack[2].sym->value.l, 6);
  EXPECT_TRUE(m.fatals.empty());
}

TEST(CpuBudget, LeaveReturnsToTheMainLoopAfterOneScheduling) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nloop: X_INCR n\nbr.bra @loop\n")) << m.errors;
  cpu.flags |= CPUF_LEAVE;
  m.run(11, 1000);  // without the flag the scheduler would give 1000 budgets
  EXPECT_EQ(m.tail_ips.size(), 1u);
  EXPECT_EQ(cpu.flags & CPUF_LEAVE, 0u);
  EXPECT_EQ(m.var("n")->value.l, 5);  // 10 instructions: 5 increments, 5 branches
  // The same process goes on where it stopped.
  m.run(11, 1);
  EXPECT_EQ(m.var("n")->value.l, 10);
}

TEST(CpuBudget, NullPointerIsReportedOnceInTheTail) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 4\n.var n long\nPUSH s\nPUSHBYTE 1\nPOFF s\nX_INCR n\n")) << m.errors;
  m.var("s")->value.s = nullptr;
  m.run(100);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Use of NULL pointer on ''");
  EXPECT_EQ(m.var("n")->value.l, 0);  // nothing after the failed instruction
  EXPECT_EQ(cpu.flags & CPUF_FATAL_PENDING, 0u);
}

// An instruction that gives up the slice (a built-in that waits, a fatal
// error, a division fault) ends it at once: the ticks it left come off the
// process's total and the scheduler finds the counter past 0.
TEST(CpuBudget, GivingUpEndsTheSliceAtOnce) {
  struct row {
    const char* what;
    const char* prog;
  } rows[] = {
      {"waiting built-in", ".builtin sum\nNOP\nNOP\nPUSHBYTE 1\nJSR sum 1\nX_INCR n\n"},
      {"fatal error", "NOP\nNOP\nNOP\nRET\nX_INCR n\n"},
      {"division fault", "NOP\nPUSHBYTE 1\nPUSHBYTE 0\nDIV\nX_INCR n\n"},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n") + r.prog)) << m.errors;
    cpu_test::g_builtin_log = cpu_test::builtin_log{};
    cpu.externals = cpu_test::g_call_externals;
    proces_header->total_ticks = 1000;
    m.run(100);
    // the fourth instruction gave up with 96 ticks left
    EXPECT_EQ(proces_header->total_ticks, 1000u - 96u) << r.what;
    ASSERT_EQ(m.tail_ticks.size(), 1u) << r.what;
    EXPECT_EQ(m.tail_ticks[0], -1) << r.what;
    EXPECT_EQ(m.var("n")->value.l, 0) << r.what;
  }
}

TEST(CpuTail, NewFrameFromABuiltinIsCompleted) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nNOP\nNOP\nNOP\n")) << m.errors;
  m.run(2);  // one NOP: ip at offset 1
  m.frames[1].argc = 3;
  m.frames[1].pop_result = 1;
  cpu.adr_top = &m.frames[1];
  cpu.flags |= CPUF_LIBCALL_RETURN;
  m.run(1);
  EXPECT_EQ(cpu.flags & CPUF_LIBCALL_RETURN, 0u);
  EXPECT_EQ(m.frames[1].return_ip, m.code + 1 - 2);  // the return adds 2 again
  EXPECT_EQ(m.frames[1].pop_result, 1);
  EXPECT_EQ(m.depth(), 3);                            // pop count + argc - 1 entries
  EXPECT_EQ(m.tail_ticks.back(), -2);                 // the same process goes on
}

TEST(CpuTail, BonusWarningOncePerTailWhileScheduledOut) {
  static std::vector<std::string> messages;
  messages.clear();
  struct row {
    int level;
    uint32_t flags;
    size_t warnings;
    size_t fatals;
  } rows[] = {
      {1, CPUF_BONUS | DS_RETRY, 2, 0},
      {2, CPUF_BONUS | DS_RETRY, 2, 0},
      {3, CPUF_BONUS | DS_RETRY, 0, 2},
      {1, CPUF_BONUS, 0, 0},                     // still running
      {1, DS_RETRY, 0, 0},                       // no bonus
      {1, CPUF_BONUS | DS_RETRY | CPU_EXIT, 0, 0},
      {0, CPUF_BONUS | DS_RETRY, 0, 0},
  };
  for (const row& r : rows) {
    messages.clear();
    machine m;
    ASSERT_TRUE(m.assemble(k_nops)) << m.errors;
    // The warnings go to the log file.
    vmwire::log_capture log;
    cpu_st.bonus_timeout_warning = r.level;
    cpu.flags |= r.flags;
    m.slice = 2;
    m.run(2, 2);
    messages = log.texts();
    cpu_st.bonus_timeout_warning = 0;
    EXPECT_EQ(messages.size(), r.warnings) << r.level << " " << r.flags;
    EXPECT_EQ(m.fatals.size(), r.fatals) << r.level << " " << r.flags;
    if (r.warnings && r.level == 1) {
      EXPECT_EQ(messages[0], "() in object cputest: Bonus process is scheduled out");
    }
    if (r.fatals) {
      EXPECT_EQ(m.fatals[0], "() in object cputest: Bonus process loosing bonus ticks. Aborting...");
    }
  }
}

TEST(CpuFaults, DivisionFaultsAreFatalAndTheLoopGoesOn) {
  struct row {
    const char* prog;
    bool fault;
  } rows[] = {
      {"PUSHBYTE 1\nPUSHBYTE 0\nDIV\n", true},
      {"PUSHBYTE 1\nPUSHBYTE 0\nMOD\n", true},
      {"PUSHFP 1.5\nPUSHBYTE 0\nDIV\n", true},
      {"PUSHFP 1e308\nPUSHFP 1e308\nMUL\n", true},
      {"PUSHFP 1e308\nPUSHFP 1e308\nADD\n", true},
      {"PUSHBYTE 0\nPUSHFP 0.5\nPUSHFP 0.5\nSUB\nDIV\n", false},  // 0/0: a quiet NaN
      {"PUSHFP 1.5\nPUSHFP 0.5\nPUSHFP 0.5\nSUB\nMOD\n", false},  // fmod by 0: NaN
  };
  for (const row& r : rows) {
    machine m;
    std::string text = std::string(".var n long\n") + r.prog + ".bytes 122\nagain: PUSHBYTE 9\n.bytes 122\n";
    ASSERT_TRUE(m.assemble(text)) << m.errors;
    cpu.line = 12;
    // After the fault the scheduler hands the processor on; here it moves
    // ip to "again", as another process would run.
    m.resume_at = m.code + m.code_size - 4;
    m.run(100, 2);
    if (r.fault) {
      ASSERT_EQ(m.fatals.size(), 1u) << r.prog;
      // a line register alone does not name the line: only debugger state does
      EXPECT_EQ(m.fatals[0], "float exception in 'cputest'");
      EXPECT_EQ(m.top()->value.l, 9) << r.prog;
    } else {
      EXPECT_TRUE(m.fatals.empty()) << r.prog;
      EXPECT_TRUE(std::isnan(m.stack[1].sym->value.d)) << r.prog;
    }
  }
}

TEST(CpuFaults, FloatFaultNamesTheLineOnlyWithDebuggerState) {
  for (bool debugger : {false, true}) {
    machine m;
    ASSERT_TRUE(m.assemble(".var x long\n.var y long\nTXY_DIV x y\n")) << m.errors;
    dbg_state state{};
    if (debugger) m.proc->debugger = &state;
    cpu.line = 7;
    m.run(10);
    ASSERT_EQ(m.fatals.size(), 1u);
    EXPECT_EQ(m.fatals[0], debugger ? "float exception in 'cputest' at line 7" : "float exception in 'cputest'");
    m.proc->debugger = nullptr;
  }
}

TEST(CpuFaults, FloatFaultWithoutLineNamesTheProcessOnly) {
  machine m;
  ASSERT_TRUE(m.assemble(".var x long\n.var y long\nTXY_DIV x y\n")) << m.errors;
  m.var("x")->value.l = 4;
  m.run(10);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "float exception in 'cputest'");
  EXPECT_EQ(m.depth(), 0);  // no result was pushed
}

TEST(CpuFaults, SymbolStackOverflowIsFatalWithoutWritingPastTheStack) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nloop: PUSHBYTE 1\nbr.bra @loop\n")) << m.errors;
  m.run(5000);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Symbol stack overflow: more than 1034 entries in 'cputest'");
  EXPECT_EQ(m.depth(), SYMBOL_STACK_ENTRIES - 1);
}

TEST(CpuFaults, ReturnWithoutACallIsAFatalError) {
  machine m;
  ASSERT_TRUE(m.assemble(".var n long\nRET\nX_INCR n\n")) << m.errors;
  m.run(10);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Return without a call in 'cputest'");
  EXPECT_EQ(m.var("n")->value.l, 0);
}

// Every fixed-length instruction the assembler writes has the length that
// instruction_length reads.
TEST(CpuCode, InstructionLengthAgreesWithTheAssembler) {
  std::string text =
      ".var a long\n.var b long\n.var s string 8\n.var t string 8\n"
      ".function main\n.locals a b s t\n"
      "top:\n";
  for (int op = 0; op <= OP_LAST_EXECUTABLE; op++) {
    const opcode_entry& e = opcode_table[op];
    std::string name = e.name;
    switch (e.kind) {
      case OPK_NONE: text += name + "\n"; break;
      case OPK_NUM16:
      case OPK_VAR8:
        if (name.rfind("S_JSR", 0) == 0) text += name + " main\n";
        else text += name + " a\n";
        break;
      case OPK_DISP16: text += name + " @top\n"; break;
      case OPK_FWD8:
      case OPK_FWD16: text += name + " @f" + std::to_string(op) + "\nf" + std::to_string(op) + ":\n"; break;
      case OPK_BACK8:
      case OPK_BACK16: text += "b" + std::to_string(op) + ": " + name + " @b" + std::to_string(op) + "\n"; break;
      case OPK_ARGC_FWD16:
        text += name + " 1 @f" + std::to_string(op) + "\nf" + std::to_string(op) + ":\n";
        break;
      case OPK_ARGC_BACK16: text += "b" + std::to_string(op) + ": " + name + " 1 @b" + std::to_string(op) + "\n"; break;
      case OPK_XY16:
      case OPK_XY8: text += name + " a b\n"; break;
      case OPK_U8:
      case OPK_U16:
      case OPK_U32: text += name + " 200\n"; break;
      case OPK_DOUBLE8:
      case OPK_DOUBLE16: text += name + " 2.5\n"; break;
      case OPK_POOL8:
      case OPK_POOL16:
      case OPK_POOL24: text += name + " \"ab\"\n"; break;
      case OPK_LINE: text += name + " 7 \"main\"\n"; break;
      case OPK_EXT8:
      case OPK_EXT16: text += name + " t.rec\n"; break;
      case OPK_EXT8_ARGC:
      case OPK_EXT16_ARGC: text += name + " t.rec 2\n"; break;
      case OPK_ARGC_NUM16:
        if (name.rfind("S_JSR", 0) == 0) text += name + " 1 main\n";
        else text += name + " 1 a\n";
        break;
      default: break;  // SUB_LINK, SUB_TEXT, CAT_N, SWITCH_T: below or refused
    }
  }
  text += "SWITCH_T a keys=long offs=2 { 3 @top 7 @top }\n";
  text += "CAT_N 0 new a \"x\"\n";
  text += ".end\n";
  machine m;
  asm_parse_text(&m.b, text);
  std::vector<uint8_t> file = m.b.build("/tmp/cpu_test.obj");
  std::string errs;
  for (auto& e : m.b.errors) errs += std::to_string(e.line) + ": " + e.text + "\n";
  ASSERT_FALSE(file.empty()) << errs;
  ASSERT_EQ(object_read_buffer(&m.rec, file.data(), file.size(), "/tmp/cpu_test.obj", true, nullptr, nullptr, false), 0);
  uint32_t size = 0;
  const uint8_t* code = object_section(&m.rec, OBJS_CODE, &size);
  int checked = 0;
  for (auto [off, len] : m.b.instruction_spans) {
    ASSERT_LT(off, size);
    if (code[off] == OP_CAT_N) {
      EXPECT_EQ(instruction_length(code + off), 0u);
      continue;
    }
    EXPECT_EQ(instruction_length(code + off), len) << opcode_name(code[off]) << " at " << off;
    checked++;
  }
  EXPECT_GE(checked, 110);
}

}  // namespace
