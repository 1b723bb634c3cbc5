// The field editor against a recording screen: one row of cells that the
// editor's writes land in, the cursor, bells, messages and warnings; keys
// come from a script. Double-width and four-byte characters come from a
// set whose 0x81xx codes use a double-width font.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tests/tss_capture.h"
#include "charsets/tests/tss_fixture.h"
#include "charsets/tss_bidi.h"
#include "charsets/tss.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_width.h"
#include "forms/frm_edit.h"
#include "forms/frm_model.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_resource.h"

namespace {

constexpr tss_wc CONT = 0xFFFFFFFF;  // the right half of a double-width cell
const std::string W = "\x9B\x01\x81\x41";  // a double-width character

struct screen {
  std::vector<tss_wc> row = std::vector<tss_wc>(60, ' ');
  int32_t column = 0;
  int cursor_on = 0;
  int bells = 0;
  int32_t mode = 0;
  int32_t attribute = -1;
  std::vector<std::string> messages, warnings;
  std::deque<std::vector<int32_t>> events;
  std::vector<int32_t> keyboards;  // the keyboard languages set, in order
  std::vector<std::string> areas;  // field areas begun and ended
} g;

void f_cursor(int32_t, int32_t, int on) { g.cursor_on = on; }
void f_go_to(int32_t, int32_t, int32_t, int32_t c) { g.column = c; }
void f_mode(int32_t, int32_t, int32_t m) { g.mode = m; }
void f_write(int32_t, int32_t, const char* text, int32_t n, int32_t attribute) {
  g.attribute = attribute;
  std::string t(text, size_t(n));
  for (const char* p = t.c_str(); *p; p = TSSmbsinc(p)) {
    tss_wc c = TSSmbs2wc(p);
    int32_t w = TSSwc_width(c) > 1 ? 2 : 1;
    if (g.column >= 0 && size_t(g.column) < g.row.size()) g.row[size_t(g.column)] = c;
    if (w == 2 && size_t(g.column + 1) < g.row.size()) g.row[size_t(g.column + 1)] = CONT;
    g.column += w;
  }
}
void f_update(int32_t, int32_t) {}
void f_keyboard(int32_t, int32_t, int32_t rtl) { g.keyboards.push_back(rtl); }
void f_bell(int32_t, int32_t) { g.bells++; }
void f_message(int32_t, const char* text) { g.messages.emplace_back(text); }
void f_warning(int32_t, int32_t level, const char* text) { g.warnings.push_back(std::to_string(level) + ":" + text); }
int f_next(int32_t, int32_t* w) {
  if (g.events.empty()) return 0;
  std::vector<int32_t> e = g.events.front();
  g.events.pop_front();
  std::memset(w, 0, 12 * sizeof(int32_t));
  for (size_t i = 0; i < e.size() && i < 12; i++) w[i] = e[i];
  return 1;
}
void f_area_begin(int32_t, int32_t, int32_t line, int32_t column, int32_t width) {
  g.areas.push_back("begin " + std::to_string(line) + " " + std::to_string(column) + " " + std::to_string(width));
}
void f_area_end(int32_t, int32_t) { g.areas.push_back("end"); }
void f_debug(int32_t) {}
const di_screen k_fake = {f_cursor, f_go_to,  f_mode, f_write,      f_update,   f_keyboard, f_bell,
                          f_message, f_warning, f_next, f_area_begin, f_area_end, f_debug};

// Keys: characters as themselves, <n> a key code in decimal, <xN> in hex.
void script(const std::string& keys, int32_t window = 5) {
  for (size_t i = 0; i < keys.size(); i++) {
    int32_t code = static_cast<unsigned char>(keys[i]);
    if (keys[i] == '<' && keys.find('>', i) != std::string::npos) {
      size_t e = keys.find('>', i);
      std::string n = keys.substr(i + 1, e - i - 1);
      code = n[0] == 'x' ? int32_t(std::stoul(n.substr(1), nullptr, 16)) : std::stoi(n);
      i = e;
    }
    g.events.push_back({4, 0, window, code});
  }
}

// The row's first n cells as internal text (the right half of a double-width
// character left out).
std::string cells(int32_t from, int32_t n) {
  std::string out;
  for (int32_t i = from; i < from + n; i++) {
    if (g.row[size_t(i)] == CONT) continue;
    char b[8];
    int32_t k = TSSwc2mbs(b, g.row[size_t(i)]);
    out.append(b, size_t(k));
  }
  return out;
}

class Editor : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    zre_ = new tss_zre;
    zre_->compile("set 0 WIDE\n width 2\n"
                  " range 0x01-0x7F\n"
                  " range 0x8140-0x817E bytes 2 font 2 to 0x9B018140\n"
                  " range 0xA0-0xFF\n"
                  "end\n"
                  "locale w: WIDE, C\n"
                  "font w narrow 1\nfont w wide 2\n");
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale("w", tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
  }
  static void TearDownTestSuite() {
    tss_hooks_install({});
    delete zre_;
  }
  void SetUp() override {
    g = screen{};
    saved_ = cpu;
    caller_ = proces_header;
    pool_ = mal_heap_create(0, 1 << 16);
    p_ = static_cast<process_record*>(mal_alloc(sizeof(process_record), MAL_GROUP | MAL_ZERO, pool_, nullptr));
    p_->pool = pool_;
    p_->pid = 4;
    proces_header = p_;
    cpu = cpu_registers{};
  }
  void TearDown() override {
    cpu = saved_;
    proces_header = caller_;
    mal_heap_destroy(pool_);
  }
  // Runs an edit step by step while events are left: the last result.
  int run(const di_request& r) {
    int result = 0;
    for (int guard = 0; guard < 10000; guard++) {
      result = data_input_step_on(&k_fake, r, out_, &end_key_);
      if (result == 2 || (result == 3 && !g.events.empty())) continue;
      break;
    }
    return result;
  }
  static inline tss_zre* zre_ = nullptr;
  cpu_registers saved_{};
  process_record* caller_ = nullptr;
  process_record* p_ = nullptr;
  uint32_t pool_ = 0;
  char out_[256] = {};
  int32_t end_key_ = 0;
};

