// dsrv's screen: the $-string interpreter on a grid, views, stacking and
// composition, the screen dump's bytes, the answers from the model, and
// the screen's script lines over a link in process.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/tests/dsrv_test.h"
#include "peers/dsrv/dsrv_menu.h"
#include "peers/dsrv/dsrv_screen.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/tests/ds_test.h"

namespace {

// A request as dsrv decodes it: "NAME=VALUE" words in the script's forms.
dsrv_frame req(int32_t type, int32_t pid, int32_t object, const std::string& attrs = "") {
  dsrv_frame f;
  f.way = '>';
  f.cls = DS_CLASS_REQUEST;
  f.type = type;
  f.pid = pid;
  f.object = object;
  std::istringstream in(attrs);
  std::string word;
  while (in >> word) {
    size_t eq = word.find('=');
    int32_t id = ds_attribute_by_name(word.substr(0, eq).c_str());
    EXPECT_GT(id, 0) << word;
    dsrv_value v;
    std::string why;
    EXPECT_TRUE(dsrv_parse_value(id, word.substr(eq + 1), &v, &why)) << why;
    f.attributes.emplace_back(id, v);
  }
  return f;
}
dsrv_frame data_req(int32_t type, int32_t pid, int32_t object, const std::string& data) {
  dsrv_frame f = req(type, pid, object);
  dsrv_value v;
  v.type = DS_T_DATA;
  v.bytes = data;
  f.attributes.emplace_back(DsNdata, v);
  return f;
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Screen : ds_charset_suite {
  dsrv_screen sc;
  // Main window 11 of process 5 (group 7) and a window 12 of 4 rows and 10
  // columns at row 1, column 2.
  void SetUp() override {
    ds_charset_suite::SetUp();
    dsrv_screen_apply(sc, req(DS_CreateMainWindow, 5, 11, "DsNprocessGroup=7 DsNtitle=\"t\" DsNmode=1 DsNflags=0"));
    dsrv_screen_apply(sc, req(DS_CreateCWindow, 5, 12,
                              "DsNparent=11 DsNtype=1 DsNcolumn=2 DsNrow=1 DsNcolumns=10 DsNrows=4 "
                              "DsNforeground=7 DsNbackground=0"));
  }
  void TearDown() override { dsrv_screen_close(sc); }
  dsrv_cwindow& w(int32_t id = 12) { return *dsrv_find_cwindow(sc, id); }
  void write(const std::string& data, int32_t id = 12) { dsrv_screen_apply(sc, data_req(DS_PrintPrimitive, 5, id, data)); }
  std::vector<std::string> rows(int32_t id = 12) {
    std::vector<std::string> r = dsrv_cells_text(dsrv_cw_cells(sc, w(id)), w(id).columns);
    for (auto& s : r) s = trim(s);
    return r;
  }
  std::vector<dsrv_attribute> answer(const dsrv_frame& f, int expect = 1) {
    std::vector<dsrv_attribute> a;
    EXPECT_EQ(dsrv_screen_answer(sc, f, &a), expect);
    return a;
  }
};

using rows4 = std::vector<std::string>;

// Every sequence of the interpreter on a 4 x 10 window, with its edges.
TEST_F(Screen, TerminalControlStringsMoveClearScrollAndEdit) {
  const std::string ESC = "\x1b";
  struct Case {
    const char* name;
    bool scroll;
    std::string data;
    rows4 rows;
    int32_t row, column;
  } cases[] = {
      {"text", true, "abc", {"abc", "", "", ""}, 0, 3},
      {"0x08 left", true, "abc\x08\x08X", {"aXc", "", "", ""}, 0, 2},
      {"0x08 stops at column 1", true, "\x08\x08" "a", {"a", "", "", ""}, 0, 1},
      {"0x0C right", true, "a\x0c\x0c" "b", {"a  b", "", "", ""}, 0, 4},
      {"0x0C stops at the last column", true, std::string(12, '\x0c') + "z", {"         z", "", "", ""}, 0, 9},
      {"0x0B up", true, "\n\nx\x0by", {"", " y", "x", ""}, 1, 2},
      {"0x0B stops at row 1", true, "\x0b\x0bq", {"q", "", "", ""}, 0, 1},
      {"0x0A to the next line's start", true, "ab\ncd", {"ab", "cd", "", ""}, 1, 2},
      {"0x0D to column 1", true, "abc\rX", {"Xbc", "", "", ""}, 0, 1},
      {"cp$ of (5, 0): row 0 as 1", true, ESC + "\x09\x05" + ESC + std::string("\x0b\x00", 2) + "Z",
       {"    Z", "", "", ""}, 0, 5},
      {"cp$ clamped", true, ESC + "\x09\xc8" + ESC + "\x0b\xc8", {"", "", "", ""}, 3, 9},
      {"tab$ of 5", true, "ab" + ESC + "\x14\x21\x26" "c", {"ab  c", "", "", ""}, 0, 5},
      {"tab$ of 70 clamped", true, ESC + "\x14\x22\x27" "c", {"         c", "", "", ""}, 0, 9},
      {"cs$ 0 clears all and homes", true, "ab\ncd" + ESC + "\x02" "h", {"h", "", "", ""}, 0, 1},
      {"cs$ 1 to the line's end", true, "abcdef\nxyz" + ESC + "\x09\x02" + ESC + "\x0b\x01" + ESC + "\x03",
       {"a", "xyz", "", ""}, 0, 1},
      {"cs$ 2 to the end", true, "abcdef\nxyz" + ESC + "\x09\x02" + ESC + "\x0b\x01" + ESC + "\x04",
       {"a", "", "", ""}, 0, 1},
      {"0x0A scrolls at the bottom", true, "1\n2\n3\n4\n5", {"2", "3", "4", "5"}, 3, 1},
      {"no scrolling: the last line again", false, "1\n2\n3\n4\n5", {"1", "2", "3", "5"}, 3, 1},
      {"a full line wraps", true, "0123456789AB", {"0123456789", "AB", "", ""}, 1, 2},
      {"the last cell does not scroll", true, "1\n2\n3\n" + ESC + "\x09\x0a" + ESC + "\x0b\x04" "X",
       {"1", "2", "3", "         X"}, 3, 9},
      {"delch$ 2", true, "abcdef" + ESC + "\x09\x02" + ESC + "\x1a\x02", {"adef", "", "", ""}, 0, 1},
      {"deleteln$ 1 (a count below 32)", true, "1\n2\n3" + ESC + "\x0b\x02" + ESC + "\x17\x01",
       {"1", "3", "", ""}, 1, 1},
      {"insertln$ and its text", true, "1\n2" + ESC + "\x0b\x02" + ESC + "\x18" "new", {"1", "new", "2", ""}, 1, 3},
      {"insch$", true, "abc" + ESC + "\x09\x02" + ESC + ESC + "XY" + ESC + "\x1c" "!",
       {"aXY!c", "", "", ""}, 0, 4},
      {"bc$ of 3 arguments", true, ESC + "\x16\x22\x23\x22" "hi" "x", {"", "", " hix", ""}, 2, 4},
      {"bc$ of 5 arguments", true, ESC + "\x17\x21\x21\x22\x21\x24" "ok", {"ok", "", "", ""}, 0, 2},
      {"bc$ cut by the end: dropped", true, ESC + "\x16\x22\x23\x29" "hi", {"", "", "", ""}, 0, 0},
      {"pp$ goes to the printer", true, ESC + "\x22\x23" "abc" "d", {"d", "", "", ""}, 0, 1},
      {"pc$ and pf$ take their byte", true, ESC + "\x13\x41" + ESC + "\x15\x42" "a", {"a", "", "", ""}, 0, 1},
      {"an unknown ESC byte is skipped", true, ESC + "\x7f" "a", {"a", "", "", ""}, 0, 1},
      {"ESC at the end", true, "a" + ESC, {"a", "", "", ""}, 0, 1},
      {"cp$ cut after its code", true, "a" + ESC + "\x09", {"a", "", "", ""}, 0, 1},
      {"a NUL and controls draw nothing", true, std::string("a\0\x01\x7f" "b", 5), {"ab", "", "", ""}, 0, 2},
      {"a four-byte character cut by the end", true, "a\x9b\x01", {"a", "", "", ""}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    w().scroll = c.scroll;
    write(c.data);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(w().cursor_row, c.row);
    EXPECT_EQ(w().cursor_column, c.column);
    if (std::string(c.name) == "pp$ goes to the printer") {
      EXPECT_EQ(sc.aux_text, "abc");
    }
    TearDown();
    sc = dsrv_screen{};
  }
}

TEST_F(Screen, AttributesColoursLinesAndSetsReachTheCells) {
  const std::string ESC = "\x1b";
  // sf$ 1 (bold), fg$ 1, bg$ 4, then sf$ 12 (reverse and underline), line
  // drawing 136, set 1.
  write(ESC + "\x21" + ESC + "\x31" + ESC + "\x3c" "a" + ESC + "\x2c" "b\x88\x8c" "c" + ESC + "\x20" "d");
  const dsrv_cell* a = dsrv_cw_cell(sc, w(), 0, 0);
  EXPECT_EQ(a->attr, DSRV_A_BOLD);
  EXPECT_EQ(a->fg, 1);
  EXPECT_EQ(a->bg, 4);
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 1)->attr, DSRV_A_REVERSE | DSRV_A_UNDERLINE);
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 2)->ch, uint32_t(DSRV_LD_HORIZONTAL));
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 3)->ch, uint32_t('c'));
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 3)->set, 1);
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 4)->attr, 0);
  // sf$ 2 alone (no length and text behind it) blinks; pp$ with its text
  // prints.
  write(ESC + "\x22");
  EXPECT_EQ(w().attr, DSRV_A_BLINK);
  EXPECT_TRUE(sc.aux_text.empty());
  // ChangeCWindow: attribute on, off, set; colours; area attributes.
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=17 DsNattribute=0x100"));
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=14 DsNattribute=0x800"));
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=15 DsNattribute=0x100"));
  EXPECT_EQ(w().attr, DSRV_A_UNDERLINE);
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=20 DsNrow=0 DsNcolumn=0 DsNcolumns=2 DsNmode=1 DsNattribute=0x200"));
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 1)->attr, DSRV_A_REVERSE | DSRV_A_UNDERLINE | DSRV_A_BLINK);
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=20 DsNrow=0 DsNcolumn=0 DsNcolumns=2 DsNmode=2 DsNattribute=0x200"));
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 1)->attr, DSRV_A_REVERSE | DSRV_A_UNDERLINE);
}

