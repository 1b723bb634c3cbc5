// The verifier of loaded objects: every program of the tree passes, each
// kind of bad operand is refused with its reason, the stops after a final
// built-in call are kept, and a refused object never enters the cache.
#include "logic/mir/mir/mr_verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

namespace {

std::vector<std::string> g_fatal;
void cap_fatal(const char* t) { g_fatal.push_back(t); }
void no_message(int32_t, int, const char*) {}
bool any_domain(const char*, int32_t* length, int32_t* type) { return *length = 20, *type = 1, true; }

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fatal.clear();
    static const mr_ds_hooks ds = {.send_message = no_message};
    static const mr_dict_hooks dict = {.find_domain = any_domain};
    mr_hooks h{};
    h.ds = &ds;
    h.dict = &dict;
    vmwire::wire(h, cap_fatal);
  }
  void TearDown() override { vmwire::unwire(); }

  // Assembles and reads text; the record is left in r_.
  // `path` names the text, for its .include lines.
  bool read(const std::string& text, std::string* errors = nullptr, const std::string& path = "") {
    obj_builder b;
    asm_parse_text(&b, text, path);
    file_ = b.build("/zre/obj/vprog");
    for (auto& e : b.errors) {
      if (errors) *errors += "line " + std::to_string(e.line) + ": " + e.text + "\n";
      else ADD_FAILURE() << "line " << e.line << ": " << e.text;
    }
    if (file_.empty()) return false;
    r_ = std::make_unique<object_record>();
    r_->name = "vprog";
    return object_read_buffer(r_.get(), file_.data(), file_.size(), "/zre/obj/vprog", true, nullptr, nullptr,
                              false) == 0;
  }
  uint8_t* code(uint32_t* size) { return object_section_mut(r_.get(), OBJS_CODE, size); }
  std::string verdict(const std::string& text) {
    if (!read(text)) return "unreadable";
    return object_verify_reason(r_.get());
  }
  std::vector<uint8_t> file_;
  std::unique_ptr<object_record> r_;
};

// Every program of the samples and the end-to-end tests.
TEST_F(VerifyTest, EveryProgramOfTheTreePasses) {
  namespace fs = std::filesystem;
  int seen = 0, runs = 0;
  for (const char* dir : {"/samples", "/tests"}) {
    for (const auto& e : fs::recursive_directory_iterator(std::string(TOLVEX_SOURCE_DIR) + dir)) {
      if (e.path().extension() != ".s") continue;
      // Release-60 programs (named ...r60...) are assembled for that release,
      // whose code the verifier does not read.
      if (e.path().stem().string().find("r60") != std::string::npos) continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string errors;
      ASSERT_TRUE(read(text.str(), &errors, e.path().string())) << e.path() << "\n" << errors;
      std::vector<uint32_t> starts;
      EXPECT_EQ(object_verify_reason(r_.get(), &starts), "") << e.path();
      // Verified for the cache, the code gets its internal runs: only the
      // opcode byte of an instruction changes, to one that stands for it.
      uint32_t size;
      uint8_t* c = code(&size);
      std::vector<uint8_t> before(c, c + size);
      ASSERT_EQ(object_verify(r_.get()), 0) << e.path();
      for (uint32_t i = 0; i < size; i++) {
        if (c[i] == before[i]) continue;
        EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), i)) << e.path() << " at " << i;
        EXPECT_EQ(opcode_fused.source[c[i]], before[i]) << e.path() << " at " << i;
        runs++;
      }
      seen++;
    }
  }
  EXPECT_GT(seen, 10);
  EXPECT_GT(runs, 100);
}

// The forms the assembler writes: calls with parameters by value and by
// reference, a string, a long and a direct switch, CAT_N with stack pieces,
// branches of every width, arrays and substrings.
TEST_F(VerifyTest, AssemblerFormsPass) {
  const char* programs[] = {
      R"(.var n long extern
.var s string 20 extern
.var t string 20
.var k long
.function main
.externs n s
        PUSH s
        PUSHS "b"
        PUSHINT 2
        PUSHINT 3
        call f 2
        POP
        br.bra @sw
one:    X_INCR n
        br.bra @out
two:    X_DECR n
        br.bra @out
sw:     SWITCH_T k3:#1 keys=string { "a" @one "b" @two }
out:    PUSHS "x"
        PUSHS "y"
        CAT_N 2 new next next
        POP
        CAT_N 0 s s "z"
        PUSHBYTE 1
        PUSHBYTE 2
        CAT_N 0 s pop pop
        JSR_0P abort
.end
.function f long
.params k &t
        PUSH k
        RET
.end
)",
      R"(.var i long extern
.var g long array 3 4 extern
.var w string 8 array 2 fixed extern
.function main
.externs i g w
top:    PUSHBYTE 1
        PUSHBYTE 2
        POFF g
        POP
        PUSHBYTE 2
        PUSHBYTE 3
        POFF w
        POP
        PUSHBYTE 1
        PUSHBYTE 2
        PUSHBYTE 3
        POES w
        POP
        PUSH i
        SWITCH_T pop keys=direct default=@top { @top - @top }
        RET
.end
)",
      R"(.var i long extern
