// Form drawing and the field built-ins, in a real 4GL process against dsrv
// in process: read.form's requests against a golden transcript, the form
// on dsrv's grid, and output.field, print.form, print.const,
// set.field.blank and mark.occurrence on that grid.
#include "forms/tests/draw_fixture.h"

namespace linktest {
namespace {

// Three lines of a code, an amount and a count shown three times one
// under the other (horizontal, step 1), in a box; its texts hold a bold
// title.
const char* k_form = R"(form file
size 8 29
position 0 2 4
header descr="Test rows" ftype=0 occurnr=3 step=1 horizontal=1 rbox=1 tbox=1 cfba=7 coba=0 cosa=4 cfbn=3 cobn=0 cosn=0
text 1 1 1 "Rows"
text 1 2 0 "Code:"
text 1 4 0 "Qty"
field row=2 col=7 name=code type_key=s digv=6 echo=1 cf=0 color=7
field row=4 col=6 name=qty type_key=l digv=4 multioccur=1 echo=1 adju=r
field row=3 col=7 name=secret type_key=s digv=5 echo=0
)";

// A row of the form's window: the box's sides around the inside.
std::string boxed_frm_draw(const std::string& inside) { return "│" + inside + std::string(28 - inside.size(), ' ') + "│"; }

const char* k_program_frm_draw =
    ".object\n"
    ".var code string 6 extern fixed\n"
    ".var qty long extern\n"
    ".var secret string 5 extern fixed\n"
    ".var number.forms long extern\n"
    ".var actual.occ long extern\n"
    ".var fattr.cwin long extern\n"
    ".function main\n"
    ".externs code qty secret number.forms actual.occ fattr.cwin\n"
    "loop: NOP\n"
    "br.bra @loop\n"
    ".end\n";

struct Draw : FormShown {
  static void SetUpTestSuite() {
    FormShown::SetUpTestSuite();
    make("ottfrmshow", k_program_frm_draw);
  }
};

TEST_F(Draw, ReadFormDrawsTheWindowItsTextsAndItsLook) {
  put_form("ffrmtest", k_form);
  start();
  ASSERT_EQ(call("read.form"), 0) << srv.session.failure;
  EXPECT_EQ(get_ival(find_symbol("number.forms")), 1);
  ASSERT_NE(form()->window, 0u);
  EXPECT_EQ(frm_block_of(proc)->current_window, form()->window);
  check_golden(std::string(TOLVEX_SOURCE_DIR) + "/forms/tests/read_form.golden",
               "# read.form of one form: its window, a PrintString per background\n"
               "# text, then the first form's look (mode 5: box and background).\n",
               golden_lines("read.form", 0, proc->pid));
  std::vector<std::string> want = {"┌", boxed_frm_draw("Rows"), boxed_frm_draw("Code:"), boxed_frm_draw(""), boxed_frm_draw("Qty"),
                                   boxed_frm_draw(""), boxed_frm_draw(""), boxed_frm_draw(""), "└"};
  for (int i = 0; i < 28; i++) want[0] += "─", want[8] += "─";
  want[0] += "┐";
  want[8] += "┘";
  EXPECT_EQ(rows(), want);
  EXPECT_EQ(attr_at(1, 1), 0x100) << "the title's attribute is its byte << 8";
  EXPECT_EQ(win().bg, 4) << "the active window background";
  EXPECT_EQ(win().row, 2);
  EXPECT_EQ(win().column, 4);
}

// The first form is read last and takes the active look; the others the
// inactive one (mode 6: all of it, in the inactive colours).
TEST_F(Draw, FormsThatAreNotTheFirstTakeTheInactiveLook) {
  put_form("ffrmtest", k_form);
  put_form("ffrmmore", k_form);
  start({"frmtest", "frmmore"});
  ASSERT_EQ(call("read.form"), 0);
  EXPECT_EQ(get_ival(find_symbol("number.forms")), 2);
  EXPECT_LT(form(1)->window, form(0)->window) << "the first form's window is made last, on top";
  pump();
  auto of = [&](const std::string& type, uint32_t window) {
    std::vector<std::string> v;
    for (const auto& l : lines("> 1 " + type + " "))
      if (l.find("object=" + std::to_string(window) + " ") != std::string::npos) v.push_back(attrs_of(l));
    return v;
  };
  EXPECT_EQ(of("DrawCPrim", form(0)->window),
            (std::vector<std::string>{"DsNtype=20 DsNcodeFeature=1 DsNattribute=1792"}));
  EXPECT_EQ(of("DrawCPrim", form(1)->window),
            (std::vector<std::string>{"DsNtype=20 DsNcodeFeature=1 DsNattribute=768"}));
  EXPECT_EQ(of("ChangeCWindow", form(0)->window), (std::vector<std::string>{"DsNtype=6 DsNbackground=4"}));
  EXPECT_EQ(of("ChangeCWindow", form(1)->window), (std::vector<std::string>{"DsNtype=6 DsNbackground=0"}));
}

TEST_F(Draw, AFormThatCannotBeReadIsReported) {
  start({"frmnone"});
  EXPECT_EQ(call("read.form"), -1);
  EXPECT_EQ(get_ival(find_symbol("number.forms")), 0);
  // The name as the session gave it: "f" and the 14-character code.
  EXPECT_EQ(messages, (std::vector<std::string>{"3:Error 2 when opening 'F_FORM:ffrmnone'",
                                                "3:Can't read form (ffrmnone       )"}));
  pump();
  EXPECT_TRUE(lines("> 1 CreateCWindow ").empty());
}

TEST_F(Draw, OutputFieldAndPrintFormShowTheValues) {
  put_form("ffrmtest", k_form);
  start();
  ASSERT_EQ(call("read.form"), 0);
  EXPECT_EQ(call("output.field"), -1) << "no current form";
  make_current("code");
  set("code", "AB12");
  set("qty", 42);
  set("secret", "pssst");
  set("actual.occ", 2);
  EXPECT_EQ(call("output.field", {lng(0x800)}), 0);
  EXPECT_EQ(rows()[2], boxed_frm_draw("Code: AB12"));
  EXPECT_EQ(attr_at(2, 8), 0x800) << "the attribute given";
  // print.form: every field at its place; a multioccur field in the
  // occurrence "actual.occ" names; echo 0 shows blanks.
  call("print.form");
  std::vector<std::string> r = rows();
  EXPECT_EQ(r[2], boxed_frm_draw("Code: AB12"));
  EXPECT_EQ(r[3], boxed_frm_draw("")) << "the secret is not shown";
  EXPECT_EQ(r[5], boxed_frm_draw("       42")) << "occurrence 2, one line down, adjusted right";
  EXPECT_EQ(attr_at(2, 8), 0) << "the field's own attribute";
  // fattr.cwin gives the field another window.
  set("fattr.cwin", 99);
  call("output.field");
  EXPECT_EQ(form()->window, 99u);
}

TEST_F(Draw, PrintConstFillsTheFieldsPlace) {
  put_form("ffrmtest", k_form);
  start();
  ASSERT_EQ(call("read.form"), 0);
  EXPECT_EQ(call("print.const", {str("x")}), -1) << "no current form";
  make_current("code");
  struct {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{}, "******"},
      {{"-"}, "------"},
      {{"ab"}, "ab    "},
      {{"abcdefgh"}, "abcdef"},
  };
  for (const auto& c : cases) {
    std::vector<symbol*> args;
    for (const auto& a : c.args) args.push_back(str(a));
    EXPECT_EQ(call("print.const", args), 0);
    EXPECT_EQ(rows()[2].substr(0, 3 + 6 + 6), std::string("│Code: ") + c.shown) << c.shown;
  }
  // A field without echo gets blanks.
  form()->current = find_form_field(form(), "secret");
  EXPECT_EQ(call("print.const", {str("zz")}), 0);
  EXPECT_EQ(rows()[3], boxed_frm_draw(""));
}

