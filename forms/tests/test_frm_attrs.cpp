// The choice field, option keys and the attribute built-ins of the current
// form and field.
#include <cstring>
#include <string>
#include <vector>

#include "forms/frm_input.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"
#include "general/lib/al_1/al_mstream.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

// Calls the built-ins of frm_attr_builtins by name, without the interpreter, against one form of
// two fields. SetUp reads the form, makes it and its first field current and fills the option
// table; a test then changes the current field, the form or a predefined variable and looks at the
// result code, the field's members and the recorded messages. Arguments live in args_, whose stack
// stays at cpu.sym_top after a call, so a text result can still be read from slot 0.
class Attrs : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    declare("x.a", SYMF_LONG);
    declare("x.b", SYMF_STRING, 10);
    // The VM's string stack lives in this vector, so the vector must not be resized once
    // cpu.str_base and cpu.str_top point into it.
    strings_.resize(STRING_STACK_SIZE + 16);
    cpu.str_base = cpu.str_top = strings_.data();
    f_ = scratch_form();
    ASSERT_EQ(read_text(f_, R"(form dump
field name=x.a type_key=l maxlen=4 adju=c conv=u ille="xy" lega="0123"
field name=x.b type_key=s maxlen=6 adju=r conv=l
)",
                        true),
              0)
        << message_text();
    // The built-ins work on the process's current form and that form's current field, so both are
    // set before a test makes a call.
    frm_set_current_form(p_, f_);
    f_->current = &f_->fields[0];
    // Two of the keys are control codes: ^H is 8 and ^J is 10, which is how keys 514 and 512 end
    // at options 2 and 3 in the test below.
    static const char k_options[] =
        "C001   0000 Save:S:Sv:\n"
        "C002   0000 Back:^H:Bk:\n"
        "C003   0000 Down:^J:Dn:\n"
        "U004   0000 Other:s:Ot:\n";
    // The option table outlives a test, so it is emptied before this one is read, and again in
    // TearDown.
    dtopt_clear();
    al_stream* s = smemopen(const_cast<char*>(k_options), sizeof k_options - 1, "rb");
    ASSERT_NE(s, nullptr);
    read_option_stream(s);
  }
  void TearDown() override {
    dtopt_clear();
    FormTest::TearDown();
  }
  int32_t call(const char* name, std::initializer_list<symbol*> argv) {
    return args_.call(frm_attr_builtins, name, argv);
  }
  // The length comes from the symbol's size, not from a NUL, so a comparison also catches a result
  // of the wrong length.
  std::string text_call(const char* name, std::initializer_list<symbol*> argv) {
    call(name, argv);
    const symbol* r = cpu.sym_top[0].sym;
    return std::string(r->value.s, size_t(r->size));
  }
  form_args args_;
  fattr* f_ = nullptr;
  std::vector<char> strings_;
};

TEST_F(Attrs, KeysAndOptions) {
  struct {
    int32_t table, key, option;
  } rows[] = {
      {0, 'S', 1}, {0, 's', 1},  // a lower-case letter finds the upper-case one
      {0, 514, 2},               // the display's Left is 8
      {0, 8, 2},   {0, 512, 3},  {0, 600, -1}, {0, -1, -1}, {0, 'q', -1},
      {7, 's', -1},  // upper-cased first: the table's lower-case key is not found
  };
  for (auto r : rows) EXPECT_EQ(call("key.to.option", {args_.number(r.table), args_.number(r.key)}), r.option)
      << r.table << " " << r.key;
  // The way back: option 2 gives ^H, 8. An option without an entry gives 0, where key.to.option
  // answers -1 for an unknown key.
  EXPECT_EQ(call("option.to.key", {args_.number(0), args_.number(2)}), 8);
  EXPECT_EQ(call("option.to.key", {args_.number(0), args_.number(9)}), 0);
}

TEST_F(Attrs, ChoiceData) {
  f_->choice_row = 4;
  f_->choice_col = 9;
  f_->choice_length = 3;
  f_->choice_zoomcode = -2;
  f_->choice_session = "zs";
  EXPECT_EQ(call("get.choice.data", {}), 1) << "without an array the variables are still set";
  EXPECT_EQ(get_ival_by_name("attr.zoomcode"), -2);
  symbol* a = declare("cd", SYMF_LONG, 0, 3);
  EXPECT_EQ(call("get.choice.data", {a}), 1);
  auto* v = reinterpret_cast<int32_t*>(a->value.p);
  // The array gets column, row and length, the first two counted from 1: column 9 becomes 10, row
  // 4 becomes 5, length 3 stays.
  EXPECT_EQ((std::vector<int32_t>{v[0], v[1], v[2]}), (std::vector<int32_t>{10, 5, 3}));
  frm_set_current_form(p_, nullptr);
  EXPECT_EQ(call("get.choice.data", {a}), 0);
}

