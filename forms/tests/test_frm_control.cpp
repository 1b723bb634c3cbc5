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

namespace {

class Control : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    for (const char* n : {"a.a", "a.b", "a.c", "b.a", "b.b"}) declare(n, SYMF_LONG);
    session_forms({"ctltst1000m001", "ctltst1000m002"});
    ASSERT_EQ(read_text(form(0), R"(form dump
field name=a.a type_key=l maxlen=4
field name=a.b type_key=l maxlen=4
field name=a.c type_key=l maxlen=4
)",
                        true),
              0)
        << message_text();
    ASSERT_EQ(read_text(form(1), "form dump\nfield name=b.a type_key=l\nfield name=b.b type_key=l\n", true), 0);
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

}  // namespace
