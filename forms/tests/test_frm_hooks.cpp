// What the layers below reach through the forms' hooks: session forms,
// forms by number (process list, dump, rdi.session.form, option table
// 100), the current field of get_minsym, set.fields.default and
// check.domain.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "dbfun/db_fun_hooks.h"
#include "dbfun/dom_fun.h"
#include "dbfun/kdm_fun.h"
#include "forms/frm_slots.h"
#include "forms/tests/form_fixture.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_mhelp.h"
#include "logic/mir/mir/mr_sched.h"
#include "logic/mir/mir/mr_session.h"

namespace {

// Installs hook tables, calls into the layers below the forms, and checks that their answers come
// from the form records of the process p_. Definitions go in as text, are turned into records by
// lookup_session, frm_read_forms or read_text, and are read back through built-ins, the process
// list and the dump. Many answers depend on the current form, so tests that set one clear it again
// before they end. Printed output gathers in g_printed.
std::string g_printed;
// Appends one formatted piece, so an expected text may span several calls; a single piece is cut
// to the 1023 characters that fit buf.
void print(void*, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_printed += buf;
}
void write_dump(const char* text) { g_printed += text; }

// The program rows of the session dictionary for lookup_session.
std::string g_program;
// Answers only mode 2 with a key that has prog from its ninth character on, and returns 111
// otherwise. The row is a 0 and g_program, padded or cut to 79 characters. It lies in a static
// buffer because the caller gets only a pointer; the next call overwrites it.
int program_rows(int mode, const char* key, const char** data) {
  static char row[81];
  if (mode != 2 || std::strncmp(key + 8, "prog", 4) != 0) return 111;
  std::string r = "0" + g_program;
  r.resize(79, ' ');
  std::snprintf(row, sizeof row, "%s", r.c_str());
  *data = row;
  return 0;
}

// g_printed outlives a test, so it is emptied before each one. TearDown drops the session texts of
// p_ before FormTest cleans up.
class Hooks : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    declare_predefs();
    g_printed.clear();
  }
  void TearDown() override {
    session_texts_drop(p_);
    FormTest::TearDown();
  }
};

TEST_F(Hooks, TheSessionsFormListBecomesTheFormRecords) {
  char saved = al_settings.usertype;
  al_settings.usertype = 'S';
  static const mr_dict_hooks rows = {.session_rows = program_rows};
  mr_hooks h{};
  h.ds = &form_test::recording_ds();
  h.frm = &frm_proc_hooks;
  h.dict = &rows;
  h.sys = &k_seams;
  mr_hooks_install(h);
  // Each item takes 18 characters: two that do not reach the record, a name of 14 with its padding
  // blank, the type digit and the map_current_only digit. So 30 after the first name gives ftype 3
  // and 0, and 71 gives 7 and 1. The name is stored behind an f, and numbers count from 1 in list
  // order.
  std::string forms = "xxabcde1000m000 30xxabcde1000m001 71";
  g_program = "oabc|13|spsmp100|1|2||" + forms + "||||";
  ASSERT_EQ(lookup_session(p_, "abcde1000m000"), 0);
  frm_block* b = frm_block_of(p_);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 2);
  EXPECT_STREQ(b->forms[0].name, "fabcde1000m000 ");
  EXPECT_EQ((std::vector<int>{b->forms[0].number, b->forms[0].ftype, b->forms[0].map_current_only,
                              b->forms[0].form_flags}),
            (std::vector<int>{1, 3, 0, FRM_FIRST}));
  EXPECT_EQ((std::vector<int>{b->forms[1].number, b->forms[1].ftype, b->forms[1].map_current_only,
                              b->forms[1].form_flags}),
            (std::vector<int>{2, 7, 1, FRM_LAST}));

  // The process's menu type overrides the list's types.
  p_->forms = nullptr;
  p_->zoom_mode = 4;
  ASSERT_EQ(lookup_session(p_, "abcde1000m000"), 0);
  EXPECT_EQ(frm_block_of(p_)->forms[1].ftype, 4);
  p_->zoom_mode = 0;

  // A list shorter than one item is refused and makes no forms.
  p_->forms = nullptr;
  // The item xxabc has 5 characters instead of 18. As forms is cleared beforehand, the null
  // pointer checked below shows that the refused list left no block behind.
  g_program = "oabc|13|spsmp100|1|2||xxabc||||";
  EXPECT_EQ(lookup_session(p_, "abcde1000m000"), 1);
  EXPECT_TRUE(logged("Formname is to short; [xxabc]")) << log_text();
  EXPECT_EQ(p_->forms, nullptr);
  al_settings.usertype = saved;
}

