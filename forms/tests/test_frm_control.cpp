// Form control: the commands of form.control over two forms, next.field by
// the last input's end key, and fields copied and deleted with the
// numbering of every field.
#include <cstring>
#include <string>
#include <vector>

#include "forms/frm_control.h"
#include "forms/frm_field.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"
#include "logic/mir/mir/mr_options.h"

namespace {

class Control : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    for (const char* n : {"a.a", "a.b", "a.c", "b.a", "b.b"}) declare(n, SYMF_LONG);
    session_forms({"ctltst1000m001", "ctltst1000m002"});
    // Each form's looks and description, exported when it becomes current.
    ASSERT_EQ(read_text(form(0), R"(form dump
size 4 39
header descr=Alpha rbox=1 tbox=1 cfba=7 coba=1 cosa=4 cfbn=3 cobn=0 cosn=2
field name=a.a type_key=l maxlen=4
field name=a.b type_key=l maxlen=4
field name=a.c type_key=l maxlen=4
)",
                        true),
              0)
        << message_text();
    ASSERT_EQ(read_text(form(1), R"(form dump
header descr=Beta rbox=0 tbox=0 cfba=6 coba=5 cosa=1 cfbn=6 cobn=0 cosn=5
field name=b.a type_key=l
field name=b.b type_key=l
)",
                        true),
              0);
    renumber_fields();
    struct {
      uint8_t row, col;
    } places[] = {{1, 1}, {1, 10}, {2, 1}};
    for (int i = 0; i < 3; i++) {
      form(0)->fields[i].row = places[i].row;
      form(0)->fields[i].col = places[i].col;
    }
  }
  int32_t control(std::initializer_list<symbol*> argv) { return args_.call(frm_control_builtins, "form.control", argv); }
  int32_t cmd(int32_t n) { return control({args_.number(n)}); }
  int32_t cmd(int32_t n, int32_t v) { return control({args_.number(n), args_.number(v)}); }
  int32_t cmd(int32_t n, const char* v) { return control({args_.number(n), args_.text(v)}); }
  // "form number/field name" of the current form and field.
  std::string where() {
    fattr* f = frm_current_form(p_);
    if (!f) return "none";
    return std::to_string(f->number) + "/" + (f->current ? f->current->name : "-");
  }
  std::vector<std::string> names(const fattr* f) {
    std::vector<std::string> out;
    int n = 0;
    for (attr* a = f->fields; a && n < 20; a = a->next, n++) {
      out.push_back(std::string(a->name) + ":" + std::to_string(a->uniq));
      if (a->link_flags & FRM_LAST_FIELD) break;
    }
    return out;
  }
  form_args args_;
};

