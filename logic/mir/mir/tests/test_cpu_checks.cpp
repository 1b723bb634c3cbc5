// The interpreter's run-time checks of what the load-time verifier cannot
// know: the types of stack values in concatenations and BASE, the target of
// an indirect call, and a built-in that returns where its function's code
// ends.
#include <gtest/gtest.h>

#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_verify.h"
#include "logic/mir/mir/tests/test_cpu_call_builtins.h"
#include "logic/mir/mir/tests/test_cpu_harness.h"

namespace {

using cpu_test::machine;

TEST(CpuChecks, ConcatenationOfANonStringIsAFatalError) {
  const char* progs[] = {
      "PUSHBYTE 1\nPUSHS \"a\"\nCAT\n",
      "PUSHS \"a\"\nPUSHBYTE 1\nCAT\n",
      "PUSHS \"a\"\nTTX_CAT n\n",
      "TXY_CAT s n\n",
      "XXY_CAT n s\n",
      "XXY_CAT s n\n",
  };
  for (const char* p : progs) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n.var s string 8\n") + p)) << m.errors;
    m.var("n")->value.l = 0x41414141;  // read as an address, this would be followed
    m.run(100);
    ASSERT_EQ(m.fatals.size(), 1u) << p;
    EXPECT_EQ(m.fatals[0], "CAT: argument is not a string in 'cputest'") << p;
  }
}

// A comparison of a number with a string is a run-time error: the number's
// value word would be taken as the text's address (found by the mutation
// run, where it crashed the run time), or a short text read as a double.
TEST(CpuChecks, ComparisonOfANumberWithAStringIsAFatalError) {
  struct row {
    const char* code;
    bool bad;
  } rows[] = {
      {"PUSH s\nPUSHINT 2\nbr.cbne @l\n", true},
      {"PUSHINT 2\nPUSH s\nbr.cbeq @l\n", true},
      {"PUSH s\nPUSH d\nbr.cblt @l\n", true},
      {"PUSH d\nPUSH s\nbr.cbge @l\n", true},
      {"PUSH s\nPUSHS \"abc\"\nbr.cbne @l\n", false},
      {"PUSH n\nPUSH d\nbr.cblt @l\n", false},
      {"PUSH s\nbr.tbne @l\n", false},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n.var d double\n.var s string 8\n") + r.code + "l: NOP\n"))
        << m.errors;
    m.var("n")->value.l = 0x41414141;
    m.run(100);
    if (r.bad) {
      ASSERT_EQ(m.fatals.size(), 1u) << r.code;
      EXPECT_EQ(m.fatals[0], "Illegal operand for compare in 'cputest'") << r.code;
    } else {
      EXPECT_TRUE(m.fatals.empty()) << r.code << m.fatals[0];
    }
  }
}

// A number against a value of no kind does not compare, whichever side the
// number is on: its second operand went unread, and the branch was taken or
// not by whatever lay in the reader's stack.
TEST(CpuChecks, ComparisonOfANumberWithAValueOfNoKindIsAFatalError) {
  for (const char* code : {"PUSH n\nPUSH k\nbr.cbeq @l\n", "PUSH k\nPUSH n\nbr.cbne @l\n",
                           "PUSH d\nPUSH k\nbr.cblt @l\n", "PUSH n\nPUSH k\nbr.eq21 @l\n"}) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n.var d double\n.var k long\n") + code + "l: NOP\n")) << m.errors;
    m.var("k")->flags = 0;
    m.run(100);
    ASSERT_EQ(m.fatals.size(), 1u) << code;
    EXPECT_EQ(m.fatals[0], "Illegal operand for compare in 'cputest'") << code;
  }
}

// Arithmetic on a string is a run-time error as a comparison is: a string
// reference would be read as an 8-byte double whatever its size. Number
// operands, references among them, still compute.
TEST(CpuChecks, ArithmeticOnAStringIsAFatalError) {
  struct row {
    const char* code;
    bool bad;
  } rows[] = {
      {"PUSH s\nPUSHINT 2\nADD\n", true},
      {"PUSHINT 2\nPUSH s\nMUL\n", true},
      {"PUSHBYTE 1\nPOFF s\nPUSHINT 2\nSUB\n", true},  // a one-byte reference into s
      {"PUSH d\nTTX_DIV s\n", true},
      {"TXY_ADD n s\n", true},
      {"TXY_MOD s d\n", true},
      {"PUSH s\nNEG\n", true},
      {"TX_INCR s\n", true},
      {"PUSH n\nPUSH d\nADD\n", false},
      {"PUSHBYTE 2\nPOFF a\nPUSHINT 2\nMUL\n", false},
      {"TX_DECR d\n", false},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n.var d double\n.var s string 1\n.var a long array 3\n") + r.code))
        << m.errors;
    m.run(100);
    if (r.bad) {
      ASSERT_EQ(m.fatals.size(), 1u) << r.code;
      EXPECT_EQ(m.fatals[0], "Illegal operand for arithmetic in 'cputest'") << r.code;
    } else {
      EXPECT_TRUE(m.fatals.empty()) << r.code << m.fatals[0];
    }
  }
}

