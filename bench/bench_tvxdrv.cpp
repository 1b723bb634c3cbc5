// Rows per second through tvxdrv under D, P and S against SQLite from C on
// the same rows: inserts (one per EXE_UPDATE, a commit every 1000) and key
// reads, over the customers table of the dictionary kit. The SQLite case
// uses a plain table, prepared statements and the same commits.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_dbtree.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_compnr.h"
#include "db/lib/dbc/dbc_rds_dd.h"
#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "general/lib/nw_1/ipc.h"
#include "logic/mir/mir/mr_logon.h"

// Times single-row inserts and key reads through a driver session, and the same work done directly
// on SQLite. attach() gives each tvx_ run an empty database and a new session; make_rows()
// supplies a record image whose key set() rewrites before every operation. Inserts travel through
// exe_update, which calls write_insert to put the current image on the stream. Each tvx_ run that
// attached ends with dbc_detach_all, since attach() waits for child processes to end before it
// clears the database.
extern char dbc_user[9];

namespace {

std::string root;

// A non-empty root marks the work as done. The tree names three drivers: bench_d is given the
// shared library, bench_p and bench_s the executable.
void install() {
  if (!root.empty()) return;
  std::string bin = TOLVEX_BIN_DIR;
  root = bench_db_tree("tvx", "bench_d D " + bin + "/libtvxdrv.so\nbench_p P " + bin + "/tvxdrv\nbench_s S " + bin +
                                  "/tvxdrv\n");
  path_reset_tables();
  init_local_dd();
}

// One record image, reused for every row. Only the key changes: set(42) on an 8-byte code writes
// "42" and six blanks. code->size has to stay below 32, the size of k.
struct customers {
  dd_table* t;
  dd_column* code;
  std::vector<uint8_t> row;
  void set(int i) {
    char k[32];
    std::snprintf(k, sizeof k, "%-*d", int(code->size), i);
    std::memcpy(&row[code->offset], k, code->size);
  }
};

customers make_rows() {
  customers c;
  c.t = dd_read_table("qacus100");
  c.code = dd_find_column("qacus100.code");
  // Copies the default record, so that set() changes the run's own image and not the dictionary's.
  c.row.assign(c.t->defrow, c.t->defrow + c.t->real_len);
  return c;
}

// Reaches write_insert as its untyped argument. It points at the caller's customers, so a set()
// there decides what the next request carries.
struct one_insert {
  customers* c;
  RDS* set;
  uint32_t seq;
};

int write_insert(al_stream* s, dbc_request_block*, void* arg) {
  auto* u = static_cast<one_insert*>(arg);
  std::vector<uint8_t> buf(u->set->data_size, 0);
  // Only the low byte of the row number is filled, which is enough because every request holds one
  // row and seq stays 1.
  buf[3] = uint8_t(u->seq);
  buf[7] = 1;
  std::memcpy(buf.data() + 12, u->c->row.data(), std::min(u->c->row.size(), buf.size() - 12));
  // The row set is reused between requests; without the clear it would still hold the rows sent
  // before.
  rds_clear(u->set, 1);
  rds_add_row(u->set, buf.data());
  sput_short(s, 1);
  swrite(u->c->t->name, 8, s);
  sput_short(s, 100);
  rds_write_msg(u->set, s);
  return 0;
}

dbc_session* attach(const char* name, dd_server* srv, dd_driver_node* node) {
  install();
  // The driver process of the last run may still be closing its database
  // (SQLite then removes its -wal and -shm files by name): it is waited
  // for before the next run's database takes the same names.
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  // Rows of the last run would collide with the new ones, as each run counts its keys from 0.
  std::system(("rm -rf '" + root + "/db'").c_str());
  ipc_info_reset();
  compnr_reset();
  dbc_conn_reset();
  dbc_init_codec();
  std::snprintf(dbc_user, sizeof dbc_user, "bench");
  *srv = dd_server{0x19, const_cast<char*>(name), const_cast<char*>(""), nullptr};
  *node = dd_driver_node{srv, nullptr, nullptr};
  int32_t id = dbc_start_transaction("bench");
  // node points at the caller's srv, so both must outlive the session; the callers hold them as
  // locals and detach before returning.
  dbc_session* se = dbc_attach_server(node, get_transaction(id), 1);
  uint32_t arg = 0;
  if (se) exe_tbl_cntr(se, "qacus100", 100, 4, &arg);
  return se;
}

void tvx_inserts(benchmark::State& st, const char* name) {
  dd_server srv;
  dd_driver_node node;
  dbc_session* se = attach(name, &srv, &node);
  if (!se) {
    st.SkipWithError("attach failed");
    return;
  }
  customers c = make_rows();
  one_insert u{&c, rds_create_for_table(c.t), 1};
  int i = 0;
  for (auto _ : st) {
    c.set(i++);
    if (exe_update(se, write_insert, &u) != 0) {
      st.SkipWithError("insert failed");
      break;
    }
    // i has already moved on, so the commits fall after rows 1000, 2000 and so on. The call after
    // the loop covers a remainder, for example when a failure ends the loop early.
    if (i % 1000 == 0) exe_db_cntr(se, 1);
  }
  exe_db_cntr(se, 1);
  st.SetItemsProcessed(int64_t(i));
  rds_free(u.set);
  dbc_detach_all();
}

void tvx_reads(benchmark::State& st, const char* name) {
  dd_server srv;
  dd_driver_node node;
  dbc_session* se = attach(name, &srv, &node);
  if (!se) {
    st.SkipWithError("attach failed");
    return;
  }
  customers c = make_rows();
  one_insert u{&c, rds_create_for_table(c.t), 1};
  // Loaded and committed before the timed loop; the reads cycle through these 1000 keys, so each
  // one asks for an existing row.
  for (int i = 0; i < 1000; i++) {
    c.set(i);
    exe_update(se, write_insert, &u);
  }
  exe_db_cntr(se, 1);
  int i = 0;
  uint8_t buf[4096];
  for (auto _ : st) {
    c.set(i++ % 1000);
    // buf carries the key in and is passed writable together with len, so both are filled again
    // for each read.
    std::memcpy(buf, &c.row[c.code->offset], c.code->size);
    uint16_t len = c.code->size;
    if (exe_row_cntr(se, "qacus100", 100, 0, buf, &len, sizeof buf) != 0) {
      st.SkipWithError("read failed");
      break;
    }
  }
  st.SetItemsProcessed(int64_t(i));
  rds_free(u.set);
  dbc_detach_all();
}

// The same rows straight into SQLite: key and row blobs, prepared statements.
void sqlite_c(benchmark::State& st, bool reads) {
  install();
  std::string path = root + "/plain.sqlite";
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The UNIQUE constraint creates the index that the key select uses.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(_compnr INTEGER, _key BLOB, _row BLOB, UNIQUE(_compnr, _key))",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(100, ?1, ?2)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT _row FROM t WHERE _compnr = 100 AND _key = ?1", -1, &sel, nullptr);
  customers c = make_rows();
  auto insert = [&](int i) {
    c.set(i);
    // SQLITE_STATIC means SQLite does not copy the bytes. That holds here because the step and
    // reset come before the next set() changes the row.
    sqlite3_bind_blob(ins, 1, &c.row[c.code->offset], c.code->size, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, c.row.data(), int(c.row.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  };
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  int i = 0;
  if (reads) {
    for (; i < 1000; i++) insert(i);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Starts again from 0 so that the items reported are the reads without the 1000 rows loaded
    // first.
    i = 0;
    for (auto _ : st) {
      c.set(i++ % 1000);
      sqlite3_bind_blob(sel, 1, &c.row[c.code->offset], c.code->size, SQLITE_STATIC);
      if (sqlite3_step(sel) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_blob(sel, 0));
      sqlite3_reset(sel);
    }
  } else {
    for (auto _ : st) {
      insert(i++);
      if (i % 1000 == 0) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // A new transaction opens right after each commit, so later inserts do not commit singly
        // and the COMMIT after the loop has one to end.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  st.SetItemsProcessed(int64_t(i));
  // Both statements go first, as sqlite3_close fails while any remain.
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(db);
}

// 20,000 inserts mean 20 commits inside the loop. Real time is needed because work done in a
// separate driver process does not show in this process's CPU time.
BENCHMARK_CAPTURE(tvx_inserts, D, "bench_d")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(tvx_inserts, P, "bench_p")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(tvx_inserts, S, "bench_s")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(sqlite_c, inserts, false)->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(tvx_reads, D, "bench_d")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(tvx_reads, P, "bench_p")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(tvx_reads, S, "bench_s")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(sqlite_c, reads, true)->Iterations(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
