// The session dictionary over rows of our own: the program row and its
// continuation, the group mark, the fields that reach the process, corrupt
// records, the module row, object names, and the permission of a session
// from the user's session roles.
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_stack.h"
#include "logic/mir/mir/mr_symbol.h"
#include "logic/mir/mir/mr_role.h"
#include "logic/mir/mir/tests/test_role_util.h"

namespace {

using F = role_fixture;

std::map<std::string, std::string> g_rows;
std::string g_last;
int reads;
char data_buf[81];

int fake_rows(int mode, const char* key, const char** data) {
  reads++;
  std::string k = key;
  if (mode == 3) {
    int n = std::atoi(g_last.substr(28, 2).c_str()) + 1;
    char num[12];
    std::snprintf(num, sizeof num, "%02d", n);
    k = g_last.substr(0, 28) + num;
  }
  k.resize(30, ' ');
  g_last = k;
  auto it = g_rows.find(k);
  if (it == g_rows.end()) return 111;
  std::snprintf(data_buf, sizeof data_buf, "%-80s", it->second.c_str());
  *data = data_buf;
  return 0;
}

std::string key(const std::string& code, int nr) {
  char k[31];
  std::snprintf(k, sizeof k, "%-8.8sprog%-13.13s   %02d", "tst", code.c_str(), nr);
  return k;
}
// A program row's data: its continuation flag and 78 characters of text.
std::string text_row(bool more, const std::string& text) { return std::string(more ? "1" : "0") + text; }

std::vector<process_record*> no_bar;

class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    F::make_root();
    F::write("session/S/STPROLE",
             "STPROLE\nabcde:*:5\nother:*:2:00000015\nlklib1::3\nlwin::1:00002400\nlpq::4\n");
  }
  static void TearDownTestSuite() { F::remove_root(); }
  void SetUp() override {
    F::begin(ROLE_SESSION);
    saved_type_ = al_settings.usertype;
    std::strcpy(saved_pacc_, al_settings.pacc);
    std::strcpy(al_settings.pacc, "tst");
    al_settings.usertype = 'S';
    g_rows.clear();
    reads = 0;
    static const mr_dict_hooks dict = {.session_rows = fake_rows};
    // The display link keeps the status bar: the fake notes who loses it.
    static const mr_ds_hooks ds = {.no_status_bar = [](process_record* p) { no_bar.push_back(p); }};
    no_bar.clear();
    mr_hooks_install({.ds = &ds, .dict = &dict});
    p_ = process_record{};
    unsetenv("VESK_SCM_GRP");
  }
  void TearDown() override {
    session_texts_drop(&p_);
    mr_hooks_install({});
    al_settings.usertype = saved_type_;
    std::strcpy(al_settings.pacc, saved_pacc_);
    unsetenv("VESK_SCM_GRP");
    F::end();
  }
  process_record p_{};
  char saved_type_ = 0;
  char saved_pacc_[9] = {};
};

TEST_F(Sessions, ProgramRowsNameTheObjectKindAndMainTable) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> rows;
    const char* group;
    int want;
    const char* object;
    uint8_t kind;
    const char* table;
  } cases[] = {
      {"no program row: the code names the object", {}, nullptr, 0, "abcde1000m000", 0, ""},
      {"a program row", {{key("abcde1000m000", 1), text_row(false, "oabcmain|12|abcde100|1|2|t||||")}}, nullptr, 0,
       "oabcmain", 0x42, "abcde100"},
      {"the object before ':'", {{key("abcde1000m000", 1), text_row(false, "oabcmain:x y|02|t1|||||||")}}, nullptr, 0,
       "oabcmain", 0x82, "t1"},
      {"a continued text",
       {{key("abcde1000m000", 1), text_row(true, "ocont|11|abcde100|0|0|" + std::string(56, 'x'))},
        {key("abcde1000m000", 2), text_row(false, "||||")}},
       nullptr, 0, "ocont", 0x41, "abcde100"},
      {"the group's part",
       {{key("abcde1000m000", 1), text_row(false, "{G1}og1|11|t|||||||{G2}og2|12|t2|||||||{G3}og3")}}, "G2", 0,
       "og2", 0x42, "t2"},
      {"fewer than 10 fields", {{key("abcde1000m000", 1), text_row(false, "obad|12|t|||")}}, nullptr, 1, "", 0, ""},
      {"a forms field of 10 characters", {{key("abcde1000m000", 1), text_row(false, "of|12|t||||f123456789|||")}},
       nullptr, 1, "", 0, ""},
  };
  for (const Case& c : cases) {
    g_rows = c.rows;
    p_ = process_record{};
    if (c.group) setenv("VESK_SCM_GRP", c.group, 1);
    else unsetenv("VESK_SCM_GRP");
    F::logged_lines.clear();
    EXPECT_EQ(lookup_session(&p_, "abcde1000m000"), c.want) << c.what;
    if (c.want != 0) continue;
    EXPECT_STREQ(p_.object, c.object) << c.what;
    EXPECT_STREQ(p_.session, "abcde1000m000") << c.what;
    EXPECT_EQ(p_.session_kind, c.kind) << c.what;
    EXPECT_STREQ(p_.main_table, c.table) << c.what;
  }
  g_rows = {{key("abcde1000m000", 1), text_row(false, "obad|12|t|||")}};
  F::logged_lines.clear();
  EXPECT_EQ(session_lookup_hook(&p_, "abcde1000m000"), -1);
  EXPECT_TRUE(F::logged("Corrupted session record in table adv999"));
}

