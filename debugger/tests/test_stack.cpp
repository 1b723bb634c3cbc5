// Stack traces of a call three deep in the command output and the log, the
// symbol dump of a process, and the instruction dump: the two hint lines
// for an object of this release, the dump itself for a release-60 one.
#include <filesystem>
#include <fstream>

#include "debugger/tests/dbg_fixture.h"
#include "logic/mir/mir/mr_object_r60.h"

namespace dbgtest {
namespace {

// main -> one(5) -> two(big) -> three; two has no line of its own.
const std::string k_deep =
    ".object names\n"
    ".var big string 200 extern\n"
    ".var one.n long\n"
    ".var two.s string 200\n"
    ".function main\n"
    ".externs big\n"
    "        LINE 1 \"deep.src\"\n"
    "        PUSH big\n"
    "        PUSHS \"" + std::string(200, 'x') + "\"\n"
    "        MOVE\n"
    "        LINE 2 \"deep.src\"\n"
    "        PUSHINT 5\n"
    "        call.p one 1\n"
    "        LINE 3 \"deep.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n"
    ".function one\n"
    ".params one.n\n"
    "        LINE 10 \"deep.src\"\n"
    "        PUSH big\n"
    "        call.p two 1\n"
    "        LINE 11 \"deep.src\"\n"
    "        RET\n"
    ".end\n"
    ".function two\n"
    ".params &two.s\n"
    "        call.p three\n"
    "        RET\n"
    ".end\n"
    ".function three\n"
    "        LINE 30 \"deep.src\"\n"
    "        LINE 31 \"deep.src\"\n"
    "        RET\n"
    ".end\n";

// The expected dump in the last test spells out the byte offset of each instruction here, so
// adding, removing or reordering one shifts the numbers after it. The 21 passed to twice matters
// as well: the dump prints it as the value of x.
const char* k_r60 =
    ".object names\n"
    ".var n long extern\n"
    ".var t string 10 extern\n"
    ".var x long\n"
    ".function main\n"
    ".externs n t\n"
    "        LINE 7 \"r60.src\"\n"
    "        PUSH n\n"
    "        PUSHINT 300\n"
    "        MOVE\n"
    "        PUSH t\n"
    "        PUSHS \"abc\"\n"
    "        MOVE\n"
    "        XY_MOVE n n\n"
    "        PUSH n\n"
    "        PUSHFP 2.5\n"
    "        MOVE\n"
    "        PUSH n\n"
    "        PUSHINT 21\n"
    "        call twice 1\n"
    "        MOVE\n"
    "        PUSH n\n"
    "        PUSHS \"abc\"\n"
    "        JSR len 1\n"
    "        MOVE\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n"
    ".function twice long\n"
    ".params x\n"
    "        TXY_ADD x x\n"
    "        RET\n"
    ".end\n";

// Reads in binary mode, so the "\n\r" pairs of the dumps arrive byte for byte. A path that can't
// be opened gives an empty string, which then fails the caller's comparison.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds two objects once for the suite, odbdeep and the release-60 odbr60. The tests reach their
// common stop through in_three; only the release-60 process is run without it.
class StackTest : public DbgTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the one of the base class, so the base setup has to be called by
    // hand, and before make and object_path are used.
    DbgTest::SetUpTestSuite();
    make("odbdeep", k_deep);
    std::string path = object_path("odbr60");
    // An ofstream creates a file but no directories, so the object's directory has to exist before
    // the write below. If it is already there, this call does nothing.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    obj_builder b;
    b.release = 60;
    asm_parse_text(&b, k_r60);
    std::vector<uint8_t> f = b.build(path);
    // The message reads errors[0] only when the check fails, which is when there is one. A failure
    // returns here, before the bytes are written to path.
    ASSERT_TRUE(b.errors.empty()) << b.errors[0].text;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  void SetUp() override {
    DbgTest::SetUp();
    // The highest LINE in k_deep is 31, so the source needs that many lines.
    g_front.sources["deep.src"] = numbered_source(31);
  }
  // Runs odbdeep to line 30 in three, then fn at that stop.
  process_record* in_three(std::function<void(dbg_record*)> fn) {
    // The script's first entry sets the breakpoint and continues, the second calls fn. The call
    // comes from inside run(), so what a test captures by reference is filled in by the time
    // in_three returns.
    g_front.script = {commands({"b 30", "c"}), act(fn)};
    process_record* p = start("odbdeep");
    // The ASSERT macros work only in functions returning void. This one returns p, so it uses
    // EXPECT and guards run() with an if; callers that need p check it again.
    EXPECT_NE(p, nullptr);
    if (p) run(100);
    // One stop more than the script has entries. The collected output is added to the message to
    // show how far the process came when the count differs.
    EXPECT_EQ(g_front.stops.size(), 3u) << joined(g_front.stops) << joined(messages()) << joined(vmtest::fatals) << joined(g_sent);
    return p;
  }
};

TEST_F(StackTest, StackTracesInTheCommandOutput) {
  std::vector<std::string> got;
  in_three([&](dbg_record* d) {
    // The whole stack, the two innermost frames, names without arguments, and one frame only.
    // Clearing the output before each command keeps one result per entry of got.
    for (const char* f : {"f", "f 2", "f noarg", "f noname 1"}) {
      g_front.out.clear();
      command(d, f);
      got.push_back(g_front.out);
    }
  });
  // A trace shows the first 127 of the 200 characters, then the closing quote and a ">" to mark
  // the cut.
  std::string cut = "\"" + std::string(127, 'x') + "\">";
  // Must be an ASSERT: if the stop was missed, got is empty and the indexing below would run past
  // its end.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0],
            "\n\r Stacktrace:"
            "\n\r    three(), line 30 in deep.src"
            "\n\r    two(big=" + cut + "), no debug"
            "\n\r    one([<1>long]=5), line 10 in deep.src");
  EXPECT_EQ(got[1],
            "\n\r Stacktrace:"
            "\n\r    three(), line 30 in deep.src"
            "\n\r    two(big=" + cut + "), no debug");
  EXPECT_EQ(got[2], "\n\r Stacktrace:\n\r   three()\n\r   two()\n\r   one()");
  EXPECT_EQ(got[3], "\n\r Stacktrace:\n\r    three(), line 30 in deep.src");
}