TEST_F(Control, CommandsMoveBetweenFormsAndFields) {
  struct step {
    int32_t command;
    const char* text;  // argument as text (null: the number)
    int32_t number;
    int32_t result;
    const char* where;
  } steps[] = {
      {2, nullptr, 0, -1, "none"},  // without a current form only 1, 30 and 31 go on
      {1, nullptr, 0, 0, "1/a.a"},
      {2, nullptr, 0, -1, "1/a.a"},  // nothing before the first form
      {3, nullptr, 0, 0, "2/b.a"},
      {4, nullptr, 0, 0, "2/b.a"},
      {3, nullptr, 0, -1, "2/b.a"},
      {5, nullptr, 1, 0, "1/a.a"},
      {5, nullptr, 7, -1, "1/a.a"},
      {10, "a.c", 0, 0, "1/a.c"},
      {8, nullptr, 0, 0, "1/a.a"},  // the field named by fattr.prevfld$
      {9, nullptr, 0, 0, "1/a.c"},
      {6, nullptr, 0, 0, "1/a.a"},
      {17, nullptr, 0, 0, "1/a.a"},  // nothing saved: the current field
      {16, nullptr, 0, 0, "1/a.a"},
      {10, "a.b", 0, 0, "1/a.b"},
      {17, nullptr, 0, 0, "1/a.a"},
      {21, nullptr, 2, 0, "1/a.b"},
      {21, nullptr, 0, -1, "1/a.b"},
      {10, nullptr, 0, -1, "1/a.b"},  // sequence number 0: none
      {13, nullptr, 0, 0, "1/a.b"},   // no action
      {99, nullptr, 0, 0, "1/a.b"},   // outside 1 to 40
      {36, nullptr, 5, 0, "2/b.b"},
      {31, nullptr, 0, 0, "1/a.b"},  // its current field is not selected
      {35, nullptr, 0, 0, "1/a.c"},
      {35, nullptr, 0, -1, "1/a.c"},
      {39, nullptr, 0, 0, "1/a.b"},
      {39, nullptr, 0, 0, "1/a.a"},
      {39, nullptr, 0, -1, "1/a.a"},
      {40, nullptr, 0, 0, "1/a.c"},
      {34, nullptr, 0, 0, "1/a.a"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(std::to_string(s.command) + (s.text ? std::string(" ") + s.text : ""));
    int32_t r = s.text ? cmd(s.command, s.text) : s.number ? cmd(s.command, s.number) : cmd(s.command);
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(where(), s.where);
  }
  EXPECT_EQ(slot_long(FS_FORM_CURR), 1);
  EXPECT_EQ(slot_long(FS_FORM_NEXT), 2);
  EXPECT_EQ(slot_long(FS_FORM_PREV), -1);
  EXPECT_EQ(slot_text(FS_FATTR_FIRSTFLD), "b.a") << "set when form 2 became current";
}

// Every command that makes another form current, with or without its
// looks shown, hands the program that form's description and looks.
TEST_F(Control, TheCurrentFormsLooksReachItsVariables) {
  struct step {
    int32_t command, number, form;
  } steps[] = {{1, 0, 1},  {3, 0, 2},  {2, 0, 1},  {4, 0, 2},  {5, 1, 1},
               {32, 0, 2}, {31, 0, 1}, {30, 2, 2}, {36, 3, 1}};
  struct look {
    const char* descr;
    int32_t rbox, tbox, cfba, coba, cosa, cfbn, cobn, cosn;
  } looks[] = {{"Alpha", 1, 1, 7, 1, 4, 3, 0, 2}, {"Beta", 0, 0, 6, 5, 1, 6, 0, 5}};
  const char* names[] = {"fattr.rbox", "fattr.tbox", "fattr.cfba", "fattr.coba",
                         "fattr.cosa", "fattr.cfbn", "fattr.cobn", "fattr.cosn"};
  for (const step& s : steps) {
    SCOPED_TRACE(std::to_string(s.command) + " " + std::to_string(s.number));
    EXPECT_EQ(s.number ? cmd(s.command, s.number) : cmd(s.command), 0);
    const look& l = looks[s.form - 1];
    EXPECT_EQ(frm_current_form(p_)->number, s.form);
    EXPECT_EQ(text(find_symbol("fattr.descr$")), l.descr);
    const int32_t want[] = {l.rbox, l.tbox, l.cfba, l.coba, l.cosa, l.cfbn, l.cobn, l.cosn};
    for (int i = 0; i < 8; i++) EXPECT_EQ(get_ival(find_symbol(names[i])), want[i]) << names[i];
  }
}

// A form without a window changes its size in the record alone: the
// fields below the first multioccur line and the choice field move, the
// choice header stays, and fattr.width and fattr.height follow.
TEST_F(Control, AResizeWithoutAWindowMovesTheFieldsBelowTheOccurrences) {
  cmd(1);
  fattr* f = form(0);
  f->fields[1].multioccur = 1;  // line 1: fields on it and above stay
  f->choice_row = 3;
  f->choice_col = 20;
  f->header_fields[5] = frm_header_field{};
  f->header_fields[5].present = 1;
  f->header_fields[5].row = 3;
  f->header_fields[5].col = 12;
  EXPECT_EQ(control({args_.number(27), args_.number(7), args_.number(45)}), 0);
  EXPECT_EQ((std::vector<int>{f->fields[0].row, f->fields[1].row, f->fields[2].row}), (std::vector<int>{1, 1, 4}));
  EXPECT_EQ(f->choice_row, 5);
  EXPECT_EQ(f->choice_col, 25);
  EXPECT_EQ(f->header_fields[5].row, 3) << "only a shown form moves its choice header";
  EXPECT_EQ(f->header_fields[5].col, 12);
  EXPECT_EQ(f->height, 6);
  EXPECT_EQ(f->width, 44);
  EXPECT_EQ(slot_long(FS_FATTR_HEIGHT), 7);
  EXPECT_EQ(slot_long(FS_FATTR_WIDTH), 45);
}

TEST_F(Control, MarkedFieldsAreRefusedButSaveSelectTakesThem) {
  cmd(1);
  form(0)->fields[2].link_flags |= FRM_MARKED;
  EXPECT_EQ(cmd(10, "a.c"), -1);
  EXPECT_EQ(where(), "1/a.a");
  EXPECT_EQ(cmd(9), 0) << "last.field: the one before the first marked field";
  EXPECT_EQ(where(), "1/a.b");
  EXPECT_EQ(cmd(19, "a.c"), 0);
  EXPECT_EQ(where(), "1/a.c");
  EXPECT_EQ(cmd(17), 0);
  EXPECT_EQ(where(), "1/a.b");
}

TEST_F(Control, NextFieldFollowsTheLastInput) {
  cmd(1);
  struct {
    int32_t last_input;
    int32_t result;
    const char* where;
  } rows[] = {{0, 0, "1/a.b"},  {13, 0, "1/a.c"}, {13, -1, "1/a.c"}, {8, 0, "1/a.b"}, {10, 0, "1/a.b"},
              {11, 0, "1/a.b"}, {12, 0, "1/a.b"},  // no later field with tab: stays
              {999, 0, "1/a.b"}};
  for (auto r : rows) {
    put_lval(p_->predef_slots[FS_LAST_INPUT], r.last_input);
    EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {}), r.result) << r.last_input;
    EXPECT_EQ(where(), r.where) << r.last_input;
  }
  EXPECT_EQ(slot_long(FS_LAST_INPUT), 1) << "999 becomes 1";
  form(0)->fields[2].tab = 1;
  put_lval(p_->predef_slots[FS_LAST_INPUT], 12);
  cmd(34);
  EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {}), 0);
  EXPECT_EQ(where(), "1/a.c") << "the next field with tab";
  EXPECT_EQ(slot_text(FS_FATTR_PREVFLD), "a.a");
  // A marked field: refused without arguments and with 7, taken with 1.
  cmd(34);
  form(0)->fields[1].link_flags |= FRM_MARKED;
  put_lval(p_->predef_slots[FS_LAST_INPUT], 0);
  EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {}), -1);
  EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {args_.number(7)}), -1);
  EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {args_.number(1), args_.number(0)}), -1);
  EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {args_.number(1), args_.number(0), args_.number(1)}), -1)
      << "three arguments: the first two decide";
  EXPECT_EQ(args_.call(frm_control_builtins, "next.field", {args_.number(1)}), 0);
  EXPECT_EQ(where(), "1/a.b");
}

