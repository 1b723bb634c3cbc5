// Function entry in real processes of assembled objects: functions with
// arguments and locals run whether their parameter blocks follow their code
// or lie in section 3.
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
    link_set_builtin_lookup(builtin_lookup);
    mr_hooks h{};
    h.ds = &capturing_ds;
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
  static void run(int passes) {
    counting_passes = passes;
    cpu.ticks = 0;
    if (counting_schedule()) return;
    cpu_run();
  }
  static symbol* var(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    return s;
  }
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

}  // namespace
}  // namespace vmtest