// Both forms are known by number from the start, but descr stays empty and read false until
// frm_read_forms has read their files. Numbers count from 1, and 0 asks for the current form.
TEST_F(Hooks, FormsByNumberAfterReading) {
  session_forms({"infotst1000m01", "infotst1000m02"});
  put_form("finfotst1000m01", "form file\nheader descr=\"First form\"\nfield name=a.b type_key=l\n");
  put_form("finfotst1000m02",
           "form file\nheader descr=\"Second form\"\noption key=65 number=4 text=Add short=A third=t last=9\n");
  mr_form_info info{};
  EXPECT_EQ(mr_frm_form_info(p_, 1, &info), 1);
  EXPECT_FALSE(info.read);
  EXPECT_STREQ(info.descr, "");
  EXPECT_EQ(mr_frm_form_info(p_, 3, &info), 0);
  EXPECT_EQ(mr_frm_form_info(p_, 0, &info), 0) << "no current form";

  // rdi.session.form: the name, and the description once read.
  form_args a;
  symbol* name = a.text(std::string(20, ' '));
  symbol* descr = a.text(std::string(20, ' '));
  EXPECT_EQ(a.call(rdi_builtins, "rdi.session.form", {a.number(2), name, descr}), 1);
  EXPECT_EQ(text(name), "finfotst1000m02");
  EXPECT_EQ(text(descr), "");
  ASSERT_EQ(frm_read_forms(false), 0) << message_text();
  EXPECT_EQ(a.call(rdi_builtins, "rdi.session.form", {a.number(2), name, descr}), 1);
  EXPECT_EQ(text(descr), "Second form");
  EXPECT_EQ(a.call(rdi_builtins, "rdi.session.form", {a.number(3), name, descr}), 0);

  // form() counts from 0, unlike the numbers above: form(1) is finfotst1000m02, the form that owns
  // the option and carries the star in the process list and the dump.
  frm_set_current_form(p_, form(1));
  EXPECT_EQ(mr_frm_form_info(p_, 0, &info), 1);
  EXPECT_TRUE(info.current);
  EXPECT_TRUE(info.read);

  // The process list and the dump.
  make_sleeping(p_);
  m_help_request req{};
  req.version = M_HELP_VERSION;
  req.code = 1;
  m_help_command(&req, print, nullptr);
  queue_remove(&sched_st.sleeping_queue, p_);
  EXPECT_NE(g_printed.find("forms:\n\tfinfotst1000m01\n\tfinfotst1000m02*\n"), std::string::npos) << g_printed;
  g_printed.clear();
  // Only the dump writer is new; fatal_divert is carried over from k_seams so that fatal errors
  // still go the same way.
  static const mr_sys_hooks dump_to_text = {.fatal_divert = k_seams.fatal_divert, .dump_writer = write_dump};
  mr_hooks h{};
  h.ds = &form_test::recording_ds();
  h.frm = &frm_proc_hooks;
  h.sys = &dump_to_text;
  mr_hooks_install(h);
  dump_process_names(p_);
  h.sys = &k_seams;
  mr_hooks_install(h);
  EXPECT_NE(g_printed.find("forms read:\nfinfotst1000m01 First form  \nfinfotst1000m02 Second form *\nreports:"),
            std::string::npos)
      << g_printed;

  // Option table 100 is the current form's own.
  symbol *number = a.number(0), *s1 = a.number(0), *s2 = a.number(0), *text_ = a.text(std::string(10, ' '));
  symbol *short_ = a.text(std::string(4, ' ')), *key = a.text(std::string(4, ' ')), *third = a.text("  ");
  symbol* last = a.number(0);
  // Number 0 gives 1, for the form's single option; number 1 fills the variables and returns 0;
  // number 2 lies past the end and gives -1. The key 65 comes back as the character A.
  EXPECT_EQ(a.call(extvar_builtins, "rdi.option.info", {a.number(100), a.number(0), number, s1, a.text("    ")}), 1);
  EXPECT_EQ(a.call(extvar_builtins, "rdi.option.info",
                   {a.number(100), a.number(1), number, s1, s2, text_, short_, key, third, last}),
            0);
  EXPECT_EQ(number->value.l, 4);
  EXPECT_EQ(text(text_), "Add");
  EXPECT_EQ(text(short_), "A");
  EXPECT_EQ(text(key), "A");
  EXPECT_EQ(last->value.l, 9);
  EXPECT_EQ(a.call(extvar_builtins, "rdi.option.info", {a.number(100), a.number(2), number}), -1);
  frm_set_current_form(p_, nullptr);
  EXPECT_EQ(a.call(extvar_builtins, "rdi.option.info", {a.number(100), a.number(0), number}), -1);
}