// A whole long or double array is no number: its value word is the address
// of its data, so a compare or arithmetic with it gave a result that changed
// from run to run (a loop test "array <= 6" made by one changed byte). It
// is refused as a string operand is; its elements still compute, and a
// string array still compares by its text.
TEST(CpuChecks, WholeArrayOperandIsAFatalError) {
  struct row {
    const char* code;
    const char* fatal;  // null: runs without an error
  } rows[] = {
      {"PUSH a\nPUSHBYTE 6\nbr.cble @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSHBYTE 6\nPUSH a\nbr.cbgt @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSH a\nPUSH n\nbr.cbeq @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSH n\nPUSH g\nbr.cbne @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSH g\nPUSHBYTE 1\nbr.eq21 @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSH a\nbr.tbne @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSH g\nbr.tbeq @l\n", "Illegal operand for compare in 'cputest'"},
      {"PUSH a\nPUSHBYTE 1\nADD\n", "Illegal operand for arithmetic in 'cputest'"},
      {"PUSHBYTE 1\nPUSH g\nMUL\n", "Illegal operand for arithmetic in 'cputest'"},
      {"PUSH n\nTTX_SUB a\n", "Illegal operand for arithmetic in 'cputest'"},
      {"TXY_DIV g n\n", "Illegal operand for arithmetic in 'cputest'"},
      {"XXY_ADD n a\n", "Illegal operand for arithmetic in 'cputest'"},
      {"PUSH a\nINCR\n", "Illegal operand for arithmetic in 'cputest'"},
      {"TX_NEG g\n", "Illegal operand for arithmetic in 'cputest'"},
      {"br.bra @s\nk: NOP\ns: PUSH a\nSWITCH_T pop keys=direct default=@k { @k }\n",
       "SWITCH_T: invalid selector in 'cputest'"},
      {"PUSHBYTE 2\nPOFF a\nPUSHBYTE 6\nbr.cble @l\n", nullptr},
      {"PUSHBYTE 1\nPOFF g\nPUSHBYTE 1\nADD\n", nullptr},
      {"PUSH w\nPUSHS \"ab\"\nbr.cbeq @l\n", nullptr},
      {"PUSH n\nINCR\n", nullptr},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var n long\n.var a long array 6\n.var g double array 2\n"
                                       ".var w string 4 array 2 fixed\n") +
                           r.code + "l: NOP\n"))
        << m.errors;
    m.run(100);
    if (r.fatal) {
      ASSERT_EQ(m.fatals.size(), 1u) << r.code;
      EXPECT_EQ(m.fatals[0], r.fatal) << r.code;
    } else {
      EXPECT_TRUE(m.fatals.empty()) << r.code << m.fatals[0];
    }
  }
}

TEST(CpuChecks, BaseOfANumberIntoAStringIsAFatalError) {
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 8\nPUSH s\nPUSHBYTE 42\nBASE\n")) << m.errors;
  char* before = m.var("s")->value.s;
  m.run(100);
  ASSERT_EQ(m.fatals.size(), 1u);
  EXPECT_EQ(m.fatals[0], "Illegal operand for BASE in 'cputest'");
  EXPECT_EQ(m.var("s")->value.s, before);
  EXPECT_EQ(m.depth(), 0);
}