TEST_F(StackTest, StackTracesInTheLog) {
  std::string log, later;
  process_record* p = in_three([&](dbg_record*) {
    // The log goes to stderr. Each capture has to be ended before the next begins, as googletest
    // allows one at a time.
    testing::internal::CaptureStderr();
    // A depth of -1 takes the whole stack, 1 just the innermost frame.
    print_stack_trace(proces_header, -1, DBG_STYLE_VALUES);
    print_stack_trace(proces_header, 1, DBG_STYLE_NAMES);
    log = testing::internal::GetCapturedStderr();
  });
  ASSERT_NE(p, nullptr);
  // The same from its saved registers while another process is current.
  switch_to_process(initial_process);
  testing::internal::CaptureStderr();
  print_stack_trace(p, -1, DBG_STYLE_VALUES);
  print_stack_trace(p, 1, DBG_STYLE_NAMES);
  later = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vmwire::log_records(later), vmwire::log_records(log));
  std::string cut = "\"" + std::string(127, 'x') + "\">";
  // Unlike the command output, the log gives argument values without names, so two shows only the
  // cut string. The names style drops the line and source as well.
  EXPECT_EQ(vmwire::log_records(log),
            (std::vector<std::string>{"Stack trace:\n", " three(), line 30 in deep.src (in object odbdeep)\n",
                                      " two(" + cut + "),  (in object odbdeep)\n",
                                      " one(5), line 10 in deep.src (in object odbdeep)\n", "End Stack trace\n",
                                      "Stack trace:\n", " three() (object odbdeep)\n", "End Stack trace\n"}));
}

TEST_F(StackTest, SymbolDumpOfTheProcess) {
  std::string dump;
  in_three([&](dbg_record* d) {
    // In the lambda a failed ASSERT leaves only the lambda. dump then stays empty and the
    // comparison at the end of the test fails too.
    ASSERT_EQ(dump_symbols(d, 0), 0);
    dump = file_text(d->output);
    EXPECT_EQ(dump_symbols(d, 0), -1);  // one dump file per pass
    EXPECT_EQ(dump_symbols(d, 9999), -1);
  });
  // The symbol dump shows all 200 characters, with no cut at 127.
  std::string x(200, 'x');
  // Taken inside three, while the calls are in progress: one.n holds 5 and two.s shows the
  // contents of big, to which it refers. The pc numbers are the functions' offsets in the code, so
  // any change to the instructions in k_deep moves them.
  EXPECT_EQ(dump,
            "****** object: odbdeep ; start of symboltbl *******\n\rSYMBOLS:\n"
            "(1)-> flags 404 size 200  value (" + x + ") name (big)\n\r"
            "(2)-> flags 1 size 4  value (5) name (one.n)\n\r"
            "(3)-> flags 4 size 200  value (" + x + ") name (two.s)\n\r"
            "FUNCTIONS:\n"
            "(1)-> flags 100200  name (main) refcount (1) pc (0)\n"
            "(2)-> flags 100200  name (one) refcount (1) pc (49)\n"
            "(3)-> flags 100200  name (two) refcount (1) pc (83)\n"
            "(4)-> flags 100200  name (three) refcount (1) pc (101)\n"
            "****** object: odbdeep ; end of symboltbl *******\n\r");
}

