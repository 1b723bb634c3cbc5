// Table and field permissions from role files: the levels of the lookup
// names, module entries, mapped companies, conditional records with and
// without a row, field permissions over several roles, and the action
// check's refusal with 208.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/tests/al_seams.h"
#include "logic/mir/mir/mr_logon.h"
#include "db/lib/dbc/tests/db_role_kit.h"
#include "logic/mir/mir/tests/test_role_util.h"

namespace {

using F = role_fixture;

// A per-company cursor of qacus100 with its companies, without a driver.
struct fake_cursor {
  kdm_table_key key{};
  kdm_attachment att{};
  kdm_state state{};
  kdm_ccursor c{};
  // The members point at each other: c at att and state, att at key. The object must therefore
  // stay where it was built, since a copy would still point into the original. The logical and
  // physical company are separate arguments so that a test can pose a mapped company.
  fake_cursor(const dd_table* dd, uint16_t logical, uint16_t physical) {
    key.dd = dd;
    key.compnr = logical;
    att.key = &key;
    state.logical = logical;
    state.physical = physical;
    c.att = &att;
    c.state = &state;
  }
};

// The role files are written once for the suite. The default row, the user type and the loaded
// roles are set up again for each test, so a test may change them freely.
class Permissions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    F::make_root();
    db_role_kit::install_customer_dictionary();
    // A role file lies under the first letter of its role, repeats the role's name on its first
    // line and then holds name:company:letter entries. This role has an entry for qaord100 alone,
    // so lookups of qacus100 under it find nothing.
    F::write("db/N/NONE", "NONE\nqaord100:*:D\n");
    F::write("db/M/MOD", "MOD\nqacus:*:W\n");
    F::write("db/M/MAP", "MAP\nqacus100:005:D\nqacus100:007:M\n");
    // Both records name the same table and company. The one with the condition is tried first, and
    // the plain read record is what remains when status is not 2.
    F::write("db/C/CND", "CND\nqacus100:*:D:status = 2\nqacus100:*:R\n");
    F::write("db/B/BADC", "BADC\nqacus100:*:D:nosuch = 1\n");
    F::write("db/F/FR", "FR\nqacus100.name:*:R\n");
    F::write("db/F/FM", "FM\nqacus100.name:*:M\n");
    F::write("db/F/FW", "FW\nqacus100.name:*:W\n");
    F::write("db/F/FD", "FD\nqacus100.name:*:D\n");
  }
  static void TearDownTestSuite() { F::remove_root(); }
  void SetUp() override {
    kit_.begin();
    // Type 'N' sends the checks through the loaded roles; tests of full permission switch to 'S'
    // themselves.
    al_settings.usertype = 'N';
    dd = dd_read_table("qacus100");
    ASSERT_NE(dd, nullptr);
    row.assign(dd->defrow, dd->defrow + dd->defrow_len);
    // The row starts as the dictionary's default row and is sized to the real length plus 8 bytes,
    // so writing a field at its offset stays inside the buffer. Added bytes are zero.
    row.resize(size_t(dd->real_len) + 8);
  }
  void TearDown() override { kit_.end(); }
  // The settings keep a bare pointer into roles_text, which is why the text is a member and not a
  // local: it has to outlive this call. A failed ASSERT here leaves load, not the calling test,
  // which then runs on.
  void load(const char* list) {
    roles_text = list;
    al_settings.roles = roles_text.data();
    ASSERT_EQ(load_db_roles(), 0) << list;
  }
  void set_status(uint8_t v) { row[dd_find_column("qacus100.status")->offset] = v; }
  const dd_table* dd = nullptr;
  std::vector<uint8_t> row;
  std::string roles_text;
  db_role_kit kit_;
};

// Levels 1 to 4 go from the company's conditional record over the conditional one for all
// companies to the two plain ones, and 5 to 8 repeat those names. Later levels shorten the table
// name to its module, its first two letters and finally "*". Company 5 is written with three
// digits, as 005.
TEST_F(Permissions, LookupNamesByLevel) {
  const char* want[] = {"qacus100:005c", "qacus100:*c", "qacus100:005", "qacus100:*", "qacus100:005c",
                        "qacus100:*c",   "qacus100:005", "qacus100:*", "qacus:005",    "qacus:*",
                        "qa:005",        "qa:*",         "*:005",      "*:*"};
  for (int level = 1; level <= 14; ++level) EXPECT_STREQ(convert_name_for_level("qacus100", 5, level), want[level - 1]);
  // A level past 14 yields the bare table name and a log line, not a null pointer.
  EXPECT_STREQ(convert_name_for_level("qacus100", 5, 15), "qacus100");
  EXPECT_TRUE(F::logged("Wrong level ('15') specified"));
}