// BASE lays a variable over storage only where that storage holds all the
// variable declares; a fitting BASE also gives the variable the storage's
// end, against which what is laid over it later is measured.
TEST(CpuChecks, BaseOntoSmallerStorageIsAFatalError) {
  struct row {
    const char* vars;
    bool fits;
  } rows[] = {
      {".var b string 20 based\n.var t string 8\n", false},
      {".var b string 8 based\n.var t string 20\n", true},
      {".var b string 8 based\n.var t string 8\n", true},
      {".var b long array 5 based\n.var t long array 3\n", false},
      {".var b long array 3 based\n.var t long array 5\n", true},
      {".var b double array 2 based\n.var t long array 3\n", false},  // 16 bytes over 12
      {".var b string 4 array 3 fixed based\n.var t string 10\n", false},
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(r.vars) + "PUSH b\nPUSH t\nBASE\n")) << m.errors;
    void* before = m.var("b")->value.p;
    m.run(100);
    EXPECT_EQ(m.depth(), 0) << r.vars;
    if (r.fits) {
      EXPECT_TRUE(m.fatals.empty()) << r.vars;
      EXPECT_EQ(m.var("b")->value.p, m.var("t")->value.p) << r.vars;
    } else {
      ASSERT_EQ(m.fatals.size(), 1u) << r.vars;
      EXPECT_EQ(m.fatals[0], "Illegal operand for BASE in 'cputest'") << r.vars;
      EXPECT_EQ(m.var("b")->value.p, before) << r.vars;
    }
  }
}

// A substring of a larger string offers only what is left behind its
// place: a based variable of 6 bytes fits at position 5 of 10, not at 6.
TEST(CpuChecks, BaseOntoASubstringCountsWhatIsLeft) {
  for (int at : {5, 6}) {
    machine m;
    ASSERT_TRUE(m.assemble(".var b string 6 based\n.var t string 10\nPUSH b\nPUSHBYTE " + std::to_string(at) +
                           "\nPOFF t\nBASE\n"))
        << m.errors;
    m.run(100);
    if (at == 5) {
      EXPECT_TRUE(m.fatals.empty());
      EXPECT_EQ(m.var("b")->value.s, m.var("t")->value.s + 4);
    } else {
      ASSERT_EQ(m.fatals.size(), 1u);
      EXPECT_EQ(m.fatals[0], "Illegal operand for BASE in 'cputest'");
    }
  }
}

// A string constant pushed on the stack is the shared object's: MOVE and
// CAT_N through its entry, and a built-in's write into it as an argument,
// leave the pool's bytes as they were.
TEST(CpuChecks, ConstantsOnTheStackAreNeverWritten) {
  const char* progs[] = {
      "PUSHS \"constant\"\nPUSHS \"XXXXXXXX\"\nMOVE\n",
      "PUSHS \"constant\"\nPUSH s\nMOVE\n",
      "PUSHS \"constant\"\nPUSHS \"XY\"\nCAT_N 2 next next\n",
  };
  for (const char* p : progs) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".var s string 8\n") + p)) << m.errors;
    m.var("s")->value.s[0] = 'Q';
    uint32_t size = 0;
    const uint8_t* pool = object_section(&m.rec, OBJS_POOL, &size);
    std::vector<uint8_t> before(pool, pool + size);
    m.run(100);
    EXPECT_TRUE(m.fatals.empty()) << p;
    EXPECT_EQ(std::vector<uint8_t>(pool, pool + size), before) << p;
    EXPECT_EQ(m.depth(), 0) << p;
  }
  machine m;
  ASSERT_TRUE(m.assemble(".var s string 8\nPUSHS \"constant\"\n")) << m.errors;
  uint32_t size = 0;
  const uint8_t* pool = object_section(&m.rec, OBJS_POOL, &size);
  std::vector<uint8_t> before(pool, pool + size);
  symbol c{};
  c.flags = SYMF_STRING;
  c.value.s = const_cast<char*>(reinterpret_cast<const char*>(pool + 2));
  c.size = 8;
  put_sval(&c, "ZZZZ", 4);
  put_lval(&c, 42);
  EXPECT_EQ(std::vector<uint8_t>(pool, pool + size), before);
}

// A constant passed by reference: the function reads it and writes its
// parameter, the pool stays as it was, and the caller goes on.
TEST(CpuChecks, AConstantPassedByReferenceIsCopiedForTheCallee) {
  machine m;
  ASSERT_TRUE(m.assemble(".var g string 8\n.var r long\n.var q string 8\n"
                         ".function main\n.locals g r\n"
                         "PUSHS \"constant\"\ncall.p f 1\nX_INCR r\n.bytes 122\n.end\n"
                         ".function f\n.params &q\n.locals g\nXY_MOVE g q\nPUSH q\nPUSHS \"XXXXXXXX\"\nMOVE\nRET\n.end\n"))
      << m.errors;
  uint32_t size = 0;
  const uint8_t* pool = object_section(&m.rec, OBJS_POOL, &size);
  std::vector<uint8_t> before(pool, pool + size);
  m.run(100);
  EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
  EXPECT_EQ(std::vector<uint8_t>(pool, pool + size), before);
  EXPECT_EQ(m.text("g"), "constant");
  EXPECT_EQ(m.var("r")->value.l, 1);
  EXPECT_EQ(m.depth(), 0);
  EXPECT_EQ(cpu.str_top, m.strings.data());  // the copy went with the call
}

