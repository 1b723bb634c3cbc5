// Function entry and built-in results in real processes of assembled
// objects: functions with arguments and locals run whether their parameter
// blocks follow their code or lie in section 3, and a built-in called
// without arguments leaves a result in its entry.
#include <fstream>

#include "builtins/tests/test_proc_fixture.h"

namespace vmtest {
namespace {

// main calls a long function and a string function, each with arguments
// and locals of its own, and keeps the results in its externals.
const char* k_calls =
    ".object names\n"
    ".var r long extern\n"
    ".var t$ string 20 extern\n"
    ".var x long\n.var y long\n.var sum long\n"
    ".var s string 8\n.var u string 16\n"
    ".function main\n"
    ".externs r t$\n"
    "PUSH r\nPUSHINT 20\nPUSHINT 22\ncall add2 2\nMOVE\n"
    "PUSH t$\nPUSHS \"ab\"\ncall twice 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n"
    ".function add2 long\n.params x y\n.locals sum\n"
    "PUSH sum\nPUSH x\nPUSH y\nADD\nMOVE\nPUSH sum\nRET\n.end\n"
    ".function twice string\n.params s\n.locals u\n"
    "PUSH u\nPUSH s\nPUSH s\nCAT\nMOVE\nPUSH u\nRET\n.end\n";

class ProcEntryTest : public ProcBuiltinTest {
 protected:
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    static const mr_sys_hooks sys = {.builtin_lookup = builtin_lookup};
    mr_hooks h{};
    h.ds = &capturing_ds;
    h.sys = &sys;
    vmwire::wire(h, nullptr, counting_schedule);
  }
  static void make_object(const std::string& name, const std::string& text, bool blocks_in_section3) {
    std::string path = object_path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    obj_builder b;
    b.blocks_in_section3 = blocks_in_section3;
    asm_parse_text(&b, text);
    std::vector<uint8_t> f = b.build(path);
    ASSERT_TRUE(b.errors.empty()) << name << ": " << b.errors[0].text;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  static void run(int passes) { run_passes(passes); }
  static symbol* var(process_record* p, const char* name) { return variable_of(p, name); }
};

TEST_F(ProcEntryTest, ArgumentsAndLocalsAreMadeWhereverTheBlocksLie) {
  for (bool in_section3 : {false, true}) {
    SCOPED_TRACE(in_section3 ? "blocks in section 3" : "blocks after the code");
    std::string name = in_section3 ? "oprcent3" : "oprcent2";
    make_object(name, k_calls, in_section3);
    fatals.clear();
    process_record* p = create_process(name.c_str(), 1);
    ASSERT_NE(p, nullptr) << joined(fatals) << joined(messages);
    run(5);
    EXPECT_TRUE(fatals.empty()) << joined(fatals);
    ASSERT_NE(var(p, "r"), nullptr);
    EXPECT_EQ(var(p, "r")->value.l, 42);
    EXPECT_EQ(std::string(var(p, "t$")->value.s, 4), "abab");
    switch_to_process(initial_process);
    unlink_all_processes();
  }
}

// JSR_0_B (and a with-count form given 0) keeps its result: the entry above
// the stack is the result even when the built-in writes none, as free.mem
// without an argument does. That entry held a stale value (a constant pushed
// before) or, never used, no symbol at all.
TEST_F(ProcEntryTest, ABuiltinWithoutArgumentsLeavesAResult) {
  struct row {
    const char* before;  // code up to the call: r is set and pushed
    const char* after;   // code after it: the result moved into r
  } layouts[] = {
      {"PUSH r\nPUSHINT 7\nMOVE\nPUSH r\n", "MOVE\n"},
      {"X_INCR r\nPUSH r\nPUSH r\nPUSH r\n", "MOVE\nPOP\nPOP\n"},
  };
  for (const row& l : layouts) {
    for (const char* call : {"JSR_0_B free.mem", "JSR_B free.mem 0", "JSR_0 free.mem"}) {
      SCOPED_TRACE(std::string(l.before) + call);
      make_object("oprcres0",
                  std::string(".object names\n.var r long extern\n.function main\n.externs r\n") + l.before + call +
                      "\n" + l.after + "idle: NOP\nbr.bra @idle\n.end\n",
                  false);
      fatals.clear();
      process_record* p = create_process("oprcres0", 1);
      ASSERT_NE(p, nullptr) << joined(fatals) << joined(messages);
      run(5);
      EXPECT_TRUE(fatals.empty()) << joined(fatals);
      ASSERT_NE(var(p, "r"), nullptr);
      EXPECT_EQ(var(p, "r")->value.l, 0);
      EXPECT_NE(p->state, P_TERM);
      switch_to_process(initial_process);
      unlink_all_processes();
    }
  }
}

}  // namespace
}  // namespace vmtest