TEST_F(Control, CopiedAndDeletedFieldsAreNumberedAgain) {
  cmd(1);
  // A copy of the last field put behind the first: it does not take the
  // last-field bit, so walks still reach a.c.
  int32_t uniq = args_.call(frm_control_builtins, "copy.form.field",
                            {args_.number(3), args_.number(1), args_.text("a.x")});
  EXPECT_EQ(uniq, 2);
  EXPECT_EQ(names(form(0)), (std::vector<std::string>{"a.a:1", "a.x:2", "a.b:3", "a.c:4"}));
  EXPECT_EQ(names(form(1)), (std::vector<std::string>{"b.a:5", "b.b:6"}));
  EXPECT_NE(find_symbol("a.x"), nullptr) << "a variable of the new name";
  // Behind the last field, the copy becomes last.
  EXPECT_EQ(args_.call(frm_control_builtins, "copy.form.field", {args_.number(1), args_.number(4), args_.text("a.c")}),
            5);
  EXPECT_EQ(names(form(0)), (std::vector<std::string>{"a.a:1", "a.x:2", "a.b:3", "a.c:4", "a.c:5"}));
  EXPECT_EQ(args_.call(frm_control_builtins, "copy.form.field", {args_.number(99), args_.number(1), args_.text("q")}),
            -8);
  EXPECT_EQ(args_.call(frm_control_builtins, "copy.form.field", {args_.number(1), args_.number(99), args_.text("q")}),
            -9);
  // Deleting the first and the last field.
  EXPECT_EQ(args_.call(frm_control_builtins, "delete.form.field", {args_.number(1)}), 0);
  EXPECT_EQ(args_.call(frm_control_builtins, "delete.form.field", {args_.number(4)}), 0);
  EXPECT_EQ(names(form(0)), (std::vector<std::string>{"a.x:1", "a.b:2", "a.c:3"}));
  EXPECT_EQ(args_.call(frm_control_builtins, "delete.form.field", {args_.number(42)}), -8);
  EXPECT_EQ(find_form_field(form(0), "a.a"), nullptr);
  form(0)->state = FRM_FILE;
  EXPECT_EQ(args_.call(frm_control_builtins, "delete.form.field", {args_.number(1)}), -5);
}