struct edit_case {
  const char* what;
  const char* options;
  const char* start;
  int32_t minl, maxl, maxbytes;
  const char* keys;
  int result;        // 3: the edit still goes on
  const char* text;  // the text handed out (result 1)
  int32_t end_key;
  const char* shown;  // the field's cells
  int32_t cursor;     // the cursor's column (-1: not checked)
  const char* message;
};

TEST_F(Editor, KeysAndOptions) {
  const edit_case cases[] = {
      {"three digits fill an auto-ending field", "NR", "", 1, 3, 3, "123", 1, "123", 0, "123", 0, ""},
      {"a letter outside the allowed list", "T='abc'", "", 0, 5, 5, "dab<13>", 1, "ab", 0, "ab   ", 0,
       "'d' is not allowed"},
      {"a point at the start ends the input", "", "", 0, 5, 5, ".", 1, ".", '.', "     ", 0, ""},
      {"with F the point is typed", "F", "", 0, 5, 5, ".5<13>", 1, ".5", 0, ".5   ", 0, ""},
      {"an integer with a point", "N", "", 0, 6, 6, "1.5<13>", 3, "", 0, "1.5...", 1, "Integer expected"},
      {"digits expected", "G", "", 0, 6, 6, "1a<13>", 3, "", 0, "1a....", 1, "Digit expected"},
      {"a number with decimals", "G", "  12", 0, 6, 6, "<517>.5<13>", 1, "12.5", 0, "12.5  ", 0, ""},
      {"left-justified and padded", "<", "  ab", 0, 10, 10, "<13>", 1, "ab        ", 0, "ab        ", 0, ""},
      {"right-justified", ">", "ab", 0, 6, 6, "<13>", 1, "    ab", 0, "    ab", 0, ""},
      {"centred", "S", "ab", 0, 6, 6, "<13>", 1, "  ab  ", 0, "  ab  ", 0, ""},
      {"mandatory", "B", "", 0, 4, 4, "<13>", 3, "", 0, "....", 0, "You have to enter something"},
      {"yes or no refused", "Y", "", 0, 1, 1, "x<13>", 3, "", 0, "x", 0, "Please enter Y or N"},
      {"yes or no", "Y", "", 0, 1, 1, "y<13>", 1, "Y", 0, "Y", 0, ""},
      {"exponent", "GE", "", 0, 4, 4, "e<13>", 1, "E", 0, "E   ", 0, ""},
      {"too short", "", "", 3, 5, 5, "ab<13>", 3, "", 0, "ab...", 0, "Too short"},
      {"overwrite at the start clears", "", "abc", 0, 5, 5, "X<13>", 1, "X", 0, "X    ", 0, ""},
      {"C keeps the rest", "C", "abc", 0, 5, 5, "X<13>", 1, "Xbc", 0, "Xbc  ", 0, ""},
      {"overwrite inside", "", "abc", 0, 5, 5, "<12>X<13>", 1, "aXc", 0, "aXc  ", 0, ""},
      {"insert inside", "", "abc", 0, 5, 5, "<554><12>X<13>", 1, "aXbc", 0, "aXbc ", 0, ""},
      {"insert with the display's Right", "", "abc", 0, 5, 5, "<554><515><515>X<13>", 1, "abXc", 0, "abXc ", 0, ""},
      {"cut at the cursor", "", "abcd", 0, 5, 5, "<12><12><9><13>", 1, "ab", 0, "ab   ", 0, ""},
      {"delete all", "", "abcd", 0, 5, 5, "<12><24>z<13>", 1, "z", 0, "z    ", 0, ""},
      {"delete under and before", "", "abcd", 0, 5, 5, "<12><127><517><127><13>", 1, "ac", 0, "ac   ", 0, ""},
      {"delete in an empty field restores", "", "ab", 0, 5, 5, "<24><127><13>", 1, "ab", 0, "ab   ", 0, ""},
      {"lower and upper case", "U", "", 0, 5, 5, "aB<13>", 1, "AB", 0, "AB   ", 0, ""},
      {"K lowers", "K", "", 0, 5, 5, "aB<13>", 1, "ab", 0, "ab   ", 0, ""},
      {"a control key rings and is dropped", "", "", 0, 5, 5, "a<4><21><27>b<13>", 1, "ab", 0, "ab   ", 0, ""},
      {"an end key", "", "ab", 0, 5, 5, "c<1025>", 1, "\x01", 1025, "c    ", 0, ""},
      {"a leading end key", "L='q'", "", 0, 5, 5, "q", 1, "q", 'q', "     ", 0, ""},
      {"an escaped quote in a list", "L='\\''", "", 0, 5, 5, "'", 1, "'", '\'', "     ", 0, ""},
      {"fill character", "FILL='_'", "", 0, 5, 5, "ab", 3, "", 0, "ab___", 2, ""},
      {"the field width", "LEN='3'", "", 0, 8, 8, "ab", 3, "", 0, "ab.", 2, ""},
      {"four-byte character without MB", "", "", 0, 6, 8, "<x9B018141>a<13>", 1, "a", 0, "a     ", 0, ""},
      {"four-byte character with MB", "MB", "", 0, 6, 8, "<x9B018141>a<13>", 1, "\x9B\x01\x81\x41" "a", 0,
       "\x9B\x01\x81\x41" "a   ", 0, ""},
      {"four-byte characters beyond maxbytes", "MB", "", 0, 6, 5, "<x9B018141><x9B018141>a<13>", 1,
       "\x9B\x01\x81\x41" "a", 0, "\x9B\x01\x81\x41" "a   ", 0, ""},
      {"double width beyond maxl", "MB", "", 0, 3, 12, "a<x9B018141><x9B018141><13>", 1, "a\x9B\x01\x81\x41", 0,
       "a\x9B\x01\x81\x41", 0, ""},
      {"X shows and accepts", "X", "ab", 0, 5, 5, "", 1, "ab", 0, "ab   ", 0, ""},
      {"no fill in a bare call", "", "", 0, 0, 0, "ab", 3, "", 0, "ab   ", 2, ""},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.what);
    g = screen{};
    cpu.flags = 0;
    std::memset(out_, 0, sizeof out_);
    end_key_ = 0;
    script(c.keys);
    di_request r{5, 0, 0, c.start, c.minl, c.maxl, c.maxbytes, c.options, sizeof out_};
    int result = run(r);
    EXPECT_EQ(result, c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(out_), c.text);
      EXPECT_EQ(end_key_, c.end_key);
    }
    EXPECT_EQ(cells(0, int32_t(std::string(c.shown).size() > 0 ? TSSmbs_width(c.shown) : 0)), c.shown);
    if (c.cursor >= 0) {
      EXPECT_EQ(g.column, c.cursor);
    }
    if (*c.message) {
      ASSERT_FALSE(g.messages.empty());
      EXPECT_EQ(g.messages.back(), c.message);
    } else {
      EXPECT_TRUE(g.messages.empty()) << g.messages.front();
    }
    EXPECT_EQ(bool(cpu.flags & DS_RETRY), result == 3);
  }
}

