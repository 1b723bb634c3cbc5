// The defaults of the query engine's seams and their installation
// (qp_hooks.h).
#include "db/lib/qp/qp_hooks.h"

#include <ctime>

#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/qp/qp_handle.h"
#include "db/lib/qp/qp_session.h"
#include "db/lib/qp/qp_sql.h"
#include "general/lib/al_1/al_hook.h"
#include "general/lib/al_1/mal.h"

namespace {

// Default clock, fetch-time allocation, dbcinit lookup and open-views check, with the installer
// that copies them or a caller's replacements into the live tables.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345; the rest of a millisecond is cut off.
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
qp_fetch_times* pool_times(SqlId* id) {
  return static_cast<qp_fetch_times*>(mal_alloc(sizeof(qp_fetch_times), MAL_GROUP, id->main_pool, nullptr));
}
int32_t client_dbcinit() { return dbc_resource("dbcinit"); }

constexpr qp_sys_hooks k_sys = {monotonic_ms, pool_times, client_dbcinit, qp_driver_has_open_views};

}  // namespace

// Starts out with the defaults, so the wrappers work before anything is installed.
qp_hook_tables qp_hook_live = {k_sys};

void qp_hooks_install(const qp_hooks& h) {
  al_hook_fill(&qp_trace_live, h.trace, qp_trace_defaults);
  al_hook_fill(&qp_hook_live.sys, h.sys, k_sys);
}