TEST_F(Control, TheFieldAtAScreenPosition) {
  cmd(1);
  symbol* id = args_.number(0);
  symbol* occ = args_.number(0);
  struct {
    int32_t column, line, result, id;
  } rows[] = {{2, 2, 1, 1}, {6, 2, 1, 1}, {7, 2, 0, 0}, {11, 2, 1, 2}, {2, 3, 1, 3}, {2, 1, 0, 0}, {1, 2, 0, 0}};
  for (auto r : rows) {
    EXPECT_EQ(control({args_.number(24), args_.number(r.column), args_.number(r.line), id, occ}), r.result)
        << r.column << "," << r.line;
    EXPECT_EQ(get_ival(id), r.id);
    EXPECT_EQ(get_ival(occ), r.result);
  }
}

TEST_F(Control, CommandsWithoutAnActionAndTheSmallOnes) {
  cmd(1);
  cmd(10, "a.b");
  // No action, curr.field and next.field through form.control: the
  // current field when it stands, -1 once it is deleted.
  for (int32_t n : {11, 12, 14, 15, 18, 20, 25, 33, 37, 38, 0, 41, -3}) {
    EXPECT_EQ(cmd(n), 0) << n;
    EXPECT_EQ(where(), "1/a.b") << n;
  }
  put_lval(p_->predef_slots[FS_LAST_INPUT], 13);
  EXPECT_EQ(cmd(7), 0) << "next.field with 7 as its argument";
  EXPECT_EQ(where(), "1/a.c");
  EXPECT_EQ(slot_text(FS_FATTR_PREVFLD), "a.b");
  // The saved stack keeps last.input with the field, last in first out.
  put_lval(p_->predef_slots[FS_LAST_INPUT], 42);
  EXPECT_EQ(cmd(16), 0);
  cmd(10, "a.a");
  put_lval(p_->predef_slots[FS_LAST_INPUT], 43);
  EXPECT_EQ(cmd(16), 0);
  cmd(10, "a.b");
  put_lval(p_->predef_slots[FS_LAST_INPUT], 0);
  EXPECT_EQ(cmd(17), 0);
  EXPECT_EQ(where(), "1/a.a");
  EXPECT_EQ(slot_long(FS_LAST_INPUT), 43);
  EXPECT_EQ(cmd(17), 0);
  EXPECT_EQ(where(), "1/a.c");
  EXPECT_EQ(slot_long(FS_LAST_INPUT), 42);
  EXPECT_EQ(form(0)->saved, nullptr);
  // 26 moves the form: its place (from 0) and the variables (from 1, as
  // every export of the form has them, so that a reselect reads the same).
  EXPECT_EQ(control({args_.number(26), args_.number(4), args_.number(9)}), 0);
  EXPECT_EQ(form(0)->row, 4);
  EXPECT_EQ(form(0)->col, 9);
  EXPECT_EQ(slot_long(FS_FATTR_ROW), 5);
  EXPECT_EQ(slot_long(FS_FATTR_COL), 10);
  EXPECT_EQ(cmd(3), 0);
  EXPECT_EQ(cmd(2), 0);
  EXPECT_EQ(where(), "1/a.c");
  EXPECT_EQ(slot_long(FS_FATTR_ROW), 5) << "the form exported again";
  EXPECT_EQ(slot_long(FS_FATTR_COL), 10);
  // A deleted current field fails them.
  form(0)->fields[2].link_flags |= FRM_DELETED;
  for (int32_t n : {11, 12, 33, 99}) EXPECT_EQ(cmd(n), -1) << n;
}

