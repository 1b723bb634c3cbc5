// The XML SQL service on its own side of the query engine: a 5000-row
// request from the request element to the written document, and a first
// request (the query parsed) against a repeated one (a query-cache hit).
// Queries are parsed by the query engine against the XML SQL tests'
// dictionary kit; rows come from a stand-in for execution and fetching,
// since the engine fetches no driver rows yet.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charsets/tss_locale.h"
#include "db/lib/qp/qp_sql.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_logon.h"
#include "xml/xml_read.h"
#include "xml/xml_sql.h"
#include "xml/xml_sql_req.h"
#include "xml/xml_write.h"

namespace {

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
    xs_set_query_ops(&k_ops);
    xs_caller = xs_owner{1, 1};
    return true;
  }();
  (void)done;
}

const char* k_request =
    "<dataset><constructor language='VeskSQL'><query>SELECT xstab100.nr, xstab100.name FROM xstab100</query>"
    "<layout><xstab100/></layout></constructor></dataset>";

// One request into a fresh store, written into a buffer; false on failure.
bool run_request(std::vector<char>* out) {
  xml_store* s = xml_store_create(0);
  char msg[XML_MESSAGE];
  XmlNode* d = xml_parse_string(k_request, std::strlen(k_request), msg, s, nullptr);
  bool ok = d && xmlsql_execute(d->first_child, 100, s) == 0;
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

}  // namespace

BENCHMARK_MAIN();