TEST_F(StackTest, InstructionDumpOfAReleaseSixtyProcessAndTheHintForThisRelease) {
  std::string log;
  in_three([&](dbg_record* d) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(dump_instructions(d), 0);
    log = testing::internal::GetCapturedStderr();
    // For an object of this release the call succeeds with the hint alone, and no dump file is
    // named.
    EXPECT_TRUE(d->output.empty());
  });
  EXPECT_EQ(vmwire::log_records(log),
            (std::vector<std::string>{std::string("From Release ") + al_version_string() + " you can disasemble the object by\n",
                                      std::string("the unix command: zox_info") + al_version_string() + " -i odbdeep\n"}));

  // The hooks refer to svc by address, so it is static and outlives this test body.
  static const mr_svc_hooks svc = {.load_r60 = load_process_object};
  mr_hooks h{};
  h.ds = &k_ds;
  h.svc = &svc;
  dbg_hooks_install({.front = &k_front});
  h.dbg = &dbg_proc_hooks;
  vmwire::wire(h, nullptr, test_schedule);
  process_record* p = start("odbr60");
  ASSERT_NE(p, nullptr);
  // Shows that the process really came from the release-60 object; the dump below depends on it.
  ASSERT_NE(p->r60_mode, nullptr);
  run(20);
  EXPECT_EQ(p->debugger, nullptr);  // never debugged
  // The dump by a direct call, as the process of such an object.
  dbg_record rec;
  rec.proc = p;
  // The process being dumped is made current for the call. The initial one is put back before rc
  // is checked, so a failing ASSERT can't leave p current or the capture open.
  switch_to_process(p);
  testing::internal::CaptureStderr();
  int rc = dump_instructions(&rec);
  log = testing::internal::GetCapturedStderr();
  switch_to_process(initial_process);
  ASSERT_EQ(rc, 0);
  std::string dump = file_text(rec.output);
  std::filesystem::remove(rec.output);
  EXPECT_TRUE(vmwire::log_records(log).empty()) << log;
  // Offsets are byte positions: LINE at 3 takes six bytes, so PUSH follows at 9. The call's
  // address 60 is where twice begins, and the branch's 57 is the NOP at idle. The 21 in TXY_ADD is
  // the argument left in x, so the process must have made the call before the dump.
  EXPECT_EQ(dump,
            "****** start of instructions *******\n\r"
            "\n\rfunction: \n\r(    0:SUB_LINK) byte arg    0 byte  val    0 \n\r"
            "(    3:LINE    ) 7: r60.src\n\r"
            "(    9:PUSH    ) naam  (n) \n\r"
            "(   12:PUSHINT ) 300\n\r"
            "(   15:MOVE    ) \n\r"
            "(   16:PUSH    ) naam  (t) \n\r"
            "(   19:PUSHS   ) 3:'abc'\n\r"
            "(   22:MOVE    ) \n\r"
            "(   23:XY_MOVE ) naam  (n), naam  (n) \n\r"
            "(   28:PUSH    ) naam  (n) \n\r"
            "(   31:PUSHFP  ) 2.500000\n\r"
            "(   34:MOVE    ) \n\r"
            "(   35:PUSH    ) naam  (n) \n\r"
            "(   38:PUSHINT ) 21\n\r"
            "(   41:F_JSR   ) argc 1 adress   60 \n\r"
            "(   45:MOVE    ) \n\r"
            "(   46:PUSH    ) naam  (n) \n\r"
            "(   49:PUSHS   ) 3:'abc'\n\r"
            "(   52:JSR     ) naam  (len), byte  val    1 \n\r"
            "(   56:MOVE    ) \n\r"
            "(   57:NOP     ) \n\r"
            "(   58:B_BRA   ) byte  adress   57 \n\r"
            "\n\rfunction: \n\r(   60:SUB_LINK) byte arg    1 byte  val    0 \n\r"
            "(   65:TXY_ADD ) value (21), value (21) \n\r"
            "(   70:RET     ) \n\r"
            "****** end of instructions *******\n\r");
}

}  // namespace
}  // namespace dbgtest