TEST_F(Editor, ScrollMarks) {
  // A text wider than its field scrolls; the marks show the cut edge.
  script("abcdefg");
  di_request r{5, 0, 0, "", 0, 20, 20, "LEN='5'", sizeof out_};
  EXPECT_EQ(run(r), 3);
  EXPECT_EQ(cells(0, 5), "\xAB" "efg.");
  EXPECT_EQ(g.column, 4);
  script("<516>");
  EXPECT_EQ(run(r), 3);
  EXPECT_EQ(cells(0, 5), "abcd\xBB");
  EXPECT_EQ(g.column, 0);
  script("<13>");
  EXPECT_EQ(run(r), 1);
  EXPECT_EQ(std::string(out_), "abcdefg");
  EXPECT_EQ(cells(0, 5), "abcd\xBB") << "the final drawing shows the start";
}

TEST_F(Editor, DoubleWidthAtTheEdges) {
  script("aa<x9B018141><x9B018141><x9B018141>");
  di_request r{5, 0, 0, "", 0, 20, 40, "MB LEN='5'", sizeof out_};
  EXPECT_EQ(run(r), 3);
  // The start is cut: its mark stands in the first column of the first
  // shown character, and the cursor has a column behind the text.
  EXPECT_EQ(cells(0, 5), "\xAB " + W + ".");
  EXPECT_EQ(g.column, 4);
  script("<516>");
  EXPECT_EQ(run(r), 3);
  // Four characters pass the field by a double-width one: the end is cut.
  EXPECT_EQ(cells(0, 5), "aa" + W + "\xBB");
  // One character wider than the field shows only the end mark.
  g = screen{};
  cpu.flags = 0;
  script("<x9B018141><516>");
  di_request one{5, 0, 0, "", 0, 20, 40, "MB LEN='1'", sizeof out_};
  EXPECT_EQ(run(one), 3);
  EXPECT_EQ(cells(0, 1), "\xBB");
}