TEST_F(Screen, DoubleWidthCharactersTakeTwoCells) {
  ASSERT_EQ(TSSsetlocale("zh_TW.BIG5", nullptr), 0);
  const std::string wide = "\x9b\x03\xa4\x40";  // a BIG5 character of font 2
  ASSERT_EQ(dsrv_wc_width(0x9B03A440), 2);
  write("a" + wide + "b");
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 1)->ch, 0x9B03A440u);
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 2)->ch, DSRV_WIDE_TAIL);
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 3)->ch, uint32_t('b'));
  EXPECT_EQ(w().cursor_column, 4);
  // Over its right half, the left half becomes a blank.
  write("\x1b\x09\x03Z");
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 0, 1)->ch, uint32_t(' '));
  // One that does not fit the line's last column wraps whole.
  write("\x1b\x09\x0a" + wide);
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 1, 0)->ch, 0x9B03A440u);
  int32_t r, c;
  std::string dump = dsrv_screen_dump(sc, 5, 11, 12, &r, &c);
  EXPECT_EQ(dump.substr(0, 11), "a Zb      \n");
  EXPECT_EQ(dump.substr(11, 4), wide);
}

TEST_F(Screen, ViewsCompositionStackingAndTheDump) {
  write("abcdefghij\nklmnopqrst");
  // A sub window over columns 4-7 of row 2 of its context (main-window
  // row 2, column 5), and a frame window on the context's origin (1, 2).
  dsrv_screen_apply(sc, req(DS_CreateCWindow, 5, 13,
                            "DsNparent=11 DsNcontext=12 DsNtype=2 DsNcolumn=5 DsNrow=2 DsNcolumns=4 DsNrows=1"));
  dsrv_screen_apply(sc, req(DS_CreateCWindow, 5, 14,
                            "DsNparent=11 DsNcontext=12 DsNtype=3 DsNcolumn=20 DsNrow=5 DsNcolumns=3 DsNrows=2 "
                            "DsNy=0 DsNx=2"));
  EXPECT_EQ(rows(13), rows4{"nopq"});
  EXPECT_EQ(rows(14), (rows4{"cde", "mno"}));
  // Writing through a view writes the context.
  write("XY", 14);
  EXPECT_EQ(rows(12)[0], "abXYefghij");
  EXPECT_EQ(w(14).cursor_column, 2);
  EXPECT_EQ(w(12).cursor_row, 1);  // the context's own cursor stays
  // The main window shows them bottom to top; 21 names the topmost.
  EXPECT_EQ(dsrv_topmost_cwindow(sc, 11), 14);
  std::vector<dsrv_cell> all = dsrv_mw_compose(sc, sc.mwindows[11]);
  std::vector<std::string> text = dsrv_cells_text(all, 80);
  ASSERT_EQ(text.size(), 24u);
  EXPECT_EQ(trim(text[1]), "  abXYefghij");
  EXPECT_EQ(trim(text[5]), "                    XYe");
  // Raise 12 over 13, lower 14, unmap 12: the stack and the topmost follow.
  dsrv_screen_apply(sc, req(DS_ChangeWindow, 5, 12, "DsNtype=36"));
  dsrv_screen_apply(sc, req(DS_ChangeObject, 5, 14, "DsNsetState=5"));
  EXPECT_EQ(sc.mwindows[11].stack, (std::vector<int32_t>{14, 13, 12}));
  dsrv_screen_apply(sc, req(DS_ChangeWindow, 5, 12, "DsNtype=34"));
  EXPECT_EQ(dsrv_topmost_cwindow(sc, 11), 13);
  EXPECT_EQ(trim(dsrv_cells_text(dsrv_mw_compose(sc, sc.mwindows[11]), 80)[1]), "");
  dsrv_screen_apply(sc, req(DS_DestroyWindow, 5, 13));
  EXPECT_EQ(dsrv_topmost_cwindow(sc, 11), 14);
  EXPECT_EQ(sc.mwindows[11].stack, (std::vector<int32_t>{14, 12}));
}

