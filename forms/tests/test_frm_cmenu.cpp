// Character-window menus: chains read from assembled menu files, steered
// with menu.control by a real process against dsrv in process, checked on
// the process's menu records and on dsrv's grid.
#include <deque>
#include <fstream>

#include "forms/frm.h"
#include "forms/frm_cmenu.h"
#include "general/lib/al_1/al_path.h"
#include "forms/tests/arg_symbols.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "tools/formasm/formasm.h"

namespace linktest {
namespace {

// Menu n of a chain: a title, "<-" and "->" texts, three items: two on
// row 2, one under the first. All of one geometry with box type 1 unless
// `own` gives each its own size.
std::string menu_text(int n, bool own = false) {
  // For `own` the height is 6 + n, so menu 2 gets 8 rows where the plain menus have 7; the tests
  // rely on this to get a window for each menu.
  std::string t = "menu file\nsize " + std::to_string(own ? 6 + n : 7) + " 39\nposition 0 1 2\n";
  t += "header descr=Menu ftype=0 rbox=1 tbox=" + std::string(own ? "0" : "1") +
       " cfba=7 coba=0 cosa=4 cfbn=3 cobn=0 cosn=0\n";
  t += "text 2 1 1 \"Menu " + std::to_string(n) + "\"\n";
  // The arrows are hot spots. "->" begins ten characters after column 1, a distance the position
  // test counts on.
  t += "text 1 6 0 \"<-  more  ->\"\n";
  // Item numbers are the menu's number followed by 1, 2 or 3, so a number also tells its menu: 23
  // is the third item of menu 2.
  t += "field row=2 col=2 number=" + std::to_string(n) + "1 label=Open kind=p action_a=oprog" + std::to_string(n) +
       " action_extra=x" + std::to_string(n) + " menu_type=3 attr=0 color=7\n";
  t += "field row=2 col=20 number=" + std::to_string(n) + "2 label=Save kind=s action_a=tsave\n";
  t += "field row=4 col=2 number=" + std::to_string(n) + "3 label=Sub kind=m action_menu=mnusub1\n";
  t += "choice row=5 col=3\n";
  return t;
}

// The object does nothing but loop, so the process leaves the menus alone and does not end by
// itself during a test.
const char* k_program =
    ".object\n"
    ".function main\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

// Calls menu.control in place of the interpreter. A test first runs start, which spawns a process
// and switches to it, since the menu records are reached through proc; mc then lays the arguments
// out on the fixture's own stack. Results are checked in two places: the process's frm_menu
// records, and the rows of the window in dsrv's model.
struct CMenu : LinkTest, arg_symbols {
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    builtin_install_list(frm_cmenu_builtins);
    // Names with the prefix m are looked up under menus, and the line for them stands before the
    // one that sends everything else to objs.
    std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "m:${ZRE}/menus\n*:${ZRE}/objs\n";
    make("ottmnushow", k_program);
    // A chain ends at the first number without a file: mnuabc has three menus, mnuquad four and
    // mnusub one.
    for (int n = 1; n <= 3; n++) put_menu("mnuabc" + std::to_string(n), menu_text(n));
    for (int n = 1; n <= 4; n++) put_menu("mnuquad" + std::to_string(n), menu_text(n, true));
    put_menu("mnusub1", menu_text(1, true));
  }
  static void put_menu(const std::string& name, const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(formasm_build(text, &bytes, &error)) << error;
    // The name is split into a directory and a file, with the language 2 at the end of both:
    // mnuabc1 becomes menus/mnuabc2/mabc12.
    write_file("menus/" + name.substr(0, 6) + "2/" + name.substr(0, 1) + name.substr(3) + "2",
               std::string(bytes.begin(), bytes.end()));
  }
  process_record* proc = nullptr;
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(16);

