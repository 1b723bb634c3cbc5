// The seams of the query engine: its clock and fetch-time records, the
// sinks of its trace and of its conversion diagnostics, the dbcinit
// setting and the open-views question of the planner, which tests,
// benchmarks and fuzzers replace. The engine calls nothing above it.
//
// Installation: qp_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes.
//
// Use: callers call the inline wrappers below, never a table.
#pragma once

#include <cstdint>

struct SqlId;
struct qp_fetch_times;
struct dd_server;
struct qc_query;

// ---- the trace and the diagnostics (qp_err.cpp, qp_type.cpp) ----
// These two live with the files that the driver's half of the engine
// shares (peers/tvxdrv), so their live copy and defaults are there.
struct qp_trace_hooks {
  // The query trace's destination. Default: standard error.
  void (*trace)(const char* text);
  // The conversions' diagnostics. Default: the log.
  void (*diag)(const char* text);
};
extern const qp_trace_hooks qp_trace_defaults;

// ---- the clock, the records and the settings ----
struct qp_sys_hooks {
  // The monotonic millisecond clock of the fetch times.
  int64_t (*clock)();
  // A query's fetch-time record (default: from its pool), null when none.
  qp_fetch_times* (*times_alloc)(SqlId* id);
  // The dbcinit setting SqlParse reads (bit 1: keep the query text only
  // while trace bit 0x20, 0x80 or 0x10000 is on). Default: the database
  // client's resource.
  int32_t (*dbcinit)();
  // Whether a driver serves open views of queries other than `except` (a
  // view built for it then takes input groups for every earlier view of
  // its block, view flag 0x40). Default: the sessions' views.
  bool (*open_views)(const dd_server* driver, const qc_query* except);
};

struct qp_hooks {
  const qp_trace_hooks* trace;
  const qp_sys_hooks* sys;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. Cost: a copy of each table.
void qp_hooks_install(const qp_hooks& h);

// The live tables: read only through the wrappers below.
struct qp_hook_tables {
  qp_sys_hooks sys;
};
extern qp_hook_tables qp_hook_live;
extern qp_trace_hooks qp_trace_live;

inline int64_t qp_sys_clock() { return qp_hook_live.sys.clock(); }
inline qp_fetch_times* qp_sys_times_alloc(SqlId* id) { return qp_hook_live.sys.times_alloc(id); }
inline void qp_sys_trace(const char* text) { qp_trace_live.trace(text); }
inline void qp_sys_diag(const char* text) { qp_trace_live.diag(text); }
inline int32_t qp_sys_dbcinit() { return qp_hook_live.sys.dbcinit(); }
inline bool qp_sys_open_views(const dd_server* driver, const qc_query* except) {
  return qp_hook_live.sys.open_views(driver, except);
}