// Keys go to the topmost mapped window with the cursor on, else to the
// topmost window, of the topmost main window, with its group.
TEST_F(Screen, KeysGoToTheCursorsWindowElseTheTopmost) {
  dsrv_screen_apply(sc, req(DS_CreateCWindow, 5, 13, "DsNparent=11 DsNtype=1 DsNcolumn=0 DsNrow=0 DsNcolumns=4 DsNrows=2"));
  struct step {
    const char* what;
    int32_t type, window;  // a ChangeCWindow or ChangeWindow sub-command, on window
    bool cwindow;
    int32_t want;
  } steps[] = {
      {"no cursor anywhere: the topmost", 0, 0, true, 13},
      {"the cursor on in the lower window", 8, 12, true, 12},
      {"the cursor on in both: the upper one", 8, 13, true, 13},
      {"the cursor off in the upper one", 7, 13, true, 12},
      {"the cursor's window unmapped", 34, 12, false, 13},
  };
  for (const step& st : steps) {
    if (st.type) dsrv_screen_apply(sc, req(st.cwindow ? DS_ChangeCWindow : DS_ChangeWindow, 5, st.window,
                                           "DsNtype=" + std::to_string(st.type)));
    int32_t group = -1;
    EXPECT_EQ(dsrv_key_window(sc, &group), st.want) << st.what;
    EXPECT_EQ(group, 7) << st.what;
  }
}

TEST_F(Screen, TheScreenDumpCarriesLineCodesAndSetChanges) {
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=25 DsNrows=3 DsNcolumns=4"));
  dsrv_screen_apply(sc, req(DS_DrawCPrim, 5, 12, "DsNtype=5 DsNx=0 DsNy=0 DsNwidth=4 DsNheight=3 DsNattribute=0"));
  write("\x1b\x09\x02\x1b\x0b\x02\x8c" "a");
  int32_t r, c;
  EXPECT_EQ(ds_hex(dsrv_screen_dump(sc, 5, 11, 12, &r, &c)), ds_hex("\x80\x88\x88\x81\n\x89\x8c" "a\x8b \x89\n\x82\x88\x88\x83"));
  EXPECT_EQ(r, 3);
  EXPECT_EQ(c, 4);
  // The whole main window: its rows and columns, the window at its place.
  std::string all = dsrv_screen_dump(sc, 5, 11, 0, &r, &c);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(c, 80);
  EXPECT_EQ(all.substr(81, 8), std::string("  \x80\x88\x88\x81  "));
  // Main window 0 is the requester's own.
  EXPECT_EQ(dsrv_screen_dump(sc, 5, 0, 0, &r, &c), all);
}

// A main window its creator links to another process and lets go stays on
// the screen for that process: its new windows go into it.
TEST_F(Screen, ALinkedMainWindowOutlivesItsCreatorsHold) {
  dsrv_model m;
  dsrv_apply(m, req(DS_CreateMainWindow, 0, 11, "DsNprocessGroup=0 DsNmode=1 DsNflags=1"));
  dsrv_apply(m, req(DS_LinkObject, 0, 11, "DsNprocess=1"));
  dsrv_apply(m, req(DS_DestroyWindow, 0, 11));
  ASSERT_EQ(m.screen.mwindows.count(11), 1u);
  dsrv_apply(m, req(DS_CreateCWindow, 1, 12, "DsNparent=0 DsNtype=1 DsNcolumns=5 DsNrows=2"));
  EXPECT_EQ(dsrv_find_cwindow(m.screen, 12)->mwindow, 11);
  EXPECT_EQ(m.screen.mwindows[11].stack, (std::vector<int32_t>{12}));
  // The last hold takes it.
  dsrv_apply(m, req(DS_DestroyWindow, 1, 11));
  EXPECT_EQ(m.screen.mwindows.count(11), 0u);
  dsrv_screen_close(m.screen);
}

// DrawCPrim 20, a form's box: the frame on the window's edge by its code
// feature, the texts inside kept, the cursor where it was; its attribute
// word gives the frame's colours (here red on the window's background),
// never attribute bits.
TEST_F(Screen, TheCodeFeatureDrawsTheWindowsFrame) {
  struct {
    int32_t code;
    rows4 rows;
  } cases[] = {
      {0, {"", " ab", "", ""}},
      {1, {"┌────────┐", "│ab      │", "│        │", "└────────┘"}},
      {42, {"**********", "*ab      *", "*        *", "**********"}},
      {256, {"", " ab", "", ""}},
  };
  for (const auto& c : cases) {
    dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=2 DsNrow=0 DsNcolumn=0 DsNrows=4 DsNcolumns=10"));
    dsrv_screen_apply(sc, req(DS_PrintString, 5, 12, "DsNx=1 DsNy=1 DsNattribute=0 DsNstring=\"ab\""));
    dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=9 DsNrow=2 DsNcolumn=3"));
    dsrv_screen_apply(sc, req(DS_DrawCPrim, 5, 12,
                              "DsNtype=20 DsNcodeFeature=" + std::to_string(c.code) + " DsNattribute=0x100"));
    EXPECT_EQ(rows(), c.rows) << c.code;
    const dsrv_cell* corner = dsrv_cw_cell(sc, w(), 3, 9);
    EXPECT_EQ(corner->attr, 0) << c.code;
    EXPECT_EQ(corner->fg, c.code == 1 || c.code == 42 ? 1 : w().fg) << c.code;
    EXPECT_EQ(corner->bg, w().bg) << c.code;
    EXPECT_EQ(w().cursor_row, 2);
    EXPECT_EQ(w().cursor_column, 3);
  }
}

