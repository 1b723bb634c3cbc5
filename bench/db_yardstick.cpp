// The yardstick of bench/db.sh: the rows that its 4GL programs write and
// read (table spsmp100 of the installation in $ZRE, as the dictionary lays
// them out) straight into SQLite from C: key and row blobs, prepared
// statements, a commit after every 1000 inserts, then one key read each.
//   db_yardstick N FILE   prints "insert_us US" and "read_us US"
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_ldic.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"

namespace {

// The steady clock never goes backwards, so differences hold even if the system time is changed
// during a run.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Accepts the success codes of exec, prepare and step alike. The message comes from the
// connection's latest error, so call this before any other call on db.
bool ok(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "db_yardstick: %s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: db_yardstick N FILE (with ZRE set to the installation)\n");
    return 2;
  }
  int n = std::atoi(argv[1]);
  // The sample installation's package combination, as its user file says.
  al_env_reset();
  std::strcpy(al_settings.pacc, "tst");
  path_reset_tables();
  init_local_dd();
  dd_table* t = dd_read_table("spsmp100");
  dd_column* code = dd_find_column("spsmp100.code");
  if (!t || !code) {
    std::fprintf(stderr, "db_yardstick: no table spsmp100 in the dictionary of $ZRE\n");
    return 1;
  }
  // Starts from the table's default row; key() then overwrites just the code column, and the other
  // columns keep their defaults in every row.
  std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
  // Pads the number with blanks to the column's width: with a size of 6, 42 becomes "42" and four
  // blanks. N must not have more digits than the column, or cut keys would coincide and break the
  // UNIQUE constraint.
  auto key = [&](int i) {
    char k[32];
    std::snprintf(k, sizeof k, "%-*d", int(code->size), i);
    std::memcpy(&row[size_t(code->offset)], k, size_t(code->size));
  };
  std::remove(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return ok(SQLITE_ERROR, db, "open") ? 0 : 1;
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  // The chain stops at the first failure. The table has to exist before the other two statements
  // are prepared, since SQLite compiles them against the schema.
  bool good =
      ok(sqlite3_exec(db,
                      "PRAGMA journal_mode=WAL; CREATE TABLE t(_compnr INTEGER, _key BLOB, _row BLOB, "
                      "UNIQUE(_compnr, _key))",
                      nullptr, nullptr, nullptr),
         db, "create") &&
      ok(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(0, ?1, ?2)", -1, &ins, nullptr), db, "prepare") &&
      ok(sqlite3_prepare_v2(db, "SELECT _row FROM t WHERE _compnr = 0 AND _key = ?1", -1, &sel, nullptr), db,
         "prepare");
  int64_t t0 = now_us();
  if (good) good = ok(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  for (int i = 1; good && i <= n; i++) {
    key(i);
    // SQLITE_STATIC makes SQLite read the bytes in place, so row must stay unchanged until the
    // step is over; key() alters it only after the reset.
    sqlite3_bind_blob(ins, 1, &row[size_t(code->offset)], code->size, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, row.data(), int(row.size()), SQLITE_STATIC);
    good = ok(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
    // With N = 2500 this commits after 1000 and 2000, and the COMMIT below the loop takes the last
    // 500.
    if (good && i % 1000 == 0)
      good = ok(sqlite3_exec(db, "COMMIT; BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "commit");
  }
  if (good) good = ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  int64_t t1 = now_us();
  int found = 0;
  for (int i = 1; good && i <= n; i++) {
    key(i);
    sqlite3_bind_blob(sel, 1, &row[size_t(code->offset)], code->size, SQLITE_STATIC);
    int rc = sqlite3_step(sel);
    // A missing key yields SQLITE_DONE, which ok() accepts: the loop goes on, and the shortfall in
    // found fails the run at the end.
    if (rc == SQLITE_ROW) found++;
    else good = ok(rc, db, "read");
    sqlite3_reset(sel);
  }
  int64_t t2 = now_us();
  // Statements are finalized first because sqlite3_close refuses a connection that still has some.
  // Finalizing a null pointer does nothing, which covers a failed prepare.
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(db);
  if (!good || found != n) {
    std::fprintf(stderr, "db_yardstick: %d of %d rows found\n", found, n);
    return 1;
  }
  std::printf("insert_us %lld\nread_us %lld\n", static_cast<long long>(t1 - t0), static_cast<long long>(t2 - t1));
  return 0;
}