  void SetUp() override {
    LinkTest::SetUp();
    // Starts the test without menu state from an earlier one.
    frm_cmenu_reset();
  }
  void start() {
    start_link("ack\n", false, true);
    if (HasFatalFailure()) return;
    proc = spawn("ottmnushow");
    ASSERT_TRUE(proc);
    switch_to_process(proc);
  }
  // A text in 300 bytes, sized to the text (an empty one: the whole room).
  symbol* str(const std::string& t, int32_t room = 300) {
    // The built-in sees the text's own size: "mnuabc1" has size 7 in its 300 bytes. An empty text
    // keeps the whole room as its size and so can serve as an output argument.
    symbol* s = arg_symbols::str(t, room);
    if (!t.empty() && t.size() < size_t(room)) s->size = int32_t(t.size());
    return s;
  }
  static std::string text_of(const symbol* s) {
    std::string v(s->value.s, size_t(s->size));
    // The set is built with an explicit length because the NUL would otherwise end it. For a value
    // of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole text is erased.
    v.erase(v.find_last_not_of(std::string(" \0", 2)) + 1);
    return v;
  }
  int32_t mc(std::vector<symbol*> args) {
    builtin_fn fn = builtin_lookup("menu.control");
    EXPECT_TRUE(fn);
    // Slot 0 holds the code on entry and the result on return. The caller's sym_top is put back
    // afterwards, and pump lets dsrv handle the requests before a test looks at its grid.
    for (size_t i = 0; i < args.size(); i++) stack[i] = symbol_stack_entry{args[i], nullptr, {}};
    symbol_stack_entry* saved = cpu.sym_top;
    cpu.sym_top = stack.data();
    fn(int(args.size()));
    int32_t r = cpu.sym_top[0].sym ? cpu.sym_top[0].sym->value.l : 0;
    cpu.sym_top = saved;
    pump();
    return r;
  }
  int32_t code(int32_t c) { return mc({lng(c)}); }
  frm_menu* menu() { return static_cast<frm_menu*>(frm_block_make(proc)->char_menu); }
  std::string item() { return menu() && menu()->current ? menu()->current->label : "-"; }
  dsrv_screen& screen() { return srv.session.model.screen; }
  std::vector<std::string> rows(uint32_t window) {
    pump();
    dsrv_cwindow* w = dsrv_find_cwindow(screen(), int32_t(window));
    EXPECT_TRUE(w);
    if (!w) return {};
    std::vector<std::string> r = dsrv_cells_text(dsrv_cw_cells(screen(), *w), w->columns);
    for (auto& s : r) s.erase(s.find_last_not_of(' ') + 1);
    return r;
  }
};

TEST_F(CMenu, AChainOfOneGeometryShareAWindow) {
  start();
  // Code 19 opens a chain: the digit at the end picks the menu to start with, and the rest names
  // the chain and becomes the session code.
  ASSERT_EQ(mc({lng(19), str("mnuabc1")}), 1) << joined(messages);
  ASSERT_TRUE(menu());
  EXPECT_STREQ(menu()->name, "mnuabc1");
  EXPECT_STREQ(proc->session, "mnuabc");
  frm_menu* first = menu();
  ASSERT_TRUE(first->next && first->next->next);
  EXPECT_EQ(first->next->next->next, nullptr) << "three menus read, the fourth is missing";
  for (frm_menu* m = first; m; m = m->next) {
    EXPECT_EQ(m->form.window, first->form.window);
    EXPECT_TRUE(m->menu_flags & FRM_MENU_SHARED);
  }
  EXPECT_EQ(first->menu_flags & (FRM_MENU_HAS_PREV | FRM_MENU_HAS_NEXT), FRM_MENU_HAS_NEXT);
  EXPECT_EQ(frm_block_make(proc)->char_menu_window, int32_t(first->form.window));
  auto before = rows(first->form.window);
  ASSERT_GT(before.size(), 3u);
  EXPECT_NE(before[1].find("Menu 1"), std::string::npos) << before[1];
  EXPECT_NE(before[2].find("11"), std::string::npos) << "numbers in front of the labels: " << before[2];
  EXPECT_NE(before[2].find("Open"), std::string::npos) << before[2];
  // Code 11 goes to the next menu. The window stays the same, so its rows must now show the other
  // menu's title and item numbers.
  EXPECT_EQ(code(11), 1);
  EXPECT_EQ(menu()->number, 2);
  auto after = rows(first->form.window);
  EXPECT_NE(after[1].find("Menu 2"), std::string::npos) << "the shared window is redrawn: " << after[1];
  EXPECT_NE(after[2].find("21"), std::string::npos) << after[2];
  EXPECT_EQ(code(24), 1);
}

TEST_F(CMenu, StartDigitZeroPicksTheMiddleMenu) {
  start();
  ASSERT_EQ(mc({lng(19), str("mnuquad0")}), 1);
  EXPECT_EQ(menu()->number, 2) << "(4 + 1) / 2";
  frm_menu* first = menu()->prev;
  ASSERT_TRUE(first);
  EXPECT_NE(first->form.window, menu()->form.window) << "different geometry: a window each";
  EXPECT_FALSE(menu()->menu_flags & FRM_MENU_SHARED);
  symbol* at = lng();
  symbol* len = lng();
  // With two more arguments code 24 gives the current menu's place and the chain's length, here 2
  // of 4.
  EXPECT_EQ(mc({lng(24), at, len}), 1);
  EXPECT_EQ(at->value.l, 2);
  EXPECT_EQ(len->value.l, 4);
  // Code 14 finds the middle by another sum than the digit 0 does: 4 / 2 = 2 steps from menu 1 end
  // at menu 3, not 2.
  EXPECT_EQ(code(14), 1);
  EXPECT_EQ(menu()->number, 3) << "from the first, 4 / 2 steps";
  // Codes 9 and 10 go to the first and the last menu, code 12 to the previous one; at the first
  // menu code 12 still returns 1.
  EXPECT_EQ(code(9), 1);
  EXPECT_EQ(menu()->number, 1);
  EXPECT_EQ(code(12), 1);
  EXPECT_EQ(menu()->number, 1) << "no previous one: it stays";
  EXPECT_EQ(code(10), 1);
  EXPECT_EQ(menu()->number, 4);
  // The third argument chooses how the second is read: 2 takes it as a menu number, 1 as a window.
  EXPECT_EQ(mc({lng(17), lng(2), lng(2)}), 1);
  EXPECT_EQ(menu()->number, 2) << "by number";
  EXPECT_EQ(mc({lng(17), lng(int32_t(first->form.window)), lng(1)}), 1);
  EXPECT_EQ(menu(), first) << "by window";
}

TEST_F(CMenu, MovingBetweenItemsWrapsAndSwitchesMenus) {
  start();
  ASSERT_EQ(mc({lng(19), str("mnuabc1")}), 1);
  struct step {
    int32_t code;
    int menu;
    const char* item;
  };
  const step steps[] = {
      {1, 1, "Save"},  // leftmost on the first menu: wraps to the row's far end
      {1, 1, "Open"},  // left
      {2, 1, "Save"},  // right
      {2, 2, "Open"},  // at the row's end: the next menu (its current item)
      {1, 1, "Save"},  // leftmost with a previous menu: that menu, at its current item
      {1, 1, "Open"},
      {3, 1, "Sub"},   // down
      {3, 1, "Open"},  // down from the bottom wraps to the top
      {4, 1, "Sub"},   // up from the top wraps to the bottom
      {5, 1, "Open"},  // after the last item the first
      {5, 1, "Save"},
  };
  // The steps build on each other, starting from Open on menu 1, so their order matters. A menu
  // keeps its current item while another one is current: menu 1 was left at Save, and the fifth
  // step comes back to it there.
  for (const step& s : steps) {
    EXPECT_EQ(code(s.code), 1) << s.code;
    EXPECT_EQ(menu()->number, s.menu) << "code " << s.code << " to " << s.item;
    EXPECT_EQ(item(), s.item) << "code " << s.code;
  }
  EXPECT_EQ(mc({lng(16), lng(99)}), -1) << "no item with that number";
  EXPECT_EQ(item(), "Save") << "and nothing changed";
  // Code 16 goes straight to an item by its number.
  EXPECT_EQ(mc({lng(16), lng(13)}), 1);
  EXPECT_EQ(item(), "Sub");
}

TEST_F(CMenu, ActionsNamesAndPositions) {
  start();
  ASSERT_EQ(mc({lng(19), str("mnuabc1")}), 1);
  symbol* kind = lng();
  symbol* action = str("", 40);
  symbol* label = str("", 300);
  symbol* extra = str("", 40);
  // Cleared so that the 3 below can only come from the call.
  proc->zoom_mode = 0;
  EXPECT_EQ(mc({lng(13), kind, action, label, extra}), 1);
  EXPECT_EQ(kind->value.l, 1);
  EXPECT_EQ(text_of(action), "oprog1");
  EXPECT_EQ(text_of(label), "Open");
  EXPECT_EQ(text_of(extra), "x1");
  EXPECT_EQ(proc->zoom_mode, 3) << "the item's menu type";
  // Item 13 is of kind m: the kind becomes 3, and the action argument gets the name from
  // action_menu, where item 11 gave its action_a.
  mc({lng(16), lng(13)});
  EXPECT_EQ(mc({lng(13), kind, action, label, extra}), 1);
  EXPECT_EQ(kind->value.l, 3);
  EXPECT_EQ(text_of(action), "mnusub1");
  symbol* name = str("", 20);
  EXPECT_EQ(mc({lng(22), name}), 1);
  EXPECT_EQ(text_of(name), "mnuabc1");
  symbol* col = lng();
  symbol* row = lng();
  symbol* width = lng();
  symbol* number = lng();
  // Code 23 tells where the current item stands: the file's row 4 and column 2 come back as 6 and
  // 4.
  EXPECT_EQ(mc({lng(23), col, row, width, number}), 1);
  EXPECT_EQ(col->value.l, 4);
  EXPECT_EQ(row->value.l, 6);
  EXPECT_EQ(width->value.l, 2) << "an item number of 10 or more";
  EXPECT_EQ(number->value.l, 13);
  // Over "->" (text "<-  more  ->" at column 1 of row 6): the next menu.
  const int32_t window = int32_t(menu()->form.window);
  symbol* out[4] = {lng(), lng(), lng(), lng()};
  // Code 15 looks up a position and fills four outputs: item number, window, levels up and the
  // menu a hot spot leads to. Positions are given one higher than in the menu file: column 1 plus
  // 10 characters to "->" is 11, passed as 12, and row 6 is passed as 7.
  EXPECT_EQ(mc({lng(15), lng(window), lng(1 + 10 + 1), lng(7), out[0], out[1], out[2], out[3]}), 1);
  EXPECT_EQ(out[0]->value.l, 0) << "no item there";
  EXPECT_EQ(out[1]->value.l, -1) << "the current menu's own window";
  EXPECT_EQ(out[2]->value.l, 0);
  EXPECT_EQ(out[3]->value.l, 2) << "the hot spot of \"->\" leads to menu 2";
  EXPECT_EQ(mc({lng(15), lng(window), lng(3 + 4 + 1), lng(3), out[0], out[1], out[2], out[3]}), 1);
  EXPECT_EQ(out[0]->value.l, 11) << "over the label of item 11";
  EXPECT_EQ(out[3]->value.l, -1);
  EXPECT_EQ(mc({lng(15), lng(999), lng(1), lng(1), out[0], out[1], out[2], out[3]}), 1);
  EXPECT_EQ(out[1]->value.l, -1) << "no menu has that window";
}

TEST_F(CMenu, ClosingReturnsToTheParentWithItsSessionCode) {
  start();
  EXPECT_EQ(code(1), -1) << "without a current menu only code 19 counts";
  ASSERT_EQ(mc({lng(19), str("mnuabc1")}), 1);
  frm_menu* parent = menu();
  // Opening a chain while another is open makes the menu that was current its parent.
  ASSERT_EQ(mc({lng(19), str("mnusub1")}), 1);
  EXPECT_STREQ(proc->session, "mnusub");
  EXPECT_EQ(menu()->parent, parent);
  // Code 21 closes the chain. The parent's session code comes back with its digit, mnuabc1,
  // although opening that chain had set mnuabc.
  EXPECT_EQ(code(21), 1);
  EXPECT_EQ(menu(), parent);
  EXPECT_STREQ(proc->session, "mnuabc1");
  // The chain is closed even though the result is -1, as the null menu shows.
  EXPECT_EQ(code(21), -1) << "no parent";
  EXPECT_EQ(menu(), nullptr);
  // The session code opens a chain when the argument is empty.
  std::snprintf(proc->session, sizeof proc->session, "mnuabc2");
  EXPECT_EQ(mc({lng(19), str("", 10)}), 1);
  EXPECT_EQ(menu()->number, 2);
}

TEST_F(CMenu, CodesFromOutsideThatOpenNothing) {
  start();
  // The codes are too long (129 and 16 characters), contain path characters, begin with a dot or
  // lack the digit. The last one, nosuch1, is well formed and merely has no file, so the check of
  // the message text below leaves it out.
  const std::string bad[] = {std::string(129, 'a'), std::string(15, 'a') + "1", "../mnuabc1", "mnu/abc1",
                             ".mnuabc1",            "mnuabc",                   "nosuch1"};
  for (const std::string& c : bad) {
    messages.clear();
    EXPECT_EQ(mc({lng(19), str(c, 200)}), -1) << c;
    EXPECT_EQ(menu(), nullptr) << c;
    ASSERT_FALSE(messages.empty()) << c;
    if (c != "nosuch1") {
      EXPECT_EQ(messages[0].rfind("3:Error 22 when opening '", 0), 0u) << messages[0];
    }
  }
}

}  // namespace
}  // namespace linktest

