// Field input: the option and start texts a field gives the editor, the
// value stored by the field's type with its refusals, and the built-ins
// that move a value between a variable and the current field.
#include <cstring>
#include <string>
#include <vector>

#include "forms/frm_edit.h"
#include "forms/frm_field.h"
#include "forms/frm_input.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"
#include "general/lib/al_1/al_cal.h"

namespace {

const char* k_form = R"(form dump
field name=n type_key=l maxlen=6 echo=1 wait=1
field name=d type_key=d maxlen=8 diga=2 echo=1 wait=1
field name=s type_key=s maxlen=6 sttp=3 echo=1 wait=1
field name=t type_key=t maxlen=6 echo=1 wait=1
field name=st domain=spstatus maxlen=8 echo=1 wait=1
field name=p type_key=s maxlen=6 echo=0 wait=0 adju=r conv=u
)";

class Input : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    declare("n", SYMF_LONG);
    declare("d", SYMF_DOUBLE);
    declare("s", SYMF_STRING, 10);
    declare("t", SYMF_LONG);
    declare("st", SYMF_LONG);
    declare("p", SYMF_STRING, 10);
    f_ = scratch_form();
    ASSERT_EQ(read_text(f_, k_form, true), 0) << message_text();
    frm_set_current_form(p_, f_);
    field(1)->digv = 3;
    frm_input_forget_keys();
  }
  attr* field(int i) { return &f_->fields[i]; }
  symbol* cell(int i) { return frm_field_cell(field(i), &tmp_); }
  // Stores a text into field i: the result, the message in message_.
  int store(int i, const char* text) {
    message_.clear();
    frm_input_value v{};
    return frm_store_input(f_, field(i), field(i), cell(i), &v, text, &message_);
  }
  void prepare(int i) {
    frm_block* b = frm_block_make(p_);
    frm_prepare_input(f_, field(i), cell(i), &b->value, &options_, &initial_);
  }
  fattr* f_ = nullptr;
  symbol tmp_{};
  std::string message_, options_, initial_;
};

TEST_F(Input, StoresByTheFieldsType) {
  field(1)->divf = 100;
  struct row {
    int field;
    const char* text;
    int result;
    const char* message;
  } rows[] = {
      {0, "42", 0, ""},
      {1, "12345", 0, ""},  // no point: divided by 100
      {1, "12.5", 0, ""},
      {1, "12.567", 1, "More then 2 digits after decimal point"},
      {1, "1234.5", 1, "More than 3 digits before decimal point"},
      {2, "XY", 0, ""},
      {3, "311226", 0, ""},
      {3, "999999", 1, "Bad date"},
      {4, "Closed", 0, ""},
      {4, "Nope", 1, "Unknown enum"},
      {4, "", 0, ""},
  };
  put_sval(find_symbol("s"), "abcdefghij", -1);
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(store(r.field, r.text), r.result);
    EXPECT_EQ(message_, r.message);
  }
  EXPECT_EQ(get_ival(find_symbol("n")), 42);
  EXPECT_DOUBLE_EQ(find_symbol("d")->value.d, 12.5) << "the last stored; refusals change nothing";
  store(1, "12345");
  EXPECT_DOUBLE_EQ(find_symbol("d")->value.d, 123.45);
  EXPECT_EQ(text(find_symbol("s")), "abXY") << "a text from its third character on";
  EXPECT_EQ(get_ival(find_symbol("t")), date_text_to_daynum("311226", "DDMMYY"));
  EXPECT_EQ(get_ival(find_symbol("st")), 0) << "an empty text is 0";
  store(4, "Closed");
  EXPECT_EQ(get_ival(find_symbol("st")), 2);
  EXPECT_FALSE(logged("error in domain")) << "an enumerate is looked up in the user's language";
  EXPECT_EQ(slot_long(FS_ATTR_CHANGED), 1);
}

TEST_F(Input, PreparesTheOptionsAndTheStartText) {
  // A long of 0 starts from its previous value with attr.dorp 0, from 0
  // without a default expression with attr.dorp 1.
  field(0)->previous.l = 7;
  put_ival_by_name("attr.dorp", 0);
  prepare(0);
  EXPECT_EQ(initial_, "7");
  EXPECT_EQ(options_, "NL=''F");
  EXPECT_EQ(frm_block_of(p_)->value.changed, 1);
  put_ival_by_name("attr.dorp", 1);
  prepare(0);
  EXPECT_EQ(initial_, "0");
  EXPECT_EQ(frm_block_of(p_)->value.changed, 0);
  // A double with decimals; a text from its third character, narrower than
  // its variable; a date; a password field, right-adjusted, upper case.
  put_dval(find_symbol("d"), 1.5);
  prepare(1);
  EXPECT_EQ(options_, "GL=''F");
  EXPECT_EQ(initial_, "1.50");
  put_sval(find_symbol("s"), "abcdefghij", -1);
  prepare(2);
  EXPECT_EQ(options_, "LEN='6'L=''F");
  EXPECT_EQ(initial_, "cdefghij");
  prepare(3);
  EXPECT_EQ(options_, "L=''T='+-0123456789'F");
  EXPECT_EQ(initial_, "0");
  put_lval(find_symbol("st"), 2);
  prepare(4);
  EXPECT_EQ(initial_, "Closed");
  EXPECT_NE(options_.find("MB"), std::string::npos);
  prepare(5);
  EXPECT_EQ(options_, "LEN='6'RL=''UP>F");
  EXPECT_EQ(slot_long(FS_LAST_INPUT), 0);
}

