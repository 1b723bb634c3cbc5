// Parses per second of query texts by the query front end (scanner, grammar
// and the handle's pools), against sqlite3_prepare_v2 of equivalent SQLite
// statements on the same schema. The front end does not yet resolve names
// against a dictionary, so the ratio measures scanning and grammar only.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

#include "db/lib/qp/qp_sql.h"

namespace {

const char* const ordered_read =
    "SELECT tccom010.* WHERE tccom010._index2 > { :1 } OR ( tccom010._index2 = { :1 } AND "
    "tccom010._index1 > { :2 } ) ORDER BY  tccom010.cnam ASC,  tccom010.cuno ASC AS SET WITH 10 ROWS";
const char* const join_subquery =
    "select tccom010.cuno, tccom010.cnam, tdsls040.orno from tccom010, tdsls040 "
    "where tdsls040.cuno = tccom010.cuno and tdsls040.amnt > 100 and exists "
    "(select tdsls041.orno from tdsls041 where tdsls041.orno = tdsls040.orno and tdsls041.qty > 1) "
    "order by tccom010.cuno";

const char* const sqlite_ordered =
    "SELECT * FROM tccom010 WHERE cnam > ?1 OR (cnam = ?1 AND cuno > ?2) ORDER BY cnam ASC, cuno ASC LIMIT 10";
const char* const sqlite_join =
    "SELECT tccom010.cuno, tccom010.cnam, tdsls040.orno FROM tccom010, tdsls040 "
    "WHERE tdsls040.cuno = tccom010.cuno AND tdsls040.amnt > 100 AND EXISTS "
    "(SELECT tdsls041.orno FROM tdsls041 WHERE tdsls041.orno = tdsls040.orno AND tdsls041.qty > 1) "
    "ORDER BY tccom010.cuno";

void quiet(int32_t, const char*) {}

void parse_loop(benchmark::State& state, const char* text) {
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(quiet));
  for (auto _ : state) {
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
  sqlite3_exec(db,
               "CREATE TABLE tccom010 (cuno TEXT PRIMARY KEY, cnam TEXT, addr TEXT);"
               "CREATE INDEX tccom010_2 ON tccom010 (cnam, cuno);"
               "CREATE TABLE tdsls040 (orno INTEGER PRIMARY KEY, cuno TEXT, amnt REAL);"
               "CREATE TABLE tdsls041 (orno INTEGER, pono INTEGER, qty INTEGER, PRIMARY KEY (orno, pono));",
               nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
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
