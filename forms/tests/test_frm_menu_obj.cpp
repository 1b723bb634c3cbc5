// Menus of display objects and menu text files: the parser over small
// texts, and the built-ins of a real process against dsrv in process,
// checked on dsrv's transcript.
#include <deque>

#include "forms/frm.h"
#include "forms/frm_menu.h"
#include "forms/frm_model.h"
#include "forms/tests/arg_symbols.h"
#include "ui/lib/ds_link/ds_proc.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"

namespace linktest {
namespace {

// ---- the parser ----

struct parsed {
  // The kind follows the line's keyword: 1 for menu, 2 for popup, 3 for menuitem, as the expected
  // rows below show.
  int kind;
  std::string label;
  int32_t number;
  // Without one in the text this is the label's first character, so "Quit" with number 9 gives
  // "Q"; an empty label leaves it empty.
  std::string mnemonic;
};
std::vector<parsed> parse(const std::string& text) {
  std::vector<parsed> v;
  for (const frm_menu_line& l : frm_menu_parse_text(text)) v.push_back({l.kind, l.label, l.number, l.mnemonic});
  return v;
}
// Both operators must stay in the namespace of parsed, where the vector comparison and gtest's
// printer look them up by argument type.
bool operator==(const parsed& a, const parsed& b) {
  return a.kind == b.kind && a.label == b.label && a.number == b.number && a.mnemonic == b.mnemonic;
}
std::ostream& operator<<(std::ostream& o, const parsed& p) {
  return o << "{" << p.kind << " '" << p.label << "' " << p.number << " '" << p.mnemonic << "'}";
}

TEST(MenuText, LinesOfAMenuFile) {
  struct row {
    const char* what;
    std::string text;
    std::vector<parsed> expected;
  };
  // Long enough to pass the 255 byte limit: "menuitem" and its tab take 9 bytes, so 246 of the 300
  // x's survive, and the number and mnemonic behind them are lost.
  const std::string long_label(300, 'x');
  std::vector<row> rows = {
      {"the File/Open example", "menu\tMain\npopup\tFile\t1\nmenuitem\tOpen\t11,O\n",
       {{1, "Main", 0, "M"}, {2, "File", 1, "F"}, {3, "Open", 11, "O"}}},
      {"comments, empty lines and other keywords are skipped",
       "# a menu\n\nmenu\tM\n#popup\tX\t2\nseparator\t-\t3\npopup\tEdit\t2\n",
       {{1, "M", 0, "M"}, {2, "Edit", 2, "E"}}},
      {"lines before the first menu line are lost, a second menu line is ignored",
       "popup\tFile\t1\nmenuitem\tOpen\t11\nmenu\tM\nmenu\tN\nmenuitem\tSave\t12\n",
       {{1, "M", 0, "M"}, {3, "Save", 12, "S"}}},
      {"keywords are compared lower-cased", "MENU\tm\nPopup\tFile\t1\nMENUITEM\tQuit\t9\n",
       {{1, "m", 0, "m"}, {2, "File", 1, "F"}, {3, "Quit", 9, "Q"}}},
      {"escapes in a label are decoded; a comma ends it", "menu\tm\nmenuitem\ta\\tb\t5\nmenuitem\tx,y\t6\n",
       {{1, "m", 0, "m"}, {3, "a\tb", 5, "a"}, {3, "x", 0, "6"}}},
      {"CR LF lines; blanks before the label", "menu \t m\r\nmenuitem   Open  file\t7 o\r\n",
       {{1, "m", 0, "m"}, {3, "Open  file", 7, "o"}}},
      {"the number is held to 32 bits", "menu\tm\nmenuitem\ta\t99999999999\nmenuitem\tb\t-99999999999\n",
       {{1, "m", 0, "m"}, {3, "a", INT32_MAX, "a"}, {3, "b", INT32_MIN, "b"}}},
      {"a line over 255 bytes is cut and its rest skipped",
       "menu\tm\nmenuitem\t" + long_label + "\t4,Z\nmenuitem\tnext\t5\n",
       {{1, "m", 0, "m"}, {3, std::string(255 - 9, 'x'), 0, "x"}, {3, "next", 5, "n"}}},
      {"an empty label has no mnemonic; tabs before a label are skipped", "menu\nmenuitem\t\t3\n",
       {{1, "", 0, ""}, {3, "3", 0, "3"}}},
  };
  for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.what;
}

// ---- the built-ins ----

struct MenuObj : LinkTest, arg_symbols {
  // The built-ins are installed once for the suite, after the base set-up; run() finds them by
  // name through builtin_lookup.
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    builtin_install_list(frm_menu_obj_builtins);
  }
  process_record* proc = nullptr;
  // Stands in for the virtual machine's symbol stack. run() writes the arguments from entry 0 on
  // without a bounds check, so a call may have at most 16, and the result comes back in entry 0.
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(16);
  // Stays null until start() has switched to the process, which tells TearDown whether there is a
  // top to restore.
  symbol_stack_entry* saved_top = nullptr;

