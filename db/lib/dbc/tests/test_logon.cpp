// Logon and the database roles: validation of permission lines, merging,
// includes, and the logon's error numbers.
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/tests/db_role_kit.h"
#include "logic/mir/mir/mr_logon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "expr/expr.h"
#include "general/lib/al_1/al_chkpnt.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/tests/test_role_util.h"

namespace {

using F = role_fixture;
role* find_role(const char* name) { return F::find_role(ROLE_TABLE, name); }
bool logged(const std::string& part) { return F::logged(part); }

class DbRoles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    F::make_root();
    db_role_kit::install_customer_dictionary();
    F::write("db/A/A",
             "A:B\ntab:*:R\ntab:*:D\nqacus100.code:001:M\nqacus100.code:001:R\ncnd:002:R:x > 1\ncnd:002:W:y < 2\n");
    F::write("db/U/UCOL", "UCOL\ntab:*:R\nqacus100.nothing:*:R\n");
    F::write("db/U/UTAB", "UTAB\nqanone00.code:*:R\n");
    // Conditions that tokenise but do not parse, and ones that parse (a
    // type mismatch or an unknown column is for the check to judge).
    F::write("db/S/SOPEN", "SOPEN\nqacus100:*:R:(code = \"a\"\n");
    F::write("db/S/SDANGLE", "SDANGLE\nqacus100:*:R:Refcntu >\n");
    F::write("db/S/SCHAIN", "SCHAIN\nqacus100.name:*:R:Refcntu = 1 = 2\n");
    F::write("db/S/SGOOD", "SGOOD\nqacus100:*:R:name = \"x\" and Refcntu > 1\nqacus100:*:W:name = 1 or nothing > 2\n"
                           "qacus100:*:D:Refcntu := 5\nqa:*:R:code > 1\nqazzz100:*:R:code > 1\n");
    F::write("db/B/B", "B:A\nother:003:W\n");
    F::write("db/C/CO2", "CO2\ntab:01:R\n");
    F::write("db/C/CNUM", "CNUM\ntab:0a1:R\n");
    F::write("db/C/CPERM", "CPERM\ntab:*:RW\n");
    F::write("db/X/XHEAD", "WRONG\n");
  }
  static void TearDownTestSuite() { F::remove_root(); }
  void SetUp() override { kit_.begin(); }
  void TearDown() override { kit_.end(); }
  db_role_kit kit_;
};

TEST_F(DbRoles, MergeRulesAndIncludeCycle) {
  ASSERT_EQ(load_db_role_file("A"), 1);
  role* a = find_role("A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(find_role("B"), nullptr);  // A includes B includes A: both once
  EXPECT_EQ(db_role_perm(a, "tab:*")->value, DB_PERM_DELETE);    // a table keeps the higher
  db_perm* field = db_role_perm(a, "qacus100.code:001");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->value, DB_PERM_READ);  // a field keeps the lower
  EXPECT_EQ(field->column, dd_find_column("qacus100.code"));
  db_perm* chain = db_role_perm(a, "cnd:002c");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->value, DB_PERM_WRITE);  // the later line first
  EXPECT_STREQ(chain->condition, "y < 2");
  ASSERT_NE(chain->next, nullptr);
  EXPECT_STREQ(chain->next->condition, "x > 1");
  EXPECT_GT(chain->compiled, EXPR_TRUE) << "the condition is compiled";
}

// A field line must name a column of the table's dictionary: else the role
// is dropped and loading goes on.
TEST_F(DbRoles, UnknownColumnsAndBadConditionsDropTheRole) {
  struct {
    const char* role;
    const char* log;
  } cases[] = {
      {"UCOL", "Permission for unknown column nothing in table qacus100"},
      {"UTAB", "Permission for unknown column code in table qanone00"},
      {"SOPEN", "Syntax error in condition : qacus100:*:R:(code = \"a\""},
      {"SDANGLE", "Syntax error in condition : qacus100:*:R:Refcntu >"},
      {"SCHAIN", "Syntax error in condition : qacus100.name:*:R:Refcntu = 1 = 2"},
  };
  for (const auto& c : cases) {
    F::logged_lines.clear();
    kdm_errno = 0;
    EXPECT_EQ(load_db_role_file(c.role), 1) << c.role;
    EXPECT_EQ(find_role(c.role), nullptr) << c.role;
    EXPECT_EQ(kdm_errno, 217) << c.role;
    EXPECT_TRUE(logged(c.log)) << c.role;
    EXPECT_TRUE(logged("Error in permission line")) << c.role;
  }
}