TEST_F(Attrs, NumberedCodes) {
  struct {
    int field;
    int32_t code, value;
  } gets[] = {{0, 8, 0}, {1, 8, 2}, {0, 9, 1}, {1, 9, 2}, {0, 1, 3}, {0, 11, 1}, {1, 11, 2}};
  // The same codes are asked of both fields, so the values show that the built-in follows the
  // form's current field: code 8 gives 0 for x.a and 2 for x.b.
  for (auto g : gets) {
    f_->current = &f_->fields[g.field];
    EXPECT_EQ(call("iget.fld.attr", {args_.number(g.code)}), g.value) << g.field << " " << g.code;
  }
  f_->current = &f_->fields[0];
  EXPECT_EQ(text_call("sget.fld.attr", {args_.number(104)}), "0123");
  EXPECT_EQ(text_call("sget.fld.attr", {args_.number(105)}), "xy");
  EXPECT_EQ(call("iput.fld.attr", {args_.number(10), args_.number(1)}), 0);
  EXPECT_EQ(f_->fields[0].tab, 1);
  EXPECT_EQ(call("iput.frm.attr", {args_.number(2), args_.number(3)}), 0);
  EXPECT_EQ(call("iget.frm.attr", {args_.number(2)}), 3);
  // The calls from here on use codes that are refused. The list starts empty so that the
  // comparison at the end proves one message for a refused call, in call order.
  form_test::messages.clear();
  EXPECT_EQ(call("iget.fld.attr", {args_.number(99)}), -1);
  EXPECT_EQ(text_call("sget.fld.attr", {args_.number(99)}), "");
  // Code 1 can be read (it gave 3 above) but not written.
  EXPECT_EQ(call("iput.fld.attr", {args_.number(1), args_.number(1)}), -1);
  EXPECT_EQ(call("iget.frm.attr", {args_.number(4)}), -1);
  EXPECT_EQ(call("iput.frm.attr", {args_.number(9), args_.number(1)}), -1);
  EXPECT_EQ(form_test::messages,
            (std::vector<std::string>{"3:get_field_attr: bad attribute type (99)\r\n",
                                      "3:get_field_attr: bad attribute type (99)\r\n",
                                      "3:put_field_attr: bad attribute type (1)\r\n",
                                      "3:get_frm_attr: bad attribute type\r\n",
                                      "3:put_frm_attr: bad attribute type (9)\r\n"}));
}

TEST_F(Attrs, ChangeFormField) {
  symbol* domain = find_symbol("attr.domain$");
  symbol* descr = find_symbol("attr.descr$");
  symbol* minlen = find_symbol("attr.minlen");
  ASSERT_NE(domain, nullptr);
  ASSERT_NE(minlen, nullptr);
  // Arguments are pairs of a predefined variable and its new value, done in order.
  EXPECT_EQ(call("change.form.field", {minlen, args_.number(3), domain, args_.text("abcdefghijklmnopqrs")}), 0);
  EXPECT_EQ(f_->fields[0].minlen, 3);
  EXPECT_STREQ(f_->fields[0].domain, "abcdefghijklmn") << "cut to the member's 14 bytes";
  EXPECT_EQ(text(domain), "abcdefghijklmnopqrs") << "the variable gets the whole text";
  symbol* plain = declare("not.predef", SYMF_LONG);
  EXPECT_EQ(call("change.form.field", {minlen, args_.number(5), plain, args_.number(1)}), -4);
  EXPECT_EQ(f_->fields[0].minlen, 5) << "the pairs before are done";
  // An odd number of arguments, here 1 and then 3, is answered with -2.
  EXPECT_EQ(call("change.form.field", {minlen}), -2);
  EXPECT_EQ(call("change.form.field", {minlen, args_.number(1), descr}), -2);
  f_->state = FRM_FILE;
  EXPECT_EQ(call("change.form.field", {minlen, args_.number(1)}), -5);
  // The state is still FRM_FILE, so -6 shows that a missing current field is reported ahead of the
  // state.
  f_->current = nullptr;
  EXPECT_EQ(call("change.form.field", {minlen, args_.number(1)}), -6);
}

TEST_F(Attrs, GetAndPutAttrs) {
  EXPECT_EQ(call("get.attrs", {}), 0);
  EXPECT_EQ(slot_text(26), "x.a");
  put_sval(find_symbol("attr.oformat$"), "%6d", -1);
  put_lval(find_symbol("attr.minlen"), 2);
  EXPECT_EQ(call("put.attrs", {}), 0);
  EXPECT_STREQ(f_->fields[0].oformat, "%6d");
  EXPECT_EQ(f_->fields[0].minlen, 2);
  EXPECT_STREQ(frm_empty_text, "") << "the shared empty text is never written";
  f_->current = nullptr;
  EXPECT_EQ(call("get.attrs", {}), -1);
  EXPECT_EQ(call("put.attrs", {}), -1);
}

TEST_F(Attrs, ChangeFormFieldKeepsCompiledExpressions) {
  // deflt and inpc are compiled when the form is read: a text given for
  // them must not stand beside (or over) code made from another text.
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=x.a type_key=l maxlen=4 deflt=\"3+4\" inpc=\"x.a>0\"\n", true), 0)
      << message_text();
  frm_set_current_form(p_, f);
  attr* a = &f->fields[0];
  f->current = a;
  const frm_expr deflt = a->deflt, inpc = a->inpc;
  ASSERT_STREQ(deflt.text, "3+4");
  symbol* minlen = find_symbol("attr.minlen");
  EXPECT_EQ(call("change.form.field", {find_symbol("attr.deflt$"), args_.text("9"), find_symbol("attr.inpc$"),
                                       args_.text("x.a<0"), minlen, args_.number(2)}),
            0);
  // These compare addresses, not characters: the field must still hold the very text and code it
  // had before the call.
  EXPECT_EQ(a->deflt.text, deflt.text);
  EXPECT_EQ(a->deflt.code, deflt.code);
  EXPECT_EQ(a->inpc.text, inpc.text);
  EXPECT_EQ(a->inpc.code, inpc.code);
  EXPECT_EQ(a->minlen, 2) << "the pairs after them are done";
}

}  // namespace
