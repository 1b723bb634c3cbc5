// The database's tables for the built-ins and the machine: the company
// switch's permission rule and the bindings that follow a switch, the
// double columns that table.round rounds, and the main tables that
// get.ref.var and put.ref.var take.
#include <cstring>

#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "dbfun/db_hooks.h"
#include "dbfun/db_proc.h"
#include "dbfun/tests/tvx_process.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

class DbHooks : public TvxProcess {
 protected:
  void SetUp() override {
    TvxProcess::SetUp();
    if (HasFatalFailure()) return;
    bi_hooks_install({.login = &dbfun_login_hooks, .dict = &dbfun_bi_dict_hooks});
  }
  void TearDown() override {
    bi_hooks_install({});
    al_settings.usertype = 'S';
    TvxProcess::TearDown();
  }
  // The company variable of the binding, as a program declares it.
  symbol* company_variable(pr_table* e, int32_t value) {
    symbol* s = declare(SYMF_LONG, "qkrow100._compnr");
    s->value.l = value;
    e->compnr_symbol = s;
    return s;
  }
};

TEST_P(DbHooks, BindingsFollowASwitchAndARefusedOneLeavesThemAsTheyWere) {
  ASSERT_NE(e_->cursor, nullptr);
  ASSERT_EQ(cursor_compnr(e_->cursor), 100);
  symbol* company = company_variable(e_, 55);
  // A binding whose cursor holds a company of its own (db.bind with one):
  // a descriptor of its own that the switch must leave alone.
  pr_table* own = find_or_create_pr_table(nullptr, "qkrow100", PRT_BIND);
  ASSERT_NE(own, nullptr);
  own->flags |= PRT_COMPANY | PRT_CURSOR_CO;
  kdm_cursor own_cursor{};
  ASSERT_EQ(set_table_compnr(&own_cursor, 7), 0);
  own->cursor = &own_cursor;

  // A session code without a role that allows company 200: refused, and
  // nothing moves.
  al_settings.usertype = 'U';
  EXPECT_EQ(set_process_company(200), -1);
  EXPECT_EQ(p_->company, 100);
  EXPECT_EQ(cursor_compnr(e_->cursor), 100);
  EXPECT_EQ(company->value.l, 55);
  // An object's process may switch whatever the roles; so may an 'S' user.
  struct {
    char usertype;
    const char* session;
    int32_t company;
    bool allowed;
  } cases[] = {{'U', "tsttst001", 200, false}, {'U', "ottstmain", 200, true}, {'S', "tsttst001", 300, true}};
  for (const auto& c : cases) {
    al_settings.usertype = c.usertype;
    std::snprintf(p_->session, sizeof p_->session, "%s", c.session);
    EXPECT_EQ(dbfun_login_hooks.company_allowed(p_, c.company), c.allowed) << c.usertype << " " << c.session;
  }
  std::snprintf(p_->session, sizeof p_->session, "%s", "tsttst001");

  al_settings.usertype = 'S';
  ASSERT_EQ(set_process_company(200), 100);
  dbfun_login_hooks.company_changed(p_, 200);
  EXPECT_EQ(cursor_compnr(&own_cursor), 7) << "a binding with a company of its own";
  own->cursor = nullptr;
  EXPECT_EQ(cursor_compnr(e_->cursor), 200) << "the cursor's default company";
  EXPECT_EQ(company->value.l, -1) << "no company given: the cursor's holds";
  // The next action works in the new company: the table is not there yet.
  EXPECT_EQ(pr_table_company(e_), -1);
}

