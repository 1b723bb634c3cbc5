// Breakpoints, conditions and variable traces over two objects, the second
// linked only when the first calls it: the exact messages of setting,
// clearing, resolving, firing, listing and deleting them.
#include "debugger/tests/dbg_fixture.h"

namespace dbgtest {
namespace {

// x counts to 8 in a loop at lines 3 and 5; line 12 calls calc in odbblib.
const char* k_main =
    ".object names\n"
    ".library odbblib\n"
    ".var x long extern\n"
    ".extern_function calc lib=odbblib\n"
    ".function main\n"
    ".externs x\n"
    "        LINE 2 \"brk.src\"\n"
    "        PUSH x\n"
    "        PUSHINT 0\n"
    "        MOVE\n"
    "top:    LINE 3 \"brk.src\"\n"
    "        X_INCR x\n"
    "        LINE 5 \"brk.src\"\n"
    "        PUSH x\n"
    "        PUSHINT 8\n"
    "        br.cblt @top\n"
    "        LINE 12 \"brk.src\"\n"
    "        S_JSR_0P calc\n"
    "        LINE 13 \"brk.src\"\n"
    "idle:   NOP\n"
    "        br.bra @idle\n"
    ".end\n";
const char* k_lib =
    ".object names\n"
    ".var y long extern\n"
    ".function start\n"
    "        RET\n"
    ".end\n"
    ".function calc\n"
    ".externs y\n"
    "        LINE 30 \"blib.src\"\n"
    "        X_INCR y\n"
    "        LINE 31 \"blib.src\"\n"
    "        RET\n"
    ".end\n";

class BreakTest : public DbgTest {
 protected:
  // The two objects are made once for the whole suite; the tests share them, but each starts its
  // own process of odbbrk.
  static void SetUpTestSuite() {
    DbgTest::SetUpTestSuite();
    make("odbbrk", k_main);
    make("odbblib", k_lib);
  }
  void SetUp() override {
    DbgTest::SetUp();
    g_front.sources["brk.src"] = numbered_source(20);
    g_front.sources["blib.src"] = numbered_source(40);
  }
  // Runs odbbrk with one scripted pass per entry.
  process_record* run_script(std::vector<pass_action> script, int passes = 300) {
    g_front.script.assign(script.begin(), script.end());
    process_record* p = start("odbbrk");
    EXPECT_NE(p, nullptr);
    if (p) run(passes);
    return p;
  }
  // Messages are compared with the blank that leads each of them; a bell, where there is one,
  // comes after that blank.
  static std::vector<std::string> msgs(std::initializer_list<const char*> l) {
    std::vector<std::string> v;
    for (const char* m : l) v.push_back(std::string(" ") + m);
    return v;
  }
};

TEST_F(BreakTest, LineBreakpointsTwiceAndLinesWithoutStatements) {
  run_script({commands({"b 12", "b 12", "d 12", "d 12", "b 4", "b 99", "d 99"})});
  EXPECT_EQ(messages(), msgs({"Breakpoint set at 12 in brk.src", "\aBreakpoint already set at 12 in brk.src",
                              "Breakpoint deleted at 12 in brk.src", "\aNo breakpoint at 12 in brk.src",
                              "\ab: No statement found at 4", "\ab: No statement found at 99",
                              "\aNo line 99 in brk.src"}));
}

TEST_F(BreakTest, PendingBreakpointsAreSetOrDroppedWhenTheirSourceIsFirstShown) {
  std::vector<std::string> pending_left;
  process_record* p = run_script({commands({"b blib.src 7", "b blib.src 31", "c"}), act([&](dbg_record* d) {
                                    g_front.out.clear();
                                    debug_list_pending(d, nullptr);
                                    pending_left = messages();
                                  })});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"brk.src:2", "blib.src:31", "blib.src:31"}));
  EXPECT_TRUE(pending_left.empty());
}