// A form's or menu's colours: foreground in the low nibble, background in
// the high one, 0 the window's own. White on black (a form's 7 and 0) does
// not make the frame blink, bold or reverse.
TEST_F(Screen, TheFramesAttributeWordIsItsColours) {
  struct {
    int32_t word;
    uint8_t fg, bg;
  } cases[] = {{0x0700, 7, 0}, {0x3400, 4, 3}, {0x0000, 7, 0}, {0xF100, 1, 15}};
  for (const auto& c : cases) {
    dsrv_screen_apply(sc, req(DS_DrawCPrim, 5, 12, "DsNtype=20 DsNcodeFeature=1 DsNattribute=" + std::to_string(c.word)));
    for (const auto& [r, col] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{3, 5}}) {
      const dsrv_cell* cell = dsrv_cw_cell(sc, w(), r, col);
      EXPECT_EQ(cell->attr, 0) << c.word;
      EXPECT_EQ(cell->fg, c.fg) << c.word;
      EXPECT_EQ(cell->bg, c.bg) << c.word;
    }
  }
}

// Numbers from the peer far outside the window: boxes, clears and area
// attributes walk only the cells inside it, and places are clamped.
TEST_F(Screen, HugeNumbersStayInsideTheWindow) {
  dsrv_screen_apply(sc, req(DS_DrawCPrim, 5, 12, "DsNtype=5 DsNx=-5 DsNy=1 DsNwidth=2147483647 DsNheight=2147483647"));
  EXPECT_EQ(rows()[1], "──────────");
  write("\x1b\x0b\x04xyz");
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=2 DsNrow=3 DsNcolumn=-3 DsNrows=2147483647 DsNcolumns=2147483647"));
  EXPECT_EQ(rows(), (rows4{"", "──────────", "", ""}));
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=20 DsNrow=1 DsNcolumn=-5 DsNcolumns=2147483647 DsNmode=1 DsNattribute=0x400"));
  EXPECT_EQ(dsrv_cw_cell(sc, w(), 1, 9)->attr, DSRV_A_REVERSE);
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=24 DsNrow=2147483647 DsNcolumn=-2147483648"));
  EXPECT_EQ(w().row, 4 * DSRV_MAX_COLUMNS);
  EXPECT_EQ(w().column, -4 * DSRV_MAX_COLUMNS);
  EXPECT_EQ(trim(dsrv_cells_text(dsrv_mw_compose(sc, sc.mwindows[11]), 80)[0]), "");
  dsrv_screen_apply(sc, req(DS_ChangeCWindow, 5, 12, "DsNtype=25 DsNrows=100000 DsNcolumns=100000"));
  EXPECT_EQ(w().rows, DSRV_MAX_ROWS);
  EXPECT_EQ(w().columns, DSRV_MAX_COLUMNS);
}

TEST_F(Screen, MainWindowsTakeBothFormsOfRequest) {
  // Type 2: sub-commands of ChangeMainWindow.
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=42 DsNtitle=\"new\""));
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=43 DsNprocessGroup=9"));
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=38 DsNmode=1 DsNflags=4"));
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=25 DsNflags=0x90 DsNwidth=100 DsNheight=12"));
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=25 DsNflags=0x40 DsNwidth=0 DsNheight=50"));
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=45"));
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=1 DsNattribute=0"));
  dsrv_screen_apply(sc, req(DS_SetStatusField, 5, 11, "DsNfieldNumber=1 DsNstring=\"hello\""));
  dsrv_mwindow& m = sc.mwindows[11];
  EXPECT_EQ(m.title, "new");
  EXPECT_EQ(m.group, 9);
  EXPECT_EQ(m.flags, 4);
  EXPECT_EQ(m.columns, 100);  // flag 128: the current width, in characters
  EXPECT_EQ(m.min_rows, 12);  // flag 16: the minimum height
  EXPECT_EQ(m.max_rows, 50);
  EXPECT_FALSE(m.status_bar);
  EXPECT_FALSE(m.rebuild);
  EXPECT_EQ(m.status[1], "hello");
  // The object form: CreateObject of class 2 with its attributes, then
  // ChangeObject.
  dsrv_screen_apply(sc, req(DS_CreateObject, 6, 20, "DsNobjectType=2 DsNtitle=\"o\" DsNmode=2 DsNprocessGroup=3"));
  dsrv_screen_apply(sc, req(DS_ChangeObject, 6, 20, "DsNwidth=300 DsNminRows=5 DsNsetState=12"));
  EXPECT_EQ(sc.mwindows[20].width, 300);
  EXPECT_EQ(sc.mwindows[20].min_rows, 5);
  EXPECT_FALSE(sc.mwindows[20].rebuild);
  EXPECT_EQ(dsrv_topmost_mwindow(sc), 20);
  dsrv_screen_apply(sc, req(DS_ChangeObject, 5, 11, "DsNsetState=4"));
  EXPECT_EQ(dsrv_topmost_mwindow(sc), 11);
  // LinkObject makes a main window the new owner's own.
  dsrv_screen_apply(sc, req(DS_LinkObject, 5, 11, "DsNprocess=8"));
  dsrv_screen_apply(sc, req(DS_CreateCWindow, 8, 30, "DsNparent=0 DsNtype=1 DsNrows=2 DsNcolumns=2"));
  EXPECT_EQ(w(30).mwindow, 11);
  // Messages and bridge replies are recorded.
  dsrv_screen_apply(sc, req(DS_SendMessage, 5, 0, "DsNtype=2 DsNstring=\"50%%\""));
  dsrv_screen_apply(sc, req(DS_XmaReply, 5, 3, "DsNmode=1 DsNerror=1"));
  ASSERT_EQ(sc.messages.size(), 1u);
  EXPECT_EQ(sc.messages[0].level, 2);
  EXPECT_EQ(sc.messages[0].text, "50%%");
  ASSERT_EQ(sc.xma_replies.size(), 1u);
  EXPECT_EQ(sc.xma_replies[0].attributes.size(), 2u);
  // The process's end takes its windows.
  dsrv_screen_apply(sc, req(DS_DestroyProcess, 8, 0));
  EXPECT_EQ(dsrv_find_cwindow(sc, 30), nullptr);
}

std::string show(const std::vector<dsrv_attribute>& a) {
  dsrv_frame f;
  f.cls = 3;
  f.type = 0;
  f.attributes = a;
  std::string s = dsrv_format_frame(f);
  return s.substr(s.find("object=0") + 8);
}

