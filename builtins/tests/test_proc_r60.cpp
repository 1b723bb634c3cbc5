// Release-60 objects from the assembler, loaded into real processes: a
// program runs, damaged files (a built-in no table has, a changed
// dimension byte, another release, the run flag) are refused at load, and
// so is code whose operands its tables do not back.
#include <fstream>

#include "logic/mir/mir/mr_opcode.h"

#include "builtins/tests/test_proc_fixture.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_object_r60.h"

namespace vmtest {
namespace {

const char* k_r60 =
    ".object names\n"
    ".var n long extern\n"
    ".var t$ string 300 extern\n"
    ".var a long array 3 extern\n"
    ".var r long extern\n"
    ".var x long\n"
    ".function main\n"
    ".externs n t$ a r\n"
    "PUSH n\nPUSHS \"abc\"\nJSR len 1\nMOVE\n"
    "PUSH r\nPUSHINT 21\ncall twice 1\nMOVE\n"
    "PUSH t$\nPUSHS \"r60\"\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n"
    ".function twice long\n.params x\nTXY_ADD x x\nRET\n.end\n";

class R60Test : public ProcBuiltinTest {
 protected:
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    static const mr_svc_hooks svc = {.load_r60 = load_process_object};
    static const mr_sys_hooks sys = {.builtin_lookup = builtin_lookup};
    mr_hooks h{};
    h.svc = &svc;
    h.sys = &sys;
    h.ds = &capturing_ds;
    vmwire::wire(h, nullptr, counting_schedule);
  }
  // Assembles a release-60 object of that name; its bytes.
  static std::vector<uint8_t> make60(const std::string& name, const std::string& text, const asm_damage& d = {}) {
    std::string path = object_path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    obj_builder b;
    b.release = 60;
    asm_parse_text(&b, text);
    std::vector<uint8_t> f = b.build(path, d);
    EXPECT_TRUE(b.errors.empty()) << name << ": " << (b.errors.empty() ? "" : b.errors[0].text);
    write(name, f);
    return f;
  }
  static void write(const std::string& name, const std::vector<uint8_t>& f) {
    std::ofstream(object_path(name), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  static void run(int passes) { run_passes(passes); }
  static symbol* var(process_record* p, const char* name) { return variable_of(p, name); }
};

TEST_F(R60Test, AnAssembledProgramRuns) {
  make60("oprcr60a", k_r60);
  process_record* p = create_process("oprcr60a", 1);
  ASSERT_NE(p, nullptr) << joined(fatals) << joined(messages);
  EXPECT_NE(p->r60_mode, nullptr);
  run(5);
  ASSERT_NE(var(p, "n"), nullptr);
  EXPECT_EQ(var(p, "n")->value.l, 3) << joined(messages);
  EXPECT_EQ(std::string(var(p, "t$")->value.s, 3), "r60");
  EXPECT_EQ(var(p, "a")->size, 3);
  EXPECT_EQ(var(p, "r")->value.l, 42) << "a function entered by SUB_LINK";
}

TEST_F(R60Test, DamagedFilesAreRefusedAtLoad) {
  struct Case {
    const char* what;
    asm_damage damage;
    const char* message;
  } cases[] = {
      {"unknown built-in", [] { asm_damage d; d.unknown_builtin = true; return d; }(), "(no.such.builtin$) undefined function"},
      {"release", [] { asm_damage d; d.release = 59; return d; }(), "Object release 5.9, expected 6.1."},
      {"run flag", [] { asm_damage d; d.not_runnable = true; return d; }(), "Not allowed to run"},
      {"checksum", [] { asm_damage d; d.bad_checksum = true; return d; }(), "corrupted tot_bytes"},
      {"code byte", [] { asm_damage d; d.corrupt_byte = -2; return d; }(), "corrupted tot_bytes"},
      {"name checksum", [] { asm_damage d; d.bad_name_checksum = true; return d; }(), "Illegal object"},
  };
  for (const Case& c : cases) {
    messages.clear();
    make60("oprcr60b", k_r60, c.damage);
    EXPECT_EQ(create_process("oprcr60b", 1), nullptr) << c.what;
    EXPECT_TRUE(has(messages, c.message)) << c.what << ": " << joined(messages);
  }
}

// An empty file is of neither release: it is refused before anything of it
// is copied.
TEST_F(R60Test, AnEmptyFileIsRefused) {
  write("oprcr60e", {});
  EXPECT_EQ(create_process("oprcr60e", 1), nullptr);
  EXPECT_TRUE(has(messages, "Can't read session or object (oprcr60e)")) << joined(messages);
}

// The symbol records start after the header, the checksum, the idents, the
// code and its word, the names and their word.
size_t records_at(const std::vector<uint8_t>& f) {
  auto word = [&](int i) { return size_t(f[4 * i]) << 24 | size_t(f[4 * i + 1]) << 16 | size_t(f[4 * i + 2]) << 8 | f[4 * i + 3]; };
  return 4 * 18 + 4 + word(6) + word(7) + 4 + word(9) + 4;
}

TEST_F(R60Test, ATwoByteDimensionCountsByItsValue) {
  std::vector<uint8_t> f = make60("oprcr60c", k_r60);
  // n (long: one byte), then t$ (string 300: code byte and a u16 size).
  size_t at = records_at(f) + 1;
  uint32_t rec_len = 0, sum = 0, len2 = 0, sum2 = 0;
  ASSERT_TRUE(r60_symbol_record(f.data() + at, f.size() - at, &rec_len, &sum));
  ASSERT_EQ(rec_len, 3u);
  ASSERT_EQ(f[at + 1], 0x01);  // 300 = 0x012C
  std::vector<uint8_t> g = f;
  g[at + 1] = 0x02;  // high byte +1
  ASSERT_TRUE(r60_symbol_record(g.data() + at, g.size() - at, &len2, &sum2));
  EXPECT_EQ(sum2 - sum, 256u);
  g = f;
  g[at + 2] = 0x2D;  // low byte +1
  ASSERT_TRUE(r60_symbol_record(g.data() + at, g.size() - at, &len2, &sum2));
  EXPECT_EQ(sum2 - sum, 1u);
  // The loader sees the moved sum and refuses the file.
  g = f;
  g[at + 1] = 0x02;
  write("oprcr60c", g);
  messages.clear();
  EXPECT_EQ(create_process("oprcr60c", 1), nullptr);
  EXPECT_TRUE(has(messages, "corrupted tot_bytes")) << joined(messages);
}

TEST_F(R60Test, CountsBeyondTheFileAreRefusedBeforeAnythingIsSized) {
  std::vector<uint8_t> f = make60("oprcr60e", k_r60);
  for (int word : {8, 10, 16}) {  // symbols, built-ins, doubles
    std::vector<uint8_t> g = f;
    for (int i = 0; i < 4; i++) g[size_t(4 * word + i)] = i == 0 ? 0x7f : 0xff;
    write("oprcr60e", g);
    messages.clear();
    EXPECT_EQ(create_process("oprcr60e", 1), nullptr) << word;
    EXPECT_TRUE(has(messages, "Can't read session or object")) << word << joined(messages);
  }
}

TEST_F(R60Test, TheAssemblerRefusesLibrariesAndCallsIntoOtherObjects) {
  for (const char* text : {".library lib1\n.function main\nNOP\n.end\n",
                           ".extern_function f\n.function main\nNOP\n.end\n",
                           ".function main\nS_JSR_0 g\n.end\n.function g\nRET\n.end\n"}) {
    obj_builder b;
    b.release = 60;
    asm_parse_text(&b, text);
    EXPECT_TRUE(b.build(object_path("oprcr60d")).empty()) << text;
    EXPECT_FALSE(b.errors.empty()) << text;
  }
}

// Code the assembler writes on request (raw numbers, raw bytes) but the
// run time must not run: refused with the verifier's text and no process
// made (the reasons, in the run-time log, are those of release 61: one
// verifier reads both). The same program with a sound body runs.
TEST_F(R60Test, BadOperandsAreRefusedWithTheirReason) {
  const std::string head = ".object names\n.var n long extern\n.var s string 10 extern\n.var r long extern\n"
                           ".var x long\n.function main\n.externs n s r\n";
  auto op = [](int o) { return std::to_string(o); };
  struct row {
    std::string body;
    const char* reason;
  } rows[] = {
      {"PUSH #4000\nRET\n", "variable number outside the variable table"},
      {"PUSHS #200\nRET\n", "constant outside the constant pool"},
      {"PUSHFP_B #3\nRET\n", "double number outside its table"},
      {"JSR_0P #7\nRET\n", "built-in number outside the built-in table"},
      {"X_INCR s\nRET\n", "variable of a kind the instruction does not accept"},
      {"POP\nRET\n", "stack read below the function's frame"},
      {"RET\n.end\n.function last\nX_INCR n\n", "code runs past the end of the function"},
      {".bytes " + op(OP_F_BRA) + " 200\nRET\n", "jump target outside the function"},
      {".bytes " + op(OP_F_BRA) + " 2\nPUSHINT 5\nRET\n", "jump target inside an instruction"},
      {".bytes " + op(OP_SUB_LINK) + " 0 0\nRET\n", "function entry inside a function"},
      {".bytes " + op(OP_SUB_TEXT) + " 0 0 0 0 0 0\nRET\n", "release-61 function entry in a release-60 object"},
      // a call by function symbol through a variable that holds a string
      {".bytes " + op(OP_S_JSR_0P) + " 0 1\nRET\n", "variable of a kind the instruction does not accept"},
      {"call.p @l\nl: RET\n", "call target is not a function entry"},
  };
  for (const row& r : rows) {
    messages.clear();
    make60("oprcr60f", head + r.body + ".end\n");
    EXPECT_EQ(create_process("oprcr60f", 1), nullptr) << r.body << r.reason;
    // The fatal error names the file and the verifier's reason.
    EXPECT_TRUE(has(messages, "corrupted object (" + object_path("oprcr60f") + "): " + r.reason))
        << r.body << joined(messages);
  }
  messages.clear();
  make60("oprcr60f", head + "PUSH n\nPUSHINT 1\nMOVE\nidle: NOP\nbr.bra @idle\n.end\n"
                                 ".function twice long\n.params x\nTXY_ADD x x\nRET\n.end\n");
  EXPECT_NE(create_process("oprcr60f", 1), nullptr) << joined(messages);
}

// What the verifier keeps is used while the program runs: a call by
// function symbol (through its variable) enters the function, a variable
// holding another offset is refused as a call target, and a main function
// that ends after a built-in that returns stops with the run-time error
// instead of running into the bytes behind the code.
TEST_F(R60Test, VerifiedEntriesAndStopsHoldAtRunTime) {
  // Variables n r x, then the FUNCTION symbol of twice: variable 3.
  const std::string head = ".object names\n.var n long extern\n.var r long extern\n.var x long\n"
                           ".function main\n.externs n r\n";
  const std::string twice = ".function twice long\n.params x\nTXY_ADD x x\nRET\n.end\n";
  make60("oprcr60g", head + "PUSH r\nPUSHINT 21\n.bytes " + std::to_string(OP_S_JSR) +
                         " 1 0 3\nMOVE\nidle: NOP\nbr.bra @idle\n.end\n" + twice);
  process_record* p = create_process("oprcr60g", 1);
  ASSERT_NE(p, nullptr) << joined(messages);
  run(5);
  EXPECT_EQ(var(p, "r")->value.l, 42) << joined(messages);

  messages.clear();
  make60("oprcr60h", head + "PUSH n\nPUSHINT 1\nMOVE\nPUSHINT 0\n.bytes " + std::to_string(OP_I_JSR) +
                         " 1 0 0\nidle: NOP\nbr.bra @idle\n.end\n" + twice);
  p = create_process("oprcr60h", 1);
  ASSERT_NE(p, nullptr) << joined(messages);
  run(5);
  EXPECT_TRUE(has(messages, "Illegal call target")) << joined(messages);

  messages.clear();
  make60("oprcr60i", head + "PUSHS \"abc\"\nJSR_P len 1\n.end\n");
  p = create_process("oprcr60i", 1);
  ASSERT_NE(p, nullptr) << joined(messages);
  run(5);
  EXPECT_TRUE(has(messages, "runs past the end of a function")) << joined(messages);
}

}  // namespace
}  // namespace vmtest
