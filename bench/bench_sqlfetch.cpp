// Rows per second of queries through the call interface (SqlExec and
// SqlFetch) and tvxdrv in process ("D"), against SQLite from C on the same
// rows: a full-table select of 10000 customers, and a select by key (one
// execution and one fetch per row). The SQLite cases use a plain table with
// the same columns in a file of their own and prepared statements.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_dbtree.h"
#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_sql.h"
#include "general/lib/nw_1/ipc.h"

// Compares two ways to deliver the same generated rows to C code. setup() loads the table through
// a driver session once, and the tvx_ benchmarks parse their queries in the transaction it leaves
// open; values arrive through the registered callbacks. The sqlite_ benchmarks each build a fresh
// plain_db with the same codes and names. Queries are prepared outside the timed loop, so a pass
// covers execution and fetching, plus the binding of the key in the keyed cases. main() detaches
// the sessions after the last benchmark.
extern char dbc_user[9];

namespace {

constexpr int k_rows = 10000;

// Fixed width keeps text order equal to number order: 42 gives "k0000042", eight characters.
std::string code_of(int i) {
  char k[16];
  std::snprintf(k, sizeof k, "k%07d", i);
  return k;
}

// The host side: values counted, nothing kept.
int64_t g_delivered = 0;
void put(void*, const void* value, int32_t, int32_t, const sql_put_info*) {
  benchmark::DoNotOptimize(value);
  g_delivered++;
}
// The same non-null address serves for every variable, since put() ignores its first argument.
void* crt(const char*, uint8_t*, const void*, void*, uint32_t) { return &g_delivered; }
void error(int32_t, const char* text) { std::fprintf(stderr, "bench_sqlfetch: %s\n", text); }

const std::string& tree() {
  return bench_db_tree("sqlfetch", std::string("tesk_bench D ") + TOLVEX_BIN_DIR + "/libtvxdrv.so\n");
}

// Kept in a static by setup(): node points at srv, and the benchmarks use trans after setup() has
// returned.
struct tvx_setup {
  dd_server srv{};
  dd_driver_node node{};
  int32_t trans = 0;
  dbc_session* se = nullptr;
};

// Callback of exe_update that writes the body of one request: the table name, the number 100 and a
// row set with all k_rows rows. Each row in the set is a 12-byte header followed by the record
// image. Without a row set it returns -1 before anything is written to the stream.
int write_rows(al_stream* s, dbc_request_block*, void* arg) {
  dd_table* t = dd_read_table("qacus100");
  dd_column* code = dd_find_column("qacus100.code");
  dd_column* name = dd_find_column("qacus100.name");
  RDS* set = rds_create_for_table(t);
  if (!set) return -1;
  std::vector<uint8_t> buf(set->data_size);
  uint32_t seq = 1;
  for (int i = 0; i < k_rows; i++) {
    std::fill(buf.begin(), buf.end(), 0);
    uint8_t* row = buf.data() + 12;
    // Starting from the dictionary's default record gives the columns not set below their default
    // values. The min keeps the copy inside the buffer.
    std::memcpy(row, t->defrow, std::min<size_t>(t->real_len, buf.size() - 12));
    std::string c = code_of(i), n = "name of " + c;
    // Text columns are padded with blanks, so the field is filled first and the text laid over its
    // start.
    std::memset(row + code->offset, ' ', code->size);
    std::memcpy(row + code->offset, c.data(), std::min<size_t>(c.size(), code->size));
    std::memset(row + name->offset, ' ', name->size);
    std::memcpy(row + name->offset, n.data(), std::min<size_t>(n.size(), name->size));
    // The row number goes in big-endian: row 300 gives 00 00 01 2C.
    buf[0] = uint8_t(seq >> 24), buf[1] = uint8_t(seq >> 16), buf[2] = uint8_t(seq >> 8), buf[3] = uint8_t(seq);
    seq++;
    buf[7] = 1;  // insert
    rds_add_row(set, buf.data());
  }
  sput_short(s, 1);
  swrite(t->name, 8, s);
  sput_short(s, 100);
  rds_write_msg(set, s);
  rds_free(set);
  (void)arg;
  return 0;
}

// Runs its work once per process. done is set before the work starts, so a failed set-up is not
// tried again and later calls return null as well.
tvx_setup* setup() {
  static tvx_setup st;
  static bool done = false;
  if (done) return st.se ? &st : nullptr;
  done = true;
  const std::string& root = tree();
  // Maps qacus100 to tesk_bench, the name that tree() gives the driver. It has to be on disk
  // before the first lookup of the table.
  std::ofstream(root + "/lib/tabledef" + al_version_string()) << "qacus100:*:tesk_bench\n";
  path_reset_tables();
  init_local_dd();
  tabledef_forget();
  ipc_info_reset();
  compnr_reset();
  dbc_conn_reset();
  dbc_hooks_install({.qp = &qp_dbc_hooks});
  dbc_init_codec();
  TSSset_iso_locale();
  qp_code_init();
  std::snprintf(dbc_user, sizeof dbc_user, "bench");
  st.srv = dd_server{0x19, const_cast<char*>("tesk_bench"), const_cast<char*>(""), nullptr};
  st.node = dd_driver_node{&st.srv, nullptr, nullptr};
  st.trans = dbc_start_transaction("bench");
  // The session belongs to the transaction whose number is kept in st.trans; SqlParse gets the
  // same number.
  st.se = dbc_attach_server(&st.node, get_transaction(st.trans), 1);
  if (!st.se) return nullptr;
  uint32_t arg = 0;
  // The order matters: the table action comes first, then the rows, then the closing exe_db_cntr.
  // The first failure skips the rest and clears se, which makes every benchmark that calls setup()
  // report an error.
  if (exe_tbl_cntr(st.se, "qacus100", 100, 4, &arg) != 0 || exe_update(st.se, write_rows, nullptr) != 0 ||
      exe_db_cntr(st.se, 1) != 0)
    st.se = nullptr;
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(error));
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(crt));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(put));
  return st.se ? &st : nullptr;
}