// Golden answers of every query the model answers.
TEST_F(Screen, QueriesAreAnsweredFromTheModel) {
  dsrv_screen_apply(sc, req(DS_ChangeMainWindow, 5, 11, "DsNtype=25 DsNflags=0x90 DsNwidth=70 DsNheight=10"));
  write("hi");
  struct Case {
    dsrv_frame f;
    std::string answer;
  } cases[] = {
      {req(DS_GetMainWindow, 5, 11, "DsNtype=39"), " DsNmode=1 DsNflags=0"},
      {req(DS_GetMainWindow, 5, 11, "DsNtype=30 DsNflags=0x180"), " DsNwidth=70 DsNheight=24 DsNflags=384"},
      {req(DS_GetMainWindow, 5, 11, "DsNtype=30 DsNflags=0x18"), " DsNwidth=0 DsNheight=10 DsNflags=24"},
      {req(DS_GetMainWindow, 5, 11, "DsNtype=21"), " DsNobject=12"},
      {req(DS_GetMainWindow, 5, 0, "DsNtype=21"), " DsNobject=12"},
      {req(DS_GetMainWindow, 5, 11, "DsNtype=46"),
       " DsNlongArray=[1,0,0,7,24,70,10,0,0,0,640,384,0,0,0,0,0]"},
      {req(DS_GetWindow, 5, 12, "DsNtype=46"), " DsNlongArray=[11,2,1,10,4,0,0,0]"},
      {req(DS_GetCWindow, 5, 12, "DsNtype=11"), " DsNrow=0 DsNcolumn=2"},
      {req(DS_GetCWindow, 5, 12, "DsNtype=30"), " DsNrows=4 DsNcolumns=10"},
      {req(DS_GetObject, 5, 11, "DsNmode=0 DsNcolumns=0 DsNminRows=0 DsNwindow=0 DsNobjectType=0"),
       " DsNmode=1 DsNcolumns=70 DsNminRows=10 DsNwindow=12 DsNobjectType=2"},
      {req(DS_GetObject, 5, 12, "DsNparent=0 DsNobjectType=0 DsNrow=0 DsNcolumn=0 DsNrows=0 DsNcolumns=0 "
                                "DsNbackground=0 DsNeventMask=0"),
       " DsNparent=11 DsNobjectType=3 DsNrow=1 DsNcolumn=2 DsNrows=4 DsNcolumns=10 DsNbackground=0 DsNeventMask=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dsrv_format_frame(c.f));
    EXPECT_EQ(show(answer(c.f)), c.answer);
  }
  // The dump by both forms: the data, rows and columns.
  std::vector<dsrv_attribute> a = answer(req(DS_GetMainWindow, 5, 11, "DsNtype=23 DsNobject=12 DsNsize=100"));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].second.bytes.substr(0, 11), "hi        \n");
  EXPECT_EQ(a[1].second.number, 4);
  EXPECT_EQ(a[2].second.number, 10);
  a = answer(req(DS_GetObject, 5, 11, "DsNdata=\"\" DsNwindow=0"));
  EXPECT_EQ(a[1].second.number, 24);
  EXPECT_EQ(a[2].second.number, 70);
  // Errors: a window that does not exist, the aux printer without a file;
  // queries the model leaves to the script, and window info of what is no
  // character window, which the object store answers.
  answer(req(DS_GetMainWindow, 5, 99, "DsNtype=39"), -1);
  answer(req(DS_GetWindow, 5, 11, "DsNtype=46"), 0);
  answer(req(DS_GetCWindow, 5, 99, "DsNtype=11"), -1);
  answer(req(DS_PrintAux, 5, 11, "DsNtype=1"), -1);
  answer(req(DS_GetObject, 5, 99, "DsNmode=0"), 0);
  answer(req(DS_GetCWindow, 5, 12, "DsNtype=3"), 0);
}

TEST(DsrvKeys, NamesGiveTheRunTimesCodes) {
  struct Case {
    const char* name;
    int32_t code, modifier;
  } cases[] = {
      {"Down", 512, 0},   {"Up", 513, 0},     {"Left", 514, 0},     {"Right", 515, 0},  {"Home", 516, 0},
      {"End", 517, 0},    {"Insert", 554, 0}, {"Delete", 127, 0},   {"Return", 13, 0},  {"F1", 1024, 0},
      {"F10", 1033, 0},   {"f20", 1043, 0},   {"Shift-F1", 1044, 0}, {"Alt-x", 'x', 0x800}, {"Alt-F2", 1025, 0x800},
      {"^C", 3, 0},       {"a", 'a', 0},      {"F21", -1, 0},       {"Shift-x", -1, 0}, {"Nothing", -1, 0},
  };
  for (const Case& c : cases) {
    int32_t m = -1;
    EXPECT_EQ(dsrv_key_code(c.name, &m), c.code) << c.name;
    if (c.code >= 0) {
      EXPECT_EQ(m, c.modifier) << c.name;
    }
  }
}

// Typed characters become the run time's key codes: the set's byte or
// four-byte character, or in the UTF-8 mode the UTF-16 unit with 0x9A000000.
TEST_F(Screen, TypedCharactersGiveKeyCodesInBothModes) {
  dsrv_session s;
  EXPECT_EQ(dsrv_key_of_char(s, 'a'), 'a');
  EXPECT_EQ(dsrv_key_of_char(s, 0xE9), 0xE9);
  EXPECT_EQ(dsrv_key_of_char(s, 0x20AC), 0xA4);  // the euro sign of ISO-8859-15
  EXPECT_EQ(dsrv_key_of_char(s, 0x1F600), -1);   // beyond the BMP
  s.options.unicode = true;
  EXPECT_EQ(dsrv_key_of_char(s, 'a'), 'a');
  EXPECT_EQ(dsrv_key_of_char(s, 0xE9), int32_t(0x9A0000E9u));
  EXPECT_EQ(dsrv_key_of_char(s, 0x20AC), int32_t(0x9A0020ACu));
  s.options.unicode = false;
  ASSERT_EQ(TSSsetlocale("zh_TW.BIG5", nullptr), 0);
  EXPECT_EQ(uint32_t(dsrv_key_of_char(s, 0x4E00)) >> 24, 0x9Bu);  // a BIG5 character: four bytes
}

// The server's field editor: old text, type-ahead, editing keys, the
// maximum length, a four-byte character, and the key that ends it.
TEST_F(Screen, TheFieldEditorEditsAndEndsOnOtherKeys) {
  dsrv_screen_apply(sc, req(DS_FieldInput, 5, 12, "DsNrow=1 DsNcolumn=2 DsNoinp=\"abc\" DsNmaxl=6 "
                                                  "DsNdata=<00000202000000580000007F>"));
  dsrv_field& in = sc.field;
  ASSERT_TRUE(in.pending);
  EXPECT_EQ(in.typeahead, (std::vector<int32_t>{514, 'X', 127}));
  EXPECT_EQ(dsrv_field_open(in), -1);
  EXPECT_EQ(dsrv_field_text(in), "abX");  // left, X before c, c deleted
  struct Step {
    int32_t key, result;
    const char* text;
    size_t cursor;
  } steps[] = {
      {516, -1, "abX", 0},       {'1', -1, "1abX", 1},     {517, -1, "1abX", 4},   {8, -1, "1ab", 3},
      {515, -1, "1ab", 3},       {'d', -1, "1abd", 4},     {'e', -1, "1abde", 5},  {'f', -1, "1abdef", 6},
      {'g', -1, "1abdef", 6},    {514, -1, "1abdef", 5},   {127, -1, "1abde", 5},  {int32_t(0x9B03A440u), -1, "1abde\x9b\x03\xa4\x40", 6},
      {1024, 1024, "1abde\x9b\x03\xa4\x40", 6},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.key);
    EXPECT_EQ(dsrv_field_key(in, st.key), st.result);
    EXPECT_EQ(dsrv_field_text(in), st.text);
    EXPECT_EQ(in.cursor, st.cursor);
  }
  // A type-ahead key that ends the input ends it at once.
  dsrv_screen_apply(sc, req(DS_FieldInput, 5, 12, "DsNrow=0 DsNcolumn=0 DsNoinp=\"\" DsNdata=<000000410000000D00000042>"));
  EXPECT_EQ(dsrv_field_open(sc.field), 0) << "Return accepts the text";
  EXPECT_EQ(dsrv_field_text(sc.field), "A");
  EXPECT_EQ(dsrv_field_key(sc.field, 10), 0);
}

