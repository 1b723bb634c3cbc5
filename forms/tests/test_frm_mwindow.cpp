// Main windows, dialogs, wrebuild and speed bars: the built-ins called by a
// real 4GL process against dsrv in process, on a type-2 display and on
// another one, checked on the frames dsrv recorded and on what it answered
// from its model.
#include <functional>
#include <string>
#include <vector>

#include "forms/tests/gfx_fixture.h"

namespace linktest {
namespace {

// Each test starts a scripted dsrv with start_type, runs built-ins by name through call, and
// compares three things: the return value, the variables handed in as symbols, and the request
// lines in the session transcript. mark and since bracket a call, so a table row sees its own
// requests and not those of the setup. MwinTypes runs its cases for display types 2 and 1 and
// picks the expected form by type, while Mwin cases fix the type themselves. start_type has to
// come first, because who reads the process it starts. Requests without a window argument go to
// the current main window, so tests call change.mwindow before them.
struct MwinBase : GfxTest {
  // dsrv answering, for a display of the type.
  void start_type(int type, const std::string& script = "") {
    // Type 2 gets no "server type" line and so relies on the server's default; type 1 gives
    // "server type=1", then "ack", then the extra script.
    start((type == 2 ? std::string() : "server type=" + std::to_string(type) + "\n") + "ack\n" + script);
  }
  // The request lines since mark, without their "> 1 " prefix.
  std::vector<std::string> since(size_t mark) {
    // Both since and mark pump before they look at the transcript, so that requests sent earlier
    // fall before the mark and not after it.
    pump();
    std::vector<std::string> v;
    const auto& t = srv.session.transcript;
    // rfind with position 0 matches at the start of the line only, so the other transcript lines
    // are skipped. The prefix is 4 bytes long, hence substr(4).
    for (size_t i = mark; i < t.size(); i++)
      if (t[i].rfind("> 1 ", 0) == 0) v.push_back(t[i].substr(4));
    return v;
  }
  size_t mark() {
    pump();
    return srv.session.transcript.size();
  }
  // Ends in a space so that "object=" can follow directly.
  std::string who() const { return "pid=" + std::to_string(proc->pid) + " "; }
};
struct Mwin : MwinBase {};
// The cases that both forms of the requests share: a type-2 display and
// another one.
struct MwinTypes : MwinBase, testing::WithParamInterface<int> {};
// The generator ends the test names in type2 and type1 instead of an index.
INSTANTIATE_TEST_SUITE_P(Displays, MwinTypes, testing::Values(2, 1),
                         [](const testing::TestParamInfo<int>& i) { return "type" + std::to_string(i.param); });

TEST_P(MwinTypes, CreateMainWindowChoosesItsDisplay) {
  int type = GetParam();
  start_type(type);
  struct row {
    const char* what;
    int32_t flags;
    bool fourth;
    const char* display;
  };
  // The rows run from the strongest source to the weakest. The first has flag 0x400 set too and
  // still gets 9, so the fourth argument wins over the flag; 0x401 without it gives 77, and plain
  // 1 falls back to 5.
  for (const row& r : std::vector<row>{{"the fourth argument", 0x400, true, "DsNdisplay=9"},
                                       {"flags 0x400: the current main window", 0x401, false, "DsNdisplay=77"},
                                       {"else the current display", 1, false, "DsNdisplay=5"}}) {
    SCOPED_TRACE(r.what);
    // The current display, the current main window and the fourth argument are 5, 77 and 9, all
    // different, so the DsNdisplay sent tells which one was used.
    call("change.display", {lng(5)});
    call("change.mwindow", {lng(77)});
    std::vector<symbol*> args = {str("main"), lng(1), lng(r.flags)};
    if (r.fourth) args.push_back(lng(9));
    size_t m = mark();
    int32_t id = call("create.mwindow", args);
    auto v = since(m);
    // An assertion that stops the test, because v[0] is read below.
    ASSERT_EQ(v.size(), 1u);
    // Only the start of the request depends on the type: other displays use the general
    // CreateObject and name the kind with DsNobjectType=2. The attributes after it are the same.
    std::string head = (type == 2 ? "CreateMainWindow " : "CreateObject ") + who() + "object=" + std::to_string(id) +
                       (type == 2 ? " " : " DsNobjectType=2 ");
    EXPECT_EQ(v[0], head + "DsNiconic=0 DsNtitle=\"main\" DsNmode=1 DsNflags=" + std::to_string(r.flags) + " " +
                        r.display + " DsNprocessGroup=" + std::to_string(proc->pgrp));
    EXPECT_EQ(call("current.mwindow", {}), 77) << "creating does not change the current main window";
  }
}

TEST_F(Mwin, TitlesAreCutTo511Bytes) {
  start_type(2);
  int32_t w = call("create.mwindow", {str(std::string(600, 'a')), lng(1), lng(0)});
  call("change.mwindow", {lng(w)});
  call("set.mwindow.title", {str(std::string(700, 'b'))});
  auto c = sent("CreateMainWindow");
  auto t = sent("ChangeMainWindow");
  ASSERT_FALSE(c.empty());
  ASSERT_FALSE(t.empty());
  // The quote searched for right after the 511th byte makes this an exact length check: a title
  // one byte longer or shorter would not match.
  EXPECT_NE(c.back().find("DsNtitle=\"" + std::string(511, 'a') + "\""), std::string::npos);
  EXPECT_NE(t.back().find("DsNtitle=\"" + std::string(511, 'b') + "\""), std::string::npos) << t.back();
  EXPECT_EQ(t.back().find(std::string(512, 'b')), std::string::npos);
}

// Every request of the main-window built-ins on the current main window, in
// both forms.
TEST_P(MwinTypes, RequestsGoToTheCurrentMainWindow) {
  int type = GetParam();
  start_type(type);
  int32_t w = call("create.mwindow", {str("m"), lng(1), lng(0)});
  call("change.mwindow", {lng(w)});
  EXPECT_EQ(call("current.mwindow", {}), w);
  // The trailing space serves the rows that add attributes; the destroy row cuts it off again,
  // since its request ends with the id.
  std::string o = who() + "object=" + std::to_string(w) + " ";
  struct row {
    const char* name;
    std::vector<int32_t> args;
    std::vector<std::string> type2, other;
  };
  // The order matters. The first row sets mode 2, which the size row on other displays then reads
  // back, so 300 and 200 go out unconverted. The destroy row comes last because the others need
  // the window. Type 2 tells the changes apart by DsNtype (38, 25, 1), and 0x180 appears as 384 in
  // its frame.
  std::vector<row> rows = {
      {"set.mwindow.mode", {2, 5}, {"ChangeMainWindow " + o + "DsNtype=38 DsNmode=2 DsNflags=5"},
       {"ChangeObject " + o + "DsNmode=2 DsNflags=5"}},
      {"set.mwindow.size", {0x180, 300, 200}, {"ChangeMainWindow " + o + "DsNtype=25 DsNflags=384 DsNwidth=300 DsNheight=200"},
       // the mode is asked first: 2 counts in pixels
       {"GetObject " + o + "DsNmode=0", "ChangeObject " + o + "DsNwidth=300 DsNheight=200"}},
      {"wrebuild", {1}, {"ChangeMainWindow " + o + "DsNtype=1 DsNattribute=1"}, {"ChangeObject " + o + "DsNsetState=13"}},
      {"wrebuild", {0}, {"ChangeMainWindow " + o + "DsNtype=1 DsNattribute=0"}, {"ChangeObject " + o + "DsNsetState=12"}},
      {"destroy.mwindow", {w}, {"DestroyWindow " + o.substr(0, o.size() - 1)}, {"DestroyObject " + o.substr(0, o.size() - 1)}},
  };
  for (const row& r : rows) {
    std::vector<symbol*> args;
    for (int32_t a : r.args) args.push_back(lng(a));
    // Taken just before the call; comparing the whole list afterwards also catches a request too
    // many.
    size_t m = mark();
    call(r.name, args);
    EXPECT_EQ(since(m), type == 2 ? r.type2 : r.other) << r.name;
  }
}

TEST_P(MwinTypes, ModeAndSizeReadBackByReRun) {
  int type = GetParam();
  start_type(type);
  // Created with flags 0, so the 6 read back below can only come from set.mwindow.mode.
  int32_t w = call("create.mwindow", {str("m"), lng(2), lng(0)});
  call("change.mwindow", {lng(w)});
  call("set.mwindow.mode", {lng(2), lng(6)});
  call("set.mwindow.size", {lng(0x180), lng(300), lng(200)});
  symbol* mode = lng(-1);
  symbol* flags = lng(-1);
  int runs = 0;
  size_t m = mark();
  // runs receives how often the built-in was run. The request must go out on one of these runs
  // only, and the others wait for its answer.
  EXPECT_EQ(call("get.mwindow.mode", {mode, flags}, &runs), 1);
  EXPECT_GE(runs, 2) << "waits by re-run";
  EXPECT_EQ(since(m).size(), 1u) << "asked once";
  EXPECT_EQ(mode->value.l, 2);
  EXPECT_EQ(flags->value.l, 6);

  // This variable works both ways: it passes 0x180 in and receives the flags of the answer.
  symbol* sflags = lng(0x180);
  symbol* width = lng(-1);
  symbol* height = lng(-1);
  EXPECT_EQ(call("get.mwindow.size", {sflags, width, height}, &runs), 1);
  EXPECT_GE(runs, 2);
  EXPECT_EQ(width->value.l, 300);
  EXPECT_EQ(height->value.l, 200);
  // Only the variables given receive; the flags are the answer's (other
  // displays answer the object's DsNflags, which the mode set).
  symbol* only = lng(0x180);
  EXPECT_EQ(call("get.mwindow.size", {only}), 1);
  EXPECT_EQ(only->value.l, type == 2 ? 0x180 : 6);

  // An unknown main window: an error reply stores nothing and gives 0.
  call("change.mwindow", {lng(999)});
  // -7 is a value that no answer here would give, so a store on the error path would show. The
  // same variable serves as the width below.
  symbol* untouched = lng(-7);
  EXPECT_EQ(call("get.mwindow.mode", {untouched, lng(0)}), 0);
  EXPECT_EQ(untouched->value.l, -7);
  symbol* f2 = lng(0x180);
  EXPECT_EQ(call("get.mwindow.size", {f2, untouched}), 0);
  EXPECT_EQ(untouched->value.l, -7);
}

TEST_P(MwinTypes, MainWindowAttributesFillWhatTheArrayHolds) {
  int type = GetParam();
  start_type(type);
  int32_t w = call("create.mwindow", {str("m"), lng(2), lng(3)});
  call("change.mwindow", {lng(w)});
  // Filled with -1, so that elements left alone can be told from stored ones.
  symbol* five = longs({5}, std::vector<int32_t>(5, -1));
  EXPECT_EQ(call("get.mwindow.attrs", {five}), 1);
  EXPECT_EQ(values_of(five)[0], 2) << "mode";
  EXPECT_EQ(values_of(five)[1], 3) << "flags";
  EXPECT_EQ(values_of(five)[3], proc->pgrp) << "group";
  symbol* twenty = longs({20}, std::vector<int32_t>(20, -1));
  EXPECT_EQ(call("get.mwindow.attrs", {twenty}), 1);
  auto v = values_of(twenty);
  EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 5), values_of(five));
  // Elements 17 to 19 of the twenty keep their -1. A short array is filled as far as it goes,
  // unlike with get.window.attrs, which stores nothing unless all its values fit.
  EXPECT_EQ(std::vector<int32_t>(v.begin() + 17, v.end()), std::vector<int32_t>(3, -1)) << "17 values";
  call("change.mwindow", {lng(999)});
  symbol* none = longs({5}, std::vector<int32_t>(5, -1));
  EXPECT_EQ(call("get.mwindow.attrs", {none}), 0);
  EXPECT_EQ(values_of(none), std::vector<int32_t>(5, -1));
}

