// Calls into 4GL libraries run through the interpreter: a main object
// loads a library object, finds a function by name and calls it by index
// and by name; the function's value reaches the return variable through
// the frame's return callback, and the main object goes on after the call.
#include "builtins/tests/test_proc_fixture.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_options.h"

namespace vmtest {
namespace {

// Two assembled programs drive this library, one with fixed calls and one with a call given as
// text. A test creates a process, runs it for a limited number of scheduler passes and then reads
// the program's externals. Both programs set done last and then loop, so done equal to 1 proves
// that control came back from every call before it. The functions differ in what they leave
// behind: twice and sum compute from their arguments, setq writes through its & parameter and
// returns 7, and keep returns 1 and leaves its argument alone.
const char* k_lib =
    ".object names\n"
    ".var x long\n"
    ".var y long\n"
    ".function main\n"
    "loop: NOP\nbr.bra @loop\n"
    ".end\n"
    ".function twice long\n.params x\nTXY_ADD x x\nRET\n.end\n"
    ".function sum long\n.params x y\nTXY_ADD x y\nRET\n.end\n"
    ".var q string 8\n"
    ".function setq long\n.params &q\nPUSH q\nPUSHS \"set\"\nMOVE\nPUSHINT 7\nRET\n.end\n"
    ".function keep long\n.params &q\nPUSHINT 1\nRET\n.end\n";

// The destination is pushed before the arguments, so the MOVE after a JSR stores the built-in's
// result there. The exec_function call with four arguments uses JSR_P and has no MOVE: its value
// arrives in r1, which is passed as an argument. "SUM" in capitals must find the function declared
// as sum.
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
  // The base suite goes first because it prepares the installation that make writes into and
  // registers the built-ins.
  static void SetUpTestSuite() {
    ProcBuiltinTest::SetUpTestSuite();
    make("oprcdlib", k_lib);
    make("oprcdmai", k_main);
  }
  // Wiring comes after the base SetUp, which installs hooks of its own. The hook table holds only
  // the address of sys, hence the static.
  void SetUp() override {
    ProcBuiltinTest::SetUp();
    static const mr_sys_hooks sys = {.builtin_lookup = builtin_lookup};
    mr_hooks h{};
    h.sys = &sys;
    vmwire::wire(h, nullptr, counting_schedule);
  }
  // The first counting_schedule call already uses up a pass: run(20) stops at the 20th call at the
  // latest, and run(1) would return before executing any instruction.
  static void run(int passes) {
    counting_passes = passes;
    cpu.ticks = 0;
    if (counting_schedule()) return;
    cpu_run();
  }
  // The lookup runs as p because names resolve in the current process. A missing variable records
  // a failure and yields -999, which no test expects.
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
  // A positive handle means the load succeeded.
  EXPECT_GT(h, 0);
  EXPECT_EQ(value(p, "h2"), h) << "the same library, the same handle";
  EXPECT_GT(value(p, "idx"), 0);
  EXPECT_EQ(value(p, "bad"), -2) << "index 0";
  // twice(21) gives 42 here; r2 below gets its 42 from 40 + 2.
  EXPECT_EQ(value(p, "r1"), 42);
  EXPECT_EQ(value(p, "rc"), 0);
  EXPECT_EQ(value(p, "r2"), 42);
  // The second load_dll (mode 1) made the library a preloaded one, once.
  object_link* main_link = p->regs.link;
  ASSERT_NE(main_link, nullptr);
  ASSERT_NE(main_link->libs.first, nullptr);
  EXPECT_STREQ(main_link->libs.first->link->name, "oprcdlib");
  EXPECT_EQ(main_link->libs.first->preloaded, 1);
  // Two loads of one library must leave a single entry in the list.
  EXPECT_EQ(main_link->libs.count, 1u);
  EXPECT_GE(main_link->libs.first->link->use_count, 2);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// One textual call by a program: the result, the return variable and the
// argument text it leaves.
const char* k_text_main =
    ".object names\n"
    ".var call$ string 64 extern\n"
    ".var buf$ string 8 extern\n"
    ".var out$ string 64 extern\n"
    ".var rc long extern\n"
    ".var r long extern\n"
    ".var done long extern\n"
    ".function main\n"
    ".externs call$ buf$ out$ rc r done\n"
    "PUSH rc\nPUSHS \"oprcdlib\"\nPUSH call$\nPUSH r\nPUSH out$\nJSR parse_and_exec_function 4\nMOVE\n"
    "PUSH done\nPUSHINT 1\nMOVE\n"
    "idle: NOP\nbr.bra @idle\n"
    ".end\n";

class TextCallTest : public DllTest {
 protected:
  // The parent suite makes oprcdlib, the library this program names in its call.
  static void SetUpTestSuite() {
    DllTest::SetUpTestSuite();
    make("oprcdtxt", k_text_main);
  }
  // Runs the call text; the process.
  process_record* run_text(const std::string& text) {
    // Creating the process does not run it, so call$ can be filled before the program's first
    // instruction reads it. The process stays until TearDown, so those of earlier cases still
    // exist while later ones run.
    process_record* p = create_process("oprcdtxt", 1);
    EXPECT_NE(p, nullptr) << joined(fatals) << joined(messages);
    if (!p) return nullptr;
    as(p, [&] { put_sval(find_symbol("call$"), text.c_str(), -1); });
    run(20);
    return p;
  }
  // The length is bounded by the variable's size, since a full string need not end in a null byte.
  static std::string text_of(process_record* p, const char* name) {
    symbol* s = nullptr;
    as(p, [&] { s = find_symbol(name); });
    return s ? std::string(s->value.s, strnlen(s->value.s, size_t(s->size))) : "?";
  }
};

// The out text is rebuilt from the parsed call: spaces go, the name takes its declared case, and
// --5 is read as -5, so twice gives -10. For setq(buf$) it shows the value after the call, "set",
// rather than the variable's name. A doubled quote stays doubled.
TEST_F(TextCallTest, CallsAndTheirArgumentTexts) {
  struct Case {
    const char* text;
    int32_t rc, r;
    const char* out;
  } cases[] = {
      {"sum(40, 2)", 0, 42, "sum(40,2)"},
      {"SUM(40,-2)", 0, 38, "sum(40,-2)"},
      {"twice(--5)", 0, -10, "twice(-5)"},
      {"setq(buf$)", 0, 7, "setq(\"set\")"},
      {"keep(\"a\"\"b\")", 0, 1, "keep(\"a\"\"b\")"},
  };
  for (const Case& c : cases) {
    process_record* p = run_text(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(value(p, "done"), 1) << c.text << joined(messages);
    EXPECT_EQ(value(p, "rc"), c.rc) << c.text;
    EXPECT_EQ(value(p, "r"), c.r) << c.text;
    EXPECT_EQ(text_of(p, "out$"), c.out) << c.text;
  }
}

std::vector<std::string> g_recv;
// Joins one report into a single string, so that a case compares all three parts at once, as in
// "sum(40,2)|42|0".
void recv(const char* args, const char* ret, int32_t mode) {
  g_recv.push_back(std::string(args) + "|" + ret + "|" + std::to_string(mode));
}

// A failed call reports too: the argument text is empty, the message takes the place of the value,
// and the last part is the error code instead of 0.
TEST_F(TextCallTest, TheServerProcessReportsEachResult) {
  g_recv.clear();
  static const bi_ds_hooks ds = {.recv_dll = recv};
  bi_hooks_install({.ds = &ds});
  int saved = mr_opt.special_server_pid;
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"sum(40,2)", "sum(40,2)|42|0"},
      {"keep(\"it\")", "keep(\"it\")|1|0"},  // a copy of its own, freed once written
      {"nosuch(1)", "|Function not found.|-2"},
  };
  for (const Case& c : cases) {
    g_recv.clear();
    process_record* p = create_process("oprcdtxt", 1);
    ASSERT_TRUE(p);
    // The pid is known only after creation and must be set before the run, so this loop does not
    // use run_text.
    mr_opt.special_server_pid = p->pid;
    as(p, [&] { put_sval(find_symbol("call$"), c.text, -1); });
    run(20);
    EXPECT_EQ(value(p, "done"), 1) << c.text;
    ASSERT_EQ(g_recv.size(), 1u) << c.text;
    EXPECT_EQ(g_recv[0], c.report);
  }
  // The option and the hooks are global, so both are put back for the tests that follow.
  mr_opt.special_server_pid = saved;
  bi_hooks_install({});
}

// A well-formed call to an unknown function gives -2; text that does not parse, or an argument
// naming no known variable, gives -3. Either way the program goes on and sets done.
TEST_F(TextCallTest, SyntaxErrors) {
  struct Case {
    const char* text;
    int32_t rc;
  } cases[] = {
      {"sum(1,,2)", -3}, {"nosuch(1)", -2}, {"1(2)", -3}, {"sum 1", -3}, {"sum(1) x", -3},
      {"sum(unknown)", -3}, {"sum(1;2)", -3},
  };
  for (const Case& c : cases) {
    process_record* p = run_text(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(value(p, "done"), 1) << c.text << joined(messages);
    EXPECT_EQ(value(p, "rc"), c.rc) << c.text;
  }
}

}  // namespace
}  // namespace vmtest
