// The line hook: where a process stops (run counts, return depths,
// breakpoints and conditions), a held process beside one that runs, the
// dump file handed to the spool program, the return to the last line after
// a fatal error, and a run without windows or with the debugger off.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "debugger/tests/dbg_fixture.h"
#include "logic/mir/mir/mr_link.h"

namespace dbgtest {
namespace {

const char* k_loop =
    ".object names\n"
    ".var i long extern\n"
    ".function main\n"
    ".externs i\n"
    "        LINE 1 \"loop.src\"\n"
    "        PUSH i\n"
    "        PUSHINT 0\n"
    "        MOVE\n"
    "top:    LINE 2 \"loop.src\"\n"
    "        X_INCR i\n"
    "        LINE 3 \"loop.src\"\n"
    "        PUSH i\n"
    "        PUSHINT 1000\n"
    "        br.cblt @top\n"
    "        LINE 4 \"loop.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";

// main calls f at line 1; f runs lines 10 and 11.
const char* k_call =
    ".object names\n"
    ".var r long extern\n"
    ".var f.n long\n"
    ".var g.k long\n"
    ".function main\n"
    ".externs r\n"
    "        LINE 1 \"call.src\"\n"
    "        PUSH r\n"
    "        PUSHINT 3\n"
    "        call f 1\n"
    "        MOVE\n"
    "        LINE 2 \"call.src\"\n"
    "        X_INCR r\n"
    "        LINE 3 \"call.src\"\n"
    "        call.p g\n"
    "        LINE 4 \"call.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n"
    ".function f long\n"
    ".params f.n\n"
    "        LINE 10 \"call.src\"\n"
    "        X_INCR f.n\n"
    "        LINE 11 \"call.src\"\n"
    "        PUSH f.n\n"
    "        RET\n"
    ".end\n"
    // g divides by zero without a line of its own.
    ".function g\n"
    ".locals g.k\n"
    "        TXY_DIV g.k g.k\n"
    "        RET\n"
    ".end\n";

// A built-in call between lines 2 and 3.
const char* k_trap =
    ".object names\n"
    ".var n long extern\n"
    ".function main\n"
    ".externs n\n"
    "        LINE 1 \"trap.src\"\n"
    "        LINE 2 \"trap.src\"\n"
    "        PUSH n\n"
    "        PUSHINT 4\n"
    "        JSR abs 1\n"
    "        MOVE\n"
    "        LINE 3 \"trap.src\"\n"
    "        LINE 4 \"trap.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";

// There is no LINE statement here, so the debugger has no place to stop this program. It counts
// forever and shows whether other processes get their turn.
const char* k_count =
    ".object names\n"
    ".var count long extern\n"
    ".function main\n"
    ".externs count\n"
    "top:    X_INCR count\n"
    "        br.bra @top\n"
    ".end\n";

const char* k_fpe =
    ".object names\n"
    ".var x long extern\n"
    ".var y long extern\n"
    ".function main\n"
    ".externs x y\n"
    "        LINE 1 \"fpe.src\"\n"
    "        PUSH x\n"
    "        PUSHINT 7\n"
    "        MOVE\n"
    "        LINE 2 \"fpe.src\"\n"
    "        TXY_DIV x y\n"
    "        LINE 3 \"fpe.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";

// A main object with a library linked by its call.
const char* k_spool_main =
    ".object names\n"
    ".library odbsplib\n"
    ".var total long extern\n"
    ".var title string 10 extern\n"
    ".extern_function work lib=odbsplib\n"
    ".function main\n"
    ".externs total title\n"
    "        LINE 1 \"spmain.src\"\n"
    "        PUSH title\n"
    "        PUSHS \"hello\"\n"
    "        MOVE\n"
    "        S_JSR_0P work\n"
    "        LINE 2 \"spmain.src\"\n"
    "        X_INCR total\n"
    "        LINE 3 \"spmain.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";
// libvar becomes 1 during the call, which lets the dump show that variables of a linked library
// are listed with their current values.
const char* k_spool_lib =
    ".object names\n"
    ".var libvar long extern\n"
    ".function start\n"
    "        RET\n"
    ".end\n"
    ".function work\n"
    ".externs libvar\n"
    "        LINE 1 \"splib.src\"\n"
    "        X_INCR libvar\n"
    "        RET\n"
    ".end\n";

// One run of a process: the commands it is given and everything it should leave behind.
struct stop_case {
  const char* what;
  std::vector<pass_action> script;
  std::vector<std::string> stops;
  int32_t i_at_end;               // of odbloop's i (-1: not checked)
  std::vector<std::string> said;  // messages besides the stops
};

class HookTest : public DbgTest {
 protected:
  static void SetUpTestSuite() {
    DbgTest::SetUpTestSuite();
    make("odbloop", k_loop);
    make("odbcall", k_call);
    make("odbcount", k_count);
    make("odbtrap", k_trap);
    make("odbfpe", k_fpe);
    make("odbspmain", k_spool_main);
    make("odbsplib", k_spool_lib);
    // The spool program's stand-in copies the dump file it is given.
    copy_path = root + "/spooled";
    // This program takes the file name from its first argument, copies that file and ends. Its
    // source text contains copy_path as a constant, so the path has to be set before the object is
    // made.
    make("ottstpdbgspool",
         ".object names\n"
         ".var arg string 300 extern\n"
         ".var rc long extern\n"
         ".function main\n"
         ".externs arg rc\n"
         "        PUSH arg\n"
         "        PUSHINT 1\n"
         "        JSR argv$ 1\n"
         "        MOVE\n"
         "        PUSH rc\n"
         "        PUSH arg\n"
         "        PUSHS \"" + copy_path + "\"\n"
         "        JSR file.cp 2\n"
         "        MOVE\n"
         "        JSR_0P abort\n"
         ".end\n");
  }
  void SetUp() override {
    DbgTest::SetUp();
    // Each source is long enough for the highest LINE number of its program, such as 11 in
    // call.src.
    g_front.sources["loop.src"] = numbered_source(4);
    g_front.sources["call.src"] = numbered_source(12);
    g_front.sources["fpe.src"] = numbered_source(3);
    g_front.sources["trap.src"] = numbered_source(4);
    g_front.sources["spmain.src"] = numbered_source(3);
    g_front.sources["splib.src"] = numbered_source(2);
  }
  static inline std::string copy_path;
  // Runs each case in a fresh process of the object.
  static void check_stops(const char* object, std::vector<stop_case>& cases) {
    // What the front end recorded is cleared for each case, so the stops, messages and window
    // count belong to one process alone. A failed ASSERT leaves this helper and skips the
    // remaining cases.
    for (stop_case& c : cases) {
      g_front.stops.clear();
      g_front.out.clear();
      g_front.windows = 0;
      g_front.script.assign(c.script.begin(), c.script.end());
      process_record* p = create_process(object, 1);
      ASSERT_NE(p, nullptr) << c.what;
      run(200);
      EXPECT_EQ(g_front.stops, c.stops) << c.what;
      // The value -1 is for objects such as odbcall that have no variable i to read.
      if (c.i_at_end >= 0) {
        EXPECT_EQ(lvar(p, "i"), c.i_at_end) << c.what;
      }
      EXPECT_EQ(messages(), c.said) << c.what;
      EXPECT_EQ(g_front.windows, 1) << c.what;
      // The initial process is made current first, since the one that just ran is among those
      // being unlinked. The schedule is then set up anew for the next case.
      switch_to_process(initial_process);
      unlink_all_processes();
      init_schedule();
    }
  }
};

TEST_F(HookTest, RunCountsAndBreakpointHitsDecideTheStops) {
  const std::string hit = " Breakpoint hit at 3 in loop.src";
  std::vector<stop_case> cases = {
      {"a new record stops at its first line; s steps line by line",
       {cmd("s"), cmd("s"), cmd("s")},
       {"loop.src:1", "loop.src:2", "loop.src:3", "loop.src:2"},
       1,
       {}},
      {"s 3 stops after three lines", {cmd("s 3")}, {"loop.src:1", "loop.src:2"}, 1, {}},
      {"s -3 drops the sign", {cmd("s -3")}, {"loop.src:1", "loop.src:2"}, 1, {}},
      {"c 0 stops at the next line", {cmd("c 0")}, {"loop.src:1", "loop.src:2"}, 0, {}},
      {"c without breakpoints runs on", {cmd("c")}, {"loop.src:1"}, 1000, {}},
      {"c 3 stops at the third hit of a loop's breakpoint",
       {commands({"b 3", "c 3"})},
       {"loop.src:1", "loop.src:3"},
       3,
       {" Breakpoint set at 3 in loop.src", hit, hit, hit}},
  };
  check_stops("odbloop", cases);
}

TEST_F(HookTest, StepOverAndReturnPassTheCalleesLines) {
  std::vector<stop_case> cases = {
      {"S passes the callee and its breakpoint without message 15",
       {commands({"b 11", "S"})},
       {"call.src:1", "call.src:2"},
       -1,
       {" Breakpoint set at 11 in call.src"}},
      {"s steps into the callee", {cmd("s")}, {"call.src:1", "call.src:10"}, -1, {}},
      {"return runs to the caller's next line", {cmd("s"), cmd("return")}, {"call.src:1", "call.src:10", "call.src:2"}, -1, {}},
      {"an always-true condition stops only back at the step's depth",
       {commands({"stop if 1", "S"})},
       {"call.src:1", "call.src:2"},
       -1,
       {" [1] stop if \"1\"", " [1] stopped on \"1\"", " [1] stopped on \"1\"", " [1] stopped on \"1\""}},
  };
  check_stops("odbcall", cases);
}

// Holding a process blocks that process alone. The counter must advance while i of the held one
// stays at 0.
TEST_F(HookTest, AHeldProcessLetsAnotherRunAndGoesOnAfterContinue) {
  process_record* held = start("odbloop");
  process_record* other = start("odbcount");
  ASSERT_TRUE(held && other);
  run(50);
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"loop.src:1"}));
  EXPECT_EQ(held->state, P_BLOCK);
  int32_t counted = lvar(other, "count");
  EXPECT_GT(counted, 0);
  EXPECT_EQ(lvar(held, "i"), 0);
  // The stop keeps the process flagged as debugged; its children would
  // join the debugger's group.
  EXPECT_TRUE(held->regs.flags & CPUF_DEBUGGED);
  // The command is queued before the process is woken, because the pass that runs on waking takes
  // it from the script.
  g_front.script.push_back(cmd("c"));
  make_running(held);
  run(400);
  EXPECT_EQ(lvar(held, "i"), 1000);
  EXPECT_GT(lvar(other, "count"), counted);
  EXPECT_FALSE(held->regs.flags & CPUF_DEBUGGED);
  EXPECT_EQ(g_front.stops.size(), 2u);  // the held pass that took the c
}

