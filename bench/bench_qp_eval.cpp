// Rows per second through the client-level evaluator: a five-leaf WHERE
// (string, long, double, LIKE, IN) over 10^6 rows in memory, against SQLite
// counting the same WHERE over an in-memory table of the same rows with a
// prepared statement. Most rows pass every leaf, so that all five run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_eval.h"
#include "general/lib/al_1/mal.h"

namespace {

constexpr int32_t ROWS = 1000000;

struct row {
  char s[12];
  int32_t a;
  qp_number d;
  char name[16];
  int32_t k;
};

// Both benchmarks read this one vector, so they evaluate identical rows. It is filled on first use
// and lives until the program ends.
std::vector<row>& rows() {
  static std::vector<row> r = [] {
    std::vector<row> v(ROWS);
    uint32_t x = 12345;
    for (int32_t i = 0; i < ROWS; i++) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the same on
      // each run.
      x = x * 1103515245u + 12345u;
      row& r = v[static_cast<size_t>(i)];
      // Seven digits with leading zeros make string order equal to number order: k0099999 sorts
      // before k0100000, the bound of the first leaf.
      snprintf(r.s, sizeof r.s, "k%07u", (x >> 8) % 10000000u);
      r.a = static_cast<int32_t>((x >> 4) % 1000);
      // From 0.00 to 999.99, so the bound of 990.0 rejects about one row in a hundred.
      r.d = qp_number{2, 1, static_cast<double>((x >> 12) % 100000) / 100.0};
      // Every tenth row is an "other" and fails the LIKE leaf: i = 10 gives "other-x...", i = 11
      // gives "item-x...".
      snprintf(r.name, sizeof r.name, "%s-x%u", i % 10 ? "item" : "other", x % 97);
      r.k = static_cast<int32_t>(x % 10);
    }
    return v;
  }();
  return r;
}

// The row under evaluation. The loop sets it before each qp_eval_tree call, and column reads it
// from here instead of through its context argument.
const row* g_row = nullptr;
// These serve as identities only: column compares their addresses and reads nothing from them.
qp_col_info cs, ca, cd, cname, ck;

// Hands the evaluator a column's value in the current row. Strings and doubles are passed as
// pointers into the row, not copied, so the row must stay in place while it is evaluated.
int32_t column(void*, const qp_operand* o, qp_operand* out, qp_scratch*) {
  const qp_col_info* c = o->col;
  if (c == &cs) {
    out->code = QP_STRING;
    out->str = const_cast<char*>(g_row->s);
  } else if (c == &ca) {
    out->code = QP_LONG;
    out->lval = g_row->a;
  } else if (c == &cd) {
    out->code = QP_DOUBLE;
    out->num = const_cast<qp_number*>(&g_row->d);
  } else if (c == &cname) {
    out->code = QP_STRING;
    out->str = const_cast<char*>(g_row->name);
  } else {
    // Any column not matched above is taken for k, so a new column needs its own branch before
    // this one.
    out->code = QP_LONG;
    out->lval = g_row->k;
  }
  return 0;
}

const qp_eval_ops kOps{column, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void BM_EvalTree(benchmark::State& state) {
  TSSset_iso_locale();
  qp_code_init();
  uint32_t heap = mal_heap_create(0, 0);
  qp_eval_env env{&kOps, nullptr, heap};
  // The environment is a local of this function, so it is unset again before returning.
  qp_eval_set_env(&env);
  // the IN set: the keys 0-8
  RDS* set = rds_create_single(4, RDS_I32, 0, 1 | 2);
  for (int32_t k = 0; k < 9; k++) {
    uint8_t r[4];
    rds_put_long(set, 0, r, k);
    rds_add_row(set, r);
  }
  static char lo[] = "k0100000", pat[] = "item";
  qp_number dmax{2, 255, 990.0};
  qp_cond conds[5] = {};
  conds[0] = {{QP_C_COL, {}}, {QP_STRING, {}}, QP_GE, 0};
  conds[0].op1.col = &cs;
  conds[0].op2.str = lo;
  conds[1] = {{QP_C_COL, {}}, {QP_LONG, {}}, QP_GT, 0};
  conds[1].op1.col = &ca;
  conds[1].op2.lval = 10;
  conds[2] = {{QP_C_COL, {}}, {QP_DOUBLE, {}}, QP_LT, 0};
  conds[2].op1.col = &cd;
  conds[2].op2.num = &dmax;
  conds[3] = {{QP_C_COL, {}}, {QP_STRING, {}}, QP_LIKE, 0};
  conds[3].op1.col = &cname;
  conds[3].op2.str = pat;
  conds[4] = {{QP_C_COL, {}}, {QP_SET, {}}, QP_IN, 0};
  conds[4].op1.col = &ck;
  conds[4].op2.ptr = set;
  qp_where nodes[5] = {};
  for (int i = 0; i < 5; i++) {
    // The five leaves form one AND chain through next, in the order of conds, and the last one
    // ends it with null.
    nodes[i].flags = QP_W_AND | QP_W_LEAF;
    nodes[i].cond = &conds[i];
    nodes[i].next = i < 4 ? &nodes[i + 1] : nullptr;
  }
  // Fetched before the loop, so that building the million rows is not timed.
  const std::vector<row>& r = rows();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const row& x : r) {
      g_row = &x;
      // A result of 0 counts as a match.
      if (qp_eval_tree(nodes) == 0) hits++;
    }
    benchmark::DoNotOptimize(hits);
  }
  // Each iteration evaluates all ROWS rows, so three iterations count as 3,000,000 rows, divided
  // by the measured time.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(ROWS) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  // Reported by both benchmarks; equal numbers show that the two WHERE forms accept equally many
  // rows.
  state.counters["hits"] = static_cast<double>(hits);
  rds_free(set);
  // Unset before the heap that the environment names is destroyed.
  qp_eval_set_env(nullptr);
  mal_heap_destroy(heap);
}
BENCHMARK(BM_EvalTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteCount(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(s TEXT, a INTEGER, d REAL, name TEXT, k INTEGER)", nullptr, nullptr, nullptr);
  // One transaction around the inserts; otherwise each would commit by itself.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr);
  for (const row& x : rows()) {
    // SQLITE_STATIC makes SQLite use the text without a private copy, which holds because the rows
    // outlive the statement.
    sqlite3_bind_text(ins, 1, x.s, -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 2, x.a);
    sqlite3_bind_double(ins, 3, x.d.value);
    sqlite3_bind_text(ins, 4, x.name, -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 5, x.k);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  // The table has no index, so the count scans every row. LIKE ignores ASCII case in SQLite by
  // default, which changes nothing here as the names are in lower case.
  sqlite3_prepare_v2(db,
                     "SELECT COUNT(*) FROM t WHERE s >= ?1 AND a > ?2 AND d < ?3 AND name LIKE '%item%' "
                     "AND k IN (0, 1, 2, 3, 4, 5, 6, 7, 8)",
                     -1, &q, nullptr);
  sqlite3_bind_text(q, 1, "k0100000", -1, SQLITE_STATIC);
  sqlite3_bind_int(q, 2, 10);
  sqlite3_bind_double(q, 3, 990.0);
  int64_t hits = 0;
  for (auto _ : state) {
    sqlite3_step(q);
    // COUNT yields a single row, and its value must be read before the reset discards it.
    hits = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(ROWS) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["hits"] = static_cast<double>(hits);
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteCount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