// ---- over a link in process ----

struct DsrvScreen : ds_charset_suite {
  dsrv_inproc srv;
  ds_state rt;
  void SetUp() override {
    ds_charset_suite::SetUp();
    ipc_io_reset();
    timer_init();
  }
  void TearDown() override {
    DsCloseStreams(rt);
    dsrv_inproc_stop(srv);
    ipc_io_reset();
  }
  int32_t server_type = 0;
  void start(const std::string& script, const std::string& aux = "", bool unicode = false) {
    dsrv_options o;
    o.server_type = server_type;
    o.script = script;
    o.unicode = unicode;
    o.answer = true;
    std::string why;
    srv.session.model.screen.aux_path = aux;
    ASSERT_TRUE(dsrv_inproc_start(srv, o, &why)) << why;
    rt.output = &ds_capture_output;
    ASSERT_EQ(DsConnect(rt, srv.argc(), srv.argv.data(), nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER,
                        ds_capture_callback, unicode, nullptr),
              1);
    ASSERT_EQ(DsReadAck(rt, nullptr, 0), 0);
    DsSendAck(rt);
    ASSERT_TRUE(dsrv_test_init_server(rt));
  }
  void pump() {
    DsFlush(rt);
    for (int i = 0; i < 8; i++) ipc_wait_input(0);
  }
  void send(const dsrv_frame& f) {
    DsStartRequest(rt, f.type, f.pid, f.object);
    for (const auto& [id, v] : f.attributes) {
      if (v.type == DS_T_STRING) DsSetAttribute(rt, id, v.bytes.c_str());
      else if (v.type == DS_T_DATA) DsSetAttribute(rt, id, v.bytes.data(), int32_t(v.bytes.size()));
      else DsSetAttribute(rt, id, v.number);
    }
    DsSendMessage(rt);
    DsFlush(rt);
  }
  // The next message: its class, type, pid, object and attributes (or the
  // event's words), as one line.
  std::string next() {
    for (int i = 0; i < 10; i++)
      if (DsWaitMessage(rt, 2'000'000)) break;
    if (DsReadMessageNumber(rt) != 1) return "nothing";
    int32_t cls = DsReadShort(rt);
    std::string s = std::to_string(cls);
    if (cls == DS_CLASS_EVENT) {
      int32_t type = DsReadShort(rt);
      s += " event " + std::to_string(type) + " target=" + std::to_string(DsReadLong(rt));
      if (type == DsEkeyPress) {
        s += " " + std::to_string(DsReadLong(rt));
        s += " " + std::to_string(DsReadLong(rt));
        s += " " + std::to_string(int16_t(DsReadShort(rt)));
      } else {
        s += " " + std::to_string(DsReadLong(rt));
        s += " " + std::to_string(int16_t(DsReadShort(rt)));
        s += " " + std::to_string(int16_t(DsReadShort(rt)));
        s += " " + std::to_string(DsReadLong(rt));
        s += " " + std::to_string(DsReadLong(rt));
        DsReadShort(rt);
        DsReadShort(rt);
      }
      return s;
    }
    int32_t type, pid, object, count;
    DsReadHeader(rt, &type, &pid, &object, &count);
    s += " " + (cls == DS_CLASS_EXT_EVENT ? "event " + std::to_string(type) : std::string(ds_message_name(type))) + " pid=" + std::to_string(pid) + " object=" + std::to_string(object);
    ds_attr_block rec{};
    for (int i = 0; i < count; i++) DsReadAttribute(rt, rec, rec.slots[i]);
    for (int i = 0; i < count; i++) {
      s += std::string(" ") + ds_attribute_name(rec.slots[i].id) + "=";
      int32_t t = ds_attribute_type(rec.slots[i].id);
      if (t == DS_T_STRING || t == DS_T_DATA)
        s += "\"" + std::string(static_cast<const char*>(rec.slots[i].ptr), size_t(rec.slots[i].length)) + "\"";
      else s += std::to_string(rec.slots[i].number);
    }
    DsResetAttrBlock(rec);
    return s;
  }
  void windows() {
    send(req(DS_CreateMainWindow, 5, 11, "DsNprocessGroup=7 DsNtitle=\"t\" DsNmode=1 DsNflags=0"));
    send(req(DS_CreateCWindow, 5, 12, "DsNparent=11 DsNtype=1 DsNcolumns=10 DsNrows=4"));
  }
};