// With a null symbol get_minsym takes the current field's variable. Here 4 gives the lowest value
// and 0 the highest, and both go by the type long, not by the field's maxlen of 9.
TEST_F(Hooks, TheCurrentFieldGivesGetMinsymItsSymbol) {
  minsym_value v{};
  char buf[64];
  EXPECT_EQ(get_minsym(&v, nullptr, 4, buf, sizeof buf), -1);
  EXPECT_TRUE(messaged("2:get_minsym: No current form or field")) << message_text();
  declare("n", SYMF_LONG);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, "form dump\nfield name=n type_key=l maxlen=9\n", true), 0);
  frm_set_current_form(p_, f);
  EXPECT_EQ(mr_frm_current_field(), find_symbol("n"));
  ASSERT_EQ(get_minsym(&v, nullptr, 4, buf, sizeof buf), 0);
  EXPECT_EQ(v.l, INT32_MIN);
  ASSERT_EQ(get_minsym(&v, nullptr, 0, buf, sizeof buf), 0);
  EXPECT_EQ(v.l, INT32_MAX);
  frm_set_current_form(p_, nullptr);
}

// Each default is an expression: 6 * 7 is stored as 42, and a text needs its own quotes inside the
// attribute. element=2 is arr->value.lp[1], so its neighbours stay 0.
TEST_F(Hooks, SetFieldsDefaultGivesEveryFieldItsDefault) {
  expr_hooks_install({.host = &bi_expr_host_hooks});
  bi_hooks bh{};
  bh.frm = &frm_bi_hooks;
  bi_hooks_install(bh);
  symbol* n = declare("n", SYMF_LONG);
  symbol* d = declare("d", SYMF_DOUBLE);
  symbol* s = declare("s", SYMF_STRING, 8);
  symbol* arr = declare("arr", SYMF_LONG, 0, 3);
  symbol* z = declare("z", SYMF_LONG);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form dump
field name=n type_key=l maxlen=4 deflt="6 * 7"
field name=d type_key=d maxlen=4 deflt="2.5"
field name=s type_key=s maxlen=4 deflt='"abc"'
field name=arr type_key=l maxlen=4 element=2 deflt=9
field name=z type_key=l maxlen=4
)",
                      true),
            0)
      << message_text();
  // A value other than 0, so that the 0 found later must have been written by the call.
  put_lval(z, 5);
  form_args a;
  EXPECT_EQ(a.call(bi_record_builtins, "set.fields.default", {}), -1) << "no current form";
  frm_set_current_form(p_, f);
  EXPECT_EQ(a.call(bi_record_builtins, "set.fields.default", {}), 0);
  EXPECT_EQ(n->value.l, 42);
  EXPECT_EQ(d->value.d, 2.5);
  EXPECT_EQ(text(s), "abc");
  EXPECT_EQ((std::vector<int>{arr->value.lp[0], arr->value.lp[1], arr->value.lp[2]}), (std::vector<int>{0, 9, 0}));
  EXPECT_EQ(z->value.l, 0) << "a field without a default gets 0";
  EXPECT_TRUE(form_test::messages.empty()) << message_text();

  // A form beyond the buffer is not cut silently.
  std::string many = "form dump\n";
  // One field more than the 4096 that are handled: the call still returns 0, and only the message
  // tells of the field left out.
  for (int i = 0; i < 4097; i++) many += "field name=z type_key=l maxlen=1\n";
  fattr* big = scratch_form();
  ASSERT_EQ(read_text(big, many, true), 0);
  frm_set_current_form(p_, big);
  EXPECT_EQ(a.call(bi_record_builtins, "set.fields.default", {}), 0);
  EXPECT_TRUE(messaged("3:set.fields.default: the form has 4097 fields, only the first 4096 get their defaults"))
      << message_text();
  frm_set_current_form(p_, nullptr);
  bi_hooks_install({});
}