// A character window of dsrv's screen, created as the display link does.
int32_t make_cwindow(int32_t pid, int32_t parent) {
  // The request is written straight to ds_rt and not through a built-in, so the id has to be drawn
  // here.
  int32_t id = ds_next_object_id();
  DsStartRequest(ds_rt, DS_CreateCWindow, pid, id);
  // WindowAttributesOnlyWhenTheyFit expects the parent, column, row, columns and rows back as
  // elements 0 to 4, so a change here needs one there.
  DsSetAttribute(ds_rt, DsNparent, parent);
  DsSetAttribute(ds_rt, DsNtype, 1);
  DsSetAttribute(ds_rt, DsNcolumn, 4);
  DsSetAttribute(ds_rt, DsNrow, 2);
  DsSetAttribute(ds_rt, DsNcolumns, 30);
  DsSetAttribute(ds_rt, DsNrows, 10);
  DsSetAttribute(ds_rt, DsNforeground, 7);
  DsSetAttribute(ds_rt, DsNbackground, 1);
  DsSendMessage(ds_rt);
  return id;
}

TEST_F(Mwin, WindowAttributesOnlyWhenTheyFit) {
  start_type(2);
  int32_t w = call("create.mwindow", {str("m"), lng(1), lng(0)});
  int32_t cw = make_cwindow(proc->pid, w);
  symbol* eight = longs({8}, std::vector<int32_t>(8, -1));
  EXPECT_EQ(call("get.window.attrs", {lng(cw), eight}), 1);
  EXPECT_EQ(values_of(eight), (std::vector<int32_t>{w, 4, 2, 30, 10, 0, 1, 0}));
  symbol* seven = longs({7}, std::vector<int32_t>(7, -1));
  EXPECT_EQ(call("get.window.attrs", {lng(cw), seven}), 0) << "too small";
  EXPECT_EQ(values_of(seven), std::vector<int32_t>(7, -1)) << "nothing stored";
  symbol* more = longs({10}, std::vector<int32_t>(10, -1));
  EXPECT_EQ(call("get.window.attrs", {lng(cw), more}), 1);
  // A larger array is accepted, but element 8, the first beyond the eight values, stays as it was.
  EXPECT_EQ(values_of(more)[8], -1);
  EXPECT_EQ(call("get.window.attrs", {lng(4242), more}), 0) << "unknown window";
  // No array: the accessor's fatal error of the process, and nothing asked.
  size_t m = mark();
  // Neither the number 3 nor the string "x" is an array. Each call adds one fatal error, which
  // makes the two counted below.
  EXPECT_EQ(call("get.window.attrs", {lng(cw), lng(3)}), 0);
  EXPECT_EQ(call("get.mwindow.attrs", {str("x")}), 0);
  EXPECT_TRUE(since(m).empty());
  EXPECT_EQ(vmtest::fatals.size(), 2u);
}

