// The debug interpreter: the same results as the normal one over a corpus
// of programs, the stack checks before every instruction, and the
// instruction trace.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "logic/mir/mir/mr_cpu_int.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/tests/test_cpu_call_builtins.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

using cpu_test::machine;

namespace {

// The call tests' built-in, made to wait `waits` times.
void use_builtin(int waits) {
  cpu_test::g_builtin_log = cpu_test::builtin_log{};
  cpu_test::g_builtin_log.waits = waits;
  cpu.externals = cpu_test::g_call_externals;
}

struct program {
  const char* name;
  std::string text;
  std::function<void(machine&)> setup;
  int budgets = 1;
  int32_t ticks = 10000;
  int32_t slice = 1024;
};

const std::string k_vars = ".var a long\n.var b long\n.var d double\n.var s string 12\n.var t string 12 fixed\n";

// Programs made of the runs that verified code gets as internal
// instructions (mr_fuse.h), with values that take each run's fast way and
// values that make it run its first instruction alone.
const std::string k_run_vars = k_vars + ".var c long\n.var n long\n.var z long\n.var e string 12\n";

std::string compares() {
  // Every compare in every form, after two pushes: a counter per place.
  std::string t;
  const char* conds[] = {"CBGT", "CBGE", "CBLT", "CBLE", "CBEQ", "CBNE"};
  int k = 0;
  for (const char* cond : conds) {
    for (const char* form : {"", "F_"}) {
      t += "PUSH a\nPUSH b\n" + std::string(form) + cond + " @t" + std::to_string(k) + "\nX_INCR c\nXXY_ADD c c\n";
      t += "t" + std::to_string(k) + ": X_INCR c\n";
      k++;
    }
    // backward: a loop of a few turns while n cond b holds
    t += "XY_MOVE n a\nl" + std::to_string(k) + ": X_INCR n\nXXY_ADD c n\nPUSH n\nPUSH b\nB_" + cond + " @l" +
         std::to_string(k) + "\n";
    k++;
    // a long against a double, strings: the compare of the file does it
    t += "PUSH d\nPUSH a\n" + std::string(cond) + " @m" + std::to_string(k) + "\nX_INCR c\nm" + std::to_string(k) +
         ": PUSH s\nPUSH e\n" + cond + " @q" + std::to_string(k) + "\nX_INCR c\nq" + std::to_string(k) + ": NOP\n";
    k++;
    // against a pushed number: a byte, a 16-bit one above the signed
    // range, a double against a byte (the compare of the file), and a
    // loop of a few turns while n cond 7
    for (const char* form : {"", "F_"}) {
      std::string u = std::to_string(k);
      t += "PUSH a\nPUSHBYTE 4\n" + std::string(form) + cond + " @u" + u + "\nX_INCR c\nXXY_ADD c c\nu" + u +
           ": PUSH a\nPUSHINT 65535\n" + form + cond + " @v" + u + "\nX_INCR c\nv" + u + ": PUSH d\nPUSHBYTE 4\n" + form +
           cond + " @w" + u + "\nX_INCR c\nw" + u + ": NOP\n";
      k++;
    }
    t += "XY_MOVE n a\nl" + std::to_string(k) + ": X_INCR n\nXXY_ADD c n\nPUSH n\nPUSHBYTE 7\nB_" + cond + " @l" +
         std::to_string(k) + "\n";
    k++;
  }
  return t;
}

std::vector<program> run_corpus() {
  std::vector<program> c;
  auto setup = [](int32_t a, int32_t b, double d) {
    return [=](machine& m) {
      m.var("a")->value.l = a;
      m.var("b")->value.l = b;
      m.var("d")->value.d = d;
      std::memcpy(m.var("s")->value.s, "abc", 3);
      std::memcpy(m.var("e")->value.s, "abd", 3);
    };
  };
  const std::string cmp = k_run_vars + ".function main\n.locals a b c d n s e\n" + compares() + ".bytes 122\n.end\n";
  c.push_back({"runs: compares, less", cmp, setup(3, 5, 4.5)});
  c.push_back({"runs: compares, equal", cmp, setup(4, 4, 4.0)});
  c.push_back({"runs: compares, greater", cmp, setup(5, 3, 2.5)});
  c.push_back({"runs: compares, short budgets", cmp, setup(3, 5, 4.5), 400, 2, 3});
  const std::string arith =
      k_run_vars + ".function main\n.locals a b c d n z\n"
                   "loop: X_INCR a\nPUSH b\nPUSH b\nPUSHBYTE 31\nMUL\nTTX_ADD a\nPUSHLONG 1000003\nMOD\nMOVE\n"
                   "PUSH c\nPUSH c\nPUSHINT 300\nADD\nPUSHBYTE 7\nDIV\nMOVE\n"
                   "PUSH n\nPUSH c\nPUSHLONG 4294967295\nDIV\nMOVE\n"          // -1: the division's own checks
                   "PUSH z\nPUSH a\nPUSHINT 65535\nSUB\nMOVE\n"
                   "PUSH d\nPUSH d\nPUSHBYTE 2\nMUL\nMOVE\n"                    // a double: the first alone
                   "PUSH d\nPUSH a\nPUSHBYTE 3\nMOD\nMOVE\n"                   // into a double
                   "PUSH z\nPUSH a\nPUSHLONG 7\nSUB\nPUSHBYTE 9\nMUL\nMOVE\n"
                   "PUSH a\nPUSH b\nPUSH c\nPOP\nPOP\nPOP\nPUSH a\nPUSH b\nPUSH c\nPUSH n\nPOP\nPOP\nPOP\nPOP\n"
                   "PUSH a\nPUSHINT 12\nbr.cblt @loop\n"
                   "PUSH a\nPUSH b\nPUSH c\nPUSH n\nbr.cbne @out\nX_INCR z\nout: POP\nPOP\n"
                   "PUSH n\nPUSH a\nPUSHBYTE 0\nDIV\nMOVE\n"  // a pushed zero: the division faults as always
                   ".bytes 122\n.end\n";
  c.push_back({"runs: arithmetic", arith, setup(0, 17, 1.5)});
  c.push_back({"runs: arithmetic, short budgets", arith, setup(0, 17, 1.5), 600, 1, 2});
  c.push_back({"runs: arithmetic, odd budgets", arith, setup(0, 17, 1.5), 300, 3, 5});
  // By reference: the parameter is a pointer, the runs go the file's way.
  c.push_back({"runs: through a reference",
               k_run_vars + ".var x long\n.function main\n.locals a b\nPUSH a\ncall.p f 1\nPUSH a\nPUSH b\nbr.cbeq @eq\n"
                            "X_INCR b\neq: .bytes 122\n.end\n"
                            ".function f void\n.params &x\nPUSH x\nPUSH x\nPUSHBYTE 5\nADD\nMOVE\nPUSH x\nPUSH x\n"
                            "br.cbne @no\nPUSH x\nPUSH x\nPUSHINT 3\nMUL\nMOVE\nno: RET\n.end\n",
               setup(2, 21, 0)});
  // A null string in a compare: the file's compare reports it.
  c.push_back({"runs: a null value", k_run_vars + ".function main\n.locals s e\nPUSH s\nPUSH e\nbr.cbeq @x\nx: .bytes 122\n.end\n",
               [](machine& m) { m.var("s")->value.s = nullptr; }});
  return c;
}

std::vector<program> corpus() {
  std::vector<program> c;
  c.push_back({"arithmetic",
               k_vars + ".function main\n.locals a b d\nPUSH a\nPUSHINT 300\nPUSH b\nMUL\nPUSHBYTE 7\nSUB\nMOVE\n"
                        "TXY_DIV a b\nPUSH d\nPUSHFP 2.5\nPUSH a\nADD\nMOVE\nX_INCR b\n.bytes 122\n.end\n",
               [](machine& m) { m.var("b")->value.l = 4; }});
  c.push_back({"strings",
               k_vars + ".function main\n.locals s t\nPUSH s\nPUSHS \"ab\"\nPUSHS \"cd\"\nCAT\nPUSHS \"e\"\nCAT\nMOVE\n"
                        "PUSH t\nPUSH s\nMOVE\nPUSH s\nPUSHINT 2\nPOFF s\n.bytes 122\n.end\n",
               nullptr});
  c.push_back({"loop",
               k_vars + ".function main\n.locals a b\nloop: X_INCR a\nXXY_ADD b a\nPUSH a\nPUSHINT 50\nbr.cblt @loop\n"
                        ".bytes 122\n.end\n",
               nullptr});
  c.push_back({"loop in short budgets",
               k_vars + ".function main\n.locals a b\nloop: X_INCR a\nXXY_ADD b a\nPUSH a\nPUSHINT 50\nbr.cblt @loop\n"
                        ".bytes 122\n.end\n",
               nullptr, 40, 7});
  c.push_back({"calls",
               k_vars + ".var x long\n.var y long\n.var q string 12\n"
                        ".function main\n.locals a b s\n"
                        "PUSH a\nPUSH s\nPUSHINT 9\ncall f 3\nPUSH b\nPUSH a\ncall g 1\nMOVE\n.bytes 122\n.end\n"
                        ".function f long\n.params x &q\nPUSH q\nPUSHS \"set\"\nMOVE\nTXY_ADD x x\nRET\n.end\n"
                        ".function g long\n.params y\nPUSH y\nPUSHBYTE 3\nMUL\nRET\n.end\n",
               [](machine& m) { m.var("a")->value.l = 6; }});
  c.push_back({"string result",
               k_vars + ".var q string 12\n.function main\n.locals s\nPUSH s\ncall h\nMOVE\ncall h\n.bytes 122\n.end\n"
                        ".function h string\n.locals q\nPUSH q\nPUSHS \"local\"\nMOVE\nPUSH q\nRET\n.end\n",
               nullptr});
  c.push_back({"no return value", k_vars + ".function main\ncall v\n.bytes 122\n.end\n.function v void\nRET\n.end\n",
               nullptr});
  c.push_back({"switches",
               k_vars + ".function main\n.locals a b s\nbr.bra @sw\n"
                        "c1: PUSHBYTE 1\nbr.bra @next\nc2: PUSHBYTE 2\nbr.bra @next\ndflt: PUSHBYTE 99\nbr.bra @next\n"
                        "sw: SWITCH_T a keys=long default=@dflt { 3 @c1 8 @c2 }\n"
                        "next: PUSH s\nPUSHS \"k\"\nMOVE\nbr.bra @sw2\n"
                        "s1: PUSHBYTE 11\n.bytes 122\nsdef: PUSHBYTE 12\n.bytes 122\n"
                        "sw2: SWITCH_T s keys=string default=@sdef { \"j\" @sdef \"k\" @s1 }\n.bytes 122\n.end\n",
               [](machine& m) { m.var("a")->value.l = 8; }});
  c.push_back({"waiting built-in",
               ".builtin sum\n" + k_vars + ".function main\n.locals a b\nPUSH b\nPUSHINT 5\nPUSH a\nJSR sum 2\nMOVE\n"
                                           ".bytes 122\n.end\n",
               [](machine& m) {
                 use_builtin(1);
                 m.var("a")->value.l = 2;
               },
               2});
  c.push_back({"null pointer", k_vars + ".function main\n.locals s a\nPUSH s\nPUSHS \"x\"\nMOVE\nX_INCR a\n.bytes 122\n.end\n",
               [](machine& m) { m.var("s")->value.s = nullptr; }});
  // The calls below take the interpreter's inline entry and return from
  // their second call on; the debug interpreter always takes the full ones.
  const std::string calls = k_vars + ".var i long\n.var r long\n.var x long\n.var y long\n.var z long\n"
                                     ".function main\n.locals i r d\n"
                                     "loop: X_INCR i\nPUSH r\nPUSH r\nPUSH i\ncall f 2\nMOVE\n"
                                     "PUSH r\nPUSH i\ncall.p f 2\nPUSH i\ncall.p g 1\nPUSHBYTE 0\nPUSH i\ncall.p v 1\n"
                                     "PUSH i\nPUSHINT 6\nbr.cblt @loop\n.bytes 122\n.end\n"
                                     ".function f long\n.params x y\nPUSH x\nPUSH y\nPUSHBYTE 3\nMUL\nADD\nRET\n.end\n"
                                     ".function g void\n.params &z\nXXY_ADD z z\nRET\n.end\n"
                                     // pops its argument: the return finds the stack below its
                                     // frame and drops the entry under it too
                                     ".function v void\n.params y\nPOP\nRET\n.end\n";
  c.push_back({"repeated long calls", calls, nullptr});
  c.push_back({"repeated long calls in short budgets", calls, nullptr, 200, 3});
  // The short call binds in order, so arguments that are the callee's own
  // parameters see those bound before them; a double for the second
  // parameter leaves the rest of the binding to the entry's slow part;
  // five parameters are more than the short call's record holds. Budgets
  // of two and three ticks end between every call and its entry.
  const std::string short_calls = k_vars + ".var i long\n.var r long\n.var x long\n.var y long\n.var z long\n"
                                           ".var w long\n.var u long\n"
                                           ".function main\n.locals i r d\n"
                                           "loop: X_INCR i\nPUSH r\nPUSH y\nPUSH x\ncall f 2\nMOVE\n"
                                           "PUSH r\nPUSH i\nPUSH d\ncall f 2\nMOVE\n"
                                           "PUSH r\nPUSH i\nPUSH r\nPUSH i\nPUSH r\nPUSH i\ncall k 5\nMOVE\n"
                                           "PUSH i\nPUSHINT 5\nbr.cblt @loop\n.bytes 122\n.end\n"
                                           ".function f long\n.params x y\nPUSH x\nPUSH y\nPUSHBYTE 3\nMUL\nADD\nRET\n.end\n"
                                           ".function k long\n.params x y z w u\nTXY_SUB u z\nRET\n.end\n";
  auto short_setup = [](machine& m) {
    m.var("d")->value.d = 2.5;
    m.var("x")->value.l = 4;
    m.var("y")->value.l = 9;
  };
  c.push_back({"short calls", short_calls, short_setup});
  c.push_back({"short calls in budgets of two", short_calls, short_setup, 2000, 2, 2});
  c.push_back({"short calls in budgets of three", short_calls, short_setup, 2000, 3, 3});
  // A return into a MOVE: the normal interpreter does both at once when
  // the result and the entry below it are plain longs (a computed result,
  // a variable of the callee); into a double or through a reference the
  // MOVE goes its own way. Budgets of two and three ticks end between the
  // return and the MOVE.
  const std::string moves = k_vars + ".var i long\n.var r long\n.var w long\n.var x long\n.var y long\n.var z long\n"
                                     ".function main\n.locals i r d w\n"
                                     "loop: X_INCR i\nPUSH r\nPUSH i\ncall f 1\nMOVE\n"
                                     "PUSH d\nPUSH i\ncall f 1\nMOVE\n"
                                     "PUSH r\nPUSH r\ncall e 1\nMOVE\n"
                                     "PUSH w\ncall.p h 1\n"
                                     "PUSH i\nPUSHINT 5\nbr.cblt @loop\n.bytes 122\n.end\n"
                                     ".function f long\n.params x\nPUSH x\nPUSHBYTE 3\nMUL\nRET\n.end\n"
                                     ".function e long\n.params y\nX_INCR y\nPUSH y\nRET\n.end\n"
                                     ".function h void\n.params &z\nPUSH z\nPUSH z\ncall f 1\nMOVE\nRET\n.end\n";
  auto moves_setup = [](machine& m) { m.var("w")->value.l = 1; };
  c.push_back({"returns into a MOVE", moves, moves_setup});
  c.push_back({"returns into a MOVE in budgets of two", moves, moves_setup, 2000, 2, 2});
  c.push_back({"returns into a MOVE in budgets of three", moves, moves_setup, 2000, 3, 3});
  c.push_back({"double argument for a long parameter",
               k_vars + ".var x long\n.var y long\n.function main\n.locals a d\n"
                        "PUSH a\nPUSHINT 4\ncall f 1\nMOVE\nPUSH a\nPUSH d\ncall f 1\nMOVE\n.bytes 122\n.end\n"
                        ".function f long\n.params x\nTXY_ADD x x\nRET\n.end\n",
               [](machine& m) { m.var("d")->value.d = 2.5; }});
  c.push_back({"recursion",
               k_vars + ".var x long\n.function main\n.locals a\nPUSHINT 3\ncall.p f 1\nX_INCR a\n.bytes 122\n.end\n"
                        ".function f void\n.params x\nX_DECR x\nPUSH x\nbr.tble @out\nPUSH x\ncall.p f 1\n"
                        "out: RET\n.end\n",
               nullptr});
  c.push_back({"bytes that are no instruction",
               k_vars + ".function main\nPUSHBYTE 1\n.bytes " + std::to_string(int(OP_FUSED_END)) +
                   "\nPUSHBYTE 2\n.bytes 230\nPUSHBYTE 3\n.bytes 255\n"
                        "PUSHBYTE 4\n.bytes 122\n.end\n",
               nullptr, 4});
  c.push_back({"branch forms and operand kinds",
               k_vars + ".function main\n.locals a b d s\n"
                        "PUSH a\nPUSH d\nCBLT @l1\nX_INCR b\n"
                        "l1: PUSH d\nPUSH a\nF_CBGT @l2\nX_INCR b\n"
                        "l2: PUSH d\nTBGT @l3\nX_INCR b\n"
                        "l3: PUSH s\nPUSHS \"m\"\nbr.cbeq @l4\nX_INCR b\n"
                        "l4: PUSH a\nPUSH a\nEQ21 @l5\nX_INCR b\n"
                        "l5: X_INCR a\nPUSH a\nPUSHINT 3\nB_CBLE @l1\n"
                        "PUSH a\nPUSHNEGB 1\nbr.tbgt @l6\nX_INCR b\nl6: .bytes 122\n.end\n",
               [](machine& m) {
                 m.var("a")->value.l = -2;
                 m.var("d")->value.d = 0.5;
               }});
  for (program& p : run_corpus()) c.push_back(std::move(p));
  return c;
}

std::string describe(const symbol* s) {
  if (!s) return "null";
  std::ostringstream o;
  o << std::hex << s->flags << std::dec << ":";
  if ((s->flags & SYMF_STRING) && s->value.s) o << '"' << std::string(s->value.s, cpu_text_len(s->value.s, s->size)) << '"';
  else if (s->flags & SYMF_DOUBLE) o << ((s->flags & SYMF_POINTER) ? *s->value.dp : s->value.d);
  else if (s->flags & SYMF_POINTER) o << (s->value.lp ? *s->value.lp : -1);
  else o << s->value.l;
  return o.str();
}

// Everything a program can leave behind.
std::string outcome(machine& m) {
  std::ostringstream o;
  for (const asm_var& v : m.b.vars) o << v.name << "=" << describe(m.var(v.name)) << " ";
  o << "\ndepth " << m.depth() << ":";
  for (int i = 1; i <= m.depth(); i++) o << " " << describe(m.stack[size_t(i)].sym);
  o << "\nip " << m.ip_offset() << " frame " << (cpu.adr_top - cpu.adr_base) << " strings "
    << (cpu.str_top - cpu.str_base) << "\ntails";
  for (int32_t t : m.tail_ips) o << " " << t;
  o << "\nticks";
  for (int32_t t : m.tail_ticks) o << " " << t;
  for (const std::string& f : m.fatals) o << "\nfatal " << f;
  return o.str();
}

// fused: the code gets the internal runs of a verified object first.
std::string run_one(const program& p, bool debug, bool fused = false, int* changed = nullptr) {
  machine m;
  if (!m.assemble(p.text)) return "assembly failed: " + m.errors;
  if (fused) {
    int n = m.fuse_code();
    if (changed) *changed = n;
  }
  cpu_test::stop_at_main_end(m);
  if (p.setup) p.setup(m);
  m.budgets = p.budgets;
  m.slice = p.slice;
  m.stop_on_fatal = true;  // what runs on after a fatal error is no program's
  cpu.ticks = p.ticks;
  if (debug) cpu_debug_run();
  else cpu_run();
  return outcome(m);
}

TEST(CpuDebug, SameResultsAsTheNormalInterpreter) {
  for (const program& p : corpus()) {
    std::string normal = run_one(p, false);
    std::string debug = run_one(p, true);
    EXPECT_EQ(normal, debug) << p.name;
    // With the internal runs, in either interpreter.
    EXPECT_EQ(run_one(p, false, true), normal) << p.name;
    EXPECT_EQ(run_one(p, true, true), normal) << p.name;
    EXPECT_EQ(normal.find("assembly failed"), std::string::npos) << normal;
  }
}

// Switching between the two in the middle of a process.
TEST(CpuDebug, SwappingInterpretersBetweenBudgetsKeepsTheResult) {
  program p = corpus()[3];  // the loop in short budgets
  std::string whole = run_one(p, false);
  machine m;
  ASSERT_TRUE(m.assemble(p.text)) << m.errors;
  cpu_test::stop_at_main_end(m);
  cpu.ticks = p.ticks;
  for (int i = 0; i < p.budgets && cpu.ip != m.stop_ip; i++) {
    m.budgets = 1;
    if (i % 2) cpu_debug_run();
    else cpu_run();
  }
  EXPECT_EQ(outcome(m), whole);
}

std::string pushes(int n) {
  std::string t = ".function main\n";
  for (int i = 0; i < n; i++) t += "PUSHBYTE 1\n";
  return t + ".bytes 122\n.end\n";
}

TEST(CpuDebug, SymbolStackOverflowLeavesThePointerOnTheLastEntry) {
  machine m;
  ASSERT_TRUE(m.assemble(pushes(1034))) << m.errors;
  cpu.ticks = 5000;
  cpu_debug_run();
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "0: Symbol stack overflow 1034\n");
  EXPECT_EQ(cpu.sym_top, &m.stack[SYMBOL_STACK_ENTRIES - 1]);
}

