// Form control on forms that are shown, in a real 4GL process against dsrv
// in process: the looks a change of the current form gives the old and
// the new form, the new form's raised window and header fields, the
// variables it reads and sets, the going commands that change none of
// it, and a resize that moves the "Choice:" header and writes the
// headers again.
#include <string>
#include <vector>

#include "forms/frm_control.h"
#include "forms/tests/draw_fixture.h"

namespace linktest {
namespace {

// The first form: a box and colours that differ between its looks, a
// description, the company number and the choice header over it, the
// choice field beside it, two fields.
const char* k_first = R"(form file
size 6 29
position 0 2 4
header descr="First" ftype=0 occurnr=1 step=1 rbox=1 tbox=1 cfba=7 coba=1 cosa=4 cfbn=3 cobn=0 cosn=2
text 1 2 0 "One:"
headerfield P row=1 col=2 width=10
headerfield U row=1 col=20 width=3
headerfield Y row=5 col=1 width=7
choice row=5 col=9 name=choice type_key=s digv=6
field row=2 col=7 name=fa.one type_key=l digv=4 echo=1
field row=3 col=7 name=fa.two type_key=l digv=4 echo=1
)";

// The second form: no box, only its window's colour differs between
// its looks; its description as its one header field.
const char* k_second = R"(form file
size 4 19
position 0 10 40
header descr="Second" ftype=0 occurnr=1 step=1 rbox=0 cfba=6 coba=0 cosa=1 cfbn=6 cobn=0 cosn=5
headerfield P row=0 col=1 width=10
field row=2 col=1 name=fb.one type_key=l digv=4 echo=1
)";

// A row of a boxed window `columns` wide: the box's sides around the inside.
std::string boxed(const std::string& inside, size_t columns) {
  return "│" + inside + std::string(columns - 2 - inside.size(), ' ') + "│";
}

const char* k_program_frm_control_shown =
    ".object\n"
    ".var fa.one long extern\n"
    ".var fa.two long extern\n"
    ".var fb.one long extern\n"
    ".var choice string 6 extern\n"
    ".var number.forms long extern\n"
    ".var form.curr long extern\n"
    ".var form.next long extern\n"
    ".var form.prev long extern\n"
    ".var fattr.init long extern\n"
    ".var fattr.width long extern\n"
    ".var fattr.height long extern\n"
    ".var fattr.descr$ string 40 extern\n"
    ".var fattr.firstfld$ string 40 extern\n"
    ".function main\n"
    ".externs fa.one fa.two fb.one choice number.forms form.curr form.next form.prev fattr.init fattr.width "
    "fattr.height fattr.descr$ fattr.firstfld$\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

struct ControlShown : FormShown {
  static void SetUpTestSuite() {
    FormShown::SetUpTestSuite();
    builtin_install_list(frm_control_builtins);
    make("ottfrmctl", k_program_frm_control_shown);
  }
  void SetUp() override {
    FormShown::SetUp();
    put_form("ffrmctla", k_first);
    put_form("ffrmctlb", k_second);
    start({"frmctla", "frmctlb"}, "ottfrmctl");
    ASSERT_EQ(call("read.form"), 0) << srv.session.failure;
    ASSERT_EQ(get_ival(find_symbol("number.forms")), 2);
  }
  int32_t control(int32_t command, std::vector<int32_t> args = {}) {
    std::vector<symbol*> argv = {lng(command)};
    for (int32_t a : args) argv.push_back(lng(a));
    return call("form.control", argv);
  }
  // The frames sent from here on, from mark(): "TYPE object=N ATTRS"
  // without the class and the process; no synchronisations.
  size_t mark() {
    pump();
    return transcript().size();
  }
  std::vector<std::string> sent_since(size_t from) {
    pump();
    std::vector<std::string> v;
    std::vector<std::string> all = transcript();
    for (size_t i = from; i < all.size(); i++) {
      const std::string& l = all[i];
      if (l.rfind("> 1 ", 0) != 0) continue;
      size_t pid = l.find(" pid=");
      size_t object = l.find(" object=");
      if (pid == std::string::npos || object == std::string::npos) continue;
      v.push_back(l.substr(4, pid - 4) + l.substr(object));
    }
    return v;
  }
  std::string text(const char* var) {
    char out[64] = {};
    acc_sval(find_symbol(var), out, sizeof out, 1 | 2, "test");
    return out;
  }
  static std::string on(uint32_t window) { return " object=" + std::to_string(window) + " "; }
};