.function main
.externs i
        br.bra @far
back:   X_INCR i
        RET
far:    .bytes 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
        .bytes 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
        .bytes 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
        .bytes 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
        PUSH i
        PUSHINT 9
        br.cblt @back
        RET
.end
)",
  };
  for (const char* p : programs) EXPECT_EQ(verdict(p), "") << p;
}

// Programs whose text the assembler takes but whose code the run time must
// not run; each names the reason it is refused for.
TEST_F(VerifyTest, BadOperandsAreRefusedWithTheirReason) {
  const std::string head = ".var n long extern\n.var s string 10 extern\n.var d double extern\n.var own long\n";
  struct row {
    const char* body;
    const char* reason;
  } rows[] = {
      {"PUSH #40\nRET\n", "variable number outside the variable table"},
      {"PUSH own\nRET\n", "variable that the function does not declare"},
      {"PUSHS #200\nRET\n", "constant outside the constant pool"},
      {"PUSHFP_B #3\nRET\n", "double number outside its table"},
      {"S_JSR_0P #9\nRET\n", "function number outside the function table"},
      {"JSR_0P #7\nRET\n", "built-in number outside the built-in table"},
      {"X_INCR s\nRET\n", "variable of a kind the instruction does not accept"},
      {"XXY_ADD n s\nRET\n", "variable of a kind the instruction does not accept"},
      {"XXY_ADD s n\nRET\n", "variable of a kind the instruction does not accept"},
      {"POP\nRET\n", "stack read below the function's frame"},
      {"PUSHBYTE 1\nMOVE\nRET\n", "stack read below the function's frame"},
      {"again: PUSHBYTE 1\nPOP\nPOP\nbr.bra @again\n", "stack read below the function's frame"},
      {"PUSHBYTE 1\nJSR_P abort 2\nRET\n", "stack read below the function's frame"},
      {"CAT_N 3 new next next next\nRET\n", "stack read below the function's frame"},
      {"PUSHBYTE 1\nCAT_N 0 new pop pop\nRET\n", "stack read below the function's frame"},
      {"CAT_N 0 next s\nRET\n", "CAT_N reads above the stack"},
      {"X_INCR n\n", "code runs past the end of the function"},
      {"PUSH n\nbr.tbeq @l\nl: X_INCR n\n", "code runs past the end of the function"},
      {".bytes 122\nRET\n", "unknown opcode"},
      // an internal run's opcode (two pushes) is no instruction of a file
      {".bytes 124 0 0 1 0 0\nPOP\nPOP\nRET\n", "unknown opcode"},
      {".bytes 173 0 0 0 0 1 0 0 0 7 25 15\nRET\n", "unknown opcode"},
      {".bytes 117 0 0\nRET\n", "release-60 function entry in a release-61 object"},
      {".bytes 77 2\nPUSHINT 5\nRET\n", "jump target inside an instruction"},
      {".bytes 77 200\nRET\n", "jump target outside the function"},
      {".bytes 89 40\nRET\n", "jump target outside the function"},
      {"call.p @l\nl: RET\n", "call target is not a function entry"},
      {".bytes 119 0 4 0 0\nRET\n", "CAT_N destination is not a variable"},
      {".bytes 119 0 1 25\nRET\n", "unknown argument kind"},
      {".bytes 119 0 1 2\n", "instruction runs past the function"},
      {"PUSHINT\n", "unreadable"},  // the assembler itself refuses this one
  };
  for (const row& r : rows) {
    std::string text = head + ".function main\n.externs n s d\n" + r.body + ".end\n";
    if (std::string(r.reason) == "unreadable") {
      std::string errors;
      EXPECT_FALSE(read(text, &errors)) << r.body;
      continue;
    }
    std::string got = verdict(text);
    EXPECT_EQ(got.substr(0, got.find(" at code offset")), r.reason) << r.body;
  }
}