TEST_F(HookTest, ADumpPassHandsItsFileToTheSpoolProgramAndRemovesItAfterwards) {
  // A copy left by an earlier run would make the check of the file below succeed even if the spool
  // program never ran.
  std::filesystem::remove(copy_path);
  std::string dumped;
  bool gone = false;
  g_front.script = {commands({"b 2", "c"}),
                    act([&](dbg_record* d) {
                      EXPECT_EQ(debug_dump_variables(d, proces_header, DBG_TO_FILE, 0), 0);
                      dumped = d->output;
                      struct stat made;
                      EXPECT_EQ(stat(dumped.c_str(), &made), 0);
                      // Program data goes into the file, so its mode must give access to the owner
                      // alone.
                      EXPECT_EQ(made.st_mode & 0777, 0600u);
                      // One file per pass: a second dump gives message 28.
                      EXPECT_EQ(debug_dump_variables(d, proces_header, DBG_TO_FILE, 1), -1);
                    }),
                    act([&](dbg_record*) { gone = !std::filesystem::exists(dumped); })};
  process_record* p = start("odbspmain");
  ASSERT_NE(p, nullptr);
  run(300);
  ASSERT_FALSE(dumped.empty());
  // The last pass waits for input.
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"spmain.src:1", "spmain.src:2", "spmain.src:2", "spmain.src:2"}));
  EXPECT_TRUE(gone) << dumped;
  struct stat st;
  ASSERT_EQ(stat(copy_path.c_str(), &st), 0) << "the spool program did not run";
  std::ifstream in(copy_path, std::ios::binary);
  // The file is read in binary mode because the line ends are compared byte by byte, a newline
  // followed by a carriage return.
  std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copy,
            "survey of variables in program odbspmain, page 1\n\r\n\r"
            "LONG    total               0\n\r"
            "STRING  title()             \n\r"
            "LONG    libvar              1\n\r");
  EXPECT_EQ(messages().back(), " Error in creating output file");
  EXPECT_EQ(p->state, P_BLOCK);
}