TEST_F(ControlShown, AnotherCurrentFormSwitchesTheLooksAndShowsItsHeader) {
  ASSERT_EQ(control(1), 0);
  uint32_t a = form(0)->window, b = form(1)->window;
  put_lval(find_symbol("fattr.init"), 3);
  size_t from = mark();
  ASSERT_EQ(control(3), 0);
  // The new form: the active look (its window's colour; no box), raised,
  // its description in its header field. The old one: the inactive look,
  // box and window in its inactive colours (3 on 0, window 2).
  EXPECT_EQ(sent_since(from),
            (std::vector<std::string>{
                "ChangeCWindow" + on(b) + "DsNtype=6 DsNbackground=1",
                "ChangeWindow" + on(b) + "DsNtype=36",
                "DrawCPrim" + on(a) + "DsNtype=20 DsNcodeFeature=1 DsNattribute=768",
                "ChangeCWindow" + on(a) + "DsNtype=6 DsNbackground=2",
                "PrintString" + on(b) + "DsNx=1 DsNy=0 DsNattribute=0 DsNstring=\"Second\"",
            }));
  EXPECT_EQ(form(0)->init, 3) << "the old form keeps fattr.init";
  EXPECT_EQ(get_ival(find_symbol("form.curr")), 2);
  EXPECT_EQ(get_ival(find_symbol("form.prev")), 1);
  EXPECT_EQ(get_ival(find_symbol("form.next")), -1);
  EXPECT_EQ(text("fattr.descr$"), "Second");
  EXPECT_EQ(text("fattr.firstfld$"), "fb.one");
  EXPECT_EQ(rows(1)[0], " Second");
  // Back: the first form takes its active look, box and window.
  from = mark();
  ASSERT_EQ(control(2), 0);
  std::vector<std::string> back = sent_since(from);
  ASSERT_GE(back.size(), 4u);
  EXPECT_EQ(back[0], "DrawCPrim" + on(a) + "DsNtype=20 DsNcodeFeature=1 DsNattribute=5888");
  EXPECT_EQ(back[1], "ChangeCWindow" + on(a) + "DsNtype=6 DsNbackground=4");
  EXPECT_EQ(back[2], "ChangeWindow" + on(a) + "DsNtype=36");
  EXPECT_EQ(back[3], "ChangeCWindow" + on(b) + "DsNtype=6 DsNbackground=5");
  EXPECT_EQ(text("fattr.descr$"), "First");
}

// 30, 31 and 32 make a form current with its variables, but change no
// look, raise no window and write no header.
TEST_F(ControlShown, GoingToAFormSendsNothing) {
  ASSERT_EQ(control(1), 0);
  struct {
    int32_t command;
    std::vector<int32_t> args;
    int32_t form_curr;
    const char* descr;
  } steps[] = {{32, {}, 2, "Second"}, {31, {}, 1, "First"}, {30, {2}, 2, "Second"}, {30, {1}, 1, "First"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    size_t from = mark();
    EXPECT_EQ(control(s.command, s.args), 0);
    EXPECT_EQ(sent_since(from), std::vector<std::string>{});
    EXPECT_EQ(get_ival(find_symbol("form.curr")), s.form_curr);
    EXPECT_EQ(text("fattr.descr$"), s.descr);
  }
}

// Two lines and four columns more: the choice field and the "Choice:"
// header move with the form's last lines and columns, the old header
// place is blanked, and every header is written again.
TEST_F(ControlShown, AResizeMovesTheChoiceHeaderAndWritesTheHeadersAgain) {
  ASSERT_EQ(control(1), 0);
  fattr* f = form(0);
  ASSERT_TRUE(f->header_fields[5].present);
  EXPECT_EQ(f->header_fields[5].col, 1) << "Choice: right-aligned in its width";
  std::vector<std::string> r = rows();
  EXPECT_EQ(r[1], boxed(" First" + std::string(13, ' ') + "005", 30)) << "the description and the company";
  EXPECT_EQ(r[5], boxed("Choice:", 30));
  size_t from = mark();
  ASSERT_EQ(control(27, {9, 34}), 0);
  EXPECT_EQ(f->header_fields[5].col, 5);
  EXPECT_EQ(f->header_fields[5].row, 7);
  EXPECT_EQ(f->choice_row, 7);
  EXPECT_EQ(f->choice_col, 13);
  std::vector<std::string> prints;
  for (const auto& l : sent_since(from))
    if (l.rfind("PrintString", 0) == 0) prints.push_back(l);
  EXPECT_EQ(prints, (std::vector<std::string>{
                        "PrintString" + on(f->window) + "DsNx=20 DsNy=1 DsNattribute=0 DsNstring=\"005\"",
                        "PrintString" + on(f->window) + "DsNx=2 DsNy=1 DsNattribute=0 DsNstring=\"First\"",
                        "PrintString" + on(f->window) + "DsNx=5 DsNy=7 DsNattribute=0 DsNstring=\"Choice:\"",
                    }));
  r = rows();
  EXPECT_EQ(r[5], boxed("", 34)) << "the old place blanked";
  EXPECT_EQ(r[7], boxed("    Choice:", 34));
  EXPECT_EQ(get_ival(find_symbol("fattr.width")), 34);
  EXPECT_EQ(get_ival(find_symbol("fattr.height")), 9);
}

}  // namespace
}  // namespace linktest