TEST_F(Editor, OldOptionsWarn) {
  script("<13>");
  di_request r{5, 0, 0, "", 0, 5, 5, "D DFORMAT FORMAT MIN MAX", sizeof out_};
  EXPECT_EQ(run(r), 1);
  EXPECT_EQ(g.warnings, (std::vector<std::string>{"2:Warning: old option ignored: D\n",
                                                  "2:Warning: old option ignored: DFORMAT\n",
                                                  "2:Warning: old option ignored: FORMAT\n",
                                                  "2:Warning: old option ignored: MIN\n",
                                                  "2:Warning: old option ignored: MAX\n"}));
}

TEST_F(Editor, FillAttributes) {
  for (auto [option, attribute] : {std::pair{"FILL='r'", 1024}, {"FILL='u'", 2048}, {"", 0}}) {
    g = screen{};
    cpu.flags = 0;
    script("a");
    di_request r{5, 0, 0, "", 0, 4, 4, option, sizeof out_};
    EXPECT_EQ(run(r), 3);
    EXPECT_EQ(g.attribute, attribute) << option;
    EXPECT_EQ(cells(0, 4), attribute ? "a   " : "a...") << option;
  }
}

TEST_F(Editor, ClicksAndEvents) {
  // A click on the field moves the cursor; one elsewhere in the window
  // ends the input with Return when the text passes.
  g.events.push_back({1, 0, 5, 3, 1});  // column 3, line 1: the third character
  script("X");
  g.events.push_back({1, 0, 5, 20, 1});
  di_request r{5, 0, 0, "abcd", 0, 6, 6, "", sizeof out_};
  EXPECT_EQ(run(r), 4);
  EXPECT_EQ(end_key_, 13);
  EXPECT_EQ(std::string(out_), "abcd") << "an event hands back the start text";
  struct {
    int32_t type;
    int result;
  } ends[] = {{6, 5}, {7, 6}, {17, 6}, {18, 9}, {37, 9}};
  for (auto e : ends) {
    g = screen{};
    cpu.flags = 0;
    g.events.push_back({9, 0, 5});  // skipped
    g.events.push_back({e.type, 0, 5});
    EXPECT_EQ(run(r), e.result) << e.type;
  }
  // A press in another window is dropped.
  g = screen{};
  cpu.flags = 0;
  g.events.push_back({1, 0, 6, 1, 1});
  EXPECT_EQ(run(r), 3);
}