// Both lines are accepted as pending without a check, since the source is not known yet. The
// verdicts follow in the order the breakpoints were entered, and before the hit that resolving
// makes possible.
TEST_F(BreakTest, PendingMessagesInOrder) {
  run_script({commands({"b blib.src 7", "b blib.src 31", "c"})});
  EXPECT_EQ(messages(), msgs({"\ab: Breakpoint unresolved (pending)", "\ab: Breakpoint unresolved (pending)",
                              "\apending break: No statement found at 7", "Breakpoint set at 31 in blib.src",
                              "Breakpoint hit at 31 in blib.src"}));
}

// The blanks around the name and its capitals are dropped, so CALC matches the function calc. The
// record keeps its number 1 when it is printed again without "(unresolved)".
TEST_F(BreakTest, StopInKeepsTheNameInLowerCaseAndResolvesWhenTheObjectIsLinked) {
  run_script({commands({"stop in  CALC ", "c"})});
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"brk.src:2", "blib.src:30"}));
  EXPECT_EQ(messages(), msgs({"[1] stop in \"calc\" (unresolved)", "[1] stop in \"calc\"", "[1] stopped in calc"}));
}

// A second trace on a known variable draws two messages, one on an unresolved variable just the
// first of them. Neither attempt uses up a number, so y gets 2.
TEST_F(BreakTest, TracesOfKnownAndUnknownVariables) {
  process_record* p = run_script({commands({"t x", "t x", "t y", "t y", "c"}), cmd("c")});
  ASSERT_NE(p, nullptr);
  // x changes first at line 3; y is made when calc's object is linked.
  std::vector<std::string> want = msgs({"[1] trace on x (halt) ", "\aCannot trace variable twice",
                                        "\ax: Variable already traced", "[2] trace on y (unresolved) ",
                                        "\aCannot trace variable twice", "x = 1", "[1] stopped on x"});
  std::vector<std::string> got = messages();
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  EXPECT_EQ(g_front.stops[1], "brk.src:5");
  EXPECT_EQ(got[want.size()], " x = 2");
}

TEST_F(BreakTest, AValueTraceShowsEveryChangeAndStopsAtItsValue) {
  process_record* p = run_script({commands({"T x 5", "c"})});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(messages(), msgs({"[1] trace on x  5", "x = 1", "x = 2", "x = 3", "x = 4", "x = 5", "[1] stopped on x"}));
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"brk.src:2", "brk.src:5"}));
  EXPECT_EQ(lvar(p, "x"), 5);
}

TEST_F(BreakTest, AnUnknownVariableIsResolvedWhenItsObjectIsLinked) {
  process_record* p = run_script({commands({"t y", "c"})});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(messages(), msgs({"[1] trace on y (unresolved) ", "[1] trace on y (halt) ", "y = 1", "[1] stopped on y"}));
  EXPECT_EQ(g_front.stops.back(), "blib.src:31");
}

// The refused expression is quoted back by its first 64 characters and takes no number, so the
// valid condition becomes record 1.
TEST_F(BreakTest, ConditionsStopWhereTheyHoldAndOverlongOnesAreRefused) {
  process_record* p = run_script({commands({"stop if " + std::string(1100, '1'), "stop if x = 4", "c"})});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(messages(), msgs({("\aIllegal expression : \"" + std::string(64, '1') + "\"").c_str(),
                              "[1] stop if \"x = 4\"", "[1] stopped on \"x = 4\""}));
  EXPECT_EQ(lvar(p, "x"), 4);
}