TEST_F(Mwin, WindowAttributesOfAGraphicWindowOnOtherDisplays) {
  start_type(1);
  // After the class and the parent 11 come pairs of attribute and value; the same numbers return
  // in the array as 11, 5, 6, 200, 120.
  int32_t g = call("create.object", {lng(DsCgwindow), lng(11), lng(DsNx), lng(5), lng(DsNy), lng(6), lng(DsNwidth),
                                     lng(200), lng(DsNheight), lng(120)});
  size_t m = mark();
  symbol* eight = longs({8}, std::vector<int32_t>(8, -1));
  EXPECT_EQ(call("get.window.attrs", {lng(g), eight}), 1);
  EXPECT_EQ(values_of(eight), (std::vector<int32_t>{11, 5, 6, 200, 120, 0, 0, 0}));
  std::string o = who() + "object=" + std::to_string(g) + " ";
  // Two requests for one call: the object's type is asked first, and the full list follows only
  // for a window. The zeros are placeholders for the values asked for.
  EXPECT_EQ(since(m), (std::vector<std::string>{"GetObject " + o + "DsNobjectType=0",
                                                "GetObject " + o +
                                                    "DsNparent=0 DsNobjectType=0 DsNx=0 DsNy=0 DsNwidth=0 DsNheight=0 "
                                                    "DsNborderWidth=0 DsNbackground=0 DsNeventMask=0"}));
  // A pixmap is no window.
  int32_t pix = call("create.object", {lng(DsCpixmap), lng(0)});
  EXPECT_EQ(call("get.window.attrs", {lng(pix), eight}), 0);
}

