// Rows per second of table row actions through tvxdrv under D and P:
// kdm_row_action inserts (a commit every 1000) and reads by primary key
// into host variables, over the customers table of the dictionary kit.
// bench_tvxdrv has the SQLite-from-C yardstick on the same rows. The
// checked inserts run as a user with a role and the domain check on; the
// referenced inserts add orders that count their customer (the driver
// keeps the counter).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_dbtree.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_role.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

std::string root;

void install() {
  if (!root.empty()) return;
  std::string bin = TOLVEX_BIN_DIR;
  root = bench_db_tree("tables", "tesk_bd D " + bin + "/libtvxdrv.so\ntesk_bp P " + bin + "/tvxdrv\n");
  al_settings.usertype = 'S';
  path_reset_tables();
  init_local_dd();
  kdm_logon("bench");
}

struct customer {
  char code[8];
  char name[30];
  kdm_host_column cols[2] = {{code, 8, 1, "qacus100.code", KDM_H_STRING}, {name, 30, 1, "qacus100.name", KDM_H_STRING}};
  void set(int i) {
    char k[16];
    std::snprintf(k, sizeof k, "%-8d", i);
    std::memcpy(code, k, 8);
    std::memset(name, 'n', sizeof name);
  }
};

// A transaction with the table open and created on the driver.
kdm_cursor* open_table(const char* driver, int32_t* trans, customer* v) {
  install();
  std::system(("rm -rf '" + root + "/db'").c_str());
  std::ofstream(root + "/lib/tabledef" + al_version_string())
      << "qacus100:*:" << driver << "\nqaord100:*:" << driver << "\n";
  tabledef_forget();
  ipc_info_reset();
  compnr_reset();
  dbc_conn_reset();
  kdm_tables_reset();
  *trans = dbc_start_transaction("bench");
  kdm_cursor* d = nullptr;
  if (kdm_open(&d, "qacus100", 100, v->cols, 2, *trans) != 0) return nullptr;
  uint32_t arg = 0;
  if (kdm_table_action(d, KDM_T_CREATE_TABLE, &arg, 0xFFFF) != 0) return nullptr;
  return d;
}

// The timed loop of the insert runs: `fill` makes row i, the cursor inserts
// it with `flags`, and the transaction commits every 1000 rows and at the
// end; the rows done are the items.
template <typename Fill>
void insert_loop(benchmark::State& st, kdm_cursor* d, int32_t trans, uint32_t flags, Fill fill) {
  int i = 0;
  for (auto _ : st) {
    fill(i++);
    if (kdm_row_action(d, 22, flags, 0xFFFF) != 0) {
      st.SkipWithError(("insert failed, error " + std::to_string(kdm_errno)).c_str());
      break;
    }
    if (i % 1000 == 0) dbc_trans_action(KDM_X_COMMIT, trans);
  }
  dbc_trans_action(KDM_X_COMMIT, trans);
  st.SetItemsProcessed(int64_t(i));
}

void inserts(benchmark::State& st, const char* driver) {
  customer v;
  int32_t trans = 0;
  kdm_cursor* d = open_table(driver, &trans, &v);
  if (!d) {
    st.SkipWithError(("open failed, error " + std::to_string(kdm_errno)).c_str());
    return;
  }
  insert_loop(st, d, trans, 0, [&](int i) { v.set(i); });
  kdm_close(d);
  dbc_detach_all();
}

// The checked runs' user: type "N" with one role of the given lines, the
// domain check on; and back to user "S" (the next run's drivers start
// without the role).
void become_role_user(const char* role, const std::string& lines) {
  mkdir((root + "/lib/roles").c_str(), 0700);
  mkdir((root + "/lib/roles/db").c_str(), 0700);
  mkdir((root + "/lib/roles/db/B").c_str(), 0700);
  std::ofstream(root + "/lib/roles/db/B/" + role) << role << "\n" << lines;
  load_db_role_list(role);
  al_settings.usertype = 'N';
  al_settings.domaincheck = 1;
}
void become_super_user() {
  al_settings.usertype = 'S';
  al_settings.domaincheck = 0;
  roles_reset();
  role_kind_init(ROLE_TABLE);
}