// A compare or arithmetic that reads a whole long or double array as a
// number is refused at load where the operand's kind is known: a variable
// operand, or an entry that a PUSH of the array left on every path to it.
// Where a path leaves something else, the interpreter judges it.
TEST_F(VerifyTest, WholeArrayOperandsAreRefused) {
  const std::string head =
      ".var n long extern\n.var a long array 6 extern\n.var g double array 2 extern\n"
      ".var w string 4 array 2 fixed extern\n.function main\n.externs n a g w\n";
  const char* compare = "whole array as an operand of a compare";
  const char* arith = "whole array as an operand of arithmetic";
  const char* kind = "variable of a kind the instruction does not accept";
  struct row {
    const char* body;
    const char* reason;  // "" passes
  } rows[] = {
      {"l: PUSH a\nPUSHBYTE 6\nbr.cble @l\n", compare},
      {"PUSHBYTE 6\nPUSH g\nbr.cbgt @l\nl: NOP\n", compare},
      {"PUSH a\nbr.tbne @l\nl: NOP\n", compare},
      {"PUSH g\nPUSHBYTE 1\nbr.eq21 @l\nPOP\nl: NOP\n", compare},
      // deeper in the stack, across pushes and a pop
      {"PUSH a\nPUSH n\nPUSHBYTE 1\nPOP\nbr.cbeq @l\nl: NOP\n", compare},
      // an array on both paths into the compare
      {"PUSH n\nbr.tbeq @x\nPUSH a\nbr.bra @t\nx: PUSH g\nt: PUSHBYTE 1\nbr.cblt @l\nl: NOP\n", compare},
      {"PUSH a\nPUSHBYTE 1\nADD\nPOP\n", arith},
      {"PUSH g\nNEG\nPOP\n", arith},
      {"PUSH n\nTTX_MUL a\nPOP\n", kind},
      {"PUSH a\nTTX_MUL n\nPOP\n", arith},
      {"TXY_ADD n g\nPOP\n", kind},
      {"TX_INCR a\nPOP\n", kind},
      {"XXY_SUB n a\n", kind},
      // a number on one path: judged when it runs
      {"PUSH n\nbr.tbeq @x\nPUSH a\nbr.bra @t\nx: PUSH n\nt: PUSHBYTE 1\nbr.cblt @l\nl: NOP\n", ""},
      // elements, a string array, an array handed to a built-in or stored
      {"PUSHBYTE 2\nPOFF a\nPUSHBYTE 6\nbr.cble @l\nl: NOP\n", ""},
      {"PUSH w\nPUSHS \"ab\"\nbr.cbeq @l\nl: NOP\n", ""},
      {"PUSH a\nJSR len 1\nPUSHBYTE 6\nbr.cble @l\nl: NOP\n", ""},
      {"PUSH a\nPUSH a\nMOVE\nPUSH n\nPUSHBYTE 6\nbr.cble @l\nl: NOP\n", ""},
  };
  for (const row& r : rows) {
    std::string got = verdict(head + r.body + "RET\n.end\n");
    EXPECT_EQ(got.substr(0, got.find(" at code offset")), r.reason) << r.body;
  }
}