void tvx_full_table(benchmark::State& st) {
  tvx_setup* s = setup();
  SqlId* q = s ? SqlParse("SELECT c.code, c.name FROM qacus100 c", s->trans, 0) : nullptr;
  if (!q) return st.SkipWithError("setup or parse failed");
  SqlSetRdsFull(q, 500);
  int64_t rows = 0;
  for (auto _ : st) {
    if (SqlExec(q, 100) != 0) return st.SkipWithError("exec failed");
    while (SqlFetch(q) == 0) rows++;
  }
  // Guards the rate against short results: 20 passes must deliver 200,000 rows.
  if (rows != int64_t(st.iterations()) * k_rows) st.SkipWithError("rows missing");
  st.SetItemsProcessed(rows);
  SqlClose(q);
}

void tvx_keyed(benchmark::State& st) {
  tvx_setup* s = setup();
  SqlId* q = s ? SqlParse("SELECT c.name FROM qacus100 c WHERE c.code = :1", s->trans, 0) : nullptr;
  if (!q) return st.SkipWithError("setup or parse failed");
  int i = 0;
  int64_t rows = 0;
  for (auto _ : st) {
    // The keys wrap after k_rows, so 20,000 passes ask for each key twice. k and p are declared in
    // the loop body and thus live until the last fetch of the pass, as SqlBind is given only the
    // address of p.
    std::string k = code_of(i++ % k_rows);
    const char* p = k.c_str();
    SqlBind(q, "1", 6, int32_t(k.size()), &p);
    if (SqlExec(q, 100) != 0) return st.SkipWithError("exec failed");
    while (SqlFetch(q) == 0) rows++;
  }
  // Every key exists exactly once, so a pass must yield one row.
  if (rows != int64_t(st.iterations())) st.SkipWithError("rows missing");
  st.SetItemsProcessed(rows);
  SqlClose(q);
}

// Owns the connection for one benchmark. The statements made on it must be finalized before the
// destructor runs, because sqlite3_close refuses to close a connection that still has some.
struct plain_db {
  sqlite3* db = nullptr;
  plain_db() {
    std::string path = tree() + "/plain.sqlite";
    // A file left by an earlier benchmark would make CREATE TABLE fail and the inserts hit
    // existing keys.
    std::remove(path.c_str());
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE qacus100(code TEXT PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO qacus100 VALUES(?1, ?2)", -1, &ins, nullptr);
    // One transaction around the load; otherwise each of the 10,000 inserts would commit by
    // itself.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < k_rows; i++) {
      std::string c = code_of(i), n = "name of " + c;
      sqlite3_bind_text(ins, 1, c.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, n.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      // A statement has to be reset before it takes new bindings.
      sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
  }
  ~plain_db() { sqlite3_close(db); }
};

void sqlite_full_table(benchmark::State& st) {
  plain_db p;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(p.db, "SELECT code, name FROM qacus100", -1, &sel, nullptr);
  int64_t rows = 0;
  for (auto _ : st) {
    while (sqlite3_step(sel) == SQLITE_ROW) {
      // Reading the columns makes SQLite produce the text values, the counterpart of the values
      // that put() receives.
      benchmark::DoNotOptimize(sqlite3_column_text(sel, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(sel, 1));
      rows++;
    }
    // Rewinds the statement so that the next pass scans from the first row.
    sqlite3_reset(sel);
  }
  st.SetItemsProcessed(rows);
  sqlite3_finalize(sel);
}

void sqlite_keyed(benchmark::State& st) {
  plain_db p;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(p.db, "SELECT name FROM qacus100 WHERE code = ?1", -1, &sel, nullptr);
  int i = 0;
  int64_t rows = 0;
  for (auto _ : st) {
    std::string k = code_of(i++ % k_rows);
    sqlite3_bind_text(sel, 1, k.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(sel) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(sel, 0));
      rows++;
    }
    sqlite3_reset(sel);
  }
  st.SetItemsProcessed(rows);
  sqlite3_finalize(sel);
}

// The fixed counts keep the work equal on both sides: 200,000 rows for the full-table pair and
// 20,000 for the keyed pair. Real time also counts waits that CPU time would miss.
BENCHMARK(tvx_full_table)->Iterations(20)->UseRealTime();
BENCHMARK(sqlite_full_table)->Iterations(20)->UseRealTime();
BENCHMARK(tvx_keyed)->Iterations(20000)->UseRealTime();
BENCHMARK(sqlite_keyed)->Iterations(20000)->UseRealTime();

}  // namespace

// The driver's sessions end before the process does: the in-process driver
// must not meet its open sessions in the static destructors.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // No session is open yet at this point, so the early return needs no detach.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dbc_detach_all();
  return 0;
}