TEST_F(HookTest, AChildOfAHeldProcessJoinsTheDebuggersGroup) {
  // Both start at -1, so a child that was not created fails the comparisons at the end; an ASSERT
  // inside the lambda leaves just the lambda.
  int32_t held_child = -1, running_child = -1;
  g_front.script = {act([&](dbg_record* d) {
                      // The group is set to 77 so that it cannot be mistaken for the group of the
                      // process itself.
                      d->state->group = 77;
                      process_record* c = create_process("odbcount", 1);
                      ASSERT_NE(c, nullptr);
                      held_child = c->pgrp;
                    }),
                    cmd("s"), act([&](dbg_record*) {}), cmd("c")};
  process_record* p = start("odbloop");
  ASSERT_NE(p, nullptr);
  run(60);
  process_record* other = nullptr;
  // By now p has taken its c and runs without being held, so a child created for it stays in its
  // own group.
  as(p, [&] { other = create_process("odbcount", 1); });
  ASSERT_NE(other, nullptr);
  running_child = other->pgrp;
  EXPECT_EQ(held_child, 77);
  EXPECT_EQ(running_child, p->pgrp);
}

TEST_F(HookTest, AFatalErrorBringsTheProcessBackToItsLastLineWhereItCannotContinue) {
  g_front.script = {cmd("c"), cmd("c")};
  process_record* p = start("odbfpe");
  ASSERT_NE(p, nullptr);
  run(100);
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"fpe.src:1", "fpe.src:2", "fpe.src:2"}));
  EXPECT_TRUE(vmtest::VmTest::has(g_sent, "4:float exception in 'odbfpe' at line 2")) << joined(g_sent);
  EXPECT_EQ(messages(), (std::vector<std::string>{" Can not continue"}));
  // The error that would otherwise end the process leaves it alive and held, so its variables can
  // still be looked at.
  EXPECT_NE(p->state, P_TERM);
  EXPECT_TRUE(p->regs.flags & CPUF_DEBUG_STOP);
}