TEST_F(Draw, SetFieldBlankBlanksOccurrences) {
  put_form("ffrmtest", k_form);
  start();
  ASSERT_EQ(call("read.form"), 0);
  EXPECT_EQ(call("set.field.blank"), 0) << "no current form";
  make_current("code");
  set("code", "AB12");
  for (int occ = 1; occ <= 3; occ++) {
    set("actual.occ", occ);
    set("qty", occ * 11);
    call("print.form");
  }
  ASSERT_EQ(rows()[4], boxed_frm_draw("Qty    11"));
  EXPECT_EQ(call("set.field.blank", {lng(0)}), -1);
  EXPECT_EQ(call("set.field.blank", {lng(3), lng(2)}), -1);
  // Occurrences 2 and 3 of the multioccur fields only.
  EXPECT_EQ(call("set.field.blank", {lng(2), lng(3)}), 0);
  std::vector<std::string> r = rows();
  EXPECT_EQ(r[2], boxed_frm_draw("Code: AB12"));
  EXPECT_EQ(r[4], boxed_frm_draw("Qty    11"));
  EXPECT_EQ(r[5], boxed_frm_draw(""));
  EXPECT_EQ(r[6], boxed_frm_draw(""));
  // Without arguments every field.
  EXPECT_EQ(call("set.field.blank"), 0);
  r = rows();
  EXPECT_EQ(r[2], boxed_frm_draw("Code:"));
  EXPECT_EQ(r[4], boxed_frm_draw("Qty"));
}