TEST_F(Input, QuotesInTheFieldsTextsStayInTheirValues) {
  // A quote in the legal characters must not end the value early and let
  // the rest be read as options (X would accept at once, P hide the text).
  attr* a = field(0);
  a->lega = "1'X P\\";
  a->nowait = "'";
  prepare(0);
  EXPECT_EQ(options_, "NT='1\\'X P\\\\'L='\\''F");
  data_input_state s{};
  std::vector<di_wc> lists(3 * 64);
  s.allowed = lists.data();
  s.forbidden = lists.data() + 64;
  s.leading_end = lists.data() + 128;
  s.allowed_capacity = s.forbidden_capacity = s.leading_end_capacity = 64;
  s.io = &di_display_screen();
  data_input_options(&s, options_.c_str());
  EXPECT_EQ(std::vector<di_wc>(s.allowed, s.allowed + 6), (std::vector<di_wc>{'1', '\'', 'X', ' ', 'P', '\\'}));
  EXPECT_EQ(s.leading_end[0], di_wc('\''));
  EXPECT_FALSE(s.flags & (DI_SHOW | DI_PASSWORD));
}

TEST_F(Input, PutAndGetTheCurrentField) {
  form_args args;
  f_->current = field(1);
  EXPECT_EQ(args.call(frm_input_builtins, "put.var.to.field", {args.number(0)}), 0);
  symbol* big = args.number(0);
  big->flags = SYMF_DOUBLE;
  big->value.d = 1234.5;
  EXPECT_EQ(args.call(frm_input_builtins, "put.var.to.field", {big}), -1) << "more digits than the field has";
  EXPECT_DOUBLE_EQ(find_symbol("d")->value.d, 0);
  big->value.d = 123.25;
  EXPECT_EQ(args.call(frm_input_builtins, "put.var.to.field", {big}), 0);
  EXPECT_DOUBLE_EQ(find_symbol("d")->value.d, 123.25);
  EXPECT_DOUBLE_EQ(field(1)->previous.d, 123.25);
  symbol* out = args.number(0);
  out->flags = SYMF_DOUBLE;
  EXPECT_EQ(args.call(frm_input_builtins, "get.var.from.field", {out}), 0);
  EXPECT_DOUBLE_EQ(out->value.d, 123.25);
  EXPECT_EQ(args.call(frm_input_builtins, "get.var.from.field", {}), -1) << "no variable";
  EXPECT_EQ(args.call(frm_input_builtins, "put.var.to.field", {}), -1) << "no value";
  f_->current = nullptr;
  EXPECT_EQ(args.call(frm_input_builtins, "get.var.from.field", {out}), -1);
  EXPECT_EQ(args.call(frm_input_builtins, "put.var.to.field", {big}), -1);
  symbol* events = declare("ev", SYMF_LONG, 0, 12);
  EXPECT_EQ(args.call(frm_input_builtins, "input.field", {events}), -1) << "no current field";
}

// data.input refuses an event array shorter than an event before it
// edits anything: the fatal error, the result left alone, no re-run.
TEST_F(Input, DataInputRefusesAShortEventArrayFirst) {
  form_args args;
  symbol* result = declare("res", SYMF_STRING, 10);
  put_sval(result, "kept", -1);
  symbol* events = declare("ev5", SYMF_LONG, 0, 5);
  cpu.flags &= ~uint32_t(CPU_ENTRY | RE_ENTRY);
  args.call(frm_cinput_builtins, "data.input",
            {args.text("1 1 0 5"), result, args.text("old"), events, args.number(0)});
  EXPECT_EQ(g_fatals, std::vector<std::string>{"Dimensions too small for event structure"});
  EXPECT_EQ(text(result), "kept");
  EXPECT_FALSE(cpu.flags & (CPU_ENTRY | RE_ENTRY));
}

TEST_F(Input, ALongTextStartsWithAllOfItsFirst529Bytes) {
  // The value record holds 529 bytes and a NUL: a longer text starts its
  // edit with exactly those, and nothing is written past the record.
  declare("big", SYMF_STRING, 600);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=big type_key=s maxlen=600 echo=1 wait=1\n", true), 0)
      << message_text();
  frm_set_current_form(p_, f);
  put_sval(find_symbol("big"), std::string(600, 'x').c_str(), -1);
  frm_block* b = frm_block_make(p_);
  frm_prepare_input(f, &f->fields[0], frm_field_cell(&f->fields[0], &tmp_), &b->value, &options_, &initial_);
  EXPECT_EQ(initial_, std::string(529, 'x'));
  EXPECT_EQ(b->value.v.s[529], 0);
}

}  // namespace