TEST_F(HookTest, AFaultInACalleeWithoutLinesReturnsToTheCallersLine) {
  g_front.script = {commands({"b 3", "c"}), cmd("c")};
  process_record* p = start("odbcall");
  ASSERT_NE(p, nullptr);
  run(100);
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"call.src:1", "call.src:3", "call.src:3"}));
  EXPECT_NE(p->state, P_TERM);
  // The callee's frame went as a return takes it: g can be entered again.
  object_link* l = p->regs.objects->first->link;
  // main is still active and is left out; f has returned and g was abandoned, so both must count
  // no activation.
  for (uint32_t i = 0; i < l->object->descriptor->section_count[OBJS_FUNCTION_SYMBOLS]; i++)
    if (std::strcmp(l->functions[i].name, "main") != 0) {
      EXPECT_EQ(function_activations(&l->functions[i]), 0) << l->functions[i].name;
    }
  EXPECT_TRUE(vmtest::VmTest::has(g_sent, "4:Can not continue in odbcall (g)[]")) << joined(g_sent);
  // Nothing the abandoned call put on the address stack may remain.
  EXPECT_EQ(p->regs.adr_top, p->regs.adr_base);
}

TEST_F(HookTest, WithTheTrapOnTheDebugInterpreterStopsAfterABuiltinCall) {
  for (bool debug : {false, true}) {
    g_front.stops.clear();
    g_front.script = {cmd("c")};
    cpu_st.dbg_trap = 1;
    process_record* p = start("odbtrap");
    ASSERT_NE(p, nullptr);
    run(50, debug);
    // The trap is a global switch and is turned off again before the next run.
    cpu_st.dbg_trap = 0;
    // The normal interpreter ignores the trap.
    std::vector<std::string> want = {"trap.src:1"};
    if (debug) want.push_back("trap.src:3");
    EXPECT_EQ(g_front.stops, want) << debug;
    // n is 4 in both runs: the trap changes where the process stops, not the result of the call.
    EXPECT_EQ(lvar(p, "n"), 4);
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

TEST_F(HookTest, WithoutWindowsOrWithTheDebuggerOffTheProgramRunsThrough) {
  // Round 0 refuses windows, round 1 disables the debugger by its resource and round 2 installs no
  // front end. The third comes last because the loop does not put the earlier hooks back.
  for (int how = 0; how < 3; how++) {
    g_front.windows = 0;
    // Both switches are assigned in each round, so the setting of one round does not carry over
    // into the next.
    g_front.no_windows = how == 0;
    mr_res.disable_debugger = how == 1;
    if (how == 2) {
      mr_hooks h{};
      h.ds = &k_ds;
      dbg_hooks_install({.front = nullptr});
      h.dbg = &dbg_proc_hooks;
      vmwire::wire(h, nullptr, test_schedule);
    }
    process_record* p = start("odbloop");
    ASSERT_NE(p, nullptr);
    run(100);
    EXPECT_EQ(lvar(p, "i"), 1000) << how;
    EXPECT_TRUE(g_front.stops.empty()) << how;
    EXPECT_EQ(g_front.windows, 0) << how;
    // No debugger record may stay attached either, or the process would still be treated as a
    // debugged one.
    EXPECT_EQ(p->debugger, nullptr) << how;
    switch_to_process(initial_process);
    unlink_all_processes();
    init_schedule();
  }
}

TEST_F(HookTest, AMissingSourceIsReportedOnceAndNeverStopsTheProcess) {
  g_front.sources.erase("loop.src");
  process_record* p = start("odbloop");
  ASSERT_NE(p, nullptr);
  run(100);
  EXPECT_EQ(lvar(p, "i"), 1000);
  EXPECT_TRUE(g_front.stops.empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{" \aloop.src: Source file not found"}));
}

}  // namespace
}  // namespace dbgtest