TEST_F(Editor, KeyMapping) {
  struct {
    int32_t code, modifier;
    bool rtl;
    int32_t mapped;
  } rows[] = {{512, 0, false, 10}, {513, 0, false, 11},     {514, 0, false, 8},      {514, 0, true, 12},
              {515, 0, false, 12}, {515, 0, true, 8},       {516, 0, false, 516},    {516, 0x1000, false, 811},
              {554, 0, false, 554}, {554, 0x1000, false, 810}, {556, 0, false, 21},  {557, 0, false, 4},
              {517, 0, false, 517}, {530, 0, false, 530},   {'a', 0, false, 'a'}};
  for (auto r : rows) EXPECT_EQ(di_map_key(r.code, r.modifier, r.rtl), r.mapped) << r.code;
}

TEST_F(Editor, BoundsHold) {
  // LIB beyond the caller's buffer and the 16-bit capacity: the text stays
  // within the buffer less one.
  char small[16];
  std::string keys(40, 'x');
  script("<554>" + keys + "<13>");
  di_request r{5, 0, 0, "", 0, 100, 20, "LIB='70000'", sizeof small};
  int result = 0;
  for (int i = 0; i < 1000; i++) {
    result = data_input_step_on(&k_fake, r, small, &end_key_);
    if (result != 2 && !(result == 3 && !g.events.empty())) break;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(std::string(small), std::string(15, 'x'));
  EXPECT_GT(g.bells, 0);
}

TEST_F(Editor, TinyBuffersAndCutCharactersEndCleanly) {
  // A buffer of one byte: an end key leaves it an empty text.
  char one[1] = {'x'};
  script("<1025>");
  di_request r{5, 0, 0, "ab", 0, 5, 5, "", sizeof one};
  EXPECT_EQ(data_input_step_on(&k_fake, r, one, &end_key_), 1);
  EXPECT_EQ(one[0], 0);
  // A start text and a list that end inside a four-byte character.
  g = screen{};
  cpu.flags = 0;
  script("<13>");
  di_request cut{5, 0, 0, "ab\x9B\x01", 0, 5, 8, "MB T='ab\x9B'", sizeof out_};
  EXPECT_EQ(run(cut), 1);
  EXPECT_EQ(std::string(out_), "ab");
}

TEST_F(Editor, WholeEditInPlace) {
  script("ab<1030>");
  di_request r{5, 0, 0, "", 0, 5, 5, "", sizeof out_};
  EXPECT_EQ(ds_data_input_on(&k_fake, r, out_), 1030);
  EXPECT_EQ(std::string(out_), "\x06");
  EXPECT_EQ(g.cursor_on, 0);
  EXPECT_EQ(frm_block_of(p_), nullptr) << "the whole edit keeps its state on the stack";
}

TEST_F(Editor, StepKeepsItsStateAcrossRuns) {
  di_request r{5, 0, 0, "", 0, 5, 5, "", sizeof out_};
  script("a");
  EXPECT_EQ(run(r), 3);
  EXPECT_TRUE(cpu.flags & DS_RETRY);
  EXPECT_TRUE(cpu.flags & AWAIT_EVENT);
  ASSERT_NE(frm_block_of(p_), nullptr);
  ASSERT_NE(frm_block_of(p_)->edit, nullptr);
  script("b<13>");
  EXPECT_EQ(run(r), 1);
  EXPECT_EQ(std::string(out_), "ab");
  EXPECT_FALSE(cpu.flags & DS_RETRY);
  EXPECT_EQ(g.mode, 2);
}

TEST_F(Editor, ARefusedTextEditedOnIsAnnouncedAgain) {
  // With server flag 0x10 every edit is a field area: a text that its
  // caller refuses goes on being edited, and its area is begun again, so
  // that no area is ended twice.
  int32_t flags = ds_link.flags;
  ds_link.flags |= 0x10;
  script("ab<13>");
  di_request r{5, 2, 7, "", 0, 5, 5, "", sizeof out_};
  EXPECT_EQ(run(r), 1);
  EXPECT_EQ(g.areas, (std::vector<std::string>{"begin 2 7 5", "end"}));
  data_input_redisplay();  // as input.field does after a refusal
  script("c<13>");
  EXPECT_EQ(run(r), 1);
  EXPECT_EQ(std::string(out_), "c");
  EXPECT_EQ(g.areas, (std::vector<std::string>{"begin 2 7 5", "end", "begin 2 7 5", "end"}));
  ds_link.flags = flags;
}

// Right-to-left editing (+ABIDI) under a Hebrew locale: which edits run
// right to left, the field in visual order and reversed, the cursor counted
// from the field's right edge, the keys that turn direction, the keyboard
// language that follows, and push mode.
class EditorBidi : public Editor {
 protected:
  static void SetUpTestSuite() {
    std::ifstream f(std::string(TOLVEX_SOURCE_DIR) + "/charsets/tests/fixtures/bidi.tss");
    std::stringstream text;
    text << f.rdbuf();
    zre_ = new tss_zre;
    zre_->compile(text.str());
    tss_capture cap;
    ASSERT_EQ(TSSsetlocale("he_IL", tss_capture_hook), 0) << cap.all();
    std::setlocale(LC_ALL, "C");
  }
  void SetUp() override {
    Editor::SetUp();
    bidi_ = al_settings.bidi;
    push_ = mr_res.push_mode;
  }
  void TearDown() override {
    al_settings.bidi = bidi_;
    mr_res.push_mode = push_;
    Editor::TearDown();
  }
  int16_t bidi_ = 0;
  int push_ = 0;
};

// Hebrew letters of the fixture's ISO 8859-8 set: alef, bet, gimel, dalet.
#define HA "\xe0"
#define HB "\xe1"
#define HG "\xe2"
#define HD "\xe3"

TEST_F(EditorBidi, RightToLeftFields) {
  ASSERT_EQ(TSSbidi_on(), 1);
  struct bidi_case {
    const char* what;
    const char* options;
    const char* start;
    int16_t user_bidi;
    int push;
    const char* keys;
    const char* shown;  // the five cells as written, left to right
    int32_t cursor;     // the cursor's column
    std::vector<int32_t> keyboards;
    int bells;
    const char* text;  // handed out after a Return
  } cases[] = {
      {"a Hebrew start text runs right to left", "+ABIDI", HA HB HG, 0, 0, "", HG HB HA "..", 4, {1}, 0, HA HB HG},
      {"without +ABIDI it runs left to right", "", HA HB HG, 0, 0, "", HA HB HG "..", 0, {0}, 0, HA HB HG},
      {"an empty field with the user's bidi setting", "+ABIDI", "", 1, 0, "ab", "ab...", 2, {1}, 0, "ab"},
      {"an empty field without it", "+ABIDI", "", 0, 0, "ab", "ab...", 2, {0}, 0, "ab"},
      {"a Latin start text stays left to right", "+ABIDI", "ab", 1, 0, "", "ab...", 0, {0}, 0, "ab"},
      {"514 moves on right to left", "+ABIDI", HA HB HG, 0, 0, "<516><514>" HD, HG HD HA "..", 2, {1}, 0,
       HA HD HG},
      {"515 moves back right to left", "+ABIDI", HA HB HG, 0, 0, "<517><515>" HD, HD HB HA "..", 1, {1}, 0,
       HA HB HD},
      {"514 moves back left to right", "", HA HB HG, 0, 0, "<12><514>" HD, HD "....", 1, {0}, 0, HD},
      // In visual order "a" is the second character: one column in from the right.
      {"812 turns a Latin text right to left", "+ABIDI", "ab", 0, 0, "<812>", "ab...", 3, {0, 1}, 0, "ab"},
      {"812 twice turns it back", "+ABIDI", "ab", 0, 0, "<812><812>", "ab...", 0, {0, 1, 0}, 0, "ab"},
      {"812 rings while the text holds Hebrew", "+ABIDI", HA, 0, 0, "<812>", HA "....", 4, {1}, 1, HA},
      {"810 turns the text direction", "+ABIDI", HA, 0, 0, "<810>", HA "....", 4, {1, 0}, 0, HA},
      {"810 rings in a left-to-right field", "+ABIDI", "ab", 0, 0, "<810>", "ab...", 0, {0}, 1, "ab"},
      {"811 does nothing under +ABIDI", "+ABIDI", HA, 0, 0, "<811>", HA "....", 4, {1}, 0, HA},
      {"811, 810 and 812 ring without +ABIDI", "", HA, 1, 0, "<811><810><812>", HA "....", 0, {0}, 3, HA},
      {"a digit behind a Hebrew letter moves on", "+ABIDI", HA, 0, 0, "<517>1", "1" HA "...", 2, {1}, 0,
       HA "1"},
      {"push mode keeps the cursor on its side", "+ABIDI", HA, 0, 1, "<517>1", "1" HA "...", 3, {1}, 0, HA "1"},
      // The digits keep the order they are typed in, in both modes, and
      // the cursor stays on the first of them.
      {"push mode keeps a typed run in order", "+ABIDI", HA, 0, 1, "<517>12", "12" HA "..", 2, {1}, 0, HA "12"},
      {"push mode inserting", "+ABIDI", HA, 0, 1, "<554><517>12", "12" HA "..", 2, {1}, 0, HA "12"},
      {"push mode only right to left", "+ABIDI", "a", 0, 1, "<517>" HA, "a" HA "...", 2, {0}, 0, "a" HA},
  };
  for (const bidi_case& c : cases) {
    SCOPED_TRACE(c.what);
    g = screen{};
    cpu.flags = 0;
    al_settings.bidi = c.user_bidi;
    mr_res.push_mode = c.push;
    std::memset(out_, 0, sizeof out_);
    end_key_ = 0;
    script(c.keys);
    di_request r{5, 0, 0, c.start, 0, 5, 5, c.options, sizeof out_};
    EXPECT_EQ(run(r), 3);
    EXPECT_EQ(cells(0, 5), c.shown);
    EXPECT_EQ(g.column, c.cursor);
    EXPECT_EQ(g.keyboards, c.keyboards);
    EXPECT_EQ(g.bells, c.bells);
    script("<13>");
    EXPECT_EQ(run(r), 1);
    EXPECT_EQ(std::string(out_), c.text);
    EXPECT_EQ(g.keyboards.back(), 0) << "the keyboard goes back to left to right";
  }
}

TEST_F(EditorBidi, ScrollMarksSwapRightToLeft) {
  // Right to left the marks trade places: the cut start of the text shows
  // ghostend in its place, and the whole field goes out reversed.
  script("<517>");
  di_request r{5, 0, 0, HA HB HG HD HA HB HG, 0, 20, 20, "+ABIDI LEN='4'", sizeof out_};
  EXPECT_EQ(run(r), 3);
  EXPECT_EQ(cells(0, 4), HG HB "\xBB.");
  EXPECT_EQ(g.column, 0) << "behind the text: the field's left edge";
  script("<516>");
  EXPECT_EQ(run(r), 3);
  EXPECT_EQ(cells(0, 4), "\xAB" HG HB HA) << "the end cut: ghoststart at its left";
  EXPECT_EQ(g.column, 3);
}

#undef HA
#undef HB
#undef HG
#undef HD

}  // namespace