// The fault as it was found: one changed byte (a PUSH's variable number)
// turns a loop test on a long into a test on an array.
TEST_F(VerifyTest, OneChangedByteMakingAnArrayCompareIsRefused) {
  ASSERT_TRUE(read(R"(.var i long extern
.var a long array 6 extern
.function main
.externs i a
loop:   X_INCR i
        PUSH i
        PUSHBYTE 6
        br.cble @loop
        RET
.end
)"));
  ASSERT_EQ(object_verify_reason(r_.get()), "");
  uint32_t size;
  uint8_t* c = code(&size);
  // SUB_TEXT(7) X_INCR(3), then PUSH i at 10: its number is 0, the array's 1.
  ASSERT_EQ(c[10], OP_PUSH);
  ASSERT_EQ(c[12], 0);
  c[12] = 1;
  std::string got = object_verify_reason(r_.get());
  EXPECT_EQ(got.substr(0, got.find(" at code offset")), "whole array as an operand of a compare");
}

// Damage written into the code after reading: the bytes the assembler
// cannot be made to write.
TEST_F(VerifyTest, PatchedOperandsAreRefused) {
  const std::string text = R"(.var k long extern
.var s string 10 extern
.function main
.externs k s
        br.bra @sw
d:      call.p f
        RET
sw:     PUSH s
        SWITCH_T k3:#0 keys=string offs=2 default=@d { "a" @d "b" @d }
        RET
.end
.function f
        RET
.end
)";
  ASSERT_TRUE(read(text));
  ASSERT_EQ(object_verify_reason(r_.get()), "");
  uint32_t size;
  uint8_t* c = code(&size);
  // SUB_TEXT(7) F_BRA(2) F_JSR_0P(3) RET(1) PUSH(3), then SWITCH_T at 16.
  const uint32_t at = 16;
  ASSERT_EQ(c[at], OP_SWITCH_T);
  uint32_t len = instruction_length_in(c, size, at, false);
  ASSERT_GT(len, 0u);
  std::vector<uint8_t> good(c, c + size);
  struct row {
    uint32_t at;  // offset from the switch's opcode; 0xffff, 0xfffe: the SUB_TEXT's function number, high or low byte
    uint8_t value;
    const char* reason;
  } rows[] = {
      // main's entry naming f: its lists would be set up, main's bound
      {0xfffe, 1, "function entry names another function"},
      {1, ARG_NEXT, "switch selector of an unknown kind"},
      {4, ARG_VAR8, "switch number of an unknown kind"},
      {len - 2, 0x7f, "jump target outside the function"},  // the last entry's offset reaches before the code
      {len - 3, 0xff, "constant outside the constant pool"},  // the last entry's key
      {0xffff, 0x7f, "function number outside the function table"},
  };
  for (const row& r : rows) {
    std::copy(good.begin(), good.end(), c);
    if (r.at == 0xffff) c[5] = r.value;
    else if (r.at == 0xfffe) c[6] = r.value;
    else c[at + r.at] = r.value;
    std::string got = object_verify_reason(r_.get());
    EXPECT_EQ(got.substr(0, got.find(" at code offset")), r.reason) << r.at;
  }
}

// A process starts at the code's first byte whatever the code's size says:
// an object whose code section is empty is refused (found by the mutation
// run, where it crashed the run time).
TEST_F(VerifyTest, ObjectWithoutCodeIsRefused) {
  ASSERT_TRUE(read(".var n long extern\n.function main\n.externs n\nX_INCR n\nRET\n.end\n"));
  r_->descriptor->section_size[OBJS_CODE] = 0;
  std::string got = object_verify_reason(r_.get());
  EXPECT_EQ(got.substr(0, got.find(" at code offset")), "object without code");
}

// A main function that ends with a built-in call (abort) is accepted, and the
// place after the call is kept as a stop; entries are kept for indirect calls.
TEST_F(VerifyTest, StopsAfterAFinalBuiltinCallAndEntriesAreKept) {
  ASSERT_TRUE(read(".var n long extern\n.function main\n.externs n\nX_INCR n\nJSR_0P abort\n.end\n"
                   ".function f\nRET\n.end\n"));
  ASSERT_EQ(object_verify_reason(r_.get()), "");
  uint32_t size;
  code(&size);
  // SUB_TEXT(7) X_INCR(3) JSR_0P(3): the stop is at 13, where the block begins.
  EXPECT_TRUE(object_code_stop(r_.get(), 13));
  EXPECT_FALSE(object_code_stop(r_.get(), 10));
  EXPECT_TRUE(object_code_entry(r_.get(), 0));
  EXPECT_FALSE(object_code_entry(r_.get(), 7));
  ASSERT_EQ(r_->code_entries.size(), 2u);
  EXPECT_GT(r_->code_entries[1], 13u);
}

// The loader's path: a refused object gives the fatal error, is not cached,
// and the next good object loads.
TEST_F(VerifyTest, RefusedObjectIsReportedAndNotCached) {
  char tmpl[] = "/tmp/verifyXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto write = [&](const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    obj_builder b;
    asm_parse_text(&b, ".var n long extern\n.function main\n.externs n\n" + body + ".end\n");
    std::vector<uint8_t> f = b.build(path);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return path;
  };
  std::string bad = write("obad", "PUSH #30\nRET\n"), good = write("ogood", "X_INCR n\nRET\n");
  objects_hash_init();
  int err = 0;
  EXPECT_EQ(object_load(bad.c_str(), &err, false, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(err, -1);
  ASSERT_EQ(g_fatal.size(), 1u);
  // The Part's text, then the reason: a reader learns what is wrong, not only where.
  EXPECT_EQ(g_fatal[0], "corrupted object (" + bad + "): variable number outside the variable table at code offset 7");
  EXPECT_EQ(object_find(bad.c_str()), nullptr);
  object_record* r = object_load(good.c_str(), &err, false, nullptr, nullptr, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g_fatal.size(), 1u);
  object_release(r);
  std::filesystem::remove_all(dir);
}

}  // namespace
