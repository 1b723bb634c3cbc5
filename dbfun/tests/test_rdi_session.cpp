// The session built-ins of the run-time dictionary: the session data that a
// lookup of the session dictionary left with the current process.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbfun/tests/bind_fixture.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_session.h"

namespace {

// The program rows of one session code: the text cut into rows of 78
// characters, each but the last continued.
std::vector<std::string> g_rows;
size_t g_next = 0;
char g_data[81];

int fake_rows(int mode, const char* key, const char** data) {
  if (mode == 2) {
    if (std::strncmp(key + 8, "prog", 4) != 0) return 111;
    g_next = 0;
  }
  if (g_next >= g_rows.size()) return 111;
  std::snprintf(g_data, sizeof g_data, "%s", g_rows[g_next++].c_str());
  *data = g_data;
  return 0;
}

void program_text(const std::string& text) {
  g_rows.clear();
  for (size_t at = 0; at < text.size(); at += 78) {
    std::string part = text.substr(at, 78);
    part.resize(78, ' ');
    g_rows.push_back((at + 78 < text.size() ? "1" : "0") + part);
  }
}

std::string pad(const std::string& s, size_t n) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

std::string value(const symbol* s) {
  std::string v(s->value.s, static_cast<size_t>(s->size));
  size_t end = v.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? "" : v.substr(0, end + 1);
}

// The forms' answer by form number: two forms, the second read.
int fake_form_info(const process_record*, int number, mr_form_info* out) {
  static const char* names[] = {"fabcde1000m000 ", "fabcde1000m001 "};
  static const char* descrs[] = {"", "the second form"};
  if (number < 1 || number > 2) return 0;
  *out = mr_form_info{names[number - 1], descrs[number - 1], number == 2, false, nullptr, 0};
  return 1;
}

class SessionData : public BindTest {
 protected:
  void SetUp() override {
    BindTest::SetUp();
    static const mr_frm_hooks frm = {.form_info = fake_form_info};
    static const mr_dict_hooks dict = {.session_rows = fake_rows};
    mr_hooks h{};
    h.frm = &frm;
    h.dict = &dict;
    h.sys = &k_seams;
    mr_hooks_install(h);
    saved_type_ = al_settings.usertype;
    al_settings.usertype = 'S';
    // Fields: objects, kind, main table, two numbers, keys, forms, reports,
    // the two subjects texts and the text fields.
    std::string forms = "xx" + pad("abcde1000m000", 14) + "10" + "xx" + pad("abcde1000m001", 14) + "21";
    std::string subjects = "01" + pad("alpha", 14) + pad("beta", 14) + "+02" + pad("gamma", 14) + "+0";
    std::string fields = pad("abcde100.name", 17) + "5" + pad("abcde100.descr", 17) + "0" + "abc";
    program_text("oabc:obcd::ocde|13|abcde100|1|2|01020310999|" + forms + "|rep|" + subjects + "||" + fields +
                 "|||||||||");
  }
  void TearDown() override {
    mr_hooks_install({});
    session_texts_drop(p_);
    mr_hooks_install({.sys = &k_seams});
    al_settings.usertype = saved_type_;
    BindTest::TearDown();
  }
  char saved_type_ = 0;
};

TEST_F(SessionData, InfoCountsTheEntriesOfTheSessionTexts) {
  ASSERT_EQ(lookup_session(p_, "abcde1000m000"), 0);
  args a;
  symbol *table = a.text(pad("", 12)), *type = a.number(-1), *keys = a.number(-1), *forms = a.number(-1),
         *fields = a.number(-1), *objects = a.number(-1), *flag = a.number(-1), *start = a.text(" "),
         *number = a.number(-1);
  EXPECT_EQ(call(rdi_builtins, "rdi.session.info", a,
                 {table, type, keys, forms, fields, objects, flag, start, number}),
            1);
  EXPECT_EQ(value(table), "tabcde100");
  EXPECT_EQ(type->value.l, 0x43);
  EXPECT_EQ(keys->value.l, 2);    // 11 characters: two whole entries
  EXPECT_EQ(forms->value.l, 2);
  EXPECT_EQ(fields->value.l, 2);  // a part entry does not count
  EXPECT_EQ(objects->value.l, 3);
  EXPECT_EQ(flag->value.l, 1);
  EXPECT_EQ(value(start), "1");
  EXPECT_EQ(number->value.l, 3);

  // Five arguments write five.
  objects->value.l = -7;
  EXPECT_EQ(call(rdi_builtins, "rdi.session.info", a, {table, type, keys, forms, fields}), 1);
  EXPECT_EQ(objects->value.l, -7);
}

TEST_F(SessionData, NumberedEntriesAndTheirRanges) {
  ASSERT_EQ(lookup_session(p_, "abcde1000m000"), 0);
  args a;
  symbol *n1 = a.number(-1), *n2 = a.number(-1), *name = a.text(pad("", 20)), *text = a.text(pad("", 20));
  // Keys: two 2-digit numbers per entry.
  EXPECT_EQ(call(rdi_builtins, "rdi.session.key", a, {a.number(2), n1, n2}), 1);
  EXPECT_EQ((std::vector<int32_t>{n1->value.l, n2->value.l}), (std::vector<int32_t>{3, 10}));
  n2->value.l = -1;
  EXPECT_EQ(call(rdi_builtins, "rdi.session.key", a, {a.number(1), n1}), 1);
  EXPECT_EQ(n1->value.l, 1);
  EXPECT_EQ(n2->value.l, -1);

  // Subjects: entries of a group of the first (kind 1) or second text.
  EXPECT_EQ(call(rdi_builtins, "rdi.session.subject", a, {a.number(1), a.number(1), a.number(2), name}), 1);
  EXPECT_EQ(value(name), "beta");
  EXPECT_EQ(call(rdi_builtins, "rdi.session.subject.info", a, {a.number(1), a.number(2), n1}), 1);
  EXPECT_EQ(n1->value.l, 1);

  // Forms: the form records' names (without trailing blanks) and
  // descriptions, as the forms give them.
  EXPECT_EQ(call(rdi_builtins, "rdi.session.form", a, {a.number(2), name, text}), 1);
  EXPECT_EQ(value(name), "fabcde1000m001");
  EXPECT_EQ(value(text), "the second form");
  // Objects: the items of the list.
  EXPECT_EQ(call(rdi_builtins, "rdi.session.dlls", a, {a.number(3), name}), 1);
  EXPECT_EQ(value(name), "ocde");
  // Text fields: a 17-character name and a digit.
  EXPECT_EQ(call(rdi_builtins, "rdi.session.textfield", a, {a.number(1), name, n1}), 1);
  EXPECT_EQ(value(name), "abcde100.name");
  EXPECT_EQ(n1->value.l, 5);

  // Out of range: 0 and the outs as they were.
  name = a.text("untouched");
  n1->value.l = -9;
  struct Case {
    const char* builtin;
    std::vector<symbol*> argv;
  } misses[] = {
      {"rdi.session.key", {a.number(0), n1, n2}},
      {"rdi.session.key", {a.number(3), n1, n2}},
      {"rdi.session.key", {a.number(-2147483647), n1, n2}},
      {"rdi.session.subject", {a.number(1), a.number(1), a.number(3), name}},
      {"rdi.session.subject", {a.number(1), a.number(1), a.number(0), name}},
      {"rdi.session.subject", {a.number(1), a.number(3), a.number(1), name}},
      {"rdi.session.subject", {a.number(1), a.number(0), a.number(1), name}},  // "+0": no group number
      {"rdi.session.subject", {a.number(2), a.number(1), a.number(1), name}},  // an empty second text
      {"rdi.session.subject.info", {a.number(2), a.number(1), n1}},
      {"rdi.session.subject.info", {a.number(1), a.number(4), n1}},
      {"rdi.session.form", {a.number(3), name, name}},
      {"rdi.session.form", {a.number(0), name, name}},
      {"rdi.session.dlls", {a.number(4), name}},
      {"rdi.session.dlls", {a.number(0), name}},
      {"rdi.session.textfield", {a.number(3), name, n1}},
      {"rdi.session.textfield", {a.number(0), name, n1}},
  };
  for (const Case& c : misses) {
    a.set({});
    for (size_t i = 0; i < c.argv.size(); i++) a.stack[i].sym = c.argv[i];
    cpu.sym_top = a.stack.data();
    bool found = false;
    for (const builtin_impl* b = rdi_builtins; b->name; b++)
      if (std::strcmp(b->name, c.builtin) == 0) found = b->fn(static_cast<int>(c.argv.size())) == 0;
    ASSERT_TRUE(found) << c.builtin;
    EXPECT_EQ(cpu.sym_top[0].sym->value.l, 0) << c.builtin << " " << c.argv[0]->value.l;
  }
  EXPECT_EQ(value(name), "untouched");
  EXPECT_EQ(n1->value.l, -9);
}

TEST_F(SessionData, AProcessWithoutSessionTextsHasNoEntries) {
  // No program row: the code names the object, the list holds it alone.
  g_rows.clear();
  ASSERT_EQ(lookup_session(p_, "zzzzz1000m000"), 0);
  args a;
  symbol *name = a.text(pad("", 20)), *n1 = a.number(-1);
  EXPECT_EQ(call(rdi_builtins, "rdi.session.dlls", a, {a.number(1), name}), 1);
  EXPECT_EQ(value(name), "zzzzz1000m000");
  EXPECT_EQ(call(rdi_builtins, "rdi.session.key", a, {a.number(1), n1}), 0);

  // A process that no lookup filled: counts of 0, no entries.
  session_texts_drop(p_);
  symbol *table = a.text(pad("", 12)), *type = a.number(-1), *keys = a.number(-1), *forms = a.number(-1),
         *fields = a.number(-1), *objects = a.number(-1);
  EXPECT_EQ(call(rdi_builtins, "rdi.session.info", a, {table, type, keys, forms, fields, objects}), 1);
  EXPECT_EQ((std::vector<int32_t>{keys->value.l, forms->value.l, fields->value.l, objects->value.l}),
            (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(call(rdi_builtins, "rdi.session.dlls", a, {a.number(1), name}), 0);
}

}  // namespace