TEST_F(Control, GoingToAFormSelectsNoField) {
  cmd(1);
  put_lval(p_->predef_slots[FS_FATTR_INIT], 3);
  struct {
    int32_t command, number, result;
    const char* where;
    int32_t curr, next, prev;
  } steps[] = {
      {30, 2, 0, "2/b.a", 2, -1, 1},
      {30, 7, -1, "1/a.a", 1, 2, -1},  // no such form: the first choice stays
      {32, 0, 0, "2/b.a", 2, -1, 1},
      {32, 0, -1, "2/b.a", 2, -1, 1},  // none after the last
      {31, 0, 0, "1/a.a", 1, 2, -1},
  };
  for (auto s : steps) {
    SCOPED_TRACE(std::to_string(s.command) + " " + std::to_string(s.number));
    EXPECT_EQ(s.number ? cmd(s.command, s.number) : cmd(s.command), s.result);
    EXPECT_EQ(where(), s.where);
    EXPECT_EQ(slot_long(FS_FORM_CURR), s.curr);
    EXPECT_EQ(slot_long(FS_FORM_NEXT), s.next);
    EXPECT_EQ(slot_long(FS_FORM_PREV), s.prev);
  }
  EXPECT_EQ(form(0)->init, 3) << "the form left takes fattr.init";
  // Without a current form only 1, 30 and 31 go on; 30 leaves none when the
  // first form's fields were never read.
  frm_set_current_form(p_, nullptr);
  EXPECT_EQ(cmd(32), -1);
  form(0)->loaded = 0;
  EXPECT_EQ(cmd(30, 7), -1);
  EXPECT_EQ(where(), "none");
  EXPECT_EQ(cmd(30, 2), 0);
  EXPECT_EQ(where(), "2/b.a");
}