// An array argument whose dimension count differs from the parameter's is
// not bound: indexing would walk dimension records the argument lacks.
TEST(CpuChecks, ArrayArgumentWithOtherDimensionsIsNotBound) {
  machine m;
  ASSERT_TRUE(m.assemble(".var g long array 5\n.var p long array 2 3\n.function main\n.locals g\n"
                         "PUSH g\ncall.p f 1\n.bytes 122\n.end\n"
                         ".function f\n.params &p\nPUSHBYTE 1\nPUSHBYTE 1\nPOFF p\nPOP\nRET\n.end\n"))
      << m.errors;
  int32_t* own = m.var("p")->dims.pairs;
  m.run(100);
  ASSERT_FALSE(m.fatals.empty());
  EXPECT_EQ(m.fatals[0].rfind("Arg error f(p)", 0), 0u) << m.fatals[0];
  EXPECT_EQ(m.var("p")->dims.pairs, own);  // still its own dimensions
}

// The machine's object as the current link's, verified.
struct linked {
  object_link link{};
  explicit linked(machine& m) {
    EXPECT_EQ(object_verify_reason(&m.rec), "");
    link.object = &m.rec;
    link.code_base = m.code;
    cpu.link = &link;
    m.proc->code_base = m.code;
  }
  ~linked() { cpu.link = nullptr; }
};

TEST(CpuChecks, IndirectCallGoesOnlyToAFunctionEntry) {
  const std::string text =
      ".var n long extern\n.var t long\n.function main\n.externs n\n.locals t\n"
      "PUSH t\nPUSHLONG @fentry\nPUSHBYTE DELTA\nADD\nMOVE\nI_JSR_0P t\nX_INCR n\nX_INCR n\nself: br.bra @self\n.end\n"
      "fentry:\n.function f\n.externs n\nX_INCR n\nRET\n.end\n";
  for (int delta : {0, 7}) {  // the entry, and the first instruction behind it
    machine m;
    std::string t = text;
    t.replace(t.find("DELTA"), 5, std::to_string(delta));
    ASSERT_TRUE(m.assemble(t)) << m.errors;
    linked l(m);
    m.run(200);
    if (delta == 0) {
      EXPECT_TRUE(m.fatals.empty()) << m.fatals[0];
      EXPECT_EQ(m.var("n")->value.l, 3);
    } else {
      ASSERT_EQ(m.fatals.size(), 1u);
      EXPECT_EQ(m.fatals[0], "Illegal call target in 'cputest'");
      EXPECT_EQ(m.var("n")->value.l, 0);
    }
  }
}

int ends_process(int) {
  cpu.flags |= CPU_EXIT;
  cpu_give_up();
  return 0;
}

TEST(CpuChecks, BuiltinReturningWhereTheCodeEndsIsAFatalError) {
  builtin_fn externals[] = {cpu_test::waiting_sum, ends_process};
  struct row {
    const char* tail;
    bool fatal;
  } rows[] = {
      {"JSR_P waiter 1\n", true},          // returns into the parameter block
      {"JSR_P waiter 1\nself: br.bra @self\n", false},  // returns to more code
      {"JSR_0P ender\n", false},           // ends the process
  };
  for (const row& r : rows) {
    machine m;
    ASSERT_TRUE(m.assemble(std::string(".builtin waiter ender\n.var a long\n.function main\n.locals a\nPUSHINT 5\n") +
                           r.tail + ".end\n"))
        << m.errors;
    linked l(m);
    cpu.externals = externals;
    cpu_test::g_builtin_log = {};
    cpu_test::g_builtin_log.waits = 0;
    m.run(100);
    if (r.fatal) {
      ASSERT_EQ(m.fatals.size(), 1u) << r.tail;
      EXPECT_EQ(m.fatals[0], "Code of 'cputest' runs past the end of a function");
    } else {
      EXPECT_TRUE(m.fatals.empty()) << r.tail << m.fatals[0];
    }
  }
}

}  // namespace
