// Calls into 4GL libraries run through the interpreter: a main object
// loads a library object, finds a function by name and calls it by index
// and by name; the function's value reaches the return variable through
// the frame's return callback, and the main object goes on after the call.
#include "builtins/tests/test_proc_fixture.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"

namespace vmtest {
namespace {

const char* k_lib =
    ".object names\n"
    ".var x long\n"
    ".var y long\n"
    ".function main\n"
    "loop: NOP\nbr.bra @loop\n"
    ".end\n"
    ".function twice long\n.params x\nTXY_ADD x x\nRET\n.end\n"
    ".function sum long\n.params x y\nTXY_ADD x y\nRET\n.end\n";

const char* k_main =
    ".object names\n"
    ".var h long extern\n"
    ".var h2 long extern\n"
    ".var idx long extern\n"
    ".var bad long extern\n"
    ".var r1 long extern\n"
    ".var r2 long extern\n"
    ".var rc long extern\n"
    ".var done long extern\n"
    ".function main\n"
    ".externs h h2 idx bad r1 r2 rc done\n"
    "PUSH h\nPUSHS \"oprcdlib\"\nJSR load_dll 1\nMOVE\n"
    "PUSH h2\nPUSHS \"oprcdlib\"\nPUSHINT 1\nJSR load_dll 2\nMOVE\n"
    "PUSH idx\nPUSH h\nPUSHS \"twice\"\nJSR get_function 2\nMOVE\n"
    "PUSH bad\nPUSH h\nPUSHINT 0\nJSR exec_function 2\nMOVE\n"
    "PUSH h\nPUSH idx\nPUSH r1\nPUSHINT 21\nJSR_P exec_function 4\n"
    "PUSH rc\nPUSHS \"oprcdlib\"\nPUSHS \"SUM\"\nPUSH r2\nPUSHINT 40\nPUSHINT 2\nJSR exec_dll_function 5\nMOVE\n"
    "PUSH done\nPUSHINT 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n";

class DllTest : public ProcBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("oprcdlib", k_lib);
    make("oprcdmai", k_main);
  }
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    link_set_builtin_lookup(builtin_lookup);
    vmwire::wire({}, nullptr, counting_schedule);
  }
  static void run(int passes) {
    counting_passes = passes;
    cpu.ticks = 0;
    if (counting_schedule()) return;
    cpu_run();
  }
  static int32_t value(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    EXPECT_NE(s, nullptr) << name;
    return s ? s->value.l : -999;
  }
};

TEST_F(DllTest, FunctionsOfALibraryRunAndTheirValuesComeBack) {
  process_record* p = create_process("oprcdmai", 1);
  ASSERT_NE(p, nullptr) << joined(fatals) << joined(messages);
  run(20);
  EXPECT_TRUE(fatals.empty()) << joined(fatals);
  EXPECT_EQ(value(p, "done"), 1) << joined(messages);
  int32_t h = value(p, "h");
  EXPECT_GT(h, 0);
  EXPECT_EQ(value(p, "h2"), h) << "the same library, the same handle";
  EXPECT_GT(value(p, "idx"), 0);
  EXPECT_EQ(value(p, "bad"), -2) << "index 0";
  EXPECT_EQ(value(p, "r1"), 42);
  EXPECT_EQ(value(p, "rc"), 0);
  EXPECT_EQ(value(p, "r2"), 42);
}

}  // namespace
}  // namespace vmtest
