// The XML SQL service: a 5000-row request from the request element to the
// written document, and a first request (the query parsed) against a
// repeated one (a query-cache hit). Queries are parsed by the query engine
// against the XML SQL tests' dictionary kit. The BM_rows_5000 and
// BM_*_request cases take their rows from a stand-in for execution and
// fetching (the service's own cost); the BM_tvx_* cases run the same
// requests through the query engine against tvxdrv as a driver library,
// with BM_tvx_engine_select_5000 (the engine's own parse, execute and
// fetch of the same rows, into a callback that keeps nothing) as the
// yardstick.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/kdm_actions.h"
#include "db/lib/dbc/tests/tvxdrv_kit.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_ordered.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_resource.h"
#include "xml/xml_hooks.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"
#include "xml/xml_write.h"

extern char dbc_user[9];

namespace {

std::string g_root;
int32_t g_rows, g_row;
xmlsql_column* g_cols[2];

SqlId* b_parse(const char* text, int32_t transaction) { return SqlParse(text, transaction, 0); }
int32_t b_bind(SqlId*, const char*, int32_t, int32_t, const void*) { return 0; }
int32_t b_exec(SqlId*, int32_t) {
  g_row = 0;
  const char* names[2] = {"xstab100.nr", "xstab100.name"};
  for (int i = 0; i < 2; i++) {
    uint8_t kind = 1;
    g_cols[i] = static_cast<xmlsql_column*>(xmlsql_map_column(names[i], &kind, nullptr, nullptr, 0));
    if (!g_cols[i]) return -1;
  }
  return 0;
}
int32_t b_fetch(SqlId*) {
  if (g_row >= g_rows) {
    kdm_errno = 110;
    return -1;
  }
  g_row++;
  xmlsql_fetch_info info{0, 1, 0};
  uint8_t nr[4] = {uint8_t(g_row >> 24), uint8_t(g_row >> 16), uint8_t(g_row >> 8), uint8_t(g_row)};
  xmlsql_put_column(g_cols[0], nr, 3, 4, &info);
  char name[11];
  std::snprintf(name, sizeof name, "name%-6d", g_row);
  xmlsql_put_column(g_cols[1], reinterpret_cast<const uint8_t*>(name), 6, 10, &info);
  return 0;
}
// The stand-in executed nothing in the engine, so there is nothing to break.
int32_t b_stop(SqlId*) { return 0; }
const xs_query_ops k_ops = {b_parse, b_bind, b_exec, b_fetch, b_stop, SqlClose, SqlGetError};

void setup() {
  static bool done = [] {
    TSSdefault_locale();
    char tmpl[] = "/tmp/tolvex-xmlsql-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    g_root = root;
    mkdir((root + "/lib").c_str(), 0700);
    mkdir((root + "/dict").c_str(), 0700);
    mkdir((root + "/dict/dxstab").c_str(), 0700);
    mkdir((root + "/dict/dxs.pd").c_str(), 0700);
    std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "# dictionary files\nd:${ZRE}/dict\n";
    for (const char* f : {"dxstab100", "dxs.pd"}) {
      std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/xml/tests/dict/" + f);
      std::stringstream body;
      body << in.rdbuf();
      std::ofstream(root + "/dict/" + std::string(f).substr(0, 6) + "/" + f) << body.str();
    }
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    std::strcpy(al_settings.pacc, "tst");
    al_settings.language = '2';
    path_reset_tables();
    init_local_dd();
    xml_hooks_install({.query = &k_ops});
    xs_caller = xs_owner{1, 1};
    return true;
  }();
  (void)done;
}

const char* k_request =
    "<dataset><constructor language='VeskSQL'><query>SELECT xstab100.nr, xstab100.name FROM xstab100</query>"
    "<layout><xstab100/></layout></constructor></dataset>";

// One request into a fresh store, written into a buffer; false on failure.
bool run_request(std::vector<char>* out, const char* request = k_request, int32_t company = 100) {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  XmlNode* d = xml_parse_string(request, std::strlen(request), msg, s, nullptr);
  bool ok = d && xmlsql_execute(d->first_child, company, s) == 0;
  if (ok && out) ok = xml_write_buffer(out->data(), int32_t(out->size()), d, d, false, xml_local_to_utf8) > 0;
  xml_store_destroy(s);
  return ok;
}

void BM_rows_5000(benchmark::State& state) {
  setup();
  g_rows = 5000;
  std::vector<char> out(4u << 20);
  for (auto _ : state) {
    if (!run_request(&out)) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * g_rows);
  xmlsql_cleanup();
}
BENCHMARK(BM_rows_5000)->Unit(benchmark::kMillisecond);

void BM_first_request(benchmark::State& state) {
  setup();
  g_rows = 1;
  for (auto _ : state) {
    state.PauseTiming();
    xmlsql_cleanup();
    state.ResumeTiming();
    if (!run_request(nullptr)) state.SkipWithError("request failed");
  }
  xmlsql_cleanup();
}
BENCHMARK(BM_first_request)->Unit(benchmark::kMicrosecond);

void BM_repeated_request(benchmark::State& state) {
  setup();
  g_rows = 1;
  run_request(nullptr);
  for (auto _ : state)
    if (!run_request(nullptr)) state.SkipWithError("request failed");
  xmlsql_cleanup();
}
BENCHMARK(BM_repeated_request)->Unit(benchmark::kMicrosecond);

// ---- through the query engine against tvxdrv ----

// xstab100 with 5000 rows (nr 1..5000, name "name<nr>") in company 100 and
// the first of them alone in company 200, in a transaction of its own, kept
// on tvxdrv as a driver library; the requests run in that transaction.
// False when the driver cannot be had.
bool g_tvx_ready = false;
bool tvx_setup() {
  setup();
  if (g_tvx_ready) return true;
  std::string bin = TOLVEX_BIN_DIR;
  mkdir((g_root + "/tmp").c_str(), 0700);
  tvxdrv_kit_ipc_info(g_root, {});
  tvxdrv_kit_fresh(g_root, "xstab100:*:tesk_tvd\n");
  dbc_hooks_install({.qp = &qp_dbc_hooks});
  dbc_init_codec();
  std::snprintf(dbc_user, sizeof dbc_user, "bench");
  qp_test_seams().trace = [](const char*) {};
  qp_test_install();
  qp_code_init();
  qp_test_seams().trace = nullptr;
  qp_test_install();
  int32_t trans = dbc_start_transaction("bench");
  static dd_server live{0x19, const_cast<char*>("tesk_tvd"), const_cast<char*>(""), nullptr};
  static dd_driver_node node{&live, nullptr, nullptr};
  dbc_session* se = trans > 0 ? dbc_attach_server(&node, get_transaction(trans), 1) : nullptr;
  uint32_t arg = 0;
  if (!se || exe_tbl_cntr(se, "xstab100", 100, 4 | 0xC000, &arg) != 0 ||
      exe_tbl_cntr(se, "xstab100", 200, 4 | 0xC000, &arg) != 0)
    return false;
  static std::vector<std::vector<uint8_t>> rows;
  dd_table* t = dd_read_table("xstab100");
  dd_column* nr = dd_find_column("xstab100.nr");
  dd_column* name = dd_find_column("xstab100.name");
  if (!t || !nr || !name) return false;
  for (int32_t i = 1; i <= 5000; i++) {
    std::vector<uint8_t> row(t->defrow, t->defrow + t->real_len);
    for (int b = 0; b < 4; b++) row[nr->offset + size_t(b)] = uint8_t(uint32_t(i) >> (24 - 8 * b));
    char text[16];
    std::snprintf(text, sizeof text, "name%-6d", i);
    std::memcpy(&row[name->offset], text, std::min<size_t>(name->size, 10));
    rows.push_back(std::move(row));
  }
  auto write = [](al_stream* s, dbc_request_block*, void*) {
    return tvxdrv_kit_write_inserts(s, "xstab100", 100, rows);
  };
  auto write_one = [](al_stream* s, dbc_request_block*, void*) {
    return tvxdrv_kit_write_inserts(s, "xstab100", 200, {rows.front()});
  };
  if (exe_update(se, write, nullptr) != 0 || exe_update(se, write_one, nullptr) != 0 ||
      exe_db_cntr(se, uint32_t(KDM_X_COMMIT) | trans_action_flags(KDM_X_COMMIT)) != 0)
    return false;
  rows.clear();
  xs_caller = xs_owner{1, trans};
  g_tvx_ready = true;
  return true;
}

// The stand-in out, the query engine in, for the length of one case.
struct engine_ops {
  engine_ops() { xml_hooks_install({}); }
  ~engine_ops() {
    xmlsql_cleanup();
    xml_hooks_install({.query = &k_ops});
  }
};

// The first and the repeated request read the one row of company 200, so
// that the driver's scan does not hide what the query cache saves.
constexpr int32_t k_one_row_company = 200;

void BM_tvx_rows_5000(benchmark::State& state) {
  if (!tvx_setup()) return state.SkipWithError("no tvxdrv");
  engine_ops ops;
  std::vector<char> out(4u << 20);
  for (auto _ : state) {
    if (!run_request(&out)) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 5000);
}
BENCHMARK(BM_tvx_rows_5000)->Unit(benchmark::kMillisecond);

void BM_tvx_first_request(benchmark::State& state) {
  if (!tvx_setup()) return state.SkipWithError("no tvxdrv");
  engine_ops ops;
  for (auto _ : state) {
    state.PauseTiming();
    xmlsql_cleanup();
    state.ResumeTiming();
    if (!run_request(nullptr, k_request, k_one_row_company)) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_tvx_first_request)->Unit(benchmark::kMicrosecond);

void BM_tvx_repeated_request(benchmark::State& state) {
  if (!tvx_setup()) return state.SkipWithError("no tvxdrv");
  engine_ops ops;
  run_request(nullptr, k_request, k_one_row_company);
  for (auto _ : state)
    if (!run_request(nullptr, k_request, k_one_row_company)) state.SkipWithError("request failed");
}
BENCHMARK(BM_tvx_repeated_request)->Unit(benchmark::kMicrosecond);

// The yardstick: the engine's own select of the same 5000 rows.
void* y_crt(const char*, uint8_t*, const void*, void*, uint32_t) { return reinterpret_cast<void*>(uintptr_t(1)); }
int64_t g_sink;
void y_put(void*, const void* value, int32_t, int32_t size, const sql_put_info*) {
  g_sink += size + static_cast<const uint8_t*>(value)[0];
}
void y_error(int32_t, const char*) {}

void BM_tvx_engine_select_5000(benchmark::State& state) {
  if (!tvx_setup()) return state.SkipWithError("no tvxdrv");
  sql_func saved[3] = {sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(y_crt)),
                       sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(y_put)),
                       sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(y_error))};
  for (auto _ : state) {
    SqlId* q = SqlParse("select xstab100.nr, xstab100.name from xstab100", xs_caller.transaction, 0);
    int32_t n = 0;
    if (q && SqlExec(q, 100) == 0)
      while (SqlFetch(q) == 0) n++;
    if (q) SqlClose(q);
    if (n != 5000) state.SkipWithError("select failed");
    benchmark::DoNotOptimize(g_sink);
  }
  sql_init_func(SQL_CRT_EXTVAR, saved[0]);
  sql_init_func(SQL_PUT_EXTVAR, saved[1]);
  sql_init_func(SQL_FUNC_ERROR, saved[2]);
  state.SetItemsProcessed(int64_t(state.iterations()) * 5000);
}
BENCHMARK(BM_tvx_engine_select_5000)->Unit(benchmark::kMillisecond);

}  // namespace

// The driver's sessions end before the driver library is unloaded.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xmlsql_cleanup();
  if (g_tvx_ready) dbc_detach_all();
  return 0;
}