TEST(CpuDebug, StackFaultsAreCaughtBeforeTheInstruction) {
  struct row {
    const char* name;
    std::function<void(machine&)> spoil;
    const char* text;
    std::function<bool(machine&)> clamped;
  } rows[] = {
      {"symbol underflow", [](machine&) { cpu.sym_top = cpu.sym_base - 1; }, "0: Symbol stack underflow -1\n",
       [](machine& m) { return cpu.sym_top == &m.stack[0]; }},
      {"adres overflow", [](machine& m) { cpu.adr_top = &m.frames[99]; }, "0: Adres stack overflow 99\n",
       [](machine& m) { return cpu.adr_top == &m.frames[98]; }},
      {"adres underflow", [](machine& m) { cpu.adr_top = &m.frames[0] - 1; }, "0: Adres stack underflow -1\n",
       [](machine& m) { return cpu.adr_top == &m.frames[0]; }},
      {"string overflow", [](machine&) { cpu.str_top = cpu.str_base + STRING_STACK_SIZE; },
       "0: String stack overflow 131072\n", [](machine&) { return cpu.str_top == cpu.str_base + 0x1ffff; }},
      {"string underflow", [](machine&) { cpu.str_top = cpu.str_base - 3; }, "0: String stack underflow -3\n",
       [](machine&) { return cpu.str_top == cpu.str_base; }},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(".var a long\n.function main\n.locals a\nX_INCR a\n.bytes 122\n.end\n")) << m.errors;
    r.spoil(m);
    cpu.ticks = 100;
    cpu_debug_run();
    ASSERT_EQ(m.fatals.size(), 1u) << r.name;
    EXPECT_EQ(m.fatals[0], r.text);
    EXPECT_TRUE(r.clamped(m)) << r.name;
    EXPECT_EQ(m.var("a")->value.l, 0) << r.name << ": the instruction must not run";
  }
}