TEST_F(DbRoles, ConditionsThatParseAreKept) {
  F::logged_lines.clear();
  kdm_errno = 0;
  ASSERT_EQ(load_db_role_file("SGOOD"), 1);
  EXPECT_EQ(kdm_errno, 0) << "a module and a table without a dictionary are no error";
  role* r = find_role("SGOOD");
  ASSERT_NE(r, nullptr) << "every condition parses";
  for (const char* name : {"qacus100:*c"}) {
    db_perm* p = db_role_perm(r, name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_NE(p->next, nullptr) << "the chain of three";
  }
  EXPECT_FALSE(logged("Syntax error")) << "the trial at load is silent";
  EXPECT_FALSE(logged("Unknown column"));
}

TEST_F(DbRoles, InvalidLinesDropTheRole) {
  for (const char* name : {"CO2", "CNUM", "CPERM"}) {
    F::logged_lines.clear();
    kdm_errno = 0;
    EXPECT_EQ(load_db_role_file(name), 1) << name;  // loading goes on
    EXPECT_EQ(find_role(name), nullptr) << name;
    EXPECT_EQ(kdm_errno, 217) << name;
    EXPECT_TRUE(logged("Error in permission line")) << name;
  }
  EXPECT_EQ(load_db_role_file("XHEAD"), 0);  // a wrong first line stops the logon
  EXPECT_EQ(load_db_role_file("MISSING"), 1);
}

TEST_F(DbRoles, LogonStates) {
  static char roles[] = "B";
  static char none[] = "";
  al_settings.usertype = 'N';
  al_settings.roles = none;
  EXPECT_EQ(kdm_logon("u1"), -1);
  EXPECT_TRUE(logged("There are no roles specified in your userfile"));
  EXPECT_EQ(dbc_logged_on(), -1);
  EXPECT_EQ(kdm_errno, 508);
  EXPECT_EQ(kdm_logoff(), -1);
  al_settings.roles = roles;
  EXPECT_EQ(kdm_logon("u1"), 0);
  EXPECT_EQ(dbc_logged_on(), 0);
  EXPECT_EQ(kdm_logon("u1"), -1);
  EXPECT_EQ(kdm_errno, 502);
  EXPECT_EQ(kdm_logoff(), 0);
  EXPECT_EQ(kdm_logon("u1"), -1);  // also after logoff
  EXPECT_EQ(kdm_errno, 502);
}

// The tools' release decides the audit rows: without the release object
// and without the package combination "Install" nobody is logged on; with
// either, the release is known after the logon.
TEST_F(DbRoles, LogonNeedsTheToolsRelease) {
  al_settings.usertype = 'S';
  std::string tools = F::root + "/tools/TT7.1_A/ottiex/oiex1287";
  std::filesystem::rename(tools, tools + ".away");
  path_reset_tables();
  EXPECT_EQ(kdm_logon("u1"), -1);
  EXPECT_TRUE(logged("Could not determine development tools version"));
  EXPECT_EQ(dbc_logged_on(), -1) << "not logged on";
  std::strcpy(al_settings.pacc, "Install");
  EXPECT_EQ(kdm_logon("u1"), 0);
  EXPECT_EQ(DT_is_new_version(), 1);
  std::strcpy(al_settings.pacc, "tst");
  std::filesystem::rename(tools + ".away", tools);
}

// The client's resources: the default file, then USR_DBC_RES over it.
TEST_F(DbRoles, ResourcesAtLogon) {
  std::filesystem::create_directories(F::root + "/lib/defaults");
  std::ofstream(F::root + "/lib/defaults/db_resource") << "kdm_max_server_schedule: 0\ndbcinit: -5\nkdm_debug: 1\n";
  std::string usr = F::root + "/usr_res";
  std::ofstream(usr) << "kdm_debug: 10\n";
  setenv("USR_DBC_RES", ("@" + usr).c_str(), 1);
  al_settings.usertype = 'S';
  int rc = kdm_logon("u1");
  unsetenv("USR_DBC_RES");
  // The suite's later logons read the same folder: they get the defaults.
  std::filesystem::remove(F::root + "/lib/defaults/db_resource");
  std::filesystem::remove(usr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(dbc_server_idle_limit, 0) << "0 detaches on the first idle pass";
  EXPECT_EQ(dbc_resource("dbcinit"), 0) << "a negative dbcinit becomes 0";
  EXPECT_EQ(dbc_debug, 010u) << "octal, and the user's file last";
  EXPECT_EQ(dbc_resource("kdm_max_server_schedule"), 0);
  // A change callback of one of the client's resources, through the
  // monitor's command; an unknown name is refused with 215.
  static int32_t seen = -1;
  ASSERT_EQ(dbc_resource_watch("ssts_set_rows", [](al_resource*) {
              seen = dbc_resource("ssts_set_rows");
              return 0;
            }),
            0);
  EXPECT_EQ(dbc_resource_command("ssts_set_rows=7"), 0);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(dbc_resource_watch("no_such_resource", [](al_resource*) { return 0; }), -1);
  EXPECT_EQ(kdm_errno, 215);
  dbc_server_idle_limit = 3;
  dbc_debug = 0;
}

// The PERMISSION body of the loaded roles, read back entry by entry.
TEST_F(DbRoles, PermissionBody) {
  static char roles[] = "A";
  al_settings.usertype = 'N';
  al_settings.roles = roles;
  ASSERT_EQ(kdm_logon("u1"), 0);
  al_stream* out = smemopen_grow("w+", 0, 0);
  dbc_debug = 0x40;
  testing::internal::CaptureStderr();
  ASSERT_EQ(dbc_send_roles(out, nullptr, nullptr), 0);
  std::string trace = testing::internal::GetCapturedStderr();
  dbc_debug = 0;
  EXPECT_NE(trace.find("Sending permissions of role 'A'\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Sending entry 'cnd:002c : 8 : y < 2'\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Sending entry 'tab:* : 16 : '\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("qacus100.code"), std::string::npos) << trace;
  uint8_t* data = nullptr;
  size_t len = 0;
  ASSERT_EQ(smem_buffer(out, &data, &len), 0);
  std::string b(reinterpret_cast<char*>(data), len);
  sclose(out);
  size_t p = 0;
  auto u16 = [&] { p += 2; return (uint8_t(b[p - 2]) << 8) | uint8_t(b[p - 1]); };
  auto str = [&] { std::string t = b.c_str() + p; p += t.size() + 1; return t; };
  std::map<std::string, std::vector<std::string>> got;  // role -> "entry=value[:condition]"
  for (;;) {
    int n = u16();
    std::string role = str();
    if (n == 1 && role.empty()) break;
    ASSERT_EQ(size_t(n), role.size() + 1);
    for (;;) {
      std::string entry = str();
      if (entry.empty()) break;
      for (;;) {
        int value = u16();
        int clen = u16();
        std::string cond = clen ? str() : "";
        got[role].push_back(entry + "=" + std::to_string(value) + (clen ? ":" + cond : ""));
        if (b[p] == 0) break;
        entry = str();
      }
      p++;
    }
  }
  EXPECT_EQ(p, b.size());
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::string> a = got["A"];
  std::sort(a.begin(), a.end());
  // Field permissions are the client's own: they are not sent.
  EXPECT_EQ(a, (std::vector<std::string>{"cnd:002c=2:x > 1", "cnd:002c=8:y < 2", "tab:*=16"}));
  EXPECT_EQ(got["B"], (std::vector<std::string>{"other:003=8"}));
}

}  // namespace