TEST_F(DsrvScreen, RepliesOnTheWireAndAHeldQueryAnsweredOnRelease) {
  start("hold GetCWindow\nack\nexpect CreateMainWindow\nexpect CreateCWindow\nexpect PrintPrimitive\nrelease\n"
        "grid 12 1 \"ab\"\n");
  windows();
  send(req(DS_GetCWindow, 5, 12, "DsNtype=30"));
  pump();
  // Held: nothing comes until the write that the script waits for.
  EXPECT_EQ(srv.session.model.held.size(), 1u);
  send(data_req(DS_PrintPrimitive, 5, 12, "ab"));
  EXPECT_EQ(next(), "3 GetCWindow pid=5 object=12 DsNrows=4 DsNcolumns=10");
  send(req(DS_GetCWindow, 5, 12, "DsNtype=11"));
  EXPECT_EQ(next(), "3 GetCWindow pid=5 object=12 DsNrow=0 DsNcolumn=2");
  send(req(DS_GetCWindow, 5, 77, "DsNtype=11"));
  EXPECT_EQ(next(), "5 GetCWindow pid=5 object=77");
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

// A held query that the script expects is the script's to answer: here
// with a reply error, and the release sends nothing more for it.
TEST_F(DsrvScreen, AnExpectedHeldQueryIsTheScriptsToAnswer) {
  start("hold GetMainWindow\nack\nexpect CreateMainWindow\nexpect CreateCWindow\nexpect GetMainWindow\n"
        "reply-error\nrelease\n");
  windows();
  send(req(DS_GetMainWindow, 5, 11, "DsNtype=21"));
  EXPECT_EQ(next(), "5 GetMainWindow pid=5 object=11");
  pump();
  EXPECT_FALSE(DsWaitMessage(rt, 0));
  // Released: answered from the model again.
  send(req(DS_GetMainWindow, 5, 11, "DsNtype=21"));
  EXPECT_EQ(next(), "3 GetMainWindow pid=5 object=11 DsNobject=12");
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

TEST_F(DsrvScreen, FieldInputIsAnsweredByTheScriptOrOnceByACancel) {
  start("ack\nfield \"new\" key=1033\n");
  windows();
  send(req(DS_FieldInput, 5, 12, "DsNrow=1 DsNcolumn=2 DsNoinp=\"old\" DsNminl=0 DsNmaxl=10 DsNmaxbytes=10 "
                                 "DsNoptions=\"\" DsNdata=<0000006100000062>"));
  EXPECT_EQ(next(), "3 FieldInput pid=5 object=12 DsNoinp=\"new\" DsNreturnValue=1033");
  pump();
  // Another input, then its cancel: one answer with the text as it stands,
  // none for the cancel itself, none for a second cancel.
  send(req(DS_FieldInput, 5, 12, "DsNrow=1 DsNcolumn=2 DsNoinp=\"old\" DsNminl=0 DsNmaxl=10 DsNmaxbytes=10"));
  pump();
  ASSERT_TRUE(srv.session.model.screen.field.pending);
  EXPECT_EQ(srv.session.model.screen.field.text, "old");
  send(req(DS_FieldInput, 5, 12, "DsNrow=255 DsNcolumn=255 DsNoinp=\"\" DsNminl=0 DsNmaxl=0 DsNmaxbytes=0"));
  EXPECT_EQ(next(), "3 FieldInput pid=5 object=12 DsNoinp=\"old\" DsNreturnValue=0");
  send(req(DS_FieldInput, 5, 12, "DsNrow=255 DsNcolumn=255"));
  pump();
  EXPECT_FALSE(DsWaitMessage(rt, 0));
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

TEST_F(DsrvScreen, ACancelWithNoInputPendingReopensTheLastField) {
  // The run time refused the answer "bad" and cancels: the same field opens
  // again with that text, and the script's next field line answers it.
  start("ack\nfield \"bad\"\nfield \"good\" key=1025\n");
  windows();
  send(req(DS_FieldInput, 5, 12, "DsNrow=1 DsNcolumn=2 DsNoinp=\"old\" DsNminl=0 DsNmaxl=10 DsNmaxbytes=10"));
  EXPECT_EQ(next(), "3 FieldInput pid=5 object=12 DsNoinp=\"bad\" DsNreturnValue=0");
  send(req(DS_FieldInput, 5, 12, "DsNrow=255 DsNcolumn=255"));
  EXPECT_EQ(next(), "3 FieldInput pid=5 object=12 DsNoinp=\"good\" DsNreturnValue=1025");
  const dsrv_field& last = srv.session.model.screen.last_field;
  EXPECT_EQ((std::vector<int32_t>{last.row, last.column, last.maxl}), (std::vector<int32_t>{1, 2, 10}));
  // Another window's cancel reopens nothing.
  send(req(DS_FieldInput, 5, 13, "DsNrow=255 DsNcolumn=255"));
  pump();
  EXPECT_FALSE(srv.session.model.screen.field.pending);
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

TEST_F(DsrvScreen, KeysClicksAndBridgeRequestsGoOut) {
  start("ack\nexpect CreateMainWindow\nexpect CreateCWindow\npress Down F1 Alt-x\npress group=3 window=9 Shift-F1\n"
        "click row=2 column=5 button=1\nbridge pid=5 object=11 mode=3 context=4\n");
  windows();
  EXPECT_EQ(next(), "4 event 4 target=7 12 512 0");
  EXPECT_EQ(next(), "4 event 4 target=7 12 1024 0");
  EXPECT_EQ(next(), "4 event 4 target=7 12 120 2048");
  EXPECT_EQ(next(), "4 event 4 target=3 9 1044 0");
  EXPECT_EQ(next(), "4 event 1 target=7 12 5 2 1 0");
  EXPECT_EQ(next(), "10 event 36 pid=5 object=11 DsNmode=3 DsNcontext=4");
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

// The next event's words as the run time's reader decodes them: type,
// target and the fields of its layout.
std::string event_words(ds_state& rt) {
  for (int i = 0; i < 10; i++)
    if (DsWaitMessage(rt, 2'000'000)) break;
  if (DsReadMessageNumber(rt) != 1 || DsReadShort(rt) != DS_CLASS_EVENT) return "no event";
  int32_t ev[DS_EVENT_WORDS] = {};
  if (DsReadEvent(rt, ev) != 1) return "unreadable";
  const ds_event_layout* l = ds_event_layout_of(ev[0]);
  std::string s = std::to_string(ev[0]) + " target=" + std::to_string(ev[1]);
  for (int i = 0; l && i < l->count; i++) s += " " + std::to_string(ev[l->fields[i].word]);
  return s;
}

// A speed bar's buttons in the order they were made (not by id), a press
// by label and by number, and a resize; the presses wait for the text that
// the await line waits for.
TEST_F(DsrvScreen, SpeedBarButtonsAResizeAndAnAwaitedRow) {
  start("ack\nawait grid 12 0 \"ready\"\nbutton \"Continue\"\nbutton window=11 6\nresize columns=100 rows=30\n");
  windows();
  send(req(DS_CreateObject, 5, 20, "DsNobjectType=25 DsNparent=11 DsNattribute=0"));
  send(req(DS_CreateSubObject, 5, 6, "DsNparent=20 DsNobjectType=26 DsNname=\"Quit\" DsNreturnValue=6"));
  send(req(DS_CreateSubObject, 5, 1, "DsNparent=20 DsNobjectType=26 DsNname=\"Continue\" DsNreturnValue=1"));
  send(data_req(DS_PrintPrimitive, 5, 12, "not yet"));
  pump();
  EXPECT_FALSE(DsWaitMessage(rt, 0)) << "the presses must wait for the awaited row";
  const dsrv_bar_drawing d = dsrv_bar_draw(srv.session.model, 11);
  EXPECT_EQ(d.text, " Quit  Continue ");
  ASSERT_EQ(d.spans.size(), 2u);
  EXPECT_EQ(d.spans[1], (std::pair<size_t, size_t>{7, 15}));
  send(data_req(DS_PrintPrimitive, 5, 12, "\nready"));
  EXPECT_EQ(event_words(rt), "17 target=7 20 1 1 0");
  EXPECT_EQ(event_words(rt), "17 target=7 20 6 6 0");
  EXPECT_EQ(event_words(rt), "6 target=7 11 100 30 0 0");
  const dsrv_mwindow& mw = srv.session.model.screen.mwindows.at(11);
  EXPECT_EQ((std::pair<int32_t, int32_t>{mw.columns, mw.rows}), (std::pair<int32_t, int32_t>{100, 30}));
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
}

struct EndCase {
  const char* line;
  const char* failure;
};
struct DsrvScreenEnd : DsrvScreen, ::testing::WithParamInterface<EndCase> {};

// An awaited row or a button that never comes fails the session when the
// link ends, with what was there instead.
TEST_P(DsrvScreenEnd, AnAwaitedRowOrButtonThatNeverComesFailsAtTheEnd) {
  start(std::string("ack\n") + GetParam().line + "\n");
  windows();
  send(data_req(DS_PrintPrimitive, 5, 12, "ab"));
  pump();
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 1);
  EXPECT_NE(srv.session.failure.find(GetParam().failure), std::string::npos) << srv.session.failure;
}
INSTANTIATE_TEST_SUITE_P(Lines, DsrvScreenEnd,
                         ::testing::Values(EndCase{"await grid 12 1 \"x\"", "got \"ab\""},
                                           EndCase{"await grid 99 1 \"x\"", "no such window"},
                                           EndCase{"button 3", "main window 11 has no speed bar"},
                                           EndCase{"resize window=99 columns=80 rows=24", "no such main window"}),
                         [](const ::testing::TestParamInfo<EndCase>& i) {
                           return std::string(i.param.line).substr(0, std::string(i.param.line).find(' ')) +
                                  std::to_string(i.index);
                         });

// --type: the start request's reply tells that server type.
TEST_F(DsrvScreen, TheTypeOptionGoesIntoTheStartReply) {
  server_type = 7;
  start("ack\n");  // which sends the start request
  const dsrv_frame* reply = nullptr;
  for (const dsrv_frame& f : srv.session.model.frames)
    if (f.way == '<' && f.type == DS_InitServer) reply = &f;
  ASSERT_NE(reply, nullptr);
  ASSERT_NE(reply->find(DsNserverType), nullptr);
  EXPECT_EQ(reply->find(DsNserverType)->number, 7);
  EXPECT_EQ(dsrv_type_option("2"), 2);
  EXPECT_EQ(dsrv_type_option("0"), -1);
  EXPECT_EQ(dsrv_type_option("x"), -1);
}

TEST_F(DsrvScreen, TheAuxFileAndTheDumpLines) {
  std::string dir = std::filesystem::temp_directory_path() / ("dsrv_aux_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string aux = dir + "/aux";
  start("ack\nexpect CreateMainWindow\nexpect CreateCWindow\nexpect PrintAux DsNtype=1\nexpect PrintAux DsNtype=2\nexpect PrintPrimitive\n"
        "expect SendMessage\nexpect PrintAux DsNtype=3\ndump grid 12\ndump screen 11\ndump messages\nscreen 11 1 \"x\"\n", aux);
  windows();
  send(req(DS_PrintAux, 5, 11, "DsNtype=1"));
  EXPECT_EQ(next(), "3 PrintAux pid=5 object=11 DsNtype=1");
  send(req(DS_PrintAux, 5, 11, "DsNtype=2 DsNstring=\"line\\n\" DsNsize=5 DsNmode=0"));
  send(data_req(DS_PrintPrimitive, 5, 12, "x\x1b\x22\x22pp"));
  send(req(DS_SendMessage, 5, 0, "DsNtype=1 DsNstring=\"hi\""));
  send(req(DS_PrintAux, 5, 11, "DsNtype=3"));
  pump();
  DsCloseStreams(rt);
  pump();
  EXPECT_EQ(dsrv_result(srv.session), 0) << srv.session.failure;
  std::ifstream f(aux);
  std::stringstream content;
  content << f.rdbuf();
  EXPECT_EQ(content.str(), "line\npp");
  const auto& t = srv.session.transcript;
  auto at = std::find(t.begin(), t.end(), "= grid 12");
  ASSERT_NE(at, t.end());
  EXPECT_EQ(at[1], "= |x         |");
  EXPECT_NE(std::find(t.begin(), t.end(), "= message pid=5 level=1 \"hi\""), t.end());
  std::filesystem::remove_all(dir);
}

// The same output, plain and in the UTF-8 mode (where PrintPrimitive's data
// goes as UTF-16 and dsrv maps it back through the same set): equal grids.
TEST_F(DsrvScreen, WindowOutputReadsTheSameInBothModes) {
  std::vector<std::string> grids[2];
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "utf8" : "plain");
    TearDown();
    srv = dsrv_inproc{};
    rt = ds_state{};
    SetUp();
    start("ack\n", "", unicode);
    windows();
    send(data_req(DS_PrintPrimitive, 5, 12,
                  "caf\xe9\x88\x8c\x80\x8b\n\x1b\x09\x03\x1b\x0b\x02\xa4!\x1b\x31x\x1b\x09\x01\x1b\x0b\x04" "end"));
    pump();
    dsrv_cwindow* w = dsrv_find_cwindow(srv.session.model.screen, 12);
    ASSERT_NE(w, nullptr);
    grids[unicode] = dsrv_cells_text(dsrv_cw_cells(srv.session.model.screen, *w), w->columns);
    EXPECT_EQ(dsrv_cw_cell(srv.session.model.screen, *w, 1, 4)->fg, 1);
    DsCloseStreams(rt);
    pump();
  }
  EXPECT_EQ(grids[0], grids[1]);
  ASSERT_EQ(grids[0].size(), 4u);
  EXPECT_EQ(trim(grids[0][0]), "café─┌");
  EXPECT_EQ(trim(grids[0][1]), "  €!x");
  EXPECT_EQ(trim(grids[0][3]), "end");
}

TEST(DsrvScreenScript, BadLinesAreRefused) {
  struct Case {
    const char* script;
    const char* why;
  } cases[] = {
      {"press\n", "line 1: press needs keys"},
      {"press Nothing\n", "line 1: no key Nothing"},
      {"click row=1\n", "line 1: click needs row=R column=C"},
      {"grid 12 x \"a\"\n", "line 1: grid needs an id, a row (from 1) and a quoted text"},
      {"bridge group=1\n", "line 1: bridge takes pid=, object=, mode= and context="},
      {"hold Nothing\n", "line 1: hold needs a message type"},
      {"dump grid\n", "line 1: dump takes objects, windows, messages, grid W or screen [MW]"},
      {"await grid 12 \"a\"\n", "line 1: await needs grid or screen, an id, a row (from 1, or 0 for any) and a quoted text"},
      {"button\n", "line 1: button needs a number or a quoted label"},
      {"button 1 2\n", "line 1: button takes window= and a number or a label: 2"},
      {"resize columns=80\n", "line 1: resize needs columns=C rows=R"},
      {"resize columns=0 rows=24\n", "line 1: not a number above 0: columns=0"},
  };
  for (const Case& c : cases) {
    std::vector<dsrv_line> lines;
    std::string why;
    EXPECT_FALSE(dsrv_parse_script(c.script, &lines, &why)) << c.script;
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