  void TearDown() override {
    // The top still points into this fixture's vector, so it goes back to the process's own stack
    // before the base class tears down.
    if (saved_top) cpu.sym_top = saved_top;
    LinkTest::TearDown();
  }
  // dsrv answering from its model; a process with a main window (window
  // 0: none).
  void start(int32_t window = 50, const std::string& script = "ack\n") {
    start_link(script, false, true);
    // A fatal assertion in start_link returns from that helper alone, so the failure has to be
    // asked for here before a process is spawned.
    if (HasFatalFailure()) return;
    proc = spawn();
    ASSERT_TRUE(proc);
    // Entry 2 holds the main window's id, which the built-ins use as the parent of a bar and as
    // the object that gets DsNbarMenu.
    ds_of(proc)->ids[2] = uint32_t(window);
    switch_to_process(proc);
    saved_top = cpu.sym_top;
  }
  // Runs a built-in to its end (a re-run after dsrv had its turn); the
  // long result and the number of runs.
  int32_t run(const char* name, std::vector<symbol*> args, int* runs = nullptr) {
    builtin_fn fn = builtin_lookup(name);
    EXPECT_TRUE(fn) << name;
    int n = 0;
    // A built-in that waits for dsrv sets CPU_ENTRY to be run again. The bound of 20 runs ends the
    // loop when the answer does not come.
    do {
      cpu.flags &= ~CPU_ENTRY;
      // The arguments are laid down afresh for each run, because entry 0 also takes the result.
      for (size_t i = 0; i < args.size(); i++) stack[i] = symbol_stack_entry{args[i], nullptr, {}};
      cpu.sym_top = stack.data();
      cpu.ticks = 100;
      fn(int(args.size()));
      n++;
      pump();
    } while ((cpu.flags & CPU_ENTRY) && n < 20);
    if (runs) *runs = n;
    return stack[0].sym ? stack[0].sym->value.l : 0;
  }
  // The requests of a type, without their frame word.
  std::vector<std::string> sent(const std::string& type) {
    pump();
    std::vector<std::string> v;
    // Drops the four characters "> 1 ", so each entry begins with the request's type.
    for (const std::string& l : lines("> 1 " + type + " ")) v.push_back(l.substr(4));
    return v;
  }
};

// The menu kind given to create.menu is not the object type sent: 6 stays 6 for the bar, 7 becomes
// 8 for a pulldown and 3 becomes 7 for a popup. The pulldown hangs from the bar, the other two
// from window 50.
TEST_F(MenuObj, CreateMenuPicksClassAndParent) {
  start(50);
  const int32_t bar = run("create.menu", {lng(6), lng(0)});
  const int32_t pull = run("create.menu", {lng(7), lng(0)});
  const int32_t pop = run("create.menu", {lng(3), lng(0)});
  EXPECT_EQ(frm_block_make(proc)->bar_menu, bar);
  auto v = sent("CreateObject");
  ASSERT_EQ(v.size(), 3u);
  const std::string p = "pid=" + std::to_string(proc->pid) + " object=";
  EXPECT_EQ(v[0], "CreateObject " + p + std::to_string(bar) + " DsNobjectType=6 DsNparent=50");
  EXPECT_EQ(v[1], "CreateObject " + p + std::to_string(pull) + " DsNobjectType=8 DsNparent=" + std::to_string(bar));
  EXPECT_EQ(v[2], "CreateObject " + p + std::to_string(pop) + " DsNobjectType=7 DsNparent=50");
  // Without a bar menu a pulldown hangs from the current menu.
  frm_block_make(proc)->bar_menu = 0;
  // No object 77 was created here; the number just has to turn up again as the parent of the next
  // pulldown.
  run("change.menu", {lng(77)});
  EXPECT_EQ(run("current.menu", {}), 77);
  run("create.menu", {lng(7), lng(0)});
  EXPECT_NE(sent("CreateObject").back().find("DsNparent=77"), std::string::npos);
}

TEST_F(MenuObj, WithoutAMainWindowNothingIsCreated) {
  start(0);
  EXPECT_EQ(run("create.menu", {lng(6), lng(0)}), 0);
  EXPECT_EQ(run("load.menu", {str("main")}), 0);
  EXPECT_TRUE(sent("CreateObject").empty());
}

TEST_F(MenuObj, ButtonsAndTheirMnemonics) {
  start(50);
  // The mnemonic is an optional string before the attribute. Without it the label's first
  // character is sent, here "O", and the label keeps its trailing blank.
  EXPECT_EQ(run("create.menu.button", {lng(30), lng(11), lng(0), str("Open "), lng(2)}), 11);
  EXPECT_EQ(run("create.menu.button", {lng(30), lng(12), lng(0), str("Save"), str("averylongmnemonic"), lng(0)}), 12);
  EXPECT_EQ(run("create.cascade.button", {lng(20), lng(1), lng(0), str("File"), lng(30), lng(0)}), 1);
  EXPECT_EQ(run("create.cascade.button", {lng(20), lng(2), lng(0), str("Edit"), lng(31), str("d"), lng(4)}), 2);
  auto v = sent("CreateSubObject");
  ASSERT_EQ(v.size(), 4u);
  const std::string p = "pid=" + std::to_string(proc->pid) + " object=";
  EXPECT_EQ(v[0], "CreateSubObject " + p +
                      "11 DsNparent=30 DsNobjectType=14 DsNreturnValue=11 DsNname=\"Open \" DsNattribute=2 "
                      "DsNmnemonic=\"O\"");
  EXPECT_NE(v[1].find("DsNmnemonic=\"averylong\""), std::string::npos) << "nine characters, sent whole: " << v[1];
  EXPECT_EQ(v[2], "CreateSubObject " + p +
                      "1 DsNparent=20 DsNobjectType=9 DsNname=\"File\" DsNattribute=0 DsNsubMenu=30 DsNmnemonic=\"F\"");
  EXPECT_NE(v[3].find("DsNattribute=4 DsNsubMenu=31 DsNmnemonic=\"d\""), std::string::npos) << v[3];
  run("change.menu.item.name", {lng(30), lng(11), str("Open...")});
  run("change.cascade.menu", {lng(20), lng(1), lng(32)});
  auto c = sent("ChangeSubObject");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NE(c[0].find("11 DsNparent=30 DsNname=\"Open...\""), std::string::npos) << c[0];
  EXPECT_NE(c[1].find("1 DsNparent=20 DsNsubMenu=32"), std::string::npos) << c[1];
}

TEST_F(MenuObj, PopupBarAndDestroy) {
  start(50);
  EXPECT_EQ(run("popup.menu", {lng(40), lng(60), lng(3), lng(4)}), 40);
  run("set.menu", {lng(41)});
  run("refresh.bar.menu", {lng(42)});
  run("destroy.bar", {lng(41)});
  auto v = sent("ChangeObject");
  // Three requests come from popup.menu, in the order window, position, state, and one each from
  // set.menu and refresh.bar.menu, which both change window 50.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_NE(v[0].find("object=40 DsNwindow=60"), std::string::npos) << v[0];
  EXPECT_NE(v[1].find("object=40 DsNx=3 DsNy=4"), std::string::npos) << v[1];
  EXPECT_NE(v[2].find("object=40 DsNsetState=1"), std::string::npos) << v[2];
  EXPECT_NE(v[3].find("object=50 DsNbarMenu=41"), std::string::npos) << v[3];
  EXPECT_NE(v[4].find("object=50 DsNbarMenu=42"), std::string::npos) << v[4];
  EXPECT_EQ(sent("DestroyObject").size(), 1u);
}

TEST_F(MenuObj, LoadMenuBuildsTheBarFromTheFile) {
  write_file("lib/mainm2", "# the sample\nmenu\tMain\npopup\tFile\t1\nmenuitem\tOpen\t11,O\nmenuitem\tQuit\t19\n");
  start(50);
  // The trailing blanks are dropped and a "2" is appended, which leads to the file lib/mainm2
  // written above.
  const int32_t bar = run("load.menu", {str("mainm   ")});
  ASSERT_NE(bar, 0);
  auto objs = sent("CreateObject");
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_NE(objs[0].find("DsNobjectType=6 DsNparent=50"), std::string::npos) << objs[0];
  EXPECT_NE(objs[1].find("DsNobjectType=8 DsNparent=" + std::to_string(bar)), std::string::npos) << objs[1];
  auto subs = sent("CreateSubObject");
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_NE(subs[0].find("object=1 DsNparent=" + std::to_string(bar) + " DsNobjectType=9 DsNname=\"File\""),
            std::string::npos)
      << subs[0];
  // The pulldown gets the id right after the bar's, and its buttons have it as parent. The number
  // in the file serves as both the button's object id and its return value.
  EXPECT_NE(subs[1].find("object=11 DsNparent=" + std::to_string(bar + 1) +
                         " DsNobjectType=14 DsNreturnValue=11 DsNname=\"Open\" DsNattribute=0 DsNmnemonic=\"O\""),
            std::string::npos)
      << subs[1];
  EXPECT_NE(subs[2].find("DsNmnemonic=\"Q\""), std::string::npos) << subs[2];
}

TEST_F(MenuObj, MissingAndRefusedMenuFilesOpenNothing) {
  // This file exists where "lib/../secret2" points, so a result of 0 for that row shows the name
  // was refused and not just missing.
  write_file("secret2", "menu\tSecret\n");
  start(50);
  struct row {
    const char* name;
    const char* shown;  // the path in the message
  };
  const row rows[] = {
      {"nosuch", "/lib/nosuch2"},
      {"../secret", "lib/../secret2"},
      {"a/b", "lib/a/b2"},
      {".hidden", "lib/.hidden2"},
      {"x;lib/mainm", "lib/x;lib/mainm2"},
  };
  for (const row& r : rows) {
    // Cleared for each row, so that the count of one message below belongs to this name alone.
    messages.clear();
    EXPECT_EQ(run("load.menu", {str(r.name)}), 0) << r.name;
    ASSERT_EQ(messages.size(), 1u) << r.name;
    // rfind with position 0 can match at the start of the text only, which makes this a test for
    // the prefix.
    EXPECT_EQ(messages[0].rfind("3:Open on ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(std::string(r.shown) + " failed\n"), std::string::npos) << messages[0];
  }
  EXPECT_TRUE(sent("CreateObject").empty());
}

TEST_F(MenuObj, GetCascadeMenuRunsTwiceAtOnceThenGivesUpItsSlice) {
  // The hold line keeps dsrv from answering GetSubObject, so the call stays waiting for as many
  // runs as the loop below makes.
  start(50, "ack\nhold GetSubObject\n");
  const int32_t bar = run("create.menu", {lng(6), lng(0)});
  run("create.cascade.button", {lng(bar), lng(1), lng(0), str("File"), lng(30), lng(0)});
  // Called by hand and not through run(), which would loop on CPU_ENTRY by itself and hide the
  // ticks left after each single run.
  builtin_fn fn = builtin_lookup("get.cascade.menu");
  ASSERT_TRUE(fn);
  std::vector<int32_t> ticks;
  symbol* a0 = lng(bar);
  symbol* a1 = lng(1);
  for (int i = 0; i < 4; i++) {
    stack[0] = symbol_stack_entry{a0, nullptr, {}};
    stack[1] = symbol_stack_entry{a1, nullptr, {}};
    cpu.sym_top = stack.data();
    cpu.ticks = 100;
    cpu.flags &= ~CPU_ENTRY;
    fn(2);
    ASSERT_TRUE(cpu.flags & CPU_ENTRY) << "run " << i << " waits";
    ticks.push_back(cpu.ticks);
    pump();
  }
  // Each run starts with 100 ticks. Runs 0 and 1 leave them alone; runs 2 and 3 set them to 0,
  // which ends the process's slice.
  EXPECT_EQ(ticks, (std::vector<int32_t>{100, 100, 0, 0})) << "two runs keep the slice, then it is given up";
  EXPECT_EQ(sent("GetSubObject").size(), 1u) << "one request for all the runs";
  EXPECT_NE(sent("GetSubObject")[0].find("object=1 DsNparent=" + std::to_string(bar) + " DsNsubMenu=0"), std::string::npos);
  // The answer goes out; the waiting call takes it on its next run.
  dsrv_line release;
  // A screen step built by hand, the counterpart of the script's hold line.
  release.op = DSRV_SCREEN;
  release.args = {"release"};
  ASSERT_EQ(dsrv_screen_step(srv.session, release), 1);
  pump();
  // run() clears CPU_ENTRY but leaves the other re-entry flags of the waiting runs, so this call
  // goes on with the request already sent. 30 is the sub-menu the button was created with.
  EXPECT_EQ(run("get.cascade.menu", {a0, a1}), 30) << "the stored sub-menu";
  EXPECT_FALSE(cpu.flags & (RE_ENTRY | DS_RETRY));
  EXPECT_EQ(sent("GetSubObject").size(), 1u) << "still the one request";
  EXPECT_EQ(run("get.cascade.menu", {lng(bar), lng(9)}), 0) << "an unknown button: a reply error";
}

}  // namespace
}  // namespace linktest

namespace linktest {
namespace {

TEST_F(MenuObj, AMenuPickReachesTheWindowsGroup) {
  write_file("lib/mainm2", "menu\tMain\npopup\tFile\t1\nmenuitem\tOpen\t11,O\nmenuitem\tQuit\t19\n");
  // The 11 in the script is the window's id, asserted below; that the item Open also has the
  // number 11 is a coincidence. The process starts without a main window, since the real one is
  // opened next.
  start(0, "ack\nmenu-pick 11 File \"Quit\"\n");
  const int32_t window = open_mwindow("menus", nullptr);
  ASSERT_EQ(window, 11);
  // Set by hand once the window exists; with the 0 from start() load.menu would create nothing.
  ds_of(proc)->ids[2] = uint32_t(window);
  const int32_t bar = run("load.menu", {str("mainm")});
  ASSERT_NE(bar, 0);
  pump();
  EXPECT_EQ(DsReadInput(), 4) << "an event came";
  auto events = group_events(0);  // the window's DsNprocessGroup
  ASSERT_EQ(events.size(), 1u) << joined(transcript());
  EXPECT_EQ(events[0][0], DsEmenuSelect);
  EXPECT_EQ(events[0][2], bar + 1) << "the pulldown that holds the button";
  // The event carries the picked item's return value, 19 for Quit in the menu file.
  EXPECT_EQ(events[0][3], 19);
  EXPECT_EQ(finish(), 0) << srv.session.failure;
}

}  // namespace
}  // namespace linktest
