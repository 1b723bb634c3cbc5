// Rows per second of index-ordered reads through tvxdrv under D and P: a
// walk of 1000 customers with db_first and db_next (statements of the
// query engine, 3 or 50 rows per round trip). bench_tables reads the same
// kind of rows by primary key, one row request each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_dbtree.h"
#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

std::string root;

// The customers' record: the whole row, no host columns.
struct record {
  std::vector<uint8_t> row;
  void set(const dd_table* dd, int i) {
    std::memcpy(row.data(), dd->defrow, std::min<size_t>(row.size(), dd->defrow_len));
    char k[16];
    std::snprintf(k, sizeof k, "%08d", i);
    std::memcpy(row.data() + dd_find_column("qacus100.code")->offset, k, 8);
  }
};

// The table of 1000 customers on the driver, committed; rows per round
// trip from ssts_set_rows.
kdm_cursor* open_filled(const char* driver, int32_t rows, int32_t* trans, record* v) {
  if (root.empty()) {
    std::string bin = TOLVEX_BIN_DIR;
    al_init("tolvex");
    root = bench_db_tree("ordered", "tesk_bd D " + bin + "/libtvxdrv.so\ntesk_bp P " + bin + "/tvxdrv\n");
    al_settings.usertype = 'S';
    path_reset_tables();
    init_local_dd();
    TSSset_iso_locale();
    qp_code_init();
  }
  mkdir((root + "/lib/defaults").c_str(), 0700);
  std::ofstream(root + "/lib/defaults/db_resource") << "ssts_set_rows: " << rows << "\n";
  kdm_reset();
  if (kdm_logon("bench") != 0) return nullptr;
  std::system(("rm -rf '" + root + "/db'").c_str());
  std::ofstream(root + "/lib/tabledef" + al_version_string()) << "qacus100:*:" << driver << "\n";
  tabledef_forget();
  ipc_info_reset();
  compnr_reset();
  dbc_conn_reset();
  kdm_tables_reset();
  dbc_hooks_install({.qp = &qp_dbc_hooks});
  qp_ordered_reset();
  *trans = dbc_start_transaction("bench");
  dd_table* dd = dd_read_table("qacus100");
  if (!dd) return nullptr;
  v->row.assign(size_t(dd->int_len) + 8, 0);
  kdm_host_column h{};
  h.address = v->row.data();
  kdm_cursor* d = nullptr;
  if (kdm_open(&d, "qacus100", 100, &h, 0, *trans) != 0) return nullptr;
  uint32_t arg = 0;
  if (kdm_table_action(d, KDM_T_CREATE_TABLE, &arg, 0xFFFF) != 0) return nullptr;
  for (int i = 0; i < 1000; i++) {
    v->set(dd, i);
    if (kdm_row_action(d, 22, 0, 0xFFFF) != 0) return nullptr;
  }
  if (dbc_trans_action(KDM_X_COMMIT, *trans) != 0) return nullptr;
  return d;
}

// db_first, then db_next to the end, and again: each row read is an item.
void walk(benchmark::State& st, const char* driver, int32_t rows) {
  record v;
  int32_t trans = 0;
  kdm_cursor* d = open_filled(driver, rows, &trans, &v);
  if (!d) {
    st.SkipWithError(("set-up failed, error " + std::to_string(kdm_errno)).c_str());
    return;
  }
  int64_t n = 0;
  int action = 1;
  for (auto _ : st) {
    if (kdm_row_action(d, action, 0, 0xFFFF) != 0) {
      if (kdm_errno != 110) {
        st.SkipWithError(("read failed, error " + std::to_string(kdm_errno)).c_str());
        break;
      }
      action = 1;
      continue;
    }
    action = 5;
    n++;
  }
  st.SetItemsProcessed(n);
  kdm_close(d);
  dbc_detach_all();
}

BENCHMARK_CAPTURE(walk, D_3_rows, "tesk_bd", 3)->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(walk, D_50_rows, "tesk_bd", 50)->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(walk, P_3_rows, "tesk_bp", 3)->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(walk, P_50_rows, "tesk_bp", 50)->Iterations(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