TEST_F(Mwin, DialogFormatsAndNeverUsesTheTextAsAFormat) {
  start_type(2);
  struct row {
    const char* what;
    // A function rather than ready symbols, so each row's arguments are made by the fixture just
    // before its call.
    std::function<std::vector<symbol*>(Mwin&)> args;
    std::string message;
  };
  // The expected text is the first argument, a colon and the formatted message. In the last row
  // the cut after 255 bytes drops the "%d", so the 5 is never printed.
  std::vector<row> rows = {
      {"directives take the arguments after the format",
       [](Mwin& t) { return std::vector<symbol*>{t.lng(2), t.str("%s has %d rows (%d%%)"), t.str("table"), t.lng(40), t.lng(7)}; },
       "2:table has 40 rows (7%)"},
      {"directives in an argument's text stay text",
       [](Mwin& t) { return std::vector<symbol*>{t.lng(3), t.str("%s"), t.str("%s%n%d%x")}; }, "3:%s%n%d%x"},
      {"a format of its own only", [](Mwin& t) { return std::vector<symbol*>{t.lng(1), t.str("plain")}; }, "1:plain"},
      {"the format is cut to 255 bytes",
       [](Mwin& t) { return std::vector<symbol*>{t.lng(1), t.str(std::string(255, 'x') + "%d"), t.lng(5)}; },
       "1:" + std::string(255, 'x')},
  };
  for (const row& r : rows) {
    messages.clear();
    call("dialog", r.args(*this));
    EXPECT_EQ(messages, std::vector<std::string>{r.message}) << r.what;
  }
  messages.clear();
  call("dialog", {lng(1)});
  EXPECT_TRUE(messages.empty()) << "no format: nothing";
}