int count_lines(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
  return n;
}

TEST(CpuDebug, InstructionTraceWritesOneLinePerInstruction) {
  machine m;
  ASSERT_TRUE(m.assemble(".builtin sum\n.var a long\n.function main\n.locals a\nX_INCR a\nPUSHINT 4\n"
                         "JSR sum 1\nPOP\n.bytes 122\n.end\n"))
      << m.errors;
  use_builtin(1);
  m.proc->code_base = m.code;
  uint32_t saved = dbg_flags;
  dbg_flags |= DBG_dbginstr;
  m.budgets = 2;
  cpu.ticks = 100;
  testing::internal::CaptureStderr();
  cpu_debug_run();
  std::string log = testing::internal::GetCapturedStderr();
  dbg_flags = saved;
  // X_INCR, PUSHINT, JSR twice (it waited once), POP and the end byte.
  EXPECT_EQ(count_lines(log, " instr "), 6) << log;
  EXPECT_EQ(count_lines(log, ":JSR       )"), 2) << log;
  EXPECT_EQ(count_lines(log, "0x0x"), 0) << log;
  // opcode 52 in octal, at offset 7 after main's entry
  EXPECT_NE(log.find(":    7) instr  64:X_INCR    ) s_stack  0 a_stack  0 n_free  0"), std::string::npos) << log;
  EXPECT_NE(log.find(":   10) instr   5:PUSHINT   ) s_stack  0"), std::string::npos) << log;
  EXPECT_NE(log.find("instr 155:JSR       ) s_stack  1"), std::string::npos) << log;
}

}  // namespace