// check.domain answers 0 for a good value, 2 for a refused one and 1 without a current form or
// field. A refusal gives the variable's name and the domm text; after a good value both are empty.
TEST_F(Hooks, CheckDomainChecksTheCurrentField) {
  db_fun_hooks_install({.forms = &frm_db_form_hooks});
  symbol* code = declare("code", SYMF_STRING, 4);
  declare("u", SYMF_LONG);
  fattr* f = scratch_form();
  ASSERT_EQ(read_text(f, R"(form dump
field name=code type_key=s maxlen=4 mandatory=1 lega=AB domm="Only A and B"
field name=u type_key=u maxlen=4
)",
                      true),
            0);
  form_args a;
  symbol* name = a.text(std::string(20, ' '));
  symbol* err = a.text(std::string(20, ' '));
  EXPECT_EQ(a.call(dom_builtins, "check.domain", {name, err}), 1) << "no current form";
  frm_set_current_form(p_, f);
  f->current = nullptr;
  EXPECT_EQ(a.call(dom_builtins, "check.domain", {name, err}), 1) << "no current field";
  // Form control exports a field's variables when it becomes current; the
  // check takes the field as the variables override it.
  f->current = &f->fields[0];
  export_field_predefs(f, f->current);
  struct {
    const char* value;
    int32_t result;
  } cases[] = {{"    ", 2}, {"AB  ", 0}, {"A B ", 0}, {"AC  ", 2}};
  // Blanks alone fail since the field is mandatory. "A B " passes though lega holds just A and B,
  // so a blank within the text is not refused; "AC  " fails on the C.
  for (const auto& c : cases) {
    put_sval(code, c.value, -1);
    name = a.text(std::string(20, ' '));
    err = a.text(std::string(20, ' '));
    EXPECT_EQ(a.call(dom_builtins, "check.domain", {name, err}), c.result) << c.value;
    EXPECT_EQ(text(name), c.result ? "code" : "") << c.value;
    EXPECT_EQ(text(err), c.result ? "Only A and B" : "") << c.value;
  }
  // A field of type 9 always fails.
  f->current = &f->fields[1];
  EXPECT_EQ(a.call(dom_builtins, "check.domain", {name, err}), 2);
  frm_set_current_form(p_, nullptr);
  db_fun_hooks_install({});
}

}  // namespace