namespace linktest {
namespace {

TEST_F(CMenu, CodesSixToEightStopTheProcess) {
  start();
  const char* texts[] = {"mnu_control : not impl MNU_EXECUTE_CHOICE\n",
                         "mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n", "mnu_control :not impl MNU_FIND_ITEM\n"};
  for (int c = 6; c <= 8; c++) {
    // A new chain for each round, since the round before drops its menu by hand at the end.
    ASSERT_EQ(mc({lng(19), str("mnuabc1")}), 1);
    vmtest::fatals.clear();
    mc({lng(c)});
    ASSERT_EQ(vmtest::fatals.size(), 1u) << c;
    // The texts start at code 6, so code 7 is compared with texts[1].
    EXPECT_NE(vmtest::fatals[0].find(texts[c - 6]), std::string::npos) << vmtest::fatals[0];
    frm_block_make(proc)->char_menu = nullptr;
    // The exit flag is taken back by hand so that the next round can run in the same process.
    cpu.flags &= ~uint32_t(CPU_EXIT);
  }
}

}  // namespace
}  // namespace linktest

namespace linktest {
namespace {

TEST_F(CMenu, PositionLookUpClimbsToTheParentChains) {
  start();
  ASSERT_EQ(mc({lng(19), str("mnuquad0")}), 1);
  frm_menu* first = menu()->prev;
  ASSERT_TRUE(first);
  const int32_t window = int32_t(first->form.window);
  symbol* out[4] = {lng(), lng(), lng(), lng()};
  // The same four symbols serve all the calls, so an expected 0 or -1 must have been written by
  // the call itself and not be left from the one before.
  auto look = [&](int32_t w, int32_t x, int32_t y) {
    EXPECT_EQ(mc({lng(15), lng(w), lng(x), lng(y), out[0], out[1], out[2], out[3]}), 1);
    return std::vector<int32_t>{out[0]->value.l, out[1]->value.l, out[2]->value.l, out[3]->value.l};
  };
  // Menu 2 is current and the window is menu 1's, so the window's number is returned instead of
  // -1, with 0 levels up.
  EXPECT_EQ(look(window, 8, 3), (std::vector<int32_t>{11, window, 0, -1})) << "another menu of the chain";
  ASSERT_EQ(mc({lng(19), str("mnusub1")}), 1);
  // The menu of mnusub1 is now current, so menu 1 is found in the parent's chain and the third
  // value becomes 1.
  EXPECT_EQ(look(window, 8, 3), (std::vector<int32_t>{11, window, 1, -1})) << "one level up";
  EXPECT_EQ(look(999, 8, 3), (std::vector<int32_t>{0, -1, 0, -1})) << "no menu has the window";
}

}  // namespace
}  // namespace linktest
