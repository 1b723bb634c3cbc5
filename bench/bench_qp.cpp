// Parses per second of query texts by the query front end (scanner, grammar,
// name resolution against the data dictionary and the handle's pools),
// against sqlite3_prepare_v2 of equivalent SQLite statements on the same
// schema. The dictionary is the test kit's customers and order lines,
// installed into a temporary $ZRE; both sides resolve every name.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_dict.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd_int.h"

namespace {

// Reads on from a known position: names after :1, or the same name with a code after :2. Parameter
// 1 occurs twice, as ?1 does in the SQLite text.
const char* const ordered_read =
    "SELECT tccom010.* WHERE tccom010._index2 > { :1 } OR ( tccom010._index2 = { :1 } AND "
    "tccom010._index1 > { :2 } ) ORDER BY  tccom010.cnam ASC,  tccom010.cuno ASC AS SET WITH 10 ROWS";
// The inner block reads tdsls040 again as l and compares it with the outer tdsls040.orno, so a
// name has to be resolved across two query blocks.
const char* const join_subquery =
    "select tccom010.cuno, tccom010.cnam, tdsls040.orno from tccom010, tdsls040 "
    "where tdsls040.cuno = tccom010.cuno and tdsls040.qty > 100 and exists "
    "(select l.orno from tdsls040 l where l.orno = tdsls040.orno and l.pono > 1) "
    "order by tccom010.cuno";

const char* const sqlite_ordered =
    "SELECT * FROM tccom010 WHERE cnam > ?1 OR (cnam = ?1 AND cuno > ?2) ORDER BY cnam ASC, cuno ASC LIMIT 10";
const char* const sqlite_join =
    "SELECT tccom010.cuno, tccom010.cnam, tdsls040.orno FROM tccom010, tdsls040 "
    "WHERE tdsls040.cuno = tccom010.cuno AND tdsls040.qty > 100 AND EXISTS "
    "(SELECT l.orno FROM tdsls040 l WHERE l.orno = tdsls040.orno AND l.pono > 1) "
    "ORDER BY tccom010.cuno";

// Swallows the error messages; a failed parse then shows only as the null handle that parse_loop
// tests.
void quiet(int32_t, const char*) {}

void parse_loop(benchmark::State& state, const char* text) {
  // Static, so the dictionary is installed once, by whichever parse benchmark runs first, and is
  // shared by the other. This happens before the timed loop.
  static bench_dict_tree inst("qp", {"dqa.pd", "dtccom010", "dtdsls040"});
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(quiet));
  for (auto _ : state) {
    // Each iteration makes a new handle and closes it again, so the cost of setting up and
    // releasing the handle is part of the measured time, as sqlite3_finalize is on the other side.
    SqlId* id = SqlParse(text, 1, 0);
    if (!id) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(id);
    SqlClose(id);
  }
  state.SetItemsProcessed(state.iterations());
}

void prepare_loop(benchmark::State& state, const char* text) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // The tables stay empty, since preparing a statement needs only the schema. If a table were
  // absent here, the prepare below would fail and report it.
  sqlite3_exec(db,
               "CREATE TABLE tccom010 (cuno TEXT PRIMARY KEY, cnam TEXT, cono INTEGER);"
               "CREATE INDEX tccom010_2 ON tccom010 (cnam, cuno);"
               "CREATE TABLE tdsls040 (orno INTEGER, pono INTEGER, sqnb INTEGER, cuno TEXT, qty INTEGER,"
               " PRIMARY KEY (orno, pono, sqnb));"
               "CREATE INDEX tdsls040_2 ON tdsls040 (cuno, orno);",
               nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // SQLite also plans the query and generates its bytecode in this call, so it covers more work
    // than parsing and name resolution.
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      // Leaves the loop rather than the function, so that the database is still closed. The
      // message is taken before that, while the connection is open.
      break;
    }
    benchmark::DoNotOptimize(st);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void BM_qp_parse_ordered_read(benchmark::State& s) { parse_loop(s, ordered_read); }
void BM_sqlite_prepare_ordered_read(benchmark::State& s) { prepare_loop(s, sqlite_ordered); }
void BM_qp_parse_join_subquery(benchmark::State& s) { parse_loop(s, join_subquery); }
void BM_sqlite_prepare_join_subquery(benchmark::State& s) { prepare_loop(s, sqlite_join); }

BENCHMARK(BM_qp_parse_ordered_read);
BENCHMARK(BM_sqlite_prepare_ordered_read);
BENCHMARK(BM_qp_parse_join_subquery);
BENCHMARK(BM_sqlite_prepare_join_subquery);

}  // namespace

BENCHMARK_MAIN();