namespace {

std::vector<std::string> g_flow;
void record_flow(int kind, int, const char* label, const void*) {
  g_flow.push_back(std::to_string(kind) + "|" + label);
}

// A call and its return, traced by either interpreter.
std::vector<std::string> flow_of(bool debug) {
  machine m;
  EXPECT_TRUE(m.assemble(".var x long\n.function main\nPUSHINT 4\ncall f 1\n.bytes 122\n.end\n"
                         ".function f long\n.params x\nPUSH x\nRET\n.end\n"))
      << m.errors;
  static const mr_dbg_hooks dbg = {.trace_flow = record_flow};
  mr_hooks h{};
  h.dbg = &dbg;
  machine::hooks(h);
  g_flow.clear();
  uint32_t saved = dbg_flags;
  dbg_flags |= DBG_dbgflow;
  cpu.ticks = 100;
  if (debug) cpu_debug_run();
  else cpu_run();
  dbg_flags = saved;
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  EXPECT_EQ(m.top()->value.l, 4);
  return g_flow;
}

TEST(CpuDebug, FlowTraceCarriesEntryAndElapsedTimes) {
  EXPECT_EQ(flow_of(false), (std::vector<std::string>{"1|Flow: -->> ", "1|Flow: <<-- "}));
  std::vector<std::string> f = flow_of(true);
  ASSERT_EQ(f.size(), 2u);
  // "%8d: Flow: -->> " with the entry time, then the elapsed milliseconds
  EXPECT_EQ(f[0].size(), std::string("1|").size() + 8 + std::string(": Flow: -->> ").size()) << f[0];
  EXPECT_EQ(f[0].substr(10), ": Flow: -->> ");
  int elapsed = std::stoi(f[1].substr(2, 8));
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 1000);
  EXPECT_EQ(f[1].substr(10), ": Flow: <<-- ");
}

}  // namespace