TEST_F(BreakTest, EvaluationErrorsGoToTheCommandOutputOnlyWhileTheDebuggerEvaluates) {
  std::string outside;
  std::vector<std::string> before;
  // The start value is not null, so the null expected below proves that the lookup ran and found
  // nothing.
  symbol* seen = reinterpret_cast<symbol*>(1);
  process_record* p = run_script({commands({"stop if x >", "s 2"}), act([&](dbg_record*) {
                                    before = messages();
                                    g_front.out.clear();
                                    expr_error("%s", "not the debugger's");
                                    outside = g_front.out;
                                    seen = mr_dbg_lookup("x");
                                  })});
  ASSERT_NE(p, nullptr);
  // One report for each of the two lines the step ran.
  EXPECT_EQ(before, msgs({"[1] stop if \"x >\"", "Syntax error in expression: value 0 assumed",
                          "Syntax error in expression: value 0 assumed"}));
  EXPECT_TRUE(outside.empty()) << outside;
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(g_front.stops, (std::vector<std::string>{"brk.src:2", "brk.src:5", "brk.src:5"}));
}

TEST_F(BreakTest, RecordsAreListedInBucketOrderAndDeletedByNumber) {
  std::vector<std::string> listed, after;
  run_script({act([&](dbg_record* d) {
    // The eleven conditions take numbers 1 to 11, the trace 12 and the stop-in 13.
    for (int i = 0; i < 11; i++) debug_stop_if(d, "x = 100");
    debug_trace_command(d, "x", 1, nullptr);
    debug_stop_in(d, "calc");
    g_front.out.clear();
    debug_list_records(d, 0);
    listed = messages();
    g_front.out.clear();
    debug_delete_break(d, 12);
    debug_delete_break(d, 12);
    debug_show_break(d, 13);
    // Record 12 was the sole trace, so this listing prints nothing and adds no line to the
    // expected output.
    debug_list_records(d, DBG_TRACE);
    debug_delete_breaks(d, DBG_STOP_IF);
    after = messages();
  })});
  // Ten buckets by number, the newest first in each.
  std::vector<std::string> want;
  // The bucket is the number modulo 10: 10 lies in bucket 0, then 11 before 1, 12 before 2 and 13
  // before 3, as later records go in front.
  for (int n : {10, 11, 1, 12, 2, 13, 3, 4, 5, 6, 7, 8, 9}) {
    if (n == 12)
      want.push_back(" [12] trace on x (halt) ");
    else if (n == 13)
      want.push_back(" [13] stop in \"calc\" (unresolved)");
    else
      want.push_back(" [" + std::to_string(n) + "] stop if \"x = 100\"");
  }
  EXPECT_EQ(listed, want);
  std::vector<std::string> want_after = {" [12] deleted", " \a[12] unknown", " [13] stop in \"calc\" (unresolved)"};
  for (int n : {10, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9}) want_after.push_back(" [" + std::to_string(n) + "] deleted");
  EXPECT_EQ(after, want_after);
}

// An overlong name is reported as an empty one. A dot is allowed in a name, a semicolon is not,
// and error.bypass getting number 1 shows that the three refusals created no record.
TEST_F(BreakTest, TraceNamesAndValuesAreBounded) {
  run_script({act([&](dbg_record* d) {
    debug_trace_command(d, "x;rm", 1, nullptr);
    debug_trace_command(d, std::string(300, 'a').c_str(), 1, nullptr);
    debug_trace_command(d, "x", 0, std::string(1100, '5').c_str());
    debug_trace_command(d, "error.bypass", 1, nullptr);
  })});
  EXPECT_EQ(messages(), msgs({"\ax;rm: Unknown identifier", "\a: Unknown identifier", "\aT: Illegal command (format)",
                              "[1] trace on error.bypass (unresolved) "}));
}

TEST_F(BreakTest, PendingBreakpointsAreBounded) {
  run_script({act([&](dbg_record* d) {
    // other.src is never shown, so all of these stay pending, and the differing line numbers keep
    // them from being duplicates. The first 1000 are taken and the last is refused.
    for (int i = 0; i < 1001; i++) debug_break_at(d, "other.src", i + 1);
  })});
  std::vector<std::string> got = messages();
  ASSERT_EQ(got.size(), 1001u);
  EXPECT_EQ(got.back(), " \ab: Illegal command (format)");
}

}  // namespace
}  // namespace dbgtest