TEST_P(DbHooks, DoubleColumnsOfABindingWithTheirDomainsDecimals) {
  bi_double_column cols[8];
  int n = dbfun_bi_dict_hooks.double_columns(p_, "qkrow100", cols, 8);
  ASSERT_EQ(n, 1) << "qkrow100.amnt only; rate is a float";
  EXPECT_EQ(cols[0].var, var("qkrow100.amnt"));
  EXPECT_EQ(cols[0].decimals, 2);
  EXPECT_EQ(dbfun_bi_dict_hooks.double_columns(p_, "qkrow100", cols, 0), 0) << "no room";
  EXPECT_EQ(dbfun_bi_dict_hooks.double_columns(p_, "qknone99", cols, 8), 0) << "no such table";
  // Rounded through table.round's hook.
  var("qkrow100.amnt")->value.d = 12.3456;
  EXPECT_EQ(bi_dict_double_columns(p_, "qkrow100", cols, 8), 1);
}

TEST_P(DbHooks, MainTablesOfTwoProcesses) {
  process_record other{};
  std::memcpy(other.main_table, "qkrow100", 8);
  std::memset(p_->main_table, 0, sizeof p_->main_table);
  // Without one, p takes the other's, which it binds.
  EXPECT_EQ(dbfun_dict_hooks.main_table(p_, &other), "qkrow100");
  EXPECT_EQ(dbfun_dict_hooks.main_table(&other, p_), "qkrow100");
  // A table p does not bind is not p's.
  std::memcpy(other.main_table, "qkdom100", 8);
  EXPECT_EQ(dbfun_dict_hooks.main_table(p_, &other), "");
  std::memcpy(p_->main_table, "qkrow1  ", 8);
  EXPECT_EQ(dbfun_dict_hooks.main_table(p_, &other), "qkrow1") << "its own, blanks dropped";
  EXPECT_EQ(dbfun_dict_hooks.main_table(p_, nullptr), "qkrow1");
}

// The end of a process is one of the client's idle passes: sessions the
// ended processes left idle go after the server's limit of passes.
TEST_P(DbHooks, TheEndOfAProcessIsAnIdlePassOfTheClient) {
  dbc_server* s = dbc_server_list();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->count, 1);
  uint8_t limit = s->idle_limit;
  ASSERT_GT(limit, 1);
  for (uint8_t i = 1; i < limit; i++) {
    dbfun_db_hooks.process_ended(p_);
    EXPECT_EQ(s->count, 1) << "after " << int(i) << " ends";
  }
  dbfun_db_hooks.process_ended(p_);
  EXPECT_EQ(s->count, 0) << "the session is detached at the limit";
}

// A child takes over its parent's transaction only when the parent shares
// it with its children and the child's object does not start the run
// time's shared one; otherwise it gets its own block on first use.
TEST(DbBlock, AChildTakesTheTransactionOverAtCreation) {
  struct {
    uint32_t shares;  // the parent's db.set.child.transaction; ~0: the parent has no block
    bool shared;      // the child's object starts the shared transaction
    bool block;       // the child has a block once created
    uint32_t mode, owner;
  } const cases[] = {
      {~0u, false, false, 0, 31}, {0, false, false, 0, 31}, {1, false, true, 2, 77}, {1, true, false, 0, 31},
  };
  for (const auto& c : cases) {
    process_record parent{}, child{};
    parent.pid = 30;
    child.pid = 31;
    if (c.shares != ~0u) {
      db_of(&parent)->shares_parent = c.shares;
      db_of(&parent)->owner = 77;  // the parent is a slave itself: its master's
    }
    dbfun_db_hooks.process_created(&child, &parent, c.shared);
    EXPECT_EQ(db_find(&child) != nullptr, c.block) << c.shares << " " << c.shared;
    db_proc_block* b = db_of(&child);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mode, c.mode) << c.shares << " " << c.shared;
    EXPECT_EQ(b->owner, c.owner) << c.shares << " " << c.shared;
    EXPECT_EQ(b->shares_parent, c.block ? 1u : 0u);
    EXPECT_EQ(b->transaction, nullptr);
    dbfun_db_hooks.process_freed(&child);
    EXPECT_EQ(child.db, nullptr);
    dbfun_db_hooks.process_freed(&child);  // a second end finds nothing
    dbfun_db_hooks.process_freed(&parent);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DbHooks, ::testing::Values(driver_case{"tesk_tvd"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