namespace {

int g_stops = 0;
void count_stop(process_record*) { g_stops++; }

// With the trap on, the debugger is asked to stop before every built-in
// call; the normal interpreter ignores the trap.
TEST(CpuDebug, TrapStopsBeforeEveryBuiltinCall) {
  for (bool debug : {false, true}) {
    machine m;
    ASSERT_TRUE(m.assemble(".builtin sum\n.function main\nPUSHINT 1\nJSR_P sum 1\nJSR_0P sum\n.bytes 122\n.end\n"))
        << m.errors;
    use_builtin(0);
    static const mr_dbg_hooks dbg = {.reset_state = count_stop};
    mr_hooks h{};
    h.dbg = &dbg;
    machine::hooks(h);
    g_stops = 0;
    cpu_st.dbg_trap = 1;
    cpu.ticks = 100;
    if (debug) cpu_debug_run();
    else cpu_run();
    cpu_st.dbg_trap = 0;
    EXPECT_EQ(g_stops, debug ? 2 : 0);
    EXPECT_EQ(cpu_test::g_builtin_log.calls, 2);
  }
}

}  // namespace

// ---- internal runs (mr_fuse.h) ----

// A budget that ends inside a run ends where the file's instructions would
// end it, with the same ticks left, whatever the first budget and slice.
TEST(CpuFuse, EveryBudgetEndsWhereTheFileWouldEndIt) {
  for (program p : run_corpus()) {
    int changed = 0;
    run_one(p, false, true, &changed);
    EXPECT_GT(changed, 0) << p.name << ": no run was made";
    p.budgets = 5000;
    for (int32_t first = 1; first <= 7; first++) {
      for (int32_t slice : {1, 2, 3, 4}) {
        p.ticks = first;
        p.slice = slice;
        EXPECT_EQ(run_one(p, false, true), run_one(p, false)) << p.name << " first " << first << " slice " << slice;
      }
    }
  }
}