// The same inserts as a user of type "N" whose role grants write on the
// table, with the domain check of every row on.
void checked_inserts(benchmark::State& st, const char* driver) {
  customer v;
  int32_t trans = 0;
  kdm_cursor* d = open_table(driver, &trans, &v);
  if (!d) {
    st.SkipWithError(("open failed, error " + std::to_string(kdm_errno)).c_str());
    return;
  }
  become_role_user("BWRITE", "qacus100:*:W\n");
  insert_loop(st, d, trans, 0, [&](int i) { v.set(i); });
  become_super_user();
  kdm_close(d);
  dbc_detach_all();
}

// Orders inserted as a user of type "N" with a role that writes both
// tables and the domain check on: each order must find its customer, and
// the customer counts it (its reference has flag bit 8, so the inserts
// carry 0x10000).
void referenced_inserts(benchmark::State& st, const char* driver) {
  customer v;
  int32_t trans = 0;
  kdm_cursor* d = open_table(driver, &trans, &v);
  kdm_cursor* o = nullptr;
  dd_table* od = dd_read_table("qaord100");
  std::vector<uint8_t> rec(od ? size_t(od->int_len) + 8 : 0);
  kdm_host_column h{};
  h.address = rec.data();
  uint32_t arg = 0;
  v.set(1);
  if (!d || !od || kdm_open(&o, "qaord100", 100, &h, 0, trans) != 0 ||
      kdm_table_action(o, KDM_T_CREATE_TABLE, &arg, 0xFFFF) != 0 || kdm_row_action(d, 22, 0, 0xFFFF) != 0 ||
      dbc_trans_action(KDM_X_COMMIT, trans) != 0) {
    st.SkipWithError(("open failed, error " + std::to_string(kdm_errno)).c_str());
    return;
  }
  become_role_user("BORDER", "qacus100:*:W\nqaord100:*:W\n");
  std::memcpy(rec.data(), od->defrow, std::min<size_t>(rec.size(), od->defrow_len));
  for (const char* col : {"qaord100.cust", "qaord100.agent"})
    std::memcpy(rec.data() + dd_find_column(col)->offset, v.code, 8);
  uint8_t* ordno = rec.data() + dd_find_column("qaord100.ordno")->offset;
  insert_loop(st, o, trans, 0x10000, [&](int i) { al_put_be32(ordno, uint32_t(i + 1)); });
  become_super_user();
  kdm_close(o);
  kdm_close(d);
  dbc_detach_all();
}

void reads(benchmark::State& st, const char* driver) {
  customer v;
  int32_t trans = 0;
  kdm_cursor* d = open_table(driver, &trans, &v);
  if (!d) {
    st.SkipWithError(("open failed, error " + std::to_string(kdm_errno)).c_str());
    return;
  }
  for (int i = 0; i < 1000; i++) {
    v.set(i);
    kdm_row_action(d, 22, 0, 0xFFFF);
  }
  dbc_trans_action(KDM_X_COMMIT, trans);
  int i = 0;
  for (auto _ : st) {
    v.set(i++ % 1000);
    if (kdm_row_action(d, 13, 0, 0xFFFF) != 0) {
      st.SkipWithError("read failed");
      break;
    }
  }
  st.SetItemsProcessed(int64_t(i));
  kdm_close(d);
  dbc_detach_all();
}

BENCHMARK_CAPTURE(inserts, D, "tesk_bd")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(inserts, P, "tesk_bp")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(checked_inserts, D, "tesk_bd")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(checked_inserts, P, "tesk_bp")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(referenced_inserts, D, "tesk_bd")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(referenced_inserts, P, "tesk_bp")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(reads, D, "tesk_bd")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(reads, P, "tesk_bp")->Iterations(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