TEST_F(Draw, MarkOccurrenceMarksUnmarksAndGoes) {
  put_form("ffrmtest", k_form);
  start();
  ASSERT_EQ(call("read.form"), 0);
  EXPECT_EQ(call("mark.occurrence", {lng(1), lng(16)}), -1) << "no current form";
  make_current("code");
  struct {
    int32_t n, mode, result;
  } refused[] = {{0, 16, -1}, {4, 16, -1}, {-1, 1, -1}};
  for (const auto& c : refused) EXPECT_EQ(call("mark.occurrence", {lng(c.n), lng(c.mode)}), c.result) << c.n;
  // Mark occurrence 2 of qty: line 5 (4 + 1), its four columns.
  EXPECT_EQ(call("mark.occurrence", {lng(2), lng(16)}), 0);
  EXPECT_EQ(attr_at(5, 6), 1024);
  EXPECT_EQ(attr_at(5, 9), 1024);
  EXPECT_EQ(attr_at(5, 10), 0);
  EXPECT_EQ(attr_at(4, 6), 0);
  EXPECT_EQ(attr_at(2, 7), 0) << "code is no multioccur field";
  // 0 with bit 128: the offset -step, and the window is updated.
  size_t updates = lines("> 1 ChangeWindow ").size() + lines("> 1 ChangeObject ").size();
  EXPECT_EQ(call("mark.occurrence", {lng(0), lng(144)}), 0);
  EXPECT_EQ(attr_at(3, 6), 1024);
  EXPECT_GT(lines("> 1 ChangeWindow ").size() + lines("> 1 ChangeObject ").size(), updates);
  // Unmark and go there with the cursor on.
  EXPECT_EQ(call("mark.occurrence", {lng(2), lng(32 | 1)}), 0);
  EXPECT_EQ(attr_at(5, 6), 0);
  EXPECT_TRUE(win().cursor_on);
  EXPECT_EQ(win().cursor_row, 5);
  EXPECT_EQ(win().cursor_column, 6);
  // No field has multioccur: going is refused.
  form()->fields[1].multioccur = 0;
  EXPECT_EQ(call("mark.occurrence", {lng(1), lng(1)}), -1);
}

}  // namespace
}  // namespace linktest