TEST_F(Control, TheTraceOfEachCommand) {
  dbg_flags |= DBG_dbgfun;
  int saved_level = mr_opt.trace_level;
  mr_opt.trace_level = 2;
  testing::internal::CaptureStderr();
  cmd(4);  // no form yet
  cmd(1);
  cmd(17);  // nothing saved
  cmd(41);
  std::string log = testing::internal::GetCapturedStderr();
  dbg_flags &= ~uint32_t(DBG_dbgfun);
  mr_opt.trace_level = saved_level;
  for (const char* line : {"\t\tbefore form.control(04 = last.form         ) <no form>\n",
                           "\t\tafter  form.control(01 = first.form        ) form.curr = 01 fattr.occurno = ",
                           " attr.uniq = 01 (a.a)\n",
                           "\t\tnothing to restore\n",
                           "\t\tbefore form.control(41 = ?(41)) form.curr = 01"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

// A tabbed form: a sectioned dump of ftype 5 whose fields belong to the tab
// of their frmn; form.curr is the current tab.
class TabbedControl : public Control {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    for (const char* n : {"t.a", "t.b", "t.c", "t.d", "t.e"}) declare(n, SYMF_LONG);
    session_forms({"ctltst1000m001"});
    ASSERT_EQ(read_text(form(0), R"(form sectioned
version 2
formrecord ftype=5 occurnr=1
field name=t.a maxlen=4
field name=t.b maxlen=4
field name=t.c maxlen=4
field name=t.d maxlen=4
field name=t.e maxlen=4
domain type_key=l
domain type_key=l
domain type_key=l
domain type_key=l
domain type_key=l
)",
                        true),
              0)
        << message_text();
    // The tab of each field (no member of the packed record).
    const uint8_t tabs[] = {1, 1, 2, 2, 3};
    for (int i = 0; i < 5; i++) form(0)->fields[i].frmn = tabs[i];
    renumber_fields();
    cmd(1);
    put_lval(p_->predef_slots[FS_FATTR_NRTABS], 3);
  }
};

TEST_F(TabbedControl, CommandsGoByTab) {
  struct step {
    int32_t command, number, result;
    const char* where;
    int32_t tab;
  } steps[] = {
      {30, 2, 0, "1/t.a", 2},   // tab 2; its field is not selected
      {6, 0, 0, "1/t.c", 2},    // the first field of the tab
      {9, 0, 0, "1/t.d", 2},    // the last
      {7, 0, -1, "1/t.d", 2},   // walks stay within the tab
      {39, 0, 0, "1/t.c", 2},
      {39, 0, -1, "1/t.c", 2},
      {32, 0, 0, "1/t.c", 3},
      {6, 0, 0, "1/t.e", 3},
      {32, 0, -1, "1/t.e", 3},  // beyond fattr.nrtabs
      {30, 4, -1, "1/t.e", 1},  // no such tab nor form: the first form's choice stays
      {30, 1, 0, "1/t.e", 1},
      {40, 0, 0, "1/t.b", 1},   // init.last of the tab
      {34, 0, 0, "1/t.a", 1},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(std::to_string(s.command) + " " + std::to_string(s.number));
    EXPECT_EQ(s.number ? cmd(s.command, s.number) : cmd(s.command), s.result);
    EXPECT_EQ(where(), s.where);
    EXPECT_EQ(slot_long(FS_FORM_CURR), s.tab);
  }
  EXPECT_EQ(form(0)->loaded, 3) << "32 keeps the count of tabs";
  dbg_flags |= DBG_dbgfun;
  int saved_level = mr_opt.trace_level;
  mr_opt.trace_level = 2;
  testing::internal::CaptureStderr();
  cmd(11);
  std::string log = testing::internal::GetCapturedStderr();
  dbg_flags &= ~uint32_t(DBG_dbgfun);
  mr_opt.trace_level = saved_level;
  EXPECT_NE(log.find("attrdf.frmn = 01 attr.uniq = 01 (t.a)"), std::string::npos) << log;
}

TEST_F(Control, TheFieldAtAScreenPositionOfAMultioccurForm) {
  cmd(1);
  fattr* f = form(0);
  f->occurnr = 3;
  f->step = 10;
  f->fields[0].multioccur = 1;  // row 1, column 1, 4 wide: occurrences at 1, 11, 21
  symbol* id = args_.number(0);
  symbol* occ = args_.number(0);
  auto at = [&](int32_t column, int32_t line) {
    return control({args_.number(24), args_.number(column), args_.number(line), id, occ});
  };
  struct {
    uint8_t horizontal;
    int32_t column, line, result, id, occ;
  } rows[] = {
      {0, 2, 2, 1, 1, 1},  {0, 12, 2, 1, 1, 2}, {0, 26, 2, 1, 1, 3}, {0, 27, 2, 0, 0, 0},
      {0, 32, 2, 0, 0, 0},  // a fourth occurrence is not shown
      {0, 11, 2, 1, 2, 1},  // a.b at column 10 of line 1
      // Side by side the occurrences stand on the lines below each other.
      {1, 2, 2, 1, 1, 1},  {1, 2, 12, 1, 1, 2}, {1, 6, 22, 1, 1, 3}, {1, 2, 32, 0, 0, 0}, {1, 2, 3, 1, 3, 1},
  };
  for (auto r : rows) {
    f->horizontal = r.horizontal;
    EXPECT_EQ(at(r.column, r.line), r.result) << int(r.horizontal) << ": " << r.column << "," << r.line;
    EXPECT_EQ(get_ival(id), r.id) << r.column << "," << r.line;
    EXPECT_EQ(get_ival(occ), r.occ) << r.column << "," << r.line;
  }
  // A step of 0 tests only the first occurrence.
  f->horizontal = 0;
  f->step = 0;
  EXPECT_EQ(at(22, 2), 0);
  EXPECT_EQ(at(2, 2), 1);
}

TEST_F(Control, CopyAndDeleteRefusals) {
  EXPECT_EQ(args_.call(frm_control_builtins, "copy.form.field", {args_.number(1), args_.number(2), args_.text("q")}),
            -6)
      << "no current form";
  EXPECT_EQ(args_.call(frm_control_builtins, "delete.form.field", {args_.number(1)}), -6);
  cmd(1);
  form(0)->state = FRM_FILE;
  EXPECT_EQ(args_.call(frm_control_builtins, "copy.form.field", {args_.number(1), args_.number(2), args_.text("q")}),
            -5);
  EXPECT_EQ(names(form(0)), (std::vector<std::string>{"a.a:1", "a.b:2", "a.c:3"}));
}

}  // namespace