TEST_F(Permissions, SuperUserHasFullPermission) {
  al_settings.usertype = 'S';
  fake_cursor f(dd, 100, 100);
  for (int action : {101, 102, 103}) EXPECT_EQ(dbc_check_action(&f.c, action, row.data()), 0);
  EXPECT_EQ(dbc_check_action(&f.c, 6, nullptr), 0);
  // A user of type "S" is answered before any cursor is looked at.
  EXPECT_EQ(get_db_permission(nullptr, -1, nullptr, nullptr), 30);
  // 30 is the sum of the single permissions the other tests see: read 2, modify 4, write 8 and
  // delete 16.
  EXPECT_EQ(full_permission(), 30);
}

// The print hook is a plain function without a context argument, so the collected text sits in a
// static that both the hook and the test can reach. It outlives a test, hence the clear before
// use.
std::string& trace_text() {
  static std::string text;
  return text;
}
// Appends each formatted piece, cut to 255 characters by the buffer, while the return value is the
// full length, as with printf.
int collect_trace(FILE*, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  trace_text() += buf;
  return n;
}

// With the role traces on (bit 29), each lookup says the user's type.
TEST_F(Permissions, TracesNameTheUserType) {
  std::string& out = trace_text();
  out.clear();
  al_test_tables().vm.roles_debug = [] { return true; };
  al_test_tables().vm.role_print = collect_trace;
  al_test_install();
  fake_cursor f(dd, 100, 100);
  al_settings.usertype = 'S';
  EXPECT_EQ(dbc_check_action(&f.c, 101, row.data()), 0);
  EXPECT_EQ(get_db_permission(nullptr, -1, nullptr, nullptr), 30);
  al_settings.usertype = 'N';
  load("NONE");
  EXPECT_EQ(get_table_permission(&f.c, nullptr), 1);
  // The hooks live in a shared table, so they are taken out and the table installed again before
  // the checks; otherwise later tests would keep tracing into this text.
  al_test_tables().vm.roles_debug = nullptr;
  al_test_tables().vm.role_print = nullptr;
  al_test_install();
  EXPECT_NE(out.find("PERM: check_action_allowed usertype S (all allowed)"), std::string::npos) << out;
  EXPECT_NE(out.find("'qacus100'"), std::string::npos) << out;
  EXPECT_NE(out.find("PERM: get_table_permission usertype S (all allowed)"), std::string::npos) << out;
  EXPECT_NE(out.find("PERM: get_table_permission usertype N "), std::string::npos) << out;
}

TEST_F(Permissions, NoEntriesRefusesEveryAction) {
  load("NONE");
  fake_cursor f(dd, 100, 100);
  EXPECT_EQ(get_table_permission(&f.c, nullptr), 1);
  // Row actions 101 to 103 are checked with a row, the table actions 4 to 7 without one. kdm_errno
  // is zeroed before each call, so a 208 left by the previous refusal cannot pass for a new one.
  for (int action : {101, 102, 103}) {
    kdm_errno = 0;
    EXPECT_EQ(dbc_check_action(&f.c, action, row.data()), -1) << action;
    EXPECT_EQ(kdm_errno, 208) << action;
  }
  for (int action : {4, 5, 6, 7}) {
    kdm_errno = 0;
    EXPECT_EQ(dbc_check_action(&f.c, action, nullptr), -1) << action;
    EXPECT_EQ(kdm_errno, 208) << action;
  }
  // The same role does grant qaord100, so the refusals above come from the missing entry for
  // qacus100. An unknown action code is refused even on this granted table.
  EXPECT_EQ(kdm_action_allowed("qaord100", nullptr, 6, 100, 100), 0);
  EXPECT_EQ(kdm_action_allowed("qaord100", nullptr, 99, 100, 100), -1);
  EXPECT_TRUE(F::logged("Wrong com_code (99)"));
}