// Runs next to the end of the symbol stack: a push that would overflow does
// so in the same place, with the same report and depth.
TEST(CpuFuse, TheStackEndsInsideARunAsItWouldWithout) {
  const char* runs[] = {"PUSH a\nPUSH b\nbr.cblt @x\nx: NOP\n", "PUSH a\nPUSH b\nPOP\nPOP\n",
                        "PUSH a\nPUSH b\nPUSH a\nPOP\nPOP\nPOP\n", "PUSH a\nPUSHBYTE 3\nADD\nPOP\n",
                        "PUSH a\nPUSH a\nPUSHINT 3\nMUL\nMOVE\n"};
  for (const char* run : runs) {
    for (int n = SYMBOL_STACK_ENTRIES - 6; n < SYMBOL_STACK_ENTRIES; n++) {
      std::string t = k_vars + ".function main\n.locals a b\n";
      for (int i = 0; i < n; i++) t += "PUSHBYTE 1\n";
      program p{"near the end", t + run + ".bytes 122\n.end\n", nullptr};
      p.ticks = 5000;
      EXPECT_EQ(run_one(p, false, true), run_one(p, false)) << run << " after " << n << " pushes";
    }
  }
}

// Which runs the sequences become, instruction by instruction (0: the
// instruction stays as it is).
TEST(CpuFuse, RunsAreMadeFromTheseSequences) {
  struct row {
    const char* code;
    std::vector<int> ops;
  } rows[] = {
      {"PUSH a\nPUSH b\nbr.cblt @x\nx: NOP\n", {OP_PP_F_CBLT, 0, 0, 0}},
      {"x: NOP\nPUSH a\nPUSH b\nB_CBGE @x\n", {0, OP_PP_B_CBGE, 0, 0}},
      {"x: PUSH a\nPUSH b\nCBNE @x\n", {OP_PP_CBNE, 0, 0}},
      {"PUSH a\nPUSH b\nPOP\nPOP\n", {OP_PUSH2, 0, 0, 0}},
      {"PUSH a\nPUSH b\nPUSH a\nPOP\nPOP\nPOP\n", {OP_PUSH3, 0, 0, 0, 0, 0}},
      // two pushes before a compare go with it
      {"PUSH a\nPUSH b\nPUSH a\nbr.cbeq @x\nx: POP\n", {0, OP_PP_F_CBEQ, 0, 0, 0}},
      {"PUSH a\nPUSH b\nPUSH a\nPUSH b\nbr.cbeq @x\nx: POP\nPOP\n", {OP_PUSH2, 0, OP_PP_F_CBEQ, 0, 0, 0, 0}},
      {"PUSH a\nPUSH b\nPUSH a\nPUSH b\nPOP\nPOP\nPOP\nPOP\n", {OP_PUSH3, 0, 0, 0, 0, 0, 0, 0}},
      {"PUSH a\nPUSHBYTE 3\nADD\nPOP\n", {0, OP_KB_ADD, 0, 0}},
      {"PUSH a\nPUSH a\nPUSHINT 3\nSUB\nMOVE\n", {OP_PUSH2, 0, OP_KI_SUB_MOVE, 0, 0}},
      {"PUSH a\nPUSH a\nPUSHLONG 70000\nMOD\nMOVE\n", {OP_PUSH2, 0, OP_KL_MOD_MOVE, 0, 0}},
      {"PUSH a\nPUSHBYTE 9\nMUL\nPUSHBYTE 2\nDIV\nPOP\n", {0, OP_KB_MUL, 0, OP_KB_DIV, 0, 0}},
      // no run for a division by 0 or -1, nor for what is no run
      {"PUSH a\nPUSHBYTE 0\nDIV\nPOP\n", {0, 0, 0, 0}},
      {"PUSH a\nPUSHLONG 4294967295\nMOD\nPOP\n", {0, 0, 0, 0}},
      {"PUSH a\nPUSHINT 0\nMOD\nPOP\n", {0, 0, 0, 0}},
      {"PUSH a\nPUSHNEGB 3\nADD\nPOP\n", {0, 0, 0, 0}},
      {"PUSH a\nPUSHBYTE 3\nCAT\nPOP\n", {0, 0, 0, 0}},
      // a variable against a pushed byte or 16-bit number, in each form
      {"PUSH a\nPUSHBYTE 3\nbr.cblt @x\nx: NOP\n", {OP_PKB_F_CBLT, 0, 0, 0}},
      {"x: NOP\nPUSH a\nPUSHINT 300\nB_CBNE @x\n", {0, OP_PKI_B_CBNE, 0, 0}},
      {"x: PUSH a\nPUSHINT 3\nCBGE @x\n", {OP_PKI_CBGE, 0, 0}},
      // the second of two pushes goes with the number and the compare
      {"PUSH a\nPUSH b\nPUSHBYTE 7\nbr.cbeq @x\nx: POP\n", {0, OP_PKB_F_CBEQ, 0, 0, 0}},
      {"PUSH a\nPUSHLONG 3\nbr.cblt @x\nx: NOP\n", {0, 0, 0, 0}},
      {"PUSH a\nPUSHNEGB 3\nbr.cblt @x\nx: NOP\n", {0, 0, 0, 0}},
      {"PUSH a\nPUSH_B a\nPOP\nPOP\n", {0, 0, 0, 0}},
      // a direct call with arguments into an entry of no more parameters
      {"PUSH a\nPUSH b\ncall f 2\nPOP\n.end\n.function f\n.params a b\nPUSH a\nRET\n",
       {OP_PUSH2, 0, OP_F_JSR_V, 0, 0, 0}},
      {"PUSH a\nPUSH b\ncall.p f 2\n.end\n.function f\n.params a\nRET\n", {OP_PUSH2, 0, OP_F_JSR_PV, 0}},
      {"PUSH a\ncall main 1\nPOP\n", {0, OP_B_JSR_V, 0}},
      {"PUSH a\ncall.p main 1\n", {0, OP_B_JSR_PV}},
      // fewer arguments than parameters (the entry reports it), no count
      {"PUSH a\ncall f 1\nPOP\n.end\n.function f\n.params a b\nRET\n", {0, 0, 0, 0}},
      {"call.p f\n.end\n.function f\nRET\n", {0, 0}},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(k_vars + ".function main\n.locals a b\n" + r.code + ".end\n")) << m.errors;
    std::vector<uint8_t> before(m.code, m.code + m.code_size);
    m.fuse_code();
    std::vector<int> got;
    for (auto [off, len] : m.b.instruction_spans) {
      if (off >= m.code_size || m.code[off] == OP_LAST || m.code[off] == OP_SUB_TEXT) continue;
      got.push_back(m.code[off] == before[off] ? 0 : m.code[off]);
      // only the opcode byte of a run changes
      for (uint32_t i = off + 1; i < off + len && i < m.code_size; i++) EXPECT_EQ(m.code[i], before[i]) << r.code;
      if (m.code[off] != before[off]) {
        EXPECT_EQ(opcode_fused.source[m.code[off]], before[off]) << r.code;
      }
    }
    EXPECT_EQ(got, r.ops) << r.code;
  }
}