TEST_F(Sessions, ModuleRowObjectNamesAndEmptyNames) {
  std::string module = "        moduabcde";
  module.resize(30, ' ');
  g_rows = {{module, "0"}};
  EXPECT_EQ(lookup_session(&p_, "abcde1000m000"), 0);
  EXPECT_EQ(no_bar, std::vector<process_record*>{&p_});
  // An object keeps its whole name and reads no rows.
  reads = 0;
  EXPECT_EQ(session_lookup_hook(&p_, "ottmidsleeping"), 1);
  EXPECT_STREQ(p_.object, "ottmidsleeping");
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(lookup_session(&p_, ""), -1);
  // No reader: the session gets the empty fields and names its object.
  mr_hooks_install({});
  EXPECT_EQ(lookup_session(&p_, "zzzzz1000m000"), 0);
  EXPECT_STREQ(p_.object, "zzzzz1000m000");
}

TEST_F(Sessions, PermissionsComeFromTheSessionRoles) {
  EXPECT_EQ(session_permission_bits("nothing", 1), 31);  // a user of type "S"
  al_settings.usertype = 'N';
  ASSERT_TRUE(load_role("STPROLE"));
  // "abcde:*": every session of the package and module, every company.
  EXPECT_EQ(session_permission_bits("abcde1000m000", 7), 5);
  EXPECT_EQ(allowed_to_start_session_in_company("abcde1000m000", 999), 1);
  EXPECT_EQ(session_permission_bits("zzzzz1000m000", 7), 0);
  EXPECT_EQ(allowed_to_start_session_in_company("zzzzz1000m000", 7), 0);
  EXPECT_EQ(allowed_to_start_session_in_company("ozzzzz", 7), 1);  // objects need none
  process_record* saved = proces_header;
  proces_header = &p_;
  // The built-in: the bits of the code, its trailing blanks dropped.
  std::string code = "abcde1000m000   ";
  symbol text{};
  text.flags = SYMF_STRING;
  text.value.s = code.data();
  text.dims.data = text.value.s;
  text.ndims = 1;
  text.size = static_cast<int32_t>(code.size());
  text.name = "";
  symbol_stack_entry stack[2] = {};
  stack[0].sym = &text;
  symbol_stack_entry* top = cpu.sym_top;
  cpu.sym_top = stack;
  session_builtins[0].fn(1);
  EXPECT_EQ(cpu.sym_top[0].sym->value.l, 5);
  cpu.sym_top = top;
  EXPECT_EQ(lookup_session(&p_, "zzzzz1000m000"), 1);  // refused
  EXPECT_EQ(lookup_session(&p_, "abcde1000m000"), 0);
  proces_header = saved;
}

TEST_F(Sessions, LibrariesNeedAnEntryWithoutATimeWindow) {
  al_settings.usertype = 'N';
  ASSERT_TRUE(load_role("STPROLE"));
  struct Case {
    const char* name;
    int want;
  } cases[] = {
      {"oklib1", 1},   // its own key, the first character replaced by 'l'
      {"xklib1", 1},   // whatever the first character stands for
      {"okli", 0},     // no key of it
      {"owin", 0},     // only an entry with a window
      {"opqrstu", 1},  // the first 3 characters
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lib_permission(c.name), c.want) << c.name;
  al_settings.usertype = 'S';
  EXPECT_EQ(lib_permission("owin"), 1);
}

TEST_F(Sessions, TheMenuOverruleLetsEveryCheckPass) {
  al_settings.usertype = 'N';
  ASSERT_TRUE(load_role("STPROLE"));
  process_record* saved = proces_header;
  proces_header = &p_;
  auto checks = [] {
    return std::vector<int>{session_permission_bits("zzzzz1000m000", 7),
                            permission_for_session("zzzzz1000m000"),
                            allowed_to_start_session_in_company("zzzzz1000m000", 3), lib_permission("owin")};
  };
  EXPECT_EQ(checks(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(lookup_session(&p_, "zzzzz1000m000"), 1);
  // The switch is traced by the role layer's permission trace.
  al_test_tables().vm.roles_debug = [] { return true; };
  al_test_install();
  testing::internal::CaptureStderr();
  init_dms_overrules_ams(1);
  std::string trace = testing::internal::GetCapturedStderr();
  al_test_tables().vm.roles_debug = nullptr;
  al_test_install();
  EXPECT_NE(trace.find("AMS OVERRULED BY DMS"), std::string::npos) << trace;
  EXPECT_TRUE(dms_overrules_ams());
  EXPECT_EQ(checks(), (std::vector<int>{31, 1, 1, 1}));
  EXPECT_EQ(lookup_session(&p_, "zzzzz1000m000"), 0);
  // Off again: the roles decide.
  init_dms_overrules_ams(0);
  EXPECT_EQ(checks(), (std::vector<int>{0, 0, 0, 0}));
  session_texts_drop(&p_);
  proces_header = saved;
}

}  // namespace