TEST_F(Permissions, ModuleEntryCoversTheModule) {
  load("MOD");
  // The entry "qacus:*" is matched by the module name, so both table numbers get write: 101 and
  // 103 pass, 102 needs delete and fails. The module qaord has no entry and gets nothing.
  for (const char* table : {"qacus100", "qacus200"}) {
    EXPECT_EQ(kdm_action_allowed(table, nullptr, 101, 3, 3), 0) << table;
    EXPECT_EQ(kdm_action_allowed(table, nullptr, 103, 3, 3), 0) << table;
    EXPECT_EQ(kdm_action_allowed(table, nullptr, 102, 3, 3), -1) << "write does not include delete";
  }
  EXPECT_EQ(kdm_action_allowed("qaord100", nullptr, 101, 3, 3), -1);
}

TEST_F(Permissions, MappedCompanyNeedsBothAndReportsTheSmaller) {
  load("MAP");
  // Logical company 5 has delete (16) and physical company 7 has modify (4), so 4 is reported:
  // enough for 103, too little for 102. With 5 on both sides the full 16 counts.
  fake_cursor f(dd, 5, 7);
  EXPECT_EQ(get_table_permission(&f.c, nullptr), 4);
  EXPECT_EQ(dbc_check_action(&f.c, 103, row.data()), 0);
  EXPECT_EQ(dbc_check_action(&f.c, 102, row.data()), -1);
  EXPECT_EQ(kdm_errno, 208);
  fake_cursor same(dd, 5, 5);
  EXPECT_EQ(get_table_permission(&same.c, nullptr), 16);
  EXPECT_EQ(dbc_check_action(&same.c, 102, row.data()), 0);
}

TEST_F(Permissions, ConditionalDeleteDependsOnTheRow) {
  load("CND");
  fake_cursor f(dd, 100, 100);
  // Without a row the condition cannot be decided, and 32 stands for "depends on the row". With a
  // row the answer is definite: status 2 gives delete (16), status 1 falls to read (2).
  EXPECT_EQ(get_table_permission(&f.c, nullptr), 32);
  set_status(2);
  EXPECT_EQ(get_table_permission(&f.c, row.data()), 16);
  EXPECT_EQ(dbc_check_action(&f.c, 102, row.data()), 0);
  // The condition fails: the next level (read) decides.
  set_status(1);
  EXPECT_EQ(get_table_permission(&f.c, row.data()), 2);
  EXPECT_EQ(dbc_check_action(&f.c, 102, row.data()), -1);
  // A table action has no row: a conditional record grants none.
  EXPECT_EQ(dbc_check_action(&f.c, 5, nullptr), -1);
}

// The role itself still loads. The bad column costs the record its effect, so the table ends at 1,
// the same value as with no entry, rather than at an unconditional delete.
TEST_F(Permissions, UnknownColumnInConditionGrantsNothing) {
  load("BADC");
  fake_cursor f(dd, 100, 100);
  EXPECT_EQ(dbc_check_action(&f.c, 102, row.data()), -1);
  EXPECT_TRUE(F::logged("Unknown column nosuch (table qacus100)"));
  EXPECT_EQ(get_table_permission(&f.c, row.data()), 1);
}

TEST_F(Permissions, FieldPermissionOverRoles) {
  const dd_column* name = dd_find_column("qacus100.name");
  const dd_column* code = dd_find_column("qacus100.code");
  ASSERT_NE(name, nullptr);
  // Roles are searched in list order and the highest value is kept until write is met. FW:FD stops
  // at 8 before it sees the 16, while FD:FW already holds 16 when write ends the search.
  struct {
    const char* roles;
    int want;
  } cases[] = {
      {"FR:FM", 4},   // the higher
      {"FM:FR", 4},
      {"FW:FD", 8},   // write ends the search
      {"FD:FW", 16},  // a lower value changes nothing, and write still ends it
      {"NONE", 64},   // nothing defined
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.roles);
    // One SetUp serves all the cases, so the roles of the case before are dropped and the table
    // kind is initialised again before each load.
    roles_reset();
    role_kind_init(ROLE_TABLE);
    load(t.roles);
    fake_cursor f(dd, 100, 100);
    EXPECT_EQ(get_table_field_permission(&f.c, name, nullptr), t.want);
  }
  // The last case left the role NONE loaded, so the column code is undefined here too and gives
  // 64.
  fake_cursor f(dd, 100, 100);
  EXPECT_EQ(get_table_field_permission(&f.c, code, nullptr), 64);
}

}  // namespace
