// Row, table and transaction built-ins of a process against tvxdrv, started
// from a fixture lib/ipc_info and lib/tabledef as a driver library (D) and
// on a pipe (P): insert, read by key, locked read and update, delete,
// commit and abort, the errors that go back to the program and those that
// end the process, and the end of a process with an open transaction.
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>

#include "dbfun/db_proc.h"
#include "builtins/bi_builtins.h"
#include "builtins/bi_hooks.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_perm.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "dbfun/db_fun_hooks.h"
#include "dbfun/tests/bind_fixture.h"
#include "dbfun/tests/tvx_process.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_handle.h"
#include "logic/mir/mir/mr_stack.h"

namespace {

class RowBuiltins : public TvxProcess {
 protected:
  void key(const char* code, int32_t nr = 0) {
    symbol* c = var("qkrow100.code");
    std::memset(c->value.s, ' ', 8);
    std::memcpy(c->value.s, code, std::strlen(code));
    var("qkrow100.nr")->value.l = nr;
  }
  // The outcome of a row action: what db_call returns, which kdm_errno and
  // the binding's error hold too.
  int32_t act(int action, uint32_t options = 0) {
    int32_t r = db_call(e_, action, options);
    EXPECT_EQ(r, kdm_errno) << "action " << action;
    EXPECT_EQ(r, e_->error) << "action " << action;
    return r;
  }
  // An action that must not end the process.
  int32_t ok(int action, uint32_t options = 0) {
    try {
      return act(action, options);
    } catch (const cpu_jump&) {
      ADD_FAILURE() << "action " << action << ": " << (g_fatals.empty() ? "" : g_fatals[0]);
      return -1;
    }
  }
  int32_t nr() { return var("qkrow100.nr")->value.l; }
  std::deque<std::vector<int32_t>> texts_;
  std::vector<std::unique_ptr<symbol>> owned_;
};

TEST_P(RowBuiltins, InsertReadUpdateDeleteCommitAndAbort) {
  key("A1", 5);
  EXPECT_EQ(ok(22), 0) << log_text();
  key("B2", 6);
  EXPECT_EQ(ok(22), 0);
  EXPECT_EQ(db_trans_op(1, 0), 0);
  EXPECT_FALSE(db_transaction_is_on());

  key("A1");
  EXPECT_EQ(ok(13), 0);
  EXPECT_EQ(nr(), 5);
  // Not found: the columns keep what the program put there.
  key("ZZ", 77);
  EXPECT_EQ(ok(13), 111);
  EXPECT_EQ(nr(), 77);
  EXPECT_EQ(e_->error, 111);

  key("A1");
  EXPECT_EQ(ok(db_index_action(13, 1, nullptr)), 0);  // db_eq(locked)
  var("qkrow100.nr")->value.l = 9;
  EXPECT_EQ(ok(23), 0);
  key("B2");
  EXPECT_EQ(ok(14), 0);
  EXPECT_EQ(ok(21), 0);
  EXPECT_TRUE(db_transaction_is_on());
  EXPECT_EQ(db_trans_op(1, 0), 0);
  key("A1");
  EXPECT_EQ(ok(13), 0);
  EXPECT_EQ(nr(), 9);
  key("B2");
  EXPECT_EQ(ok(13), 111);

  key("C3", 1);
  EXPECT_EQ(ok(22), 0);
  EXPECT_EQ(db_trans_op(3, 0), 0);
  EXPECT_EQ(ok(13), 111);
  // A duplicate goes back to the program from a plain insert.
  key("A1", 1);
  EXPECT_EQ(ok(22), 100);
  EXPECT_TRUE(g_fatals.empty());
  uint32_t count = 0;
  EXPECT_EQ(db_table_call(e_, 8, &count, -1), 0);
  EXPECT_EQ(count, 1u);
}

TEST_P(RowBuiltins, RetryClassWithoutARetryPointEndsTheProcess) {
  key("A1", 5);
  ASSERT_EQ(act(22), 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  // db_insert(51) of a duplicate: the failure of the buffered insert
  // comes with the commit, which is in the retry class.
  key("A1", 5);
  EXPECT_EQ(ok(62), 0);
  EXPECT_THROW(db_trans_op(1, 0), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_NE(g_fatals[0].find("(No retry point specified)"), std::string::npos) << g_fatals[0];
  EXPECT_NE(g_fatals[0].find("Error 100 "), std::string::npos) << g_fatals[0];
}

TEST_P(RowBuiltins, ProcessEndAbortsAnOpenTransactionWithUpdates) {
  key("D4", 1);
  ASSERT_EQ(act(22), 0);
  testing::internal::CaptureStderr();
  end_transactions(p_);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(db_of(p_)->tables, nullptr);
  EXPECT_NE(shown.find("tsttst001: A not terminated transaction is aborted"), std::string::npos) << shown;
  // The row is gone: a fresh binding in a new transaction does not find it.
  db_of(p_)->transaction = nullptr;
  e_ = find_or_create_pr_table(nullptr, "qkrow100", PRT_COLUMNS);
  ASSERT_NE(e_, nullptr);
  key("D4");
  EXPECT_EQ(act(13), 111);
}

TEST_P(RowBuiltins, BindMakesNewBindingsByHandleAndUnbindFreesThem) {
  args a;
  symbol* table = a.text("tqkrow100");
  a.set({table});
  int32_t h1 = db_bind(1);
  a.set({table});
  int32_t h2 = db_bind(1);
  ASSERT_NE(h1, 0) << kdm_errno;
  ASSERT_NE(h2, 0);
  EXPECT_NE(h1, h2);
  auto* b1 = static_cast<pr_table*>(handle_lookup(2, h1));
  auto* b2 = static_cast<pr_table*>(handle_lookup(2, h2));
  ASSERT_TRUE(b1 && b2);
  EXPECT_EQ(b1->rec, e_->rec);  // both share the ordinary binding's record and variables
  EXPECT_EQ(b2->pr_columns, e_->pr_columns);
  // A row inserted through a handle is read through the table variable.
  key("H1", 41);
  db_call(b1, 22, 0);
  EXPECT_EQ(kdm_errno, 0);
  key("H1");
  EXPECT_EQ(ok(13), 0);
  EXPECT_EQ(nr(), 41);

  // A buffer of the program's own must hold the record.
  symbol* small = a.text(std::string(4, ' '), "small");
  a.set({table, small});
  EXPECT_THROW(db_bind(2), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_EQ(g_fatals[0], "buffer size error int_len " + std::to_string(e_->table->int_len) + " length 4");
  g_fatals.clear();
  symbol* own = a.text(std::string(static_cast<size_t>(e_->table->int_len), ' '), "own");
  a.set({table, own});
  int32_t h3 = db_bind(2);
  ASSERT_NE(h3, 0);
  EXPECT_EQ(static_cast<pr_table*>(handle_lookup(2, h3))->rec, reinterpret_cast<uint8_t*>(own->value.s));

  symbol* hv = a.number(h1);
  EXPECT_EQ(db_unbind(hv), 0);
  EXPECT_EQ(hv->value.l, 0);
  EXPECT_EQ(handle_lookup(2, h1), nullptr);
  EXPECT_EQ(find_pr_table_columns(nullptr, "qkrow100"), e_);  // the ordinary binding keeps its block
  EXPECT_THROW(db_unbind(hv), cpu_jump);  // a variable holding 0
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_EQ(g_fatals[0], "Wrong pr_table pointer passed\n");
}

TEST_P(RowBuiltins, IndexInfoFillsWholeTriplesWhileThereIsRoom) {
  args a;
  symbol* table = a.number(0);
  table->name = "tqkrow100";
  auto array = [&](int32_t n) {
    texts_.emplace_back(static_cast<size_t>(n), 0);
    owned_.push_back(std::make_unique<symbol>());
    symbol* s = owned_.back().get();
    s->flags = SYMF_LONG | SYMF_ARRAY;
    s->value.lp = texts_.back().data();
    s->size = n;
    s->name = "";
    return s;
  };
  symbol *count = a.number(-1), *dupl = a.number(-1), *active = a.number(-1);
  const dd_column& qty = column(e_, "qkrow100.qty");
  const dd_column& nr = column(e_, "qkrow100.nr");
  symbol* nine = array(9);
  a.set({table, a.number(2), nine, count, dupl, active});
  EXPECT_EQ(db_indexinfo(6), 0);
  EXPECT_EQ(count->value.l, 3);
  EXPECT_EQ(dupl->value.l, 1);
  EXPECT_EQ(active->value.l, 1);
  EXPECT_EQ(std::vector<int32_t>(nine->value.lp, nine->value.lp + 6),
            (std::vector<int32_t>{qty.offset + 1, 2, DD_SHORT, nr.offset + 1, 4, DD_LONG}));
  // Six elements hold two of the three triples.
  testing::internal::CaptureStderr();
  symbol* six = array(6);
  a.set({table, a.number(2), six, count, dupl, active});
  EXPECT_EQ(db_indexinfo(6), 0);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count->value.l, 2);
  EXPECT_NE(shown.find("Not enough space to store index information"), std::string::npos) << shown;
  a.set({table, a.number(7), six, count, dupl, active});
  EXPECT_EQ(db_indexinfo(6), -2);
  symbol* n = a.number(0);
  a.set({table, n});
  EXPECT_EQ(db_table_fact(2, false), 0);
  EXPECT_EQ(n->value.l, 2);
  a.set({table, n});
  EXPECT_EQ(db_table_fact(2, true), 0);
  EXPECT_EQ(n->value.l, e_->table->int_len);
}

// Reference checks as the reference-integrity code answers them.
std::vector<std::string> g_ref_calls;
int fake_restricted(kdm_cursor*, int32_t mode, uint8_t*, std::string* text, uint16_t company) {
  g_ref_calls.push_back("restricted " + std::to_string(mode) + " " + std::to_string(company));
  *text = "qkother1 refers";
  kdm_errno = 605;
  return 605;
}
int fake_handle_mode(const dd_table* t, int action) {
  g_ref_calls.push_back(std::string("mode ") + t->name + " " + std::to_string(action));
  return action;
}
const char* fake_text() { return "qkother1"; }
void fake_clear() { g_ref_calls.push_back("clear"); }
constexpr db_ref_services k_fake_refs = {fake_restricted, fake_handle_mode, fake_text, fake_clear};

std::string text_of(const symbol* s) {
  std::string v(s->value.s, static_cast<size_t>(s->size));
  size_t end = v.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? "" : v.substr(0, end + 1);
}

TEST_P(RowBuiltins, PhysicalCompanyPermissionAndReferenceChecks) {
  args a;
  struct Co {
    const char* table;
    int32_t company, want, e;
  } companies[] = {{"qkrow100", 100, 100, 0}, {"qkrow", 5, -1, 102}, {"qkrow100", 1000, -1, 519}};
  for (const Co& c : companies) {
    a.set({a.text(c.table), a.number(c.company)});
    EXPECT_EQ(db_get_physical_compnr(2), c.want) << c.table << " " << c.company;
    EXPECT_EQ(db_of(p_)->error, c.e) << c.table << " " << c.company;
  }

  symbol* table = a.number(0);
  table->name = "tqkrow100";
  a.set({table});
  EXPECT_EQ(db_permission(1), PERM_FULL);  // a user of type "S"
  a.set({table, a.text("qkrow100.nr"), a.number(1)});
  EXPECT_EQ(db_permission(3), PERM_FULL);
  symbol* unknown = a.number(0);
  unknown->name = "tqknone99";
  a.set({unknown});
  EXPECT_EQ(db_permission(1), -1);

  // The client's checks: the table has no referencing children, so a row
  // that is there may go; one that is not gives the driver's 111.
  key("R1");
  ASSERT_EQ(ok(22), 0);
  symbol* text = a.text(std::string(20, '-'));
  a.set({table, a.number(1), text});
  EXPECT_EQ(db_check_restricted(3), 0) << kdm_errno;
  EXPECT_EQ(text_of(text), "");
  key("R9");
  a.set({table, a.number(1), text});
  EXPECT_EQ(db_check_restricted(3), -1);
  EXPECT_EQ(kdm_errno, 111);
  EXPECT_EQ(text_of(text), "");
  a.set({a.text("qkrow100"), a.number(1)});
  EXPECT_EQ(db_ref_handle_mode(2), 0);
  a.set({a.text("qknone99"), a.number(1)});
  EXPECT_EQ(db_ref_handle_mode(2), -1);

  g_ref_calls.clear();
  db_fun_hooks_install({.refs = &k_fake_refs});
  a.set({table, a.number(2), text});
  EXPECT_EQ(db_check_restricted(3), 605);
  EXPECT_EQ(text_of(text), "qkother1 refers");
  a.set({a.text("qkrow100 "), a.number(1)});
  EXPECT_EQ(db_ref_handle_mode(2), 21);
  a.set({a.text("qkrow100"), a.number(0)});
  EXPECT_EQ(db_ref_handle_mode(2), 23);
  key("A1");
  ok(13);  // a row action clears the referencing-table text first
  db_fun_hooks_install({});
  EXPECT_EQ(g_ref_calls, (std::vector<std::string>{"restricted 2 65535", "mode qkrow100 21", "mode qkrow100 23", "clear"}));
  EXPECT_TRUE(g_fatals.empty());
}

TEST_P(RowBuiltins, OldRowOfADelayedLockCarriesTheCompanyLittleEndian) {
  key("A1", 5);
  ASSERT_EQ(ok(22), 0);
  key("B2", 6);
  ASSERT_EQ(ok(22), 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  key("A1");
  ASSERT_EQ(ok(db_index_action(13, 2, nullptr)), 0);  // db_eq(delayed)
  std::vector<uint8_t> read(e_->rec, e_->rec + e_->table->int_len);
  var("qkrow100.nr")->value.l = 9;
  columns_to_record(e_);

  args a;
  symbol* table = a.number(0);
  table->name = "tqkrow100";
  const int real = e_->table->real_len;
  symbol* buffer = a.text(std::string(static_cast<size_t>(e_->table->int_len), '#'));
  a.set({table, var("rcd.tqkrow100"), buffer});
  ASSERT_EQ(db_get_old_row(3), 0) << log_text();
  auto* b = reinterpret_cast<uint8_t*>(buffer->value.s);
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + real, b));  // nr still 5
  EXPECT_EQ(std::vector<uint8_t>(b + real, b + real + 6), (std::vector<uint8_t>{0, 0, 0, 0, 100, 0}));

  symbol* small = a.text(std::string(static_cast<size_t>(real), '#'));
  a.set({table, var("rcd.tqkrow100"), small});
  EXPECT_THROW(db_get_old_row(3), cpu_jump);
  ASSERT_EQ(g_fatals.size(), 1u);
  EXPECT_EQ(g_fatals[0], "db.get.old.row(): 3th agument buffer too small (buffer size " + std::to_string(real) +
                             ", old row size " + std::to_string(e_->table->int_len) + ")");
  symbol* bad = a.number(-1);
  bad->name = "tid";
  a.set({bad, var("rcd.tqkrow100"), buffer});
  EXPECT_EQ(db_get_old_row(3), -1);
  EXPECT_TRUE(logged("db_get_old_row: Invalid Table Id (-1) specified (Table tid)"));
  // A row without a delayed-lock id has no old version.
  symbol* no_id = a.text(std::string(static_cast<size_t>(e_->table->int_len), '\xFF'));
  a.set({table, no_id, buffer});
  EXPECT_EQ(db_get_old_row(3), -1);
}

TEST_P(RowBuiltins, RowDomainsAndTheFailedBufferedUpdate) {
  args a;
  symbol* table = a.number(0);
  table->name = "tqkrow100";
  symbol* column = a.text(std::string(20, '-'));
  key("A1", 5);
  a.set({table, column});
  EXPECT_EQ(db_check_row_domains(2), 0);
  EXPECT_EQ(text_of(column), "");
  var("qkrow100.rate")->value.d = 200000.0;  // five digits before the point at most
  a.set({table, column});
  EXPECT_EQ(db_check_row_domains(2), 205);
  EXPECT_EQ(text_of(column), "qkrow100.rate");

  symbol* name = a.text(std::string(9, '-'));
  symbol* company = a.number(7);
  symbol* text = a.text(std::string(10, '-'));
  a.set({name, company, text});
  EXPECT_EQ(db_detail_error(3), 0);
  EXPECT_EQ(text_of(name), "");
  EXPECT_EQ(company->value.l, -1);
  EXPECT_EQ(text_of(text), "");
  // A duplicate buffered insert fails with the commit: the failed
  // update's error, table and company stay with the transaction.
  var("qkrow100.rate")->value.d = 1;
  ASSERT_EQ(ok(22), 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  ASSERT_EQ(ok(62), 0);
  EXPECT_THROW(db_trans_op(1, 0), cpu_jump);
  g_fatals.clear();
  a.set({name, company, text});
  EXPECT_EQ(db_detail_error(3), 100);
  EXPECT_EQ(text_of(name), "qkrow100");
  EXPECT_EQ(company->value.l, 100);
  dbc_transaction* saved = db_of(p_)->transaction;
  db_of(p_)->transaction = nullptr;
  a.set({name, company, text});
  EXPECT_EQ(db_detail_error(3), -1);
  db_of(p_)->transaction = saved;
}

bool no_company_7(const process_record*, int32_t company) { return company != 7; }

TEST_P(RowBuiltins, BindWithACompanyWorksThereOrIsRefused) {
  args a;
  symbol* table = a.text("tqkrow100");
  // Refused: "e" 208, no handle, the company as it was.
  static const bi_login_hooks login = {.company_allowed = no_company_7};
  bi_hooks_install({.login = &login});
  a.set({table, a.text(""), a.number(7)});
  EXPECT_EQ(db_bind(3), 0);
  EXPECT_EQ(db_of(p_)->error, 208);
  EXPECT_EQ(p_->company, 100);

  // Allowed: the binding shares the column variables, its cursor lies in
  // company 5, and the process's company is 100 again.
  a.set({table, a.text(""), a.number(5)});
  int32_t h = db_bind(3);
  bi_hooks_install({});
  ASSERT_NE(h, 0) << kdm_errno;
  EXPECT_EQ(p_->company, 100);
  auto* b = static_cast<pr_table*>(handle_lookup(2, h));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags & (PRT_COMPANY | PRT_CURSOR_CO), PRT_COMPANY | PRT_CURSOR_CO);
  EXPECT_EQ(b->rec, e_->rec);
  uint32_t none = 0;
  ASSERT_EQ(db_table_call(b, 4, &none, -1), 0);  // create table, in the cursor's company
  key("K5", 55);
  db_call(b, 22, 0);
  EXPECT_EQ(kdm_errno, 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  key("K5");
  EXPECT_EQ(ok(13), 111);  // not in company 100
  key("K5");
  db_call(b, 13, 0);
  EXPECT_EQ(kdm_errno, 0);
  EXPECT_EQ(nr(), 55);
  EXPECT_TRUE(g_fatals.empty());
}

TEST_P(RowBuiltins, DropTableTakesItsCompanyFromTheSecondOrThirdArgument) {
  args a;
  symbol* table = a.number(0);
  table->name = "tqkrow100";
  symbol* count = a.number(-7);
  auto gone_in_5 = [&](const char* what) {
    g_fatals.clear();
    EXPECT_THROW(call(db_builtins, "db.nr.rows", a, {table, count, a.number(5)}), cpu_jump) << what;
    ASSERT_EQ(g_fatals.size(), 1u) << what;
    EXPECT_EQ(g_fatals[0].find("Error 506 "), 0u) << g_fatals[0];
    EXPECT_EQ(count->value.l, -7) << what;  // a failed count leaves the argument alone
  };
  // (table, 5): company 5.
  EXPECT_EQ(call(db_builtins, "db.create.table", a, {table, a.number(5)}), 0);
  EXPECT_EQ(call(db_builtins, "db.nr.rows", a, {table, count, a.number(5)}), 0);
  EXPECT_EQ(count->value.l, 0);
  count->value.l = -7;
  EXPECT_EQ(call(db_builtins, "db.drop.table", a, {table, a.number(5)}), 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  gone_in_5("(table, 5)");
  // (table, 1000, 5): the argument 1000, company 5.
  EXPECT_EQ(call(db_builtins, "db.create.table", a, {table, a.number(5)}), 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  EXPECT_EQ(call(db_builtins, "db.drop.table", a, {table, a.number(1000), a.number(5)}), 0);
  ASSERT_EQ(db_trans_op(1, 0), 0);
  gone_in_5("(table, 1000, 5)");
  // The process's own company keeps its table.
  EXPECT_EQ(call(db_builtins, "db.nr.rows", a, {table, count}), 0);
  EXPECT_EQ(count->value.l, 0);
}

TEST_P(RowBuiltins, ClientResourcesChangeByNameAsTheMonitorCommandAsks) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(dbc_resource_command("kdm_debug=2"), 0);
  EXPECT_EQ(dbc_debug, 2u);
  EXPECT_EQ(dbc_resource_command("kdm_debug+4"), 0);  // octal bits
  EXPECT_EQ(dbc_debug, 6u);
  EXPECT_EQ(dbc_resource_command("kdm_debug-2"), 0);
  EXPECT_EQ(dbc_debug, 4u);
  for (const char* bad : {"kdm_debug=9", "kdm_debug=", "=2", "nosuch=1", "kdm_driver=tesk_tvp", "kdm_debug"})
    EXPECT_EQ(dbc_resource_command(bad), -1) << bad;
  EXPECT_EQ(dbc_debug, 4u);
  EXPECT_EQ(dbc_resource_command("kdm_debug=0"), 0);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("---- KDM_DEBUG set to 06"), std::string::npos) << shown;
  EXPECT_EQ(dbc_debug, 0u);
  unsetenv("KDM_DEBUG");
}

INSTANTIATE_TEST_SUITE_P(Drivers, RowBuiltins, ::testing::Values(driver_case{"tesk_tvd"}, driver_case{"tesk_tvp"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