// Speed bars and their buttons; the menu rows send what the bar rows do,
// and a graphic part's attribute goes as a bar item's.
TEST_F(Mwin, SpeedBarsAndTheirItems) {
  start_type(2);
  int32_t w = call("create.mwindow", {str("m"), lng(1), lng(0)});
  size_t m = mark();
  int32_t bar = call("create.bar", {lng(w), lng(3)});
  EXPECT_GT(bar, w);
  // The id 7 is chosen by the caller and comes back as the result. It is sent both as the object
  // and as DsNreturnValue, whereas 99 does not appear in the frame.
  EXPECT_EQ(call("create.bar.button", {lng(bar), lng(7), lng(99), str(std::string(600, 'n')), lng(1)}), 7)
      << "the id given";
  std::string b = std::to_string(bar);
  std::string p = who() + "object=";
  std::vector<std::string> expected = {
      "CreateObject " + p + b + " DsNobjectType=25 DsNparent=" + std::to_string(w) + " DsNattribute=3",
      "CreateSubObject " + p + "7 DsNparent=" + b + " DsNobjectType=26 DsNname=\"" + std::string(511, 'n') +
          "\" DsNattribute=1 DsNreturnValue=7"};
  EXPECT_EQ(since(m), expected);
  // Buttons are keyed by bar and id together.
  EXPECT_TRUE(srv.session.model.store.subobjects.count({bar, 7})) << "dsrv keeps the button";
  struct row {
    const char* name;
    std::vector<int32_t> args;
    std::string frame;
  };
  // Button 7 is destroyed after the rows that change it. The last row names item 9, which was
  // never created: only the frame sent is checked there.
  for (const row& r : std::vector<row>{
           {"change.bar.attr", {bar, 4}, "ChangeObject " + p + b + " DsNattribute=4"},
           {"change.menu.attr", {bar, 5}, "ChangeObject " + p + b + " DsNattribute=5"},
           {"change.bar.item.attr", {bar, 7, 2}, "ChangeSubObject " + p + "7 DsNparent=" + b + " DsNattribute=2"},
           {"change.menu.item.attr", {bar, 7, 6}, "ChangeSubObject " + p + "7 DsNparent=" + b + " DsNattribute=6"},
           {"change.gpart.attr", {bar, 7, 8}, "ChangeSubObject " + p + "7 DsNparent=" + b + " DsNattribute=8"},
           {"destroy.bar.item", {bar, 7}, "DestroySubObject " + p + "7 DsNparent=" + b},
           {"destroy.menu.item", {bar, 9}, "DestroySubObject " + p + "9 DsNparent=" + b},
       }) {
    std::vector<symbol*> args;
    for (int32_t a : r.args) args.push_back(lng(a));
    size_t at = mark();
    call(r.name, args);
    EXPECT_EQ(since(at), std::vector<std::string>{r.frame}) << r.name;
  }
  EXPECT_FALSE(srv.session.model.store.subobjects.count({bar, 7})) << "destroyed";
  call("change.bar", {lng(bar)});
  EXPECT_EQ(call("current.bar", {}), bar);
}

}  // namespace
}  // namespace linktest
